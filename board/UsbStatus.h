// USB status codes: the result of every USB access operation.
//
// 0 is success. The access layer's own failures have the form 0xE000xxxx;
// a failure that the operating system reports is passed on as its errno value.
#pragma once

#include <cstdint>
#include <string>

namespace marvik::board {

using UsbStatus = std::uint32_t;

inline constexpr UsbStatus UsbSuccess = 0;
inline constexpr UsbStatus UsbErrOutOfMemory = 0xE0000100; // no room for the path or the wait event
inline constexpr UsbStatus UsbErrTimeout = 0xE000100C;     // a timed transfer did not end in time
// The access layer's programming interface version is not
// DriverInterfaceVersion; nothing here gives it (see DriverInterfaceVersion).
inline constexpr UsbStatus UsbErrVersionMismatch = 0xE000101C;
inline constexpr UsbStatus UsbErrDeviceOpenFailed = 0xE0001100; // the device could not be opened
inline constexpr UsbStatus UsbErrDeviceNotOpen = 0xE0001102; // control request on a closed object
inline constexpr UsbStatus UsbErrNoSuchDeviceInstance =
    0xE0001104;                                                 // instance number beyond the list
inline constexpr UsbStatus UsbErrInvalidParameter = 0xE0001105; // a device list without a class

// True for the access layer's own codes (0xE000xxxx), false for success and
// for system error codes.
constexpr bool IsAccessLayerStatus(UsbStatus status)
{
    return (status & 0xFFFF0000u) == 0xE0000000u;
}

// A short English text for a status code, for diagnostics only: system codes
// are described in the C library's words (SystemErrorText.h).
std::string DescribeStatus(UsbStatus status);

} // namespace marvik::board
