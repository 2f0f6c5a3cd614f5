// The board hints on Linux: access comes through the udev rule and the seat,
// file descriptors are limited per process, and the kernel keeps a stalled
// endpoint halted until the host clears it.
#include "BoardHintsLinux.h"

#include "BoardHints.h"
#include "BoardIdentity.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace marvik::board {
namespace {

// The first line of the file at `path`, empty when it cannot be read.
std::string FirstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A sysfs ID attribute ("1234") as a number; -1 when it is not one.
long HexAttribute(const std::filesystem::path& path)
{
    const std::string text = FirstLine(path);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 16);
    return text.empty() || end == text.c_str() ? -1 : value;
}

// True when udev's database entry `entry` lists the tag `uaccess`: "G:" the
// tags ever set, "Q:" those of the last event.
bool TaggedUaccess(const std::filesystem::path& entry)
{
    std::ifstream in(entry);
    for (std::string line; std::getline(in, line);) {
        if (line == "G:uaccess" || line == "Q:uaccess")
            return true;
    }
    return false;
}

// True when logind's state file of the user names a seat at which the user
// has an active session ("ACTIVE_SEATS=seat0").
bool ActiveSeat(const std::filesystem::path& userState)
{
    constexpr std::string_view key = "ACTIVE_SEATS=";
    std::ifstream in(userState);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) == 0)
            return line.size() > key.size();
    }
    return false;
}

} // namespace

SeatAccess ReadSeatAccess(const SeatAccessRoots& roots, unsigned uid, std::uint16_t vendorId,
                          std::uint16_t productId)
{
    namespace fs = std::filesystem;
    SeatAccess access;
    access.seatSession = ActiveSeat(fs::path(roots.logindUsers) / std::to_string(uid));
    std::error_code error;
    for (fs::directory_iterator it(fs::path(roots.sysfs) / "bus/usb/devices", error), end;
         !error && it != end; it.increment(error)) {
        const fs::path device = it->path();
        if (HexAttribute(device / "idVendor") != vendorId ||
            HexAttribute(device / "idProduct") != productId) {
            continue;
        }
        // udev names a character device's entry by "c" and its numbers, "c189:5".
        const std::string numbers = FirstLine(device / "dev");
        if (!numbers.empty() && TaggedUaccess(fs::path(roots.udevData) / ("c" + numbers)))
            access.tagged = true;
    }
    return access;
}

const char* AccessDeniedHint(const SeatAccess& access)
{
    if (access.tagged && !access.seatSession) {
        return "access denied: the udev rule was read (the board is tagged uaccess), but it "
               "gives the board only to the user of the active session at the machine's seat, "
               "and this user has none there (a login over ssh or a remote desktop): start it "
               "from the desktop session at the machine, or give the users a group with access "
               "(see the README)";
    }
    if (access.tagged) {
        // Tagged, and this user is the seat's, yet the node refused: its ACL
        // has not followed (udev's uaccess step has not run for the node
        // since it was tagged); a new plug event runs it.
        return "access denied: the udev rule was read (the board is tagged uaccess) and this "
               "user's session is active at the seat, but the board's access has not followed "
               "it (plug the board in again)";
    }
    return "access denied: the udev rule for the board is missing, or the board was "
           "plugged in before it was installed (plug it in again)";
}

const char* PlatformHint(UsbStatus status)
{
    switch (status) {
    case EACCES:
    case EPERM:
        return AccessDeniedHint(
            ReadSeatAccess(SeatAccessRoots{}, getuid(), BoardVendorId, BoardProductId));
    case EMFILE:
    case ENFILE:
        return "the process ran out of file descriptors (raise its limit, ulimit -n), so the "
               "devices could not all be listed or opened";
    default:
        return nullptr;
    }
}

const char* PlatformExchangeHint(const char*, UsbStatus status, bool)
{
    // The kernel keeps a halted endpoint halted until the host sends
    // CLEAR_FEATURE(ENDPOINT_HALT), which the board link never does.
    if (status == EPIPE)
        return "the endpoint stalled and stays halted: only starting Marvik anew clears it";
    return nullptr;
}

} // namespace marvik::board
