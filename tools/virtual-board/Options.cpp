/*
 * Turns the tool's command line into an Options value and finds the program to start when none is
 * named. ParseOptions builds an OptionSet, registers it with the parser through SetUp, lets
 * ParseOrHelp parse, and then has TakeValues copy and check the results. An empty optional means
 * the tool can go on; a number is the exit code to end with at once. The same OptionSet has to
 * serve registration and look-up, since the parser finds values by the options' names.
 */
#include "Options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace marvik::virtualboard {

namespace {

constexpr const char* ToolName = "marvik-virtual-board";

// The tool's options, as the parser knows them.
struct OptionSet {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help.")};
    QCommandLineOption headless{
        QStringLiteral("headless"),
        QStringLiteral("No window: commands on standard input, the event log on standard output "
                       "unless --log says otherwise.")};
    QCommandLineOption log{QStringLiteral("log"),
                           QStringLiteral("Write the event log (JSON lines) to FILE; - is "
                                          "standard output."),
                           QStringLiteral("FILE")};
    QCommandLineOption noBoard{QStringLiteral("no-board"),
                               QStringLiteral("Start PROGRAM with no board on the bus at all.")};
    QCommandLineOption inputs{
        QStringLiteral("inputs"),
        QStringLiteral("The inputs to answer with from the start: \"D1 D2 D3 A1 A2 A3\", digital "
                       "0/1, analog 0..255."),
        QStringLiteral("VALUES")};
    QCommandLineOption animate{QStringLiteral("animate"),
                               QStringLiteral("Sweep the analog inputs from the start.")};
    // The default is filled in as four hexadecimal digits with leading zeros, so a value of 0x4d
    // would read 0x004d.
    QCommandLineOption vendorId{
        QStringLiteral("vendor-id"),
        QStringLiteral("The vendor ID the board reports (default: the build's, 0x%1).")
            .arg(board::BoardVendorId, 4, 16, QLatin1Char('0')),
        QStringLiteral("ID")};
    QCommandLineOption productId{QStringLiteral("product-id"),
                                 QStringLiteral("The product ID the board reports (default: 0x%1).")
                                     .arg(board::BoardProductId, 4, 16, QLatin1Char('0')),
                                 QStringLiteral("ID")};
    QCommandLineOption gadget{
        QStringLiteral("gadget"),
        QStringLiteral("Play the board through this machine's USB device controller (configfs "
                       "and FunctionFS; needs root, libcomposite, usb_f_fs and a controller such "
                       "as dummy_hcd's) instead of emulating it: every program sees a real "
                       "device. PROGRAM starts once the host has configured the board.")};
    QCommandLineOption udc{
        QStringLiteral("udc"),
        QStringLiteral("With --gadget: the device controller (default: the first in "
                       "/sys/class/udc)."),
        QStringLiteral("NAME")};
    QCommandLineOption armAhead{
        QStringLiteral("arm-ahead"),
        QStringLiteral("With --gadget: keep each answer ready before its request comes, as an "
                       "eager firmware would; a read brings what the board had ready one "
                       "exchange earlier.")};
};

void SetUp(QCommandLineParser& parser, const OptionSet& o)
{
    parser.setApplicationDescription(
        QStringLiteral("Runs a virtual test board and starts PROGRAM (by default the marvik built "
                       "beside this tool) so that it finds the virtual board as a real one. The "
                       "exit code is PROGRAM's.\n\n") +
        CommandHelp());
    // Everything from PROGRAM on belongs to PROGRAM.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // An option missing from this list is unknown to the parser, and isSet for it in TakeValues
    // would be false.
    parser.addOptions({o.help, o.headless, o.log, o.noBoard, o.inputs, o.animate, o.vendorId,
                       o.productId, o.gadget, o.udc, o.armAhead});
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
                              Options& options)
{
    // Values are stored as they are checked, so after a failure options may be partly filled and
    // should not be used.
    options.headless = parser.isSet(o.headless);
    options.withBoard = !parser.isSet(o.noBoard);
    options.logFile = parser.value(o.log);
    // Only headless mode falls back to standard output; an explicit --log FILE wins, and with a
    // window an empty logFile stays empty.
    if (options.headless && options.logFile.isEmpty()) {
        options.logFile = QStringLiteral("-");
    }
    if (parser.isSet(o.inputs)) {
        // Parsing goes into a local, so options.inputs keeps what it held when --inputs is absent
        // or malformed.
        Inputs values;
        QString error;
        if (!ParseInputs(parser.value(o.inputs), values, error)) {
            return Fail(QStringLiteral("--inputs: ") + error);
        }
        options.inputs = values;
    }
    options.animate = parser.isSet(o.animate);
    // ParseId runs only when the option was given; otherwise the ID already in options stands.
    if (parser.isSet(o.vendorId) && !ParseId(parser.value(o.vendorId), options.vendorId)) {
        return Fail(QStringLiteral("--vendor-id takes a 16-bit number such as 0x1234"));
    }
    if (parser.isSet(o.productId) && !ParseId(parser.value(o.productId), options.productId)) {
        return Fail(QStringLiteral("--product-id takes a 16-bit number such as 0x0000"));
    }
    options.gadget = parser.isSet(o.gadget);
    options.udc = parser.value(o.udc);
    options.armAhead = parser.isSet(o.armAhead);
    // These options are refused without --gadget instead of being silently ignored. isSet is asked
    // for --udc because an empty name given explicitly would look the same as none by its value.
    if (!options.gadget && (parser.isSet(o.udc) || options.armAhead)) {
        return Fail(QStringLiteral("--udc and --arm-ahead go with --gadget"));
    }
    if (options.gadget && !options.withBoard) {
        return Fail(QStringLiteral("--gadget plays a board: not with --no-board"));
    }
    // Options after PROGRAM arrive here unparsed: "--headless prog --log x" gives the program prog
    // with the arguments --log and x, and sets no log file for the tool.
    QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        // takeFirst also removes the name from the list, so what remains is just the program's
        // arguments. With no positional argument, options.program is left as it was.
        options.program = positional.takeFirst();
        options.programArguments = positional;
    }
    return std::nullopt;
}

} // namespace

std::optional<int> ParseOptions(const QStringList& arguments, Options& options)
{
    const OptionSet o;
    QCommandLineParser parser;
    SetUp(parser, o);
    // This has to come before TakeValues, which reads values from a parser that has already
    // parsed. A returned code ends the matter here, with options untouched.
    if (const std::optional<int> exitCode = ParseOrHelp(parser, arguments, o.help, ToolName)) {
        return exitCode;
    }
    return TakeValues(parser, o, options);
}

QString DefaultProgram()
{
    // Installed, marvik lies beside this tool; in the build tree it lies in
    // its own target's directory.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/marvik");
    // A file that is present but not executable is passed over too. The fallback path is fixed at
    // build time and is returned without a check, so a missing program shows only when it is
    // started.
    if (QFileInfo(beside).isExecutable()) {
        return beside;
    }
    return QStringLiteral(MARVIK_BUILD_PROGRAM);
}

} // namespace marvik::virtualboard
