// The virtual board tool's command line.
#pragma once

#include "BoardCommands.h"
#include "ToolCommandLine.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace marvik::virtualboard {

struct CommandLine {
    bool headless = false;
    bool withBoard = true;
    boardcore::ToolValues
        shared; // what both tools take (the board, the log, --udc, --arm-ahead);
                // no log when its logFile is empty, standard output headless by default
    // The board through this machine's USB device controller (FunctionFS)
    // instead of the emulated one, with shared.udc and shared.armAhead.
    bool gadget = false;
    QString program; // empty: DefaultProgram()
    QStringList programArguments;
};

// Parses the command line (arguments[0] is the tool's own name). On --help,
// or on an error, prints to standard output or standard error and gives the
// exit code to end with; nothing otherwise.
std::optional<int> ParseCommandLine(const QStringList& arguments, CommandLine& out);

// The marvik that the tool starts when none is named: the one installed
// beside it, else the one of this build. Needs the application object.
QString DefaultProgram();

} // namespace marvik::virtualboard
