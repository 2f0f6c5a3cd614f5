// What the virtual board and the board gadget do alike with their command
// lines: the options for the board they play (its inputs, the analog sweep,
// its IDs), for the event log and for the device controller, a usage error
// in one line with a pointer to --help, and the help text under the tool's
// own name.
#pragma once

#include "BoardCommands.h"
#include "BoardIdentity.h"
#include "Recording.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace marvik::boardcore {

class BoardState;

inline constexpr int ExitUsage = 2;    // as a shell's tools say for a wrong command line
inline constexpr int ExitNoGadget = 1; // the gadget could not be set up or plugged in

// --help and the options that both tools take: the board's, --log, and the
// device controller's (--udc, --arm-ahead).
struct ToolOptionSet {
    // underGadget: the device controller's options go with the tool's
    // --gadget, and their help says so.
    explicit ToolOptionSet(bool underGadget);
    QCommandLineOption help;
    QCommandLineOption inputs;
    QCommandLineOption animate;
    QCommandLineOption vendorId;
    QCommandLineOption productId;
    QCommandLineOption replay;
    QCommandLineOption loop;
    QCommandLineOption log;
    QCommandLineOption udc;
    QCommandLineOption armAhead;
    // The board's options, in the order the help text lists them.
    QList<QCommandLineOption> Board() const
    {
        return {inputs, animate, replay, loop, vendorId, productId};
    }
};

// What those options say about the board.
struct ToolValues {
    std::optional<Inputs> inputs; // none: the board's own start
    bool animate = false;
    std::uint16_t vendorId = board::BoardVendorId;
    std::uint16_t productId = board::BoardProductId;
    std::optional<Recording> replay; // played as the inputs (ReplayPlayer)
    bool loop = false;
    QString logFile; // --log ("-": standard output); empty: not given, or the tool's default
    QString udc;     // empty: the first device controller
    bool armAhead = false;

    // Starts `board` with the inputs and the sweep, or the replay, which
    // then plays for the board's life (its IDs are its maker's).
    void StartWith(BoardState& board) const;
};

// The process's arguments as the parsers take them (arguments[0] the tool's
// own name).
QStringList ToolArguments(int argc, char** argv);

// Prints "TOOL: MESSAGE" and "Try --help." on standard error; ExitUsage.
int UsageError(const char* tool, const QString& message);

// Parses `arguments` (arguments[0] is the tool's own name) with `parser`.
// On an error prints it (UsageError) and gives ExitUsage; on `help` prints
// the help text, naming the tool `tool`, and gives 0; nothing otherwise.
std::optional<int> ParseOrHelp(QCommandLineParser& parser, const QStringList& arguments,
                               const QCommandLineOption& help, const char* tool);

// The values of `o` from a parser that has parsed them, the recording to
// replay read; on a wrong value, or a recording that cannot be read, prints
// it (UsageError) and gives ExitUsage, leaving `out` part taken.
std::optional<int> TakeToolValues(const QCommandLineParser& parser, const ToolOptionSet& o,
                                  const char* tool, ToolValues& out);

} // namespace marvik::boardcore
