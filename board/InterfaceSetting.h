// Whether SET_INTERFACE goes to an interface that has one alternate setting
// only. USB 2.0 (9.4.10) lets a device stall the request there, since the
// interface can be in no other setting; how the platform's USB stack takes
// such a stall decides whether the request is worth sending. One unit per
// platform (InterfaceSettingLinux.cpp, InterfaceSettingWindows.cpp), chosen
// by the build.
#pragma once

namespace marvik::board {

// True: SelectConfiguration sends SET_INTERFACE also for an interface with a
// single setting; false: it sends it only where there is a choice.
bool SelectsOnlySetting() noexcept;

} // namespace marvik::board
