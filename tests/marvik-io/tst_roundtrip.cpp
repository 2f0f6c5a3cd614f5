// A recording's round trip: marvik-io records the virtual board while its
// inputs change, the virtual board replays that recording to a second
// marvik-io, and the second recording agrees with the first: the same
// inputs in the same order, each held for as many exchanges (give or take
// the one at each change, where the two runs' exchanges fall a little
// differently against the change).
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int Exchanges = 30;
constexpr int PeriodMs = 50;
constexpr int ChangeEveryMs = 250;  // five exchanges per value
constexpr int StartMarginMs = 5000; // the tool, its testbed and marvik-io up
const QStringList Changes{"inputs 1 0 0 10 20 30", "inputs 0 1 0 40 50 60", "inputs 0 0 1 70 80 90",
                          "inputs 1 1 1 255 0 128"};

struct Run {
    QByteArray value; // the inputs of the exchanges that have them, as printed
    int exchanges = 0;
    bool operator==(const Run&) const = default;
};

// The recording's inputs, one value per run of equal lines, each line's
// time and outcome left out.
QList<Run> Runs(const QByteArray& recording, const QString& format)
{
    QList<Run> runs;
    for (const QByteArray& line : recording.split('\n')) {
        if (line.isEmpty() || line.startsWith("time_s"))
            continue;
        // CSV: after the first comma; JSON: from the "digital" field on.
        const qsizetype at =
            format == QLatin1String("csv") ? line.indexOf(',') : line.indexOf("\"digital\"");
        const QByteArray value = line.mid(at);
        if (!runs.isEmpty() && runs.last().value == value)
            ++runs.last().exchanges;
        else
            runs.append({value, 1});
    }
    return runs;
}

} // namespace

class TestRoundTrip : public QObject {
    Q_OBJECT

private slots:
    void replayAgreesWithTheRecording_data();
    void replayAgreesWithTheRecording();
    void replayRefused_data();
    void replayRefused();

private:
    // Runs marvik-io under the virtual board; `drive` writes its commands.
    static QByteArray Record(const QStringList& boardOptions, const QString& format,
                             bool changeInputs);
};

QByteArray TestRoundTrip::Record(const QStringList& boardOptions, const QString& format,
                                 bool changeInputs)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(QStringLiteral(MARVIK_VIRTUAL_BOARD),
               QStringList{"--headless", "--log", QStringLiteral("/dev/null")} + boardOptions +
                   QStringList{QStringLiteral(MARVIK_IO_PROGRAM), "--count",
                               QString::number(Exchanges), "--period", QString::number(PeriodMs),
                               "--format", format});
    if (!tool.waitForStarted(StartMarginMs)) {
        qWarning("cannot start the virtual board: %s", qPrintable(tool.errorString()));
        return {};
    }
    QByteArray out;
    if (changeInputs) {
        // The first exchange is through: from then on a change every
        // ChangeEveryMs.
        if (!QTest::qWaitFor(
                [&] {
                    out += tool.readAllStandardOutput();
                    return out.count('\n') >= (format == QLatin1String("csv") ? 2 : 1);
                },
                StartMarginMs)) {
            qWarning("no exchange: %s", tool.readAllStandardError().constData());
            return {};
        }
        for (const QString& change : Changes) {
            QTest::qWait(ChangeEveryMs);
            tool.write(change.toUtf8() + '\n');
        }
    }
    if (!tool.waitForFinished(StartMarginMs + Exchanges * PeriodMs)) {
        tool.kill();
        tool.waitForFinished();
        qWarning("the recording did not end");
        return {};
    }
    out += tool.readAllStandardOutput();
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning("the recording failed: %s", tool.readAllStandardError().constData());
        return {};
    }
    return out;
}

void TestRoundTrip::replayAgreesWithTheRecording_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "csv";
    QTest::newRow("json") << "json";
}

void TestRoundTrip::replayAgreesWithTheRecording()
{
    QFETCH(QString, format);
    const QByteArray first = Record({"--inputs", "0 0 0 0 0 0"}, format, true);
    const QList<Run> recorded = Runs(first, format);
    // The board's start and every change, and each value held a while.
    QCOMPARE(recorded.size(), Changes.size() + 1);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("recording.") + format);
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(first);
    out.close();
    const QByteArray second = Record({"--replay", file}, format, false);
    const QList<Run> replayed = Runs(second, format);

    QCOMPARE(replayed.size(), recorded.size());
    int total = 0;
    for (qsizetype i = 0; i < recorded.size(); ++i) {
        QCOMPARE(replayed[i].value, recorded[i].value);
        QVERIFY2(std::abs(replayed[i].exchanges - recorded[i].exchanges) <= 1,
                 qPrintable(QStringLiteral("%1 exchanges of %2 instead of %3")
                                .arg(replayed[i].exchanges)
                                .arg(QString::fromUtf8(recorded[i].value))
                                .arg(recorded[i].exchanges)));
        total += replayed[i].exchanges;
    }
    QCOMPARE(total, Exchanges);
}

void TestRoundTrip::replayRefused_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("options"); // FILE stands for a valid recording
    QTest::addColumn<QString>("message");
    for (const char* tool : {MARVIK_VIRTUAL_BOARD, MARVIK_BOARD_GADGET}) {
        const QString name = QFileInfo(QString::fromLatin1(tool)).fileName();
        QTest::addRow("%s: no such file", qPrintable(name))
            << tool << QStringList{"--replay", "/nonexistent/recording.csv"}
            << "--replay /nonexistent/recording.csv: ";
        QTest::addRow("%s: not a recording", qPrintable(name))
            << tool << QStringList{"--replay", "TEXT"} << "line 1: not a recording";
        QTest::addRow("%s: with --inputs", qPrintable(name))
            << tool << QStringList{"--inputs", "1 0 1 1 2 3", "--replay", "FILE"}
            << "not with --inputs or --animate";
        QTest::addRow("%s: with --animate", qPrintable(name))
            << tool << QStringList{"--replay", "FILE", "--animate"}
            << "not with --inputs or --animate";
        QTest::addRow("%s: --loop alone", qPrintable(name))
            << tool << QStringList{"--loop"} << "--loop goes with --replay";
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
    const QString valid = dir.filePath(QStringLiteral("valid.csv"));
    const QString text = dir.filePath(QStringLiteral("text.txt"));
    for (const auto& [path, content] :
         {std::pair{valid, QByteArray("time_s,digital1,digital2,digital3,analog1,analog2,"
                                      "analog3,ok\n0.000,1,0,1,1,2,3,1\n")},
          std::pair{text, QByteArray("0.000 digital 1 0 1 analog 1 2 3 ok\n")}}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    options.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), valid);
    options.replaceInStrings(QRegularExpression(QStringLiteral("^TEXT$")), text);
    QProcess process;
    process.start(tool, options);
    QVERIFY2(process.waitForStarted(StartMarginMs), qPrintable(process.errorString()));
    QVERIFY(process.waitForFinished(StartMarginMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains(message.toUtf8()), err.constData());
}

QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
