// A recording's round trip: marvik-io records the virtual board while its
// analog inputs sweep and its answers fail now and then (at once, and by a
// time-out), the virtual board replays that recording to a second program
// that exchanges at the recorded period (marvik-io, or the window), and what
// the second program got equals the recording row for row: the same inputs
// and the same failures, every exchange once and in order. And the replays
// that both boards refuse, each with its line.
#include "ToolRun.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace {

constexpr int Exchanges = 40;
constexpr int PeriodMs = 100; // marvik-io's default and the window's cycle
// A run's start, its 4 s of exchanges and a time-out, on a busy machine.
constexpr int RunDeadlineMs = 60000;
constexpr int StartDeadlineMs = 10000;
// The board's faults while the first recording is made, each sent once the
// rows of that many exchanges have come: a short answer for a few
// exchanges (which fail at once), then silence for one (which fails when
// its read times out).
struct Change {
    int afterRows;
    const char* command;
};
constexpr Change Changes[] = {
    {8, "fault short 3"}, {11, "fault answer"}, {22, "fault silent"}, {23, "fault answer"}};

// The rows of a recording, each without its time: CSV from the second field
// on, JSON lines as the object without "time_s".
QStringList Rows(const QByteArray& recording)
{
    QStringList rows;
    for (const QByteArray& line : recording.split('\n')) {
        if (line.isEmpty() || line.startsWith("time_s"))
            continue;
        if (line.startsWith('{')) {
            QJsonObject o = QJsonDocument::fromJson(line).object();
            o.remove(QStringLiteral("time_s"));
            rows << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        } else {
            rows << QString::fromUtf8(line.mid(line.indexOf(',') + 1));
        }
    }
    return rows;
}

// What a program got in each exchange, from the virtual board's log, as
// marvik-io's CSV rows without the time: the inputs and 1, or ",,,,,,0"
// for a read that failed (short, with an error, or cancelled at its
// time-out).
QStringList LoggedRows(const std::vector<QJsonObject>& log)
{
    QStringList rows;
    for (const QJsonObject& e : log) {
        const QString kind = e.value(QLatin1String("kind")).toString();
        const QJsonArray data = e.value(QLatin1String("data")).toArray();
        if (kind == QLatin1String("cancel")) {
            rows << QStringLiteral(",,,,,,0");
        } else if (kind == QLatin1String("in")) {
            if (e.contains(QLatin1String("errno")) || data.size() != 8) {
                rows << QStringLiteral(",,,,,,0");
                continue;
            }
            QStringList fields;
            for (int i = 0; i < 6; ++i)
                fields << QString::number(i < 3 ? int(data[i].toInt() != 0) : data[i].toInt());
            rows << fields.join(QLatin1Char(',')) + QStringLiteral(",1");
        }
    }
    return rows;
}

// Where two row lists first differ, with the rows around it.
QString FirstDifference(const QStringList& expected, const QStringList& actual)
{
    for (qsizetype i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        if (expected.value(i) != actual.value(i))
            return QStringLiteral("row %1: recorded '%2', replayed '%3' (the row before was '%4')")
                .arg(i)
                .arg(expected.value(i), actual.value(i), actual.value(i - 1));
    }
    return {};
}

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return {};
    return path;
}

} // namespace

class TestRoundTrip : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void replayGivesEverySampleInItsRow_data();
    void replayGivesEverySampleInItsRow();
    void replayToTheWindowGivesEverySampleInItsRow();
    void replayRefused_data();
    void replayRefused();

private:
    // Runs `program` under the virtual board with `boardOptions`, sends the
    // board `changes` as the rows come, and gives its standard output.
    static QByteArray Record(const QStringList& boardOptions, const QString& format,
                             const std::vector<Change>& changes);
    // A first recording, in `format`, with its faults in it.
    static QByteArray RecordWithFaults(const QString& format);

    QTemporaryDir dir_;
    QMap<QString, QByteArray> first_; // the first recording in each format
};

void TestRoundTrip::initTestCase()
{
    QVERIFY(dir_.isValid());
    for (const QString& format : {QStringLiteral("csv"), QStringLiteral("json")}) {
        first_[format] = RecordWithFaults(format);
        QVERIFY(!first_[format].isEmpty());
        QVERIFY(!WriteFile(dir_, QStringLiteral("recording.") + format, first_[format]).isEmpty());
    }
}

QByteArray TestRoundTrip::Record(const QStringList& boardOptions, const QString& format,
                                 const std::vector<Change>& changes)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(QStringLiteral(MARVIK_VIRTUAL_BOARD),
               QStringList{"--headless", "--log", QStringLiteral("/dev/null")} + boardOptions +
                   QStringList{QStringLiteral(MARVIK_IO_PROGRAM), "--count",
                               QString::number(Exchanges), "--period", QString::number(PeriodMs),
                               "--keep-going", "--format", format});
    if (!tool.waitForStarted(StartDeadlineMs)) {
        qWarning("cannot start the virtual board: %s", qPrintable(tool.errorString()));
        return {};
    }
    QByteArray out;
    const int header = format == QLatin1String("csv") ? 1 : 0;
    for (const Change& change : changes) {
        if (!QTest::qWaitFor(
                [&] {
                    out += tool.readAllStandardOutput();
                    return out.count('\n') - header >= change.afterRows ||
                           tool.state() == QProcess::NotRunning;
                },
                RunDeadlineMs) ||
            out.count('\n') - header < change.afterRows) {
            qWarning("no row %d: %s", change.afterRows, tool.readAllStandardError().constData());
            return {};
        }
        tool.write(QByteArray(change.command) + '\n');
    }
    if (!tool.waitForFinished(RunDeadlineMs)) {
        tool.kill();
        tool.waitForFinished();
        qWarning("the recording did not end");
        return {};
    }
    out += tool.readAllStandardOutput();
    // 1: an exchange failed, as the faults make some.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() > 1) {
        qWarning("the recording failed: %s", tool.readAllStandardError().constData());
        return {};
    }
    return out;
}

QByteArray TestRoundTrip::RecordWithFaults(const QString& format)
{
    const QByteArray recording =
        Record({"--animate"}, format, std::vector<Change>(std::begin(Changes), std::end(Changes)));
    // Every exchange, and failures of both kinds among them: a gap of a
    // time-out after a failed row shows the silent board.
    const QStringList rows = Rows(recording);
    if (rows.size() != Exchanges || rows.filter(QRegularExpression("(,0|false})$")).size() < 2) {
        qWarning("a recording without its faults: %s", recording.constData());
        return {};
    }
    return recording;
}

void TestRoundTrip::replayGivesEverySampleInItsRow_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "csv";
    QTest::newRow("json") << "json";
}

void TestRoundTrip::replayGivesEverySampleInItsRow()
{
    QFETCH(QString, format);
    const QByteArray second =
        Record({"--replay", dir_.filePath(QStringLiteral("recording.") + format)}, format, {});
    QVERIFY(!second.isEmpty());
    const QStringList recorded = Rows(first_[format]);
    const QStringList replayed = Rows(second);
    QVERIFY2(replayed == recorded, qPrintable(FirstDifference(recorded, replayed)));
}

// The window exchanges every 100 ms on its own timer; what it got is in the
// virtual board's log, one read per exchange.
void TestRoundTrip::replayToTheWindowGivesEverySampleInItsRow()
{
    const QString file = dir_.filePath(QStringLiteral("recording.csv"));
    const QString log = dir_.filePath(QStringLiteral("log.jsonl"));

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(MARVIK_VIRTUAL_BOARD),
               {"--headless", "--replay", file, "--log", log, QStringLiteral(MARVIK_PROGRAM)});
    QVERIFY2(tool.waitForStarted(StartDeadlineMs), qPrintable(tool.errorString()));
    QStringList got;
    const bool waited = QTest::qWaitFor(
        [&] {
            got = LoggedRows(marvik::testtools::ReadJsonLines(log));
            return got.size() >= Exchanges || tool.state() == QProcess::NotRunning;
        },
        RunDeadlineMs);
    tool.write("quit\n");
    const bool ended = tool.waitForFinished(RunDeadlineMs);
    if (!ended) {
        tool.kill();
        tool.waitForFinished();
    }
    QVERIFY2(waited && got.size() >= Exchanges,
             qPrintable(QStringLiteral("%1 exchanges logged: %2")
                            .arg(got.size())
                            .arg(QString::fromUtf8(tool.readAllStandardError()))));
    QVERIFY(ended);
    const QStringList recorded = Rows(first_[QStringLiteral("csv")]);
    got = got.mid(0, Exchanges);
    QVERIFY2(got == recorded, qPrintable(FirstDifference(recorded, got)));
}

void TestRoundTrip::replayRefused_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("options"); // FILE, TEXT...: the files made below
    QTest::addColumn<QString>("message");
    for (const char* tool : {MARVIK_VIRTUAL_BOARD, MARVIK_BOARD_GADGET}) {
        const QString name = QFileInfo(QString::fromLatin1(tool)).fileName();
        const auto row = [&](const char* what, const QStringList& options, const char* message) {
            QTest::addRow("%s: %s", qPrintable(name), what) << tool << options << message;
        };
        row("no such file", {"--replay", "/nonexistent/recording.csv"},
            "--replay /nonexistent/recording.csv: No such file or directory");
        row("not a recording", {"--replay", "TEXT"}, "line 1: not a recording");
        row("with --inputs", {"--inputs", "1 0 1 1 2 3", "--replay", "FILE"},
            "not with --inputs or --animate");
        row("with --animate", {"--replay", "FILE", "--animate"}, "not with --inputs or --animate");
        row("--loop alone", {"--loop"}, "--loop goes with --replay");
        // A device would be read without end, and a FIFO's open would wait
        // for a writer before anything starts.
        row("/dev/zero", {"--replay", "/dev/zero"}, "--replay /dev/zero: not a regular file");
        row("a FIFO with no writer", {"--replay", "FIFO"}, "not a regular file");
        row("a line past the longest", {"--replay", "LONGLINE"},
            "line 3: longer than 1024 bytes, the most a line may hold");
        row("a gap a timer cannot wait", {"--replay", "GAP"},
            "line 3: 2147483.648 s after the line before it; a replay waits less than "
            "2147483.647 s between two samples");
        row("past the largest", {"--replay", "LARGE"},
            "larger than 64 MiB, the most a recording may hold");
    }
}

// A replay that cannot be played is a wrong command line: the tool says
// why in one line and ends with status 2 before it plays any board.
void TestRoundTrip::replayRefused()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray header = "time_s,digital1,digital2,digital3,analog1,analog2,analog3,ok\n";
    const QByteArray row = "0.000,1,0,1,1,2,3,1\n";
    const std::pair<const char*, QByteArray> files[] = {
        {"FILE", header + row},
        {"TEXT", "0.000 digital 1 0 1 analog 1 2 3 ok\n"},
        {"LONGLINE", header + row + "0.1" + QByteArray(1100, '0') + ",1,0,1,1,2,3,1\n"},
        {"GAP", header + row + "2147483.648,1,0,1,1,2,3,1\n"},
    };
    for (const auto& [name, content] : files)
        options.replaceInStrings(QRegularExpression(QStringLiteral("^%1$").arg(name)),
                                 WriteFile(dir, QString::fromLatin1(name), content));
    QFile large(dir.filePath(QStringLiteral("large")));
    QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(64 * 1024 * 1024 + 1)); // sparse
    large.close();
    options.replaceInStrings(QRegularExpression(QStringLiteral("^LARGE$")), large.fileName());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    options.replaceInStrings(QRegularExpression(QStringLiteral("^FIFO$")), fifo);

    QProcess process;
    process.start(tool, options);
    QVERIFY2(process.waitForStarted(StartDeadlineMs), qPrintable(process.errorString()));
    const bool ended = process.waitForFinished(StartDeadlineMs);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(ended, "the tool waited instead of refusing the replay");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains(message.toUtf8()), err.constData());
}

QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
