// marvik-io's command line: what to send, how often, and how to print what
// comes back. Pure: no board, no I/O.
#pragma once

#include "Report.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace marvik::io {

// How the samples (or the list of boards) are printed; Sigrok: a sigrok
// session file, which needs an output file.
enum class Format { Text, Csv, Json, Sigrok };

// The exit statuses, for scripts to tell the outcomes apart.
inline constexpr int ExitOk = 0;             // every exchange succeeded
inline constexpr int ExitExchangeFailed = 1; // at least one exchange failed
inline constexpr int ExitUsage = 2;          // the command line was wrong
inline constexpr int ExitCannotOpen = 3;     // the board could not be opened
inline constexpr int ExitBoardInUse = 4;     // another program holds the board
inline constexpr int ExitNoBoardAtPort = 5;  // --port named a port without a board
inline constexpr int ExitOutputFailed = 6;   // the output could not be written in full

inline constexpr int DefaultPeriodMs = 100; // the window's poll period
// The board's interrupt endpoints are polled once per 10 ms at low speed:
// a shorter period would only queue the exchanges behind each other.
inline constexpr int MinimumPeriodMs = 10;
inline constexpr int MaximumPeriodMs = 3600 * 1000; // an hour
inline constexpr long long MaximumCount = 1'000'000'000LL;

struct IoOptions {
    std::array<bool, board::DigitalChannels> outputs{}; // off, as the window starts
    long long count = 1;                                // exchanges; ignored with watch
    bool watch = false;                                 // until interrupted
    int periodMs = DefaultPeriodMs;
    Format format = Format::Text;
    bool utc = false;       // also the wall-clock time, UTC
    bool keepGoing = false; // a failed exchange is printed and the run goes on
    bool list = false;      // list the boards attached instead of exchanging
    std::string port;       // the board at this USB port ("1-1.4"); empty: the first
    std::string output;     // the file to write to; empty: standard output
};

// What the command line asks for.
struct Parsed {
    enum class Action { Run, Help, Version, Usage };
    Action action = Action::Run;
    IoOptions options;
    std::string error; // Usage: why, in one line
};

// Parses the arguments after the program's name.
Parsed ParseArguments(const std::vector<std::string>& arguments);

// "1-1.4": a bus number, a dash and one or more port numbers between dots,
// as libusb and Linux name a USB port.
bool IsPortPath(const std::string& text);

// "101", "1 0 1" or "1,0,1": the three digital outputs; none on anything else.
std::optional<std::array<bool, board::DigitalChannels>> ParseOutputs(const std::string& text);

// The text of --help.
std::string HelpText();

} // namespace marvik::io
