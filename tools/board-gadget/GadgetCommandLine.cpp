#include "GadgetCommandLine.h"

#include "BoardIdentity.h"

#include <QCommandLineParser>
#include <cstdio>

namespace marvik::gadget {

using virtualboard::ParseId;

std::optional<int> ParseCommandLine(const QStringList& arguments, CommandLine& out)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Plays the test board through a USB device controller (configfs and FunctionFS; "
            "needs root, libcomposite, usb_f_fs and a UDC such as dummy_hcd's), so that the "
            "host sees it as a real device. Prints \"ready\" once the host has configured it; "
            "commands on standard input; the event log (JSON lines) on standard output unless "
            "--log says otherwise. Ends on quit, SIGINT or SIGTERM, and takes the gadget "
            "down.\n\n") +
        virtualboard::CommandHelp());
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption udc(
        QStringLiteral("udc"),
        QStringLiteral(
            "The device controller to plug into (default: the first in /sys/class/udc)."),
        QStringLiteral("NAME"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Write the event log to FILE; - is standard output (the default)."),
        QStringLiteral("FILE"));
    const QCommandLineOption inputs(
        QStringLiteral("inputs"),
        QStringLiteral("The inputs to answer with from the start: \"D1 D2 D3 A1 A2 A3\", digital "
                       "0/1, analog 0..255."),
        QStringLiteral("VALUES"));
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral("The fault from the start, as the fault command takes it (\"silent\", "
                       "\"short 3\", ...)."),
        QStringLiteral("FAULT"));
    const QCommandLineOption animate(QStringLiteral("animate"),
                                     QStringLiteral("Sweep the analog inputs from the start."));
    const QCommandLineOption armAhead(
        QStringLiteral("arm-ahead"),
        QStringLiteral("Arm each answer as soon as the last was taken, before the request for it "
                       "comes, as an eager firmware would: a read then brings what the board had "
                       "ready one exchange before. Default: one answer per request."));
    const QCommandLineOption vendorId(
        QStringLiteral("vendor-id"),
        QStringLiteral("The vendor ID the board reports (default: the build's, 0x%1).")
            .arg(board::BoardVendorId, 4, 16, QLatin1Char('0')),
        QStringLiteral("ID"));
    const QCommandLineOption productId(
        QStringLiteral("product-id"),
        QStringLiteral("The product ID the board reports (default: 0x%1).")
            .arg(board::BoardProductId, 4, 16, QLatin1Char('0')),
        QStringLiteral("ID"));
    parser.addOptions({help, udc, log, inputs, fault, animate, armAhead, vendorId, productId});

    const auto fail = [](const QString& message) {
        std::fprintf(stderr, "marvik-board-gadget: %s\nTry --help.\n", qPrintable(message));
        return std::optional<int>(ExitUsage);
    };
    if (!parser.parse(arguments)) {
        return fail(parser.errorText());
    }
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("marvik-board-gadget"));
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("no arguments besides the options"));
    }
    out.gadget.udc = parser.value(udc).toStdString();
    out.gadget.vendorId = board::BoardVendorId;
    out.gadget.productId = board::BoardProductId;
    if (parser.isSet(log)) {
        out.logFile = parser.value(log);
    }
    if (parser.isSet(inputs)) {
        virtualboard::Inputs values;
        QString error;
        if (!virtualboard::ParseInputs(parser.value(inputs), values, error)) {
            return fail(QStringLiteral("--inputs: ") + error);
        }
        out.inputs = values;
    }
    if (parser.isSet(fault)) {
        // The same words as the fault command.
        const virtualboard::Command command =
            virtualboard::ParseCommand(QStringLiteral("fault ") + parser.value(fault));
        if (command.kind != virtualboard::Command::Kind::SetFault) {
            return fail(QStringLiteral("--fault: ") +
                        (command.error.isEmpty() ? QStringLiteral("unplug and plug are commands")
                                                 : command.error));
        }
        out.fault = command;
    }
    out.animate = parser.isSet(animate);
    out.arming = parser.isSet(armAhead) ? Arming::Ahead : Arming::PerRequest;
    if (parser.isSet(vendorId) && !ParseId(parser.value(vendorId), out.gadget.vendorId)) {
        return fail(QStringLiteral("--vendor-id takes a 16-bit number such as 0x1234"));
    }
    if (parser.isSet(productId) && !ParseId(parser.value(productId), out.gadget.productId)) {
        return fail(QStringLiteral("--product-id takes a 16-bit number such as 0x0000"));
    }
    return std::nullopt;
}

} // namespace marvik::gadget
