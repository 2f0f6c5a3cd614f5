// The families that the window's font is taken from: the form's own, "MS
// Sans Serif", where the system has it, or the nearest stand-in. One unit per
// platform names them (FormFontLinux.cpp, FormFontWindows.cpp), chosen by the
// build.
#pragma once

#include <span>

namespace marvik::ui {

// The families in order of preference; the window takes the first that the
// system really has, else the application's default font.
std::span<const char* const> FormFontFamilies();

} // namespace marvik::ui
