// Internal to board/, Linux's hints: how the access hint tells a missing
// udev rule from a rule that was read but reaches only the seat's user.
// The udev rule tags the board `uaccess`; logind then gives the user with
// the active session at the machine's seat an ACL on the device node, and
// nobody else. The roots are parameters so that a test can lay out the
// files itself.
#pragma once

#include <cstdint>
#include <string>

namespace marvik::board {

struct SeatAccessRoots {
    std::string sysfs = "/sys";                     // the USB devices' attributes
    std::string udevData = "/run/udev/data";        // udev's database: a device's tags
    std::string logindUsers = "/run/systemd/users"; // logind's state of each user
};

struct SeatAccess {
    bool tagged = false;      // a device with the board's IDs carries the tag `uaccess`
    bool seatSession = false; // the user has an active session at a seat
};

// What the files under `roots` say for the user `uid` and the devices with
// the IDs `vendorId`:`productId`. Files that are missing or unreadable count
// as "no tag" and "no seat session".
SeatAccess ReadSeatAccess(const SeatAccessRoots& roots, unsigned uid, std::uint16_t vendorId,
                          std::uint16_t productId);

// The hint for an open that the system refused (EACCES, EPERM), given the
// state of the seat access.
const char* AccessDeniedHint(const SeatAccess& access);

} // namespace marvik::board
