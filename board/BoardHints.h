// What a person at the bench can do about the board failures whose remedy
// depends on the platform: access to the device, a device that no driver
// libusb can use is bound to, a process short of descriptors. One unit per
// platform (BoardHintsLinux.cpp, BoardHintsWindows.cpp), chosen by the build.
#pragma once

#include "UsbStatus.h"

namespace marvik::board {

// The hint for `status` where the platform has one of its own; nullptr
// where the hint is the same everywhere, or there is none.
const char* PlatformHint(UsbStatus status);

} // namespace marvik::board
