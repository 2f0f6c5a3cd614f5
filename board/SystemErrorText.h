// Internal to board/: the text of a system error code (an errno value), as
// the diagnostics give it. One unit per platform (SystemErrorTextLinux.cpp,
// SystemErrorTextWindows.cpp), chosen by the build.
#pragma once

#include <string>

namespace marvik::board {

// A short English text for the errno value `code`.
std::string SystemErrorText(int code);

} // namespace marvik::board
