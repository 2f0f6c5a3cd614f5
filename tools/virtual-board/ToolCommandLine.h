// What the virtual board and the board gadget do alike with their command
// lines: a usage error in one line with a pointer to --help, and the help
// text under the tool's own name.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

namespace marvik::virtualboard {

inline constexpr int ExitUsage = 2; // as a shell's tools say for a wrong command line

// Prints "TOOL: MESSAGE" and "Try --help." on standard error; ExitUsage.
int UsageError(const char* tool, const QString& message);

// Parses `arguments` (arguments[0] is the tool's own name) with `parser`.
// On an error prints it (UsageError) and gives ExitUsage; on `help` prints
// the help text, naming the tool `tool`, and gives 0; nothing otherwise.
std::optional<int> ParseOrHelp(QCommandLineParser& parser, const QStringList& arguments,
                               const QCommandLineOption& help, const char* tool);

} // namespace marvik::virtualboard
