#include "GadgetCommandLine.h"

#include <QCommandLineParser>

namespace marvik::gadget {

namespace {

constexpr const char* ToolName = "marvik-board-gadget";

// The gadget's options, as the parser knows them.
struct OptionSet {
    virtualboard::BoardOptionSet shared; // --help and the board's options
    QCommandLineOption udc{
        QStringLiteral("udc"),
        QStringLiteral(
            "The device controller to plug into (default: the first in /sys/class/udc)."),
        QStringLiteral("NAME")};
    QCommandLineOption log{
        QStringLiteral("log"),
        QStringLiteral("Write the event log to FILE; - is standard output (the default)."),
        QStringLiteral("FILE")};
    QCommandLineOption fault{
        QStringLiteral("fault"),
        QStringLiteral("The fault from the start, as the fault command takes it (\"silent\", "
                       "\"short 3\", ...)."),
        QStringLiteral("FAULT")};
    QCommandLineOption armAhead{
        QStringLiteral("arm-ahead"),
        QStringLiteral("Arm each answer as soon as the last was taken, before the request for it "
                       "comes, as an eager firmware would: a read then brings what the board had "
                       "ready one exchange before. Default: one answer per request.")};
};

void SetUp(QCommandLineParser& parser, const OptionSet& o)
{
    parser.setApplicationDescription(
        QStringLiteral(
            "Plays the test board through a USB device controller (configfs and FunctionFS; "
            "needs root, libcomposite, usb_f_fs and a UDC such as dummy_hcd's), so that the "
            "host sees it as a real device. Prints \"ready\" once the host has configured it; "
            "commands on standard input; the event log (JSON lines) on standard output unless "
            "--log says otherwise. Ends on quit, SIGINT or SIGTERM, and takes the gadget "
            "down.\n\n") +
        virtualboard::CommandHelp());
    parser.addOptions({o.shared.help, o.udc, o.log});
    parser.addOptions(o.shared.Board());
    parser.addOptions({o.fault, o.armAhead});
}

std::optional<int> Fail(const QString& message)
{
    return virtualboard::UsageError(ToolName, message);
}

// The fault to start with, in the same words as the fault command.
std::optional<int> TakeFault(const QString& words, CommandLine& out)
{
    const virtualboard::Command command =
        virtualboard::ParseCommand(QStringLiteral("fault ") + words);
    if (command.kind != virtualboard::Command::Kind::SetFault) {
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
    out.gadget.udc = parser.value(o.udc).toStdString();
    if (parser.isSet(o.log)) {
        out.logFile = parser.value(o.log);
    }
    if (const std::optional<int> exitCode =
            virtualboard::TakeBoardValues(parser, o.shared, ToolName, out.board)) {
        return exitCode;
    }
    out.gadget.vendorId = out.board.vendorId;
    out.gadget.productId = out.board.productId;
    if (parser.isSet(o.fault)) {
        if (const std::optional<int> exitCode = TakeFault(parser.value(o.fault), out)) {
            return exitCode;
        }
    }
    out.arming = parser.isSet(o.armAhead) ? Arming::Ahead : Arming::PerRequest;
    return std::nullopt;
}

} // namespace

std::optional<int> ParseCommandLine(const QStringList& arguments, CommandLine& out)
{
    const OptionSet o;
    QCommandLineParser parser;
    SetUp(parser, o);
    if (const std::optional<int> exitCode =
            virtualboard::ParseOrHelp(parser, arguments, o.shared.help, ToolName)) {
        return exitCode;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return Fail(QStringLiteral("no arguments besides the options"));
    }
    return TakeValues(parser, o, out);
}

} // namespace marvik::gadget
