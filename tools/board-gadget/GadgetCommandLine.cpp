#include "GadgetCommandLine.h"

#include "BoardIdentity.h"

#include <QCommandLineParser>

namespace marvik::gadget {

using virtualboard::ParseId;

namespace {

constexpr const char* ToolName = "marvik-board-gadget";

// The gadget's options, as the parser knows them.
struct OptionSet {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help.")};
    QCommandLineOption udc{
        QStringLiteral("udc"),
        QStringLiteral(
            "The device controller to plug into (default: the first in /sys/class/udc)."),
        QStringLiteral("NAME")};
    QCommandLineOption log{
        QStringLiteral("log"),
        QStringLiteral("Write the event log to FILE; - is standard output (the default)."),
        QStringLiteral("FILE")};
    QCommandLineOption inputs{
        QStringLiteral("inputs"),
        QStringLiteral("The inputs to answer with from the start: \"D1 D2 D3 A1 A2 A3\", digital "
                       "0/1, analog 0..255."),
        QStringLiteral("VALUES")};
    QCommandLineOption fault{
        QStringLiteral("fault"),
        QStringLiteral("The fault from the start, as the fault command takes it (\"silent\", "
                       "\"short 3\", ...)."),
        QStringLiteral("FAULT")};
    QCommandLineOption animate{QStringLiteral("animate"),
                               QStringLiteral("Sweep the analog inputs from the start.")};
    QCommandLineOption armAhead{
        QStringLiteral("arm-ahead"),
        QStringLiteral("Arm each answer as soon as the last was taken, before the request for it "
                       "comes, as an eager firmware would: a read then brings what the board had "
                       "ready one exchange before. Default: one answer per request.")};
    QCommandLineOption vendorId{
        QStringLiteral("vendor-id"),
        QStringLiteral("The vendor ID the board reports (default: the build's, 0x%1).")
            .arg(board::BoardVendorId, 4, 16, QLatin1Char('0')),
        QStringLiteral("ID")};
    QCommandLineOption productId{QStringLiteral("product-id"),
                                 QStringLiteral("The product ID the board reports (default: 0x%1).")
                                     .arg(board::BoardProductId, 4, 16, QLatin1Char('0')),
                                 QStringLiteral("ID")};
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
    parser.addOptions(
        {o.help, o.udc, o.log, o.inputs, o.fault, o.animate, o.armAhead, o.vendorId, o.productId});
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
    out.gadget.vendorId = board::BoardVendorId;
    out.gadget.productId = board::BoardProductId;
    if (parser.isSet(o.log)) {
        out.logFile = parser.value(o.log);
    }
    if (parser.isSet(o.inputs)) {
        virtualboard::Inputs values;
        QString error;
        if (!virtualboard::ParseInputs(parser.value(o.inputs), values, error)) {
            return Fail(QStringLiteral("--inputs: ") + error);
        }
        out.inputs = values;
    }
    if (parser.isSet(o.fault)) {
        if (const std::optional<int> exitCode = TakeFault(parser.value(o.fault), out)) {
            return exitCode;
        }
    }
    out.animate = parser.isSet(o.animate);
    out.arming = parser.isSet(o.armAhead) ? Arming::Ahead : Arming::PerRequest;
    if (parser.isSet(o.vendorId) && !ParseId(parser.value(o.vendorId), out.gadget.vendorId)) {
        return Fail(QStringLiteral("--vendor-id takes a 16-bit number such as 0x1234"));
    }
    if (parser.isSet(o.productId) && !ParseId(parser.value(o.productId), out.gadget.productId)) {
        return Fail(QStringLiteral("--product-id takes a 16-bit number such as 0x0000"));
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
            virtualboard::ParseOrHelp(parser, arguments, o.help, ToolName)) {
        return exitCode;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return Fail(QStringLiteral("no arguments besides the options"));
    }
    return TakeValues(parser, o, out);
}

} // namespace marvik::gadget
