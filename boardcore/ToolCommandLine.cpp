/*
 * Turns a process's arguments into the settings of a board, in stages of which the middle two can
 * end the tool. ToolArguments makes the list, ParseOrHelp parses it, TakeToolValues takes the
 * parsed options into a ToolValues, and StartWith hands those to a board. The middle stages answer
 * alike: nothing means go on, a number is the exit code, with the message or help already printed.
 * A recording is loaded while the values are taken, so an unreadable one is refused before
 * StartWith touches a board.
 */
#include "ToolCommandLine.h"

#include "BoardState.h"
#include "ReplayPlayer.h"

#include <cstdio>

namespace marvik::boardcore {

namespace {

// The help of an option that goes with --gadget where the tool has one.
QString UnderGadget(bool underGadget, const QString& help)
{
    return underGadget ? QStringLiteral("With --gadget: ") + help : help;
}

} // namespace

// The ID defaults are only told in the help text, as four zero-padded hex digits (0x2a would read
// 0x002a); the values themselves come from ToolValues when the option is absent. The 64 MiB, 1024
// bytes and 10 ms are written out here and have to follow RecordingMaxBytes, RecordingMaxLineBytes
// and ReplayLeastStep.
ToolOptionSet::ToolOptionSet(bool underGadget)
    : help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")),
      inputs(QStringLiteral("inputs"),
             QStringLiteral("The inputs to answer with from the start: \"D1 D2 D3 A1 A2 A3\", "
                            "digital 0/1, analog 0..255."),
             QStringLiteral("VALUES")),
      animate(QStringLiteral("animate"), QStringLiteral("Sweep the analog inputs from the start.")),
      vendorId(QStringLiteral("vendor-id"),
               QStringLiteral("The vendor ID the board reports (default: the build's, 0x%1).")
                   .arg(board::BoardVendorId, 4, 16, QLatin1Char('0')),
               QStringLiteral("ID")),
      productId(QStringLiteral("product-id"),
                QStringLiteral("The product ID the board reports (default: 0x%1).")
                    .arg(board::BoardProductId, 4, 16, QLatin1Char('0')),
                QStringLiteral("ID")),
      replay(QStringLiteral("replay"),
             QStringLiteral("Play a recording of marvik-io (CSV or JSON lines; a regular file of "
                            "at most 64 MiB, lines of at most 1024 bytes) as the inputs, at the "
                            "recorded times counted from the first output report: each sample "
                            "from halfway after the one before, so that an exchange at its "
                            "recorded time meets it. A failed exchange in it fails again: as a "
                            "board that does not answer where the recording waited out the "
                            "transfer's time-out, else with an empty answer."),
             QStringLiteral("FILE")),
      loop(QStringLiteral("loop"),
           QStringLiteral("With --replay: play it over and over, a repeat lasting at least "
                          "10 ms per sample.")),
      log(QStringLiteral("log"),
          QStringLiteral("Write the event log (JSON lines) to FILE; - is standard output."),
          QStringLiteral("FILE")),
      udc(QStringLiteral("udc"),
          UnderGadget(underGadget, QStringLiteral("The device controller to plug the board into "
                                                  "(default: the first in /sys/class/udc).")),
          QStringLiteral("NAME")),
      armAhead(QStringLiteral("arm-ahead"),
               UnderGadget(underGadget,
                           QStringLiteral("Keep each answer ready before its request comes, as "
                                          "an eager firmware would: a read then brings what the "
                                          "board had ready one exchange before. Default: one "
                                          "answer per request.")))
{
}

void ToolValues::StartWith(BoardState& board) const
{
    if (inputs) {
        board.SetInputs(*inputs);
    }
    board.SetAnimate(animate);
    if (replay) {
        // The board is the player's QObject parent and deletes it, hence the bare new. The player
        // takes its own copy of the recording, so these values may go while it plays.
        new ReplayPlayer(board, *replay, loop, &board);
    }
}

QStringList ToolArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

int UsageError(const char* tool, const QString& message)
{
    std::fprintf(stderr, "%s: %s\nTry --help.\n", tool, qPrintable(message));
    return ExitUsage;
}

std::optional<int> ParseOrHelp(QCommandLineParser& parser, const QStringList& arguments,
                               const QCommandLineOption& help, const char* tool)
{
    // parse() only reports, where process() would end the program itself, so the exit code stays
    // the caller's to act on. An error goes before help: --help beside an unknown option gives
    // ExitUsage.
    if (!parser.parse(arguments)) {
        return UsageError(tool, parser.errorText());
    }
    if (parser.isSet(help)) {
        // No application object exists yet to name the tool in the usage line.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QString::fromLatin1(tool));
        std::fputs(qPrintable(text), stdout);
        // Zero is a value too: a caller has to ask whether the optional holds one, not whether the
        // number is nonzero.
        return 0;
    }
    return std::nullopt;
}

// The first wrong value ends the taking, so at most one error is printed. The caller should pass a
// fresh ToolValues: inputs, replay and the IDs are written only when their options are given, the
// rest is overwritten either way.
std::optional<int> TakeToolValues(const QCommandLineParser& parser, const ToolOptionSet& o,
                                  const char* tool, ToolValues& out)
{
    if (parser.isSet(o.inputs)) {
        Inputs values;
        QString error;
        if (!ParseInputs(parser.value(o.inputs), values, error)) {
            return UsageError(tool, QStringLiteral("--inputs: ") + error);
        }
        out.inputs = values;
    }
    out.animate = parser.isSet(o.animate);
    out.logFile = parser.value(o.log);
    out.udc = parser.value(o.udc);
    out.armAhead = parser.isSet(o.armAhead);
    out.loop = parser.isSet(o.loop);
    if (parser.isSet(o.replay)) {
        // Needs inputs and animate taken above. The options' order on the command line makes no
        // difference, and the file is not opened when they clash.
        if (out.animate || out.inputs) {
            return UsageError(tool, QStringLiteral("--replay plays the inputs: not with --inputs "
                                                   "or --animate"));
        }
        Recording recording;
        QString error;
        if (!LoadRecording(parser.value(o.replay), recording, error)) {
            return UsageError(tool,
                              QStringLiteral("--replay %1: %2").arg(parser.value(o.replay), error));
        }
        out.replay = std::move(recording);
    } else if (out.loop) {
        return UsageError(tool, QStringLiteral("--loop goes with --replay"));
    }
    // Without the option ParseId is not called, and the ID keeps the default it came with.
    if (parser.isSet(o.vendorId) && !ParseId(parser.value(o.vendorId), out.vendorId)) {
        return UsageError(tool, QStringLiteral("--vendor-id takes a 16-bit number such as 0x1234"));
    }
    if (parser.isSet(o.productId) && !ParseId(parser.value(o.productId), out.productId)) {
        return UsageError(tool,
                          QStringLiteral("--product-id takes a 16-bit number such as 0x0000"));
    }
    return std::nullopt;
}

} // namespace marvik::boardcore
