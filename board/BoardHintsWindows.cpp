// The board hints on Windows: libusb reaches the board through the WinUSB
// driver, which Windows does not bind to it by itself (its firmware names
// no driver), and which lets one program at a time open a device.
#include "BoardHints.h"
#include "BoardIdentity.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace marvik::board {

const char* PlatformHint(UsbStatus status)
{
    switch (status) {
    case EOPNOTSUPP: {
        // libusb finds the board but no driver that it can use bound to it.
        static const std::string text = [] {
            char buffer[256];
            std::snprintf(buffer, sizeof buffer,
                          "no WinUSB driver is bound to the board (USB ID %04x:%04x): bind "
                          "WinUSB to that ID, for example with Zadig (see the read-me), then "
                          "plug the board in again",
                          BoardVendorId, BoardProductId);
            return std::string(buffer);
        }();
        return text.c_str();
    }
    case EACCES:
    case EPERM:
        return "access denied: another program holds the board (WinUSB lets one program at a "
               "time open it)";
    default:
        return nullptr;
    }
}

} // namespace marvik::board
