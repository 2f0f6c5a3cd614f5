// The virtual board's state as data, and the text commands that change it:
// one command a line on standard input in headless mode, and the same words
// for --inputs on the command line. Pure functions, no Qt event loop needed.
#pragma once

#include "Report.h"

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>

namespace marvik::boardcore {

// The report format itself is the program's own (Report.h); these are its
// sizes as the tool counts them.
static_assert(board::DigitalChannels == board::AnalogChannels);
inline constexpr int InputCount = board::DigitalChannels; // digital inputs, and analog, each
inline constexpr int AnalogMaximum = 255;                 // an analog input is one unsigned byte
inline constexpr int ReportLength = static_cast<int>(board::IoReportSize); // bytes, both ways

// What the board answers with (InputReport).
struct Inputs {
    board::DigitalStates digital{};
    board::AnalogLevels analog{};
    bool operator==(const Inputs&) const = default;
};

// How the board behaves towards the program. Unplugged is not a way of
// answering but the board being gone from the bus.
enum class Fault {
    Answer,    // reads complete with the input report
    Silent,    // writes complete, reads never do
    Short,     // reads complete with only the first `shortLength` bytes
    Stall,     // the next transfer halts its endpoint until the host clears it
    Echo,      // reads complete with the last output report received
    FailWrite, // writes end with a failure status; reads as Answer
};

QString FaultName(Fault fault); // "answer", "silent", "short", "stall", "echo", "fail-write"

struct Command {
    enum class Kind {
        Invalid, // `error` says why
        Empty,   // a blank line or a comment (#...): nothing to do
        SetInputs,
        Animate,
        SetFault,
        Unplug,
        Plug,
        Status,
        Quit,
    };
    Kind kind = Kind::Invalid;
    Inputs inputs;       // SetInputs
    bool on = false;     // Animate
    Fault fault{};       // SetFault
    int shortLength = 0; // SetFault with Fault::Short: 0 to 7 bytes
    QString error;       // Invalid
};

// Parses one command line:
//   inputs D1 D2 D3 A1 A2 A3   digital 0/1, analog 0..255
//   animate on|off
//   fault answer|silent|short N|stall|echo|fail-write|unplug|plug
//   status
//   quit
Command ParseCommand(QStringView line);

// Parses the six numbers of `inputs` alone, as --inputs takes them
// ("D1 D2 D3 A1 A2 A3", separated by spaces or commas). False leaves `out`
// unchanged and puts the reason into `error`.
bool ParseInputs(QStringView text, Inputs& out, QString& error);

// Parses a 16-bit number (decimal, or hexadecimal with 0x) such as a USB
// vendor or product ID, as --vendor-id and --product-id take it. False
// leaves `out` unchanged.
bool ParseId(QStringView text, std::uint16_t& out);

// The input report for these inputs.
board::IoReportBuffer InputReport(const Inputs& inputs);

// The commands as a help text, one a line.
QString CommandHelp();

} // namespace marvik::boardcore
