// What a program did to a board, as a record of events: the emulated board
// writes it, and so may any other board that plays the same part. Plain
// data, no umockdev and no Qt, so that a reader of the record (the virtual
// board's event log, say) needs nothing of the emulator, and the emulator
// nothing of boardcore but this.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace marvik::boardcore {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// What the program did to a device, in order.
struct Event {
    enum class Kind {
        Open,             // a file descriptor opened the node (recorded on umockdev's
                          // thread just after open() returns: use WaitFor)
        CloseFd,          // a file descriptor closed it
        Control,          // a control URB was submitted (setup packet in `setup`)
        SetConfiguration, // SETCONFIGURATION ioctl (`value` = configuration value)
        Claim,            // CLAIMINTERFACE (`value` = interface, `result` = errno or 0)
        Release,          // RELEASEINTERFACE
        SetInterface,     // SETINTERFACE (`value` = interface, `alt` = alternate setting)
        ClearHalt,        // CLEAR_HALT (`endpoint`)
        OutReport,        // an OUT URB completed (`data` = the bytes the device received)
        InReport,         // an IN URB completed (`data` = the bytes handed back)
                          // For both, `result` is 0 or how the transfer ended: EPIPE
                          // (halted endpoint), EPROTO (Behaviour::FailWrite), EOVERFLOW
                          // (an IN buffer shorter than what the device sent).
        Cancel,           // DISCARDURB of a pending URB (`endpoint`)
        Unplug,
        Plug,
    };
    Kind kind{};
    Clock::time_point time{};
    // Which client: 1, 2, ... in the order the device's node was opened
    // (umockdev does not pass on the program's own fd number); -1 where not
    // tied to one.
    int fd = -1;
    int value = 0;
    int alt = 0;
    int result = 0; // 0 or the errno the call failed with
    std::uint8_t endpoint = 0;
    std::array<std::uint8_t, 8> setup{}; // control transfers only
    Bytes data;
};

// The name of an event kind, as the event log and the tests' listings write
// it: "open", "close", "control", "set-configuration", "claim", "release",
// "set-interface", "clear-halt", "out", "in", "cancel", "unplug", "plug".
constexpr const char* KindName(Event::Kind kind)
{
    using Kind = Event::Kind;
    switch (kind) {
    case Kind::Open:
        return "open";
    case Kind::CloseFd:
        return "close";
    case Kind::Control:
        return "control";
    case Kind::SetConfiguration:
        return "set-configuration";
    case Kind::Claim:
        return "claim";
    case Kind::Release:
        return "release";
    case Kind::SetInterface:
        return "set-interface";
    case Kind::ClearHalt:
        return "clear-halt";
    case Kind::OutReport:
        return "out";
    case Kind::InReport:
        return "in";
    case Kind::Cancel:
        return "cancel";
    case Kind::Unplug:
        return "unplug";
    case Kind::Plug:
        return "plug";
    }
    return "unknown";
}

} // namespace marvik::boardcore
