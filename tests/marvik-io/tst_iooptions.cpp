// marvik-io's command line and its lines, without a board: what each
// argument list asks for, and that every format's lines read back as what
// was measured.
#include "IoOptions.h"
#include "IoRecord.h"
#include "IoSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QtTest>

using namespace marvik::io;
using namespace std::chrono_literals;

// Qt Test keeps a data row's values by metatype, so Format must be declared here, at global scope
// and ahead of the first addColumn<Format>(), before a table can hold it.
Q_DECLARE_METATYPE(marvik::io::Format)

namespace {

// The list holds the arguments alone, without a program name in front: the empty list is a valid
// command line that yields the defaults.
std::vector<std::string> Arguments(const QStringList& list)
{
    std::vector<std::string> arguments;
    for (const QString& a : list)
        arguments.push_back(a.toStdString());
    return arguments;
}

// Writes the outputs in index order, so {true, false, true} becomes "101". The tables can then
// state the expected outputs as a string, and a mismatch prints readably.
QString OutputsText(const std::array<bool, 3>& outputs)
{
    QString text;
    for (const bool on : outputs)
        text += on ? QLatin1Char('1') : QLatin1Char('0');
    return text;
}

// 2026-12-19T00:12:34.567Z
const std::chrono::system_clock::time_point SomeWallClock =
    std::chrono::system_clock::time_point(1797639154s) + 567ms;

} // namespace

// Qt Test runs each test slot once per row of the table that the slot of the same name with _data
// fills. A renamed test needs its _data slot renamed too, or QFETCH finds no data. No state is
// kept between rows: each one builds its own input and goes straight to the functions of
// marvik::io.
class TestIoOptions : public QObject {
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
    void helpAndVersion_data();
    void helpAndVersion();
    void boardAndOutput_data();
    void boardAndOutput();
    void portPaths_data();
    void portPaths();
    void listingLines_data();
    void listingLines();

    void linesReadBack_data();
    void linesReadBack();
    void csvHeaderNamesEveryColumn_data();
    void csvHeaderNamesEveryColumn();
    void times_data();
    void times();
    void summary_data();
    void summary();
    void nextDue_data();
    void nextDue();
};

void TestIoOptions::parses_data()
{
    // Each row streams its values in the order of these columns and with their types, which is why
    // counts are written 1LL and not 1.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("outputs");
    QTest::addColumn<qlonglong>("count");
    QTest::addColumn<bool>("watch");
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<Format>("format");
    QTest::addColumn<bool>("utc");
    QTest::addColumn<bool>("keepGoing");

    // These defaults (outputs off, one exchange, 100 ms, text) show up again in the rows below for
    // whatever their arguments leave unset. A changed default means changing those rows too.
    QTest::newRow("nothing: one exchange, outputs off")
        << QStringList{} << "000" << 1LL << false << 100 << Format::Text << false << false;
    QTest::newRow("outputs as digits") << QStringList{"--outputs", "101"} << "101" << 1LL << false
                                       << 100 << Format::Text << false << false;
    // Separators stand between all the digits or not at all: "0 1 1" and "011" are the same, while
    // refuses_data() has "10 1" turned down.
    QTest::newRow("outputs with spaces") << QStringList{"--outputs", "0 1 1"} << "011" << 1LL
                                         << false << 100 << Format::Text << false << false;
    QTest::newRow("outputs with commas, inline") << QStringList{"--outputs=1,1,0"} << "110" << 1LL
                                                 << false << 100 << Format::Text << false << false;
    QTest::newRow("short options")
        << QStringList{"-o", "111", "-n", "7", "-p", "10", "-f", "csv", "-k"} << "111" << 7LL
        << false << 10 << Format::Csv << false << true;
    // The count stays at its default of 1 beside --watch. Only a --count given together with
    // --watch is refused.
    QTest::newRow("watch, json, utc")
        << QStringList{"--watch", "--format", "json", "--utc", "--period=250"} << "000" << 1LL
        << true << 250 << Format::Json << true << false;
    // The lowest period that is accepted; refuses_data() holds its neighbour, 9.
    QTest::newRow("the floor") << QStringList{"--period", "10"} << "000" << 1LL << false << 10
                               << Format::Text << false << false;
    // The highest count that is accepted; 1000000001 is refused.
    QTest::newRow("a large count") << QStringList{"--count", "1000000000"} << "000" << 1000000000LL
                                   << false << 100 << Format::Text << false << false;
    // A repeated option is no error: the later value replaces the earlier one.
    QTest::newRow("last value wins") << QStringList{"-f", "csv", "-f", "text"} << "000" << 1LL
                                     << false << 100 << Format::Text << false << false;
}

void TestIoOptions::parses()
{
    QFETCH(QStringList, arguments);
    const Parsed parsed = ParseArguments(Arguments(arguments));
    // As int, the enumerators can be printed by QCOMPARE when they differ.
    QCOMPARE(int(parsed.action), int(Parsed::Action::Run));
    QCOMPARE(QString::fromStdString(parsed.error), QString());
    QTEST(OutputsText(parsed.options.outputs), "outputs");
    // QTEST looks the column up by the type of its first argument, so the cast has to match the
    // qlonglong of the column.
    QTEST(qlonglong(parsed.options.count), "count");
    QTEST(parsed.options.watch, "watch");
    QTEST(parsed.options.periodMs, "periodMs");
    QTEST(parsed.options.format, "format");
    QTEST(parsed.options.utc, "utc");
    QTEST(parsed.options.keepGoing, "keepGoing");
}

void TestIoOptions::refuses_data()
{
    // The expected message is only a fragment, so the rest of the wording may change without
    // touching the table.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message"); // a part of the one-line reason

    QTest::newRow("outputs too few") << QStringList{"--outputs", "10"} << "--outputs";
    QTest::newRow("outputs too many") << QStringList{"--outputs", "1011"} << "--outputs";
    QTest::newRow("outputs not binary") << QStringList{"--outputs", "121"} << "--outputs";
    QTest::newRow("outputs half separated") << QStringList{"--outputs", "10 1"} << "--outputs";
    QTest::newRow("outputs without value") << QStringList{"--outputs"} << "needs a value";
    QTest::newRow("count zero") << QStringList{"--count", "0"} << "--count";
    // The reason names the long option even though the short one was typed.
    QTest::newRow("count negative") << QStringList{"-n", "-3"} << "--count";
    QTest::newRow("count not a number") << QStringList{"--count", "ten"} << "--count";
    // The whole value has to be a number; a valid beginning such as the 5 here is not enough.
    QTest::newRow("count with a tail") << QStringList{"--count", "5x"} << "--count";
    QTest::newRow("count too large") << QStringList{"--count", "1000000001"} << "--count";
    QTest::newRow("period below the floor") << QStringList{"--period", "9"} << "from 10";
    // One millisecond more than an hour, which is 3600000 ms.
    QTest::newRow("period above an hour") << QStringList{"--period", "3600001"} << "--period";
    // An inline option with nothing after the equals sign has an empty value, which is refused
    // just as a wrong one is.
    QTest::newRow("period empty") << QStringList{"--period="} << "--period";
    QTest::newRow("format unknown") << QStringList{"--format", "xml"} << "--format";
    QTest::newRow("watch with count") << QStringList{"--watch", "--count", "3"} << "exclude";
    QTest::newRow("unknown option") << QStringList{"--verbose"} << "unknown option --verbose";
    QTest::newRow("a flag with a value") << QStringList{"--watch=yes"} << "takes no value";
    QTest::newRow("a stray argument") << QStringList{"101"} << "unexpected argument";
    QTest::newRow("port not a port") << QStringList{"--port", "usb:001:002"} << "--port takes";
    QTest::newRow("port without value") << QStringList{"--port"} << "needs a value";
    QTest::newRow("output empty") << QStringList{"--output="} << "--output takes";
    // The sr format needs a named file, so leaving out --output is an error and not a fallback to
    // standard output.
    QTest::newRow("sr to standard output") << QStringList{"--format", "sr"} << "--output FILE";
    QTest::newRow("sr with utc") << QStringList{"-f", "sr", "--output", "a.sr", "--utc"} << "--utc";
    QTest::newRow("list as sr") << QStringList{"--list", "-f", "sr", "--output", "a.sr"}
                                << "--list prints";
    // Listing makes no exchanges, so the options that shape an exchange are refused beside it,
    // whichever comes first on the command line.
    QTest::newRow("list with a count") << QStringList{"--list", "-n", "3"} << "--list exchanges";
    QTest::newRow("list with a port")
        << QStringList{"--port", "1-1", "--list"} << "--list exchanges";
    QTest::newRow("list with watch") << QStringList{"-l", "--watch"} << "--list exchanges";
    QTest::newRow("list with outputs") << QStringList{"-l", "-o", "101"} << "--list exchanges";
}

void TestIoOptions::refuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Parsed parsed = ParseArguments(Arguments(arguments));
    QCOMPARE(int(parsed.action), int(Parsed::Action::Usage));
    const QString error = QString::fromStdString(parsed.error);
    QVERIFY2(error.contains(message), qPrintable(error));
    // The reason has to stay on one line, whatever argument it quotes.
    QVERIFY(!error.contains(QLatin1Char('\n')));
}

void TestIoOptions::helpAndVersion_data()
{
    // The action is stored as int, which spares Parsed::Action a metatype declaration of its own.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::newRow("--help") << QStringList{"--help"} << int(Parsed::Action::Help);
    QTest::newRow("-h among others") << QStringList{"-n", "3", "-h"} << int(Parsed::Action::Help);
    QTest::newRow("--version") << QStringList{"--version"} << int(Parsed::Action::Version);
    // The order does not decide: --version comes first here and help is still the result.
    QTest::newRow("help wins over version")
        << QStringList{"--version", "--help"} << int(Parsed::Action::Help);
    // Parsing goes on after --help, so a wrong option behind it is still found and outranks the
    // help.
    QTest::newRow("a wrong option wins over help")
        << QStringList{"--help", "--bogus"} << int(Parsed::Action::Usage);
}

void TestIoOptions::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QTEST(int(ParseArguments(Arguments(arguments)).action), "action");
    // Every option the parser knows is in the help text.
    const QString help = QString::fromStdString(HelpText());
    // This list is kept by hand, so a new option has to be added here to be checked. The spaces
    // around sr keep it from matching inside a longer word.
    for (const char* option :
         {"--outputs", "--count", "--watch", "--period", "--format", "--utc", "--keep-going",
          "--help", "--version", "--list", "--port", "--output", " sr "})
        QVERIFY2(help.contains(QLatin1String(option)), option);
}

void TestIoOptions::boardAndOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("list");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("output");
    QTest::addColumn<Format>("format");

    // An empty port stands for the first board and an empty output for standard output, so both
    // are what the parser leaves when the options are absent.
    QTest::newRow("nothing: the first board, standard output") << QStringList{} << false << ""
                                                               << "" << Format::Text;
    QTest::newRow("list") << QStringList{"--list"} << true << ""
                          << "" << Format::Text;
    // A listing can go to a file in the formats made of lines; it is only refused as sr.
    QTest::newRow("list as json to a file")
        << QStringList{"-l", "--format=json", "--output", "boards.json"} << true << ""
        << "boards.json" << Format::Json;
    QTest::newRow("a port") << QStringList{"--port", "1-1.4"} << false << "1-1.4"
                            << "" << Format::Text;
    QTest::newRow("a port, inline, with exchanges")
        << QStringList{"--port=3-2", "-n", "5", "-f", "csv"} << false << "3-2"
        << "" << Format::Csv;
    QTest::newRow("sr to a file") << QStringList{"--format", "sr", "--output", "run.sr"} << false
                                  << ""
                                  << "run.sr" << Format::Sigrok;
    QTest::newRow("csv to a file, watching")
        << QStringList{"--output=run.csv", "-w", "-f", "csv"} << false << ""
        << "run.csv" << Format::Csv;
}

void TestIoOptions::boardAndOutput()
{
    QFETCH(QStringList, arguments);
    const Parsed parsed = ParseArguments(Arguments(arguments));
    // Compared ahead of the action, so that a command line refused by mistake fails with the
    // parser's own reason in the output.
    QCOMPARE(QString::fromStdString(parsed.error), QString());
    QCOMPARE(int(parsed.action), int(Parsed::Action::Run));
    QTEST(parsed.options.list, "list");
    QTEST(QString::fromStdString(parsed.options.port), "port");
    QTEST(QString::fromStdString(parsed.options.output), "output");
    QTEST(parsed.options.format, "format");
}

void TestIoOptions::portPaths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("port");
    QTest::newRow("a root port") << "1-1" << true;
    QTest::newRow("behind a hub") << "1-1.4" << true;
    // Bus 12, then seven port numbers joined by dots: 3, 1, 2, 3, 4, 5 and 6. The bus may have
    // more than one digit.
    QTest::newRow("seven tiers") << "12-3.1.2.3.4.5.6" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a bus alone") << "1" << false;
    QTest::newRow("a dash at the end") << "1-" << false;
    QTest::newRow("two dashes") << "1-2-3" << false;
    // Dots may only separate ports, so none is accepted in front of the dash.
    QTest::newRow("a dot before the dash") << "1.2-3" << false;
    QTest::newRow("two dots") << "1-2..3" << false;
    QTest::newRow("a dot at the end") << "1-2." << false;
    QTest::newRow("a device path") << "usb:001:005" << false;
    QTest::newRow("letters") << "1-a" << false;
}

void TestIoOptions::portPaths()
{
    QFETCH(QString, text);
    QTEST(IsPortPath(text.toStdString()), "port");
}

void TestIoOptions::listingLines_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<bool>("openable");
    QTest::addColumn<QString>("line");
    // A reason with the characters that CSV and JSON must escape.
    QTest::newRow("text, openable")
        << Format::Text << true << "1-1.4 bus 001 address 005 ID 0547:1002 openable\n";
    QTest::newRow("text, not openable")
        << Format::Text << false
        << "1-1.4 bus 001 address 005 ID 0547:1002 not openable: open failed at X: \"busy\", "
           "\\ again\n";
    // CSV leaves bus and address unpadded, and the last comma stays when there is no reason, so
    // that every row has the same seven columns.
    QTest::newRow("csv, openable") << Format::Csv << true << "1-1.4,1,5,0547,1002,1,\n";
    // The reason holds a comma and quotes, so the field is quoted and its inner quotes are
    // doubled. The backslash means nothing special in CSV and stays single.
    QTest::newRow("csv, not openable")
        << Format::Csv << false
        << "1-1.4,1,5,0547,1002,0,\"open failed at X: \"\"busy\"\", \\ again\"\n";
    // The IDs are strings because a JSON number can carry neither hex digits nor the leading zero
    // of 0547. A missing reason is null and not an empty string.
    QTest::newRow("json, openable")
        << Format::Json << true
        << "{\"port\":\"1-1.4\",\"bus\":1,\"address\":5,\"vendor_id\":\"0547\",\"product_id\":"
           "\"1002\",\"openable\":true,\"reason\":null}\n";
    QTest::newRow("json, not openable")
        << Format::Json << false
        << "{\"port\":\"1-1.4\",\"bus\":1,\"address\":5,\"vendor_id\":\"0547\",\"product_id\":"
           "\"1002\",\"openable\":false,\"reason\":\"open failed at X: \\\"busy\\\", \\\\ "
           "again\"}\n";
}

void TestIoOptions::listingLines()
{
    QFETCH(Format, format);
    QFETCH(bool, openable);
    marvik::board::BoardListing listing;
    listing.port = "1-1.4";
    listing.bus = 1;
    listing.address = 5;
    listing.vendorId = 0x0547;
    listing.productId = 0x1002;
    listing.openable = openable;
    if (!openable)
        listing.reason = "open failed at X: \"busy\", \\ again";
    const QString line = QString::fromStdString(ListingLine(listing, format));
    QTEST(line, "line");
    // The text was already compared exactly; parsing it as well shows that it is valid JSON and
    // that the escaped reason decodes to the original.
    if (format == Format::Json) {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        // For an openable board the null reason reads as an empty string, which equals the reason
        // left unset above.
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(o.value(QLatin1String("reason")).toString(),
                 QString::fromStdString(listing.reason));
    }
    // Only CSV has a header, so for the other formats it must be empty.
    QCOMPARE(ListingHeader(format).empty(), format != Format::Csv);
}

void TestIoOptions::linesReadBack_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<bool>("utc");
    QTest::addColumn<bool>("ok");
    // Three formats, with and without UTC, each for a good and a failed exchange, make twelve
    // rows. The first pair gives its type in full so that the others can be written as bare
    // braces.
    for (const auto& [name, format] :
         {std::pair{"text", Format::Text}, {"csv", Format::Csv}, {"json", Format::Json}})
        for (const bool utc : {false, true})
            for (const bool ok : {true, false})
                QTest::addRow("%s%s, %s", name, utc ? " utc" : "", ok ? "ok" : "failed")
                    << format << utc << ok;
}

// Each format's line, read as a person's script would read it, gives back
// the time, the inputs and the outcome.
void TestIoOptions::linesReadBack()
{
    QFETCH(Format, format);
    QFETCH(bool, utc);
    QFETCH(bool, ok);
    Sample sample;
    sample.sinceFirst = 12345678us; // 12.346 s
    sample.wallClock = SomeWallClock;
    // The first three bytes are the digital inputs, and any value but zero reads as 1: 1, 0, 7 is
    // expected back as 1 0 1. The next three are the analog ones. The two nines must not appear in
    // the line. A failed exchange leaves the input unset.
    if (ok)
        sample.input = marvik::board::IoReportBuffer{1, 0, 7, 0, 128, 255, 9, 9};
    const QString line = QString::fromStdString(SampleLine(sample, format, utc));
    QVERIFY(line.endsWith(QLatin1Char('\n')));
    QCOMPARE(line.count(QLatin1Char('\n')), 1);

    // All formats are brought to this one shape, with empty strings for the inputs of a failed
    // exchange, so that a single comparison at the end serves them all.
    QStringList fields; // time, [utc], d1 d2 d3, a1 a2 a3, ok
    if (format == Format::Json) {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        fields << QString::number(o.value(QLatin1String("time_s")).toDouble(), 'f', 3);
        // The utc key is left out altogether when it was not asked for, whereas the inputs below
        // stay present as null after a failure.
        QCOMPARE(o.contains(QLatin1String("utc")), utc);
        if (utc)
            fields << o.value(QLatin1String("utc")).toString();
        for (const char* key : {"digital", "analog"}) {
            const QJsonValue v = o.value(QLatin1String(key));
            QCOMPARE(v.isNull(), !ok);
            for (int i = 0; i < 3; ++i)
                fields << (ok ? QString::number(v.toArray().at(i).toInt()) : QString());
        }
        fields << (o.value(QLatin1String("ok")).toBool() ? "ok" : "failed");
    } else if (format == Format::Csv) {
        // Splitting keeps empty parts, so a failed row still gives eight fields, or nine with UTC.
        fields = line.trimmed().split(QLatin1Char(','));
        fields.last() = fields.last() == QLatin1String("1") ? "ok" : "failed";
    } else {
        fields = line.trimmed().split(QLatin1Char(' '));
        // The labels are checked and taken out in turn. In "12.346 digital 1 0 1 analog 0 128 255
        // ok" the first is at index 1; with it gone, "analog" is at 4. The UTC field shifts both
        // by one.
        QCOMPARE(fields.takeAt(utc ? 2 : 1), QStringLiteral("digital"));
        QCOMPARE(fields.takeAt(utc ? 5 : 4), QStringLiteral("analog"));
        // Text writes a dash for an input without a value, because an empty field would be lost
        // between spaces.
        for (QString& f : fields)
            if (f == QLatin1String("-"))
                f.clear();
    }
    QStringList expected{QStringLiteral("12.346")};
    if (utc)
        expected << QStringLiteral("2026-12-19T00:12:34.567Z");
    expected << (ok ? QStringList{"1", "0", "1", "0", "128", "255"}
                    : QStringList{"", "", "", "", "", ""});
    expected << (ok ? "ok" : "failed");
    QCOMPARE(fields, expected);
}

void TestIoOptions::csvHeaderNamesEveryColumn_data()
{
    QTest::addColumn<bool>("utc");
    QTest::newRow("plain") << false;
    QTest::newRow("utc") << true;
}

void TestIoOptions::csvHeaderNamesEveryColumn()
{
    QFETCH(bool, utc);
    const QString header = QString::fromStdString(HeaderLine(Format::Csv, utc));
    QVERIFY(header.endsWith(QLatin1Char('\n')));
    Sample sample;
    sample.input = marvik::board::IoReportBuffer{};
    const QString row = QString::fromStdString(SampleLine(sample, Format::Csv, utc));
    // Equal numbers of commas mean equal numbers of columns, as no value in a sample's row
    // contains a comma itself.
    QCOMPARE(header.count(QLatin1Char(',')), row.count(QLatin1Char(',')));
    // Checks both directions: the utc column must be second when asked for and must not be there
    // otherwise.
    QCOMPARE(header.startsWith(QLatin1String("time_s,utc,")), utc);
    QVERIFY(HeaderLine(Format::Text, utc).empty());
    QVERIFY(HeaderLine(Format::Json, utc).empty());
}

void TestIoOptions::times_data()
{
    QTest::addColumn<qint64>("microseconds");
    QTest::addColumn<QString>("seconds");
    QTest::newRow("zero") << qint64(0) << "0.000";
    // 100499 us is 100.499 ms and rounds to 100 ms; one microsecond more reaches the half and
    // rounds up to 101.
    QTest::newRow("rounds down") << qint64(100499) << "0.100";
    QTest::newRow("rounds up") << qint64(100500) << "0.101";
    // 1999.6 ms rounds to 2000 ms, so rounding has to come before the split into seconds and
    // milliseconds, or the fraction would overflow its three digits.
    QTest::newRow("carries into seconds") << qint64(1999600) << "2.000";
    QTest::newRow("an hour") << qint64(3600000000) << "3600.000";
}

void TestIoOptions::times()
{
    QFETCH(qint64, microseconds);
    QTEST(QString::fromStdString(SecondsText(std::chrono::microseconds(microseconds))), "seconds");
    QCOMPARE(QString::fromStdString(UtcText(SomeWallClock)),
             QStringLiteral("2026-12-19T00:12:34.567Z"));
    // Five milliseconds after the epoch shows that the fraction is padded with zeros to three
    // digits.
    QCOMPARE(QString::fromStdString(UtcText(std::chrono::system_clock::time_point(0s) + 5ms)),
             QStringLiteral("1970-01-01T00:00:00.005Z"));
}

void TestIoOptions::summary_data()
{
    QTest::addColumn<qlonglong>("exchanges");
    QTest::addColumn<qlonglong>("failed");
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<QString>("line");
    QTest::newRow("all ok") << 10LL << 0LL << false
                            << "marvik-io: 10 exchanges, 10 ok, 0 failed in 0.903 s\n";
    // A single exchange takes the singular. Here it also failed, so the ok count is 0.
    QTest::newRow("one") << 1LL << 1LL << false
                         << "marvik-io: 1 exchange, 0 ok, 1 failed in 0.903 s\n";
    // The ok count is not passed in but follows from the other two: 4 exchanges less 1 failed
    // gives 3.
    QTest::newRow("interrupted") << 4LL << 1LL << true
                                 << "marvik-io: 4 exchanges, 3 ok, 1 failed in 0.903 s, "
                                    "interrupted\n";
    QTest::newRow("none") << 0LL << 0LL << true
                          << "marvik-io: 0 exchanges, 0 ok, 0 failed in 0.903 s, interrupted\n";
}

void TestIoOptions::summary()
{
    QFETCH(qlonglong, exchanges);
    QFETCH(qlonglong, failed);
    QFETCH(bool, interrupted);
    Summary s;
    s.exchanges = exchanges;
    s.failed = failed;
    s.interrupted = interrupted;
    s.elapsed = 903000us;
    QTEST(QString::fromStdString(SummaryLine(s)), "line");
}

void TestIoOptions::nextDue_data()
{
    QTest::addColumn<int>("startLateUs"); // how late the exchange due at 0 started
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<int>("nextUs"); // when the next is due, from 0
    QTest::newRow("on time") << 0 << 100 << 100000;
    // The next exchange is counted from the due time and not from the actual start: 10000 and not
    // 10700, so small delays do not add up.
    QTest::newRow("a late wake-up does not drift") << 700 << 10 << 10000;
    QTest::newRow("just under a period late") << 99999 << 100 << 100000;
    // Once the start is a full period late, the next due time on the old grid is already reached.
    // The schedule then begins anew from the start: 100000 + 100000 = 200000.
    QTest::newRow("a period late: after its start") << 100000 << 100 << 200000;
    // The ticks missed in between are dropped and not made up in a burst: 1002500 + 100000 =
    // 1102500.
    QTest::newRow("a slow board, ticks merged") << 1002500 << 100 << 1102500;
    QTest::newRow("the floor, late by two") << 21000 << 10 << 31000;
}

void TestIoOptions::nextDue()
{
    QFETCH(int, startLateUs);
    QFETCH(int, periodMs);
    // Any time will do, since only differences count; one away from the clock's zero also catches
    // a result that is not based on the due time.
    const std::chrono::steady_clock::time_point due{std::chrono::hours(1)};
    const auto next = NextDue(due, due + std::chrono::microseconds(startLateUs),
                              std::chrono::milliseconds(periodMs));
    QTEST(int(std::chrono::duration_cast<std::chrono::microseconds>(next - due).count()), "nextUs");
}

// Runs without an application object, so nothing tested here may depend on an event loop.
QTEST_APPLESS_MAIN(TestIoOptions)
#include "tst_iooptions.moc"
