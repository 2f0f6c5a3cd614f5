// marvik-board-gadget's command line.
#pragma once

#include "BoardCommands.h"
#include "GadgetExchange.h"
#include "GadgetSetup.h"
#include "ToolCommandLine.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace marvik::gadget {

using boardcore::ExitNoGadget;
using boardcore::ExitUsage;

struct CommandLine {
    std::optional<boardcore::Command> fault; // a SetFault command
    boardcore::ToolValues shared;            // what both tools take (the board, log, UDC, arming)
};

// Parses the command line (arguments[0] is the tool's own name). On --help,
// or on an error, prints to standard output or standard error and gives the
// exit code to end with; nothing otherwise.
std::optional<int> ParseCommandLine(const QStringList& arguments, CommandLine& out);

} // namespace marvik::gadget
