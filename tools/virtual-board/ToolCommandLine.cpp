/*
 * Turns a parser's outcome into an exit code or a go-ahead, so that a caller ends with the code
 * when there is one and carries on otherwise.
 */
#include "ToolCommandLine.h"

#include <cstdio>

namespace marvik::virtualboard {

int UsageError(const char* tool, const QString& message)
{
    std::fprintf(stderr, "%s: %s\nTry --help.\n", tool, qPrintable(message));
    return ExitUsage;
}

std::optional<int> ParseOrHelp(QCommandLineParser& parser, const QStringList& arguments,
                               const QCommandLineOption& help, const char* tool)
{
    // parse() only reports an error, where process() would end the program itself and need an
    // application object.
    if (!parser.parse(arguments)) {
        return UsageError(tool, parser.errorText());
    }
    if (parser.isSet(help)) {
        // No application object exists yet to name the tool in the usage line.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QString::fromLatin1(tool));
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    return std::nullopt;
}

} // namespace marvik::virtualboard
