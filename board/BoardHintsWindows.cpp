// The board hints on Windows: libusb reaches the board through the WinUSB
// driver, which Windows does not bind to it by itself (its firmware names
// no driver), and which lets one program at a time open a device. What the
// hints say follows what libusb's Windows backend gives for each case.
#include "BoardHints.h"
#include "BoardIdentity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace marvik::board {
namespace {

// `format` with the board's vendor and product ID in place of its two
// "%04x"; made once per text.
std::string WithBoardId(const char* format)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, BoardVendorId, BoardProductId);
    return buffer;
}

} // namespace

const char* PlatformHint(UsbStatus status)
{
    switch (status) {
    case EOPNOTSUPP: {
        // libusb lists the board but finds no driver that it can use bound to it.
        static const std::string text =
            WithBoardId("no WinUSB driver is bound to the board (USB ID %04x:%04x): bind WinUSB "
                        "to that ID, for example with Zadig (see the read-me), then plug the "
                        "board in again");
        return text.c_str();
    }
    case EACCES:
    case EPERM:
        // libusb says "access denied" for two causes it does not tell apart:
        // WinUSB refusing a second program, and a board bound to libusb-win32
        // or libusbK, which libusb reaches only through libusbK.dll.
        return "access denied: another program has the board open (WinUSB lets one program at "
               "a time open it); if none has, the board is bound to libusb-win32 or libusbK, "
               "which need libusbK.dll: bind WinUSB to it instead (see the read-me)";
    case UsbErrNoSuchDeviceInstance: {
        // Newer libusb versions leave a device without a usable driver out
        // of the list altogether.
        static const std::string text = WithBoardId(
            "no board with the expected vendor and product ID is attached, or one is attached "
            "with no WinUSB driver bound to it (USB ID %04x:%04x), which libusb may leave "
            "unlisted: bind WinUSB to that ID, for example with Zadig (see the read-me)");
        return text.c_str();
    }
    default:
        return nullptr;
    }
}

const char* PlatformExchangeHint(const char* step, UsbStatus status, bool afterSuccess)
{
    const bool read = step != nullptr && std::strcmp(step, "ReadTimed") == 0;
    // libusb sets WinUSB's AUTO_CLEAR_STALL on the interface's pipes, and
    // WinUSB clears a stall of an IN pipe by itself; a stalled OUT pipe
    // stays halted.
    if (status == EPIPE && read)
        return "the board stalled its input endpoint; WinUSB clears such a stall, so the next "
               "exchange tries again";
    if (status == EPIPE)
        return "the endpoint stalled and stays halted: only starting Marvik anew clears it";
    // WinUSB refuses a transfer to a board that is gone at once, which libusb
    // reports as an I/O error rather than as "no device".
    if (status == EIO && afterSuccess)
        return "the board was most likely unplugged (WinUSB refuses a transfer to a board that "
               "is gone with an I/O error); Marvik does not open it again: start it anew";
    return nullptr;
}

} // namespace marvik::board
