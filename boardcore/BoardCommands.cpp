/*
 * Turns typed text into Command values and input states, and supplies the fault names, input
 * report and help text that go with them. ParseCommand splits a line into words, picks a branch by
 * the first and hands the remaining words to the parser for inputs or faults. Bad text comes back
 * as an Invalid command carrying a message, or, from ParseId and ParseInputs, as false with the
 * result left as it was. Nothing is carried out here; a command only describes what was asked for.
 */
#include "BoardCommands.h"

#include <QRegularExpression>
#include <QStringList>

namespace marvik::boardcore {

namespace {

constexpr int MaxShortLength = ReportLength - 1; // a full report is not short

// A run of spaces and commas counts as one separator, so "1,0, 1" and "1 0 1" both give three
// words.
QStringList Words(QStringView text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    return text.toString().split(separators, Qt::SkipEmptyParts);
}

// Both bounds are themselves allowed, and out is written only on success. With base 0 a leading
// zero without an x means octal, so "010" is read as 8.
bool ParseNumber(const QString& word, int low, int high, int& out)
{
    bool ok = false;
    const int value = word.toInt(&ok, 0); // 0: decimal, or 0x.. hexadecimal
    if (!ok || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

// The first half of the words is digital, the second analog: "1 0 1 0 128 255" gives true, false,
// true and 0, 128, 255. The values collect in a local copy, so a bad word, even the last one,
// leaves out unchanged. The messages spell out the count and the ranges and must follow InputCount
// and AnalogMaximum if these change.
bool ParseInputWords(const QStringList& words, Inputs& out, QString& error)
{
    if (words.size() != 2 * InputCount) {
        error = QStringLiteral("inputs needs 6 numbers: D1 D2 D3 A1 A2 A3");
        return false;
    }
    Inputs parsed;
    for (int i = 0; i < InputCount; ++i) {
        int value = 0;
        if (!ParseNumber(words.at(i), 0, 1, value)) {
            error = QStringLiteral("digital input %1 must be 0 or 1, not '%2'")
                        .arg(i + 1)
                        .arg(words.at(i));
            return false;
        }
        parsed.digital[i] = value != 0;
    }
    for (int i = 0; i < InputCount; ++i) {
        const QString& word = words.at(InputCount + i);
        int value = 0;
        if (!ParseNumber(word, 0, AnalogMaximum, value)) {
            error =
                QStringLiteral("analog input %1 must be 0 to 255, not '%2'").arg(i + 1).arg(word);
            return false;
        }
        parsed.analog[i] = static_cast<std::uint8_t>(value);
    }
    out = parsed;
    return true;
}

Command Invalid(const QString& error)
{
    Command c;
    c.kind = Command::Kind::Invalid;
    c.error = error;
    return c;
}

Command Of(Command::Kind kind)
{
    Command c;
    c.kind = kind;
    return c;
}

// args holds the words after "fault", the fault's name first. Unplug and plug become command kinds
// of their own instead of a SetFault, and only short takes a second word.
Command ParseFault(const QStringList& args)
{
    const QString what = args.value(0).toLower();
    // Refuses surplus words, so that "stall 3" is reported instead of being taken as "stall" with
    // the 3 ignored.
    const auto noMore = [&](Command c) {
        return args.size() == 1 ? c
                                : Invalid(QStringLiteral("fault %1 takes no argument").arg(what));
    };
    Command c = Of(Command::Kind::SetFault);
    if (what == QLatin1String("answer")) {
        c.fault = Fault::Answer;
        return noMore(c);
    }
    if (what == QLatin1String("silent")) {
        c.fault = Fault::Silent;
        return noMore(c);
    }
    if (what == QLatin1String("stall")) {
        c.fault = Fault::Stall;
        return noMore(c);
    }
    if (what == QLatin1String("echo")) {
        c.fault = Fault::Echo;
        return noMore(c);
    }
    if (what == QLatin1String("fail-write")) {
        c.fault = Fault::FailWrite;
        return noMore(c);
    }
    if (what == QLatin1String("unplug")) {
        return noMore(Of(Command::Kind::Unplug));
    }
    if (what == QLatin1String("plug")) {
        return noMore(Of(Command::Kind::Plug));
    }
    if (what == QLatin1String("short")) {
        int length = 0;
        if (args.size() != 2 || !ParseNumber(args.at(1), 0, MaxShortLength, length)) {
            return Invalid(QStringLiteral("fault short needs a length of 0 to 7 bytes"));
        }
        c.fault = Fault::Short;
        c.shortLength = length;
        return c;
    }
    // Quotes the word as it was typed, not the lower-case copy used for matching.
    return Invalid(
        QStringLiteral(
            "unknown fault '%1' (answer, silent, short N, stall, echo, fail-write, unplug, plug)")
            .arg(args.value(0)));
}

} // namespace

// Gives the words that ParseFault accepts, for short without its length. The switch has no default
// label, so a compiler that checks enum switches can point out a Fault added without a name.
QString FaultName(Fault fault)
{
    switch (fault) {
    case Fault::Answer:
        return QStringLiteral("answer");
    case Fault::Silent:
        return QStringLiteral("silent");
    case Fault::Short:
        return QStringLiteral("short");
    case Fault::Stall:
        return QStringLiteral("stall");
    case Fault::Echo:
        return QStringLiteral("echo");
    case Fault::FailWrite:
        return QStringLiteral("fail-write");
    }
    return QString();
}

// A '#' starts a comment only at the beginning of a line: "status # now" is refused, since the
// rest counts as arguments. Verbs match in any letter case.
Command ParseCommand(QStringView line)
{
    const QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#')) {
        return Of(Command::Kind::Empty);
    }
    QStringList words = Words(trimmed);
    // Taking the verb out leaves just the arguments in words, which the size checks below and
    // ParseFault rely on.
    const QString verb = words.takeFirst().toLower();
    if (verb == QLatin1String("inputs")) {
        Command c = Of(Command::Kind::SetInputs);
        QString error;
        if (!ParseInputWords(words, c.inputs, error)) {
            return Invalid(error);
        }
        return c;
    }
    if (verb == QLatin1String("animate")) {
        // value(0) gives an empty string when the argument is missing, where at(0) would be out of
        // range.
        const QString arg = words.value(0).toLower();
        if (words.size() != 1 || (arg != QLatin1String("on") && arg != QLatin1String("off"))) {
            return Invalid(QStringLiteral("animate takes on or off"));
        }
        Command c = Of(Command::Kind::Animate);
        c.on = arg == QLatin1String("on");
        return c;
    }
    if (verb == QLatin1String("fault")) {
        if (words.isEmpty()) {
            return Invalid(
                QStringLiteral("fault needs one of answer, silent, short N, stall, echo, "
                               "fail-write, unplug, plug"));
        }
        return ParseFault(words);
    }
    if (verb == QLatin1String("status") || verb == QLatin1String("quit")) {
        if (!words.isEmpty()) {
            return Invalid(QStringLiteral("%1 takes no argument").arg(verb));
        }
        return Of(verb == QLatin1String("quit") ? Command::Kind::Quit : Command::Kind::Status);
    }
    return Invalid(QStringLiteral("unknown command '%1'").arg(verb));
}

// Digits without 0x are decimal: "1234" is 1234, while "0x1234" is 4660. 0x10000 is refused rather
// than cut down to 0.
bool ParseId(QStringView text, std::uint16_t& out)
{
    constexpr uint Largest = 0xFFFF;
    bool ok = false;
    const uint value = text.toUInt(&ok, 0);
    if (!ok || value > Largest) {
        return false;
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

bool ParseInputs(QStringView text, Inputs& out, QString& error)
{
    return ParseInputWords(Words(text), out, error);
}

board::IoReportBuffer InputReport(const Inputs& inputs)
{
    return board::MakeInputReport(inputs.digital, inputs.analog);
}

// This text is written by hand, so a change to the verbs, faults or ranges accepted above has to
// be repeated here.
QString CommandHelp()
{
    return QStringLiteral("Commands (headless mode, one a line on standard input):\n"
                          "  inputs D1 D2 D3 A1 A2 A3   digital inputs 0/1, analog inputs 0..255\n"
                          "  animate on|off             sweep the analog inputs\n"
                          "  fault answer               answer every read with the input report\n"
                          "  fault silent               take writes, never answer reads\n"
                          "  fault short N              answer reads with only N bytes (0..7)\n"
                          "  fault stall                halt the endpoint of the next transfer\n"
                          "  fault echo                 answer reads with the last output report\n"
                          "  fault fail-write           let writes fail; reads answer as usual\n"
                          "  fault unplug | fault plug  take the board off the bus, and back\n"
                          "  status                     log counters and state\n"
                          "  quit                       end the program and this tool\n");
}

} // namespace marvik::boardcore
