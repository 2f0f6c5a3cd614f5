/*
 * Turns the gadget's arguments into a CommandLine, or into an exit code when the program should
 * end at once. The parser is set up from one OptionSet, which is then used again to look the
 * values up. Parsing or help comes first, then the check for stray arguments, then the values; the
 * first step that yields an exit code ends the run through them.
 */
#include "GadgetCommandLine.h"

#include <QCommandLineParser>

namespace marvik::gadget {

namespace {

constexpr const char* ToolName = "marvik-board-gadget";

// The gadget's options, as the parser knows them.
struct OptionSet {
    // --help, the board's options, --log, --udc and --arm-ahead
    boardcore::ToolOptionSet shared{false};
    // Kept as a member because the same option object is registered in SetUp and asked for again
    // in TakeValues.
    QCommandLineOption fault{
        QStringLiteral("fault"),
        QStringLiteral("The fault from the start, as the fault command takes it (\"silent\", "
                       "\"short 3\", ...)."),
        QStringLiteral("FAULT")};
};

void SetUp(QCommandLineParser& parser, const OptionSet& o)
{
    parser.setApplicationDescription(
        QStringLiteral(
            "Plays the test board through a USB device controller (configfs and FunctionFS; "
            "needs root, libcomposite, usb_f_fs and a UDC such as dummy_hcd's), so that the "
            "host sees it as a real device. Prints \"ready\" once the host has configured it; "
            "commands on standard input; the event log (JSON lines) on standard output unless "
            "--log says otherwise. Ends on quit, SIGINT, SIGTERM, SIGHUP or a log whose "
            "reader has gone, and takes the gadget "
            "down.\n\n") +
        boardcore::CommandHelp());
    parser.addOptions({o.shared.help, o.shared.udc, o.shared.log});
    parser.addOptions(o.shared.Board());
    parser.addOptions({o.fault, o.shared.armAhead});
}

// The result always holds an exit code, so callers can return it directly as their own outcome.
std::optional<int> Fail(const QString& message)
{
    return boardcore::UsageError(ToolName, message);
}

// The fault to start with, in the same words as the fault command.
std::optional<int> TakeFault(const QString& words, CommandLine& out)
{
    // Prefixing the word lets the command parser do the work: "short 3" is parsed as "fault short
    // 3", so option and command accept the same spellings.
    const boardcore::Command command = boardcore::ParseCommand(QStringLiteral("fault ") + words);
    // Anything but a SetFault is refused: either the parser gave an error text, which is passed
    // on, or the words made a valid command of another kind, which has no error text and gets the
    // fixed message.
    if (command.kind != boardcore::Command::Kind::SetFault) {
        return Fail(QStringLiteral("--fault: ") +
                    (command.error.isEmpty() ? QStringLiteral("unplug and plug are commands")
                                             : command.error));
    }
    out.fault = command;
    return std::nullopt;
}

// The options' values, from a parser that has parsed them.
std::optional<int> TakeValues(const QCommandLineParser& parser, const OptionSet& o,
                              CommandLine& out)
{
    if (const std::optional<int> exitCode =
            boardcore::TakeToolValues(parser, o.shared, ToolName, out.shared)) {
        return exitCode;
    }
    // Must follow TakeToolValues, which fills in the shared values; an empty name there is
    // replaced by the default.
    if (out.shared.logFile.isEmpty()) {
        out.shared.logFile = QStringLiteral("-"); // standard output by default
    }
    // Without the option, out.fault is left as the caller passed it.
    if (parser.isSet(o.fault)) {
        if (const std::optional<int> exitCode = TakeFault(parser.value(o.fault), out)) {
            return exitCode;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<int> ParseCommandLine(const QStringList& arguments, CommandLine& out)
{
    const OptionSet o;
    QCommandLineParser parser;
    SetUp(parser, o);
    if (const std::optional<int> exitCode =
            boardcore::ParseOrHelp(parser, arguments, o.shared.help, ToolName)) {
        return exitCode;
    }
    // The tool takes options only, so a stray word is a usage error and not silently ignored.
    if (!parser.positionalArguments().isEmpty()) {
        return Fail(QStringLiteral("no arguments besides the options"));
    }
    return TakeValues(parser, o, out);
}

} // namespace marvik::gadget
