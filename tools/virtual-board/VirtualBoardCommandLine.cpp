/*
 * Turns the tool's arguments into a CommandLine in three steps: SetUp declares the options,
 * ParseOrHelp deals with --help and parse errors, and TakeValues reads the values and rejects
 * combinations that contradict each other. An exit code from any step ends the parsing, and
 * nullopt means that the tool may go on. DefaultProgram is separate, for a caller that finds no
 * program named.
 */
#include "VirtualBoardCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace marvik::virtualboard {

using namespace boardcore;

namespace {

constexpr const char* ToolName = "marvik-virtual-board";

// The tool's options, as the parser knows them.
struct OptionSet {
    // --help, the board's options, --log, --udc and --arm-ahead
    ToolOptionSet shared{true};
    QCommandLineOption headless{
        QStringLiteral("headless"),
        QStringLiteral("No window: commands on standard input, the event log on standard output "
                       "unless --log says otherwise.")};
    QCommandLineOption noBoard{QStringLiteral("no-board"),
                               QStringLiteral("Start PROGRAM with no board on the bus at all.")};
    QCommandLineOption gadget{
        QStringLiteral("gadget"),
        QStringLiteral("Play the board through this machine's USB device controller (configfs "
                       "and FunctionFS; needs root, libcomposite, usb_f_fs and a controller such "
                       "as dummy_hcd's) instead of emulating it: every program sees a real "
                       "device. PROGRAM starts once the host has configured the board.")};
};

void SetUp(QCommandLineParser& parser, const OptionSet& o)
{
    parser.setApplicationDescription(
        QStringLiteral("Runs a virtual test board and starts PROGRAM (by default the marvik built "
                       "beside this tool) so that it finds the virtual board as a real one. The "
                       "exit code is PROGRAM's, or as a shell gives it: 127 when PROGRAM is not "
                       "found, 126 when it cannot be run, 128+N when signal N ended it.\n\n") +
        CommandHelp());
    // Everything from PROGRAM on belongs to PROGRAM.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // Options are added in the order in which the help text lists them.
    parser.addOptions({o.shared.help, o.headless, o.shared.log, o.noBoard});
    parser.addOptions(o.shared.Board());
    parser.addOptions({o.gadget, o.shared.udc, o.shared.armAhead});
    parser.addPositionalArgument(QStringLiteral("PROGRAM"),
                                 QStringLiteral("The program to start (default: marvik)."),
                                 QStringLiteral("[PROGRAM [ARGS...]]"));
}

int Fail(const QString& message)
{
    return UsageError(ToolName, message);
}

// The options' values, from a parser that has parsed them.
std::optional<int> TakeValues(const QCommandLineParser& parser, const OptionSet& o,
                              CommandLine& options)
{
    options.headless = parser.isSet(o.headless);
    options.withBoard = !parser.isSet(o.noBoard);
    // Fills options.shared, so it must run before the checks below that read logFile and armAhead.
    if (const std::optional<int> exitCode =
            TakeToolValues(parser, o.shared, ToolName, options.shared)) {
        return exitCode;
    }
    // Headless without --log behaves as with --log -, which also makes the child's standard output
    // go to standard error. With a window, an empty logFile stays empty and means no log.
    if (options.headless && options.shared.logFile.isEmpty()) {
        options.shared.logFile = QStringLiteral("-");
    }
    options.gadget = parser.isSet(o.gadget);
    if (!options.gadget && (parser.isSet(o.shared.udc) || options.shared.armAhead)) {
        return Fail(QStringLiteral("--udc and --arm-ahead go with --gadget"));
    }
    if (options.gadget && !options.withBoard) {
        return Fail(QStringLiteral("--gadget plays a board: not with --no-board"));
    }
    QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        // An empty name is refused because an empty options.program means that none was given, and
        // the default would be started instead.
        if (positional.first().isEmpty()) {
            return Fail(QStringLiteral("PROGRAM is empty"));
        }
        // The first word is the program and the rest are its arguments: "--headless prog
        // --headless x" gives program "prog" with "--headless" and "x". With no words at all,
        // program stays empty.
        options.program = positional.takeFirst();
        options.programArguments = positional;
    }
    return std::nullopt;
}

} // namespace

// When an exit code is returned, options may be partly filled and should not be used.
std::optional<int> ParseCommandLine(const QStringList& arguments, CommandLine& options)
{
    const OptionSet o;
    QCommandLineParser parser;
    SetUp(parser, o);
    if (const std::optional<int> exitCode =
            ParseOrHelp(parser, arguments, o.shared.help, ToolName)) {
        return exitCode;
    }
    return TakeValues(parser, o, options);
}

QString DefaultProgram()
{
    // Installed, marvik lies beside this tool; in the build tree it lies in
    // its own target's directory.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/marvik");
    if (QFileInfo(beside).isExecutable()) {
        return beside;
    }
    // A path fixed when the tool is built, returned without a check: if nothing is there, the
    // child's start fails and reports it.
    return QStringLiteral(MARVIK_BUILD_PROGRAM);
}

} // namespace marvik::virtualboard
