// marvik-io's command line: what to send, how often, and how to print what
// comes back. Pure: no board, no I/O.
#pragma once

#include "Report.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace marvik::io {

enum class Format { Text, Csv, Json };

// The exit statuses, for scripts to tell the outcomes apart.
inline constexpr int ExitOk = 0;             // every exchange succeeded
inline constexpr int ExitExchangeFailed = 1; // at least one exchange failed
inline constexpr int ExitUsage = 2;          // the command line was wrong
inline constexpr int ExitCannotOpen = 3;     // the board could not be opened
inline constexpr int ExitBoardInUse = 4;     // another program holds the board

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

// "101", "1 0 1" or "1,0,1": the three digital outputs; none on anything else.
std::optional<std::array<bool, board::DigitalChannels>> ParseOutputs(const std::string& text);

// The text of --help.
std::string HelpText();

} // namespace marvik::io
