// Internal to board/: whether the process is short of the system resources
// that listing and opening USB devices takes, which libusb reports only as an
// I/O error or not at all. One unit per platform answers it
// (DescriptorShortageLinux.cpp, DescriptorShortageWindows.cpp), chosen by
// the build.
#pragma once

namespace marvik::board {

// True when the process cannot open the few files or handles more that a
// device list and an open need (EMFILE is then the reason to report). Opens
// nothing.
bool ShortOfFileDescriptors() noexcept;

} // namespace marvik::board
