// What a person at the bench can do about the board failures whose remedy
// depends on the platform: access to the device, a device that no driver
// libusb can use is bound to, a process short of descriptors, and what a
// failed exchange means where the platform's USB stack decides it (a stall
// that it clears, an unplug that it reports as an I/O error). One unit per
// platform (BoardHintsLinux.cpp, BoardHintsWindows.cpp), chosen by the build.
#pragma once

#include "UsbStatus.h"

namespace marvik::board {

// The hint for `status` of a failed open where the platform has one of its
// own; nullptr where the hint is the same everywhere, or there is none.
const char* PlatformHint(UsbStatus status);

// The hint for a failed exchange where the platform has one of its own:
// `step` is "WriteTimed" or "ReadTimed", `status` its status code, and
// `afterSuccess` true when the exchange before it succeeded. nullptr where
// the hint is the same everywhere, or there is none.
const char* PlatformExchangeHint(const char* step, UsbStatus status, bool afterSuccess);

} // namespace marvik::board
