// The window system's frame for the fixed-size window: what the platform
// needs told, beyond the size limits, that the window cannot be resized.
// One unit per platform (WindowFrameLinux.cpp, WindowFrameWindows.cpp),
// chosen by the build.
#pragma once

#include <Qt>

namespace marvik::ui {

// The flags that a top-level window of fixed size adds to its own.
Qt::WindowFlags FixedSizeFrameFlags();

} // namespace marvik::ui
