// marvik-io through the real Linux USB stack: short recordings against the
// board gadget on the dummy device controller, with every byte compared at
// both ends: each printed line against the input report the gadget
// answered, each output report at the gadget against the outputs asked for
// and the bytes the last input report left. Once with the analog inputs
// sweeping, once with the gadget replaying a recording. Runs inside the
// guest of tests/kernel/guest.sh, as root.
#include "BoardGadget.h"
#include "KernelReports.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using marvik::kerneltest::BoardGadget;
using marvik::kerneltest::GadgetEvent;
using namespace marvik::kerneltest::reports;

namespace {

constexpr int Exchanges = 20;
constexpr int PeriodMs = 100;
// Under TCG an exec and the board's open take seconds.
constexpr int StartMarginMs = 30000;
constexpr int GadgetEventTimeoutMs = 20000;
constexpr std::size_t ReportBytes = marvik::board::IoReportSize;
constexpr char CsvHeader[] = "time_s,digital1,digital2,digital3,analog1,analog2,analog3,ok";

// The inputs of a CSV row, without its time and outcome.
QByteArray InputsOf(const QByteArray& row)
{
    return row.mid(row.indexOf(',') + 1, row.lastIndexOf(',') - row.indexOf(',') - 1);
}

} // namespace

class TestKernelIo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recordingThroughTheKernel();
    void replayThroughTheKernel();

private:
    // Starts `gadget` with `options` and records with marvik-io, outputs
    // 1 0 1, into `rows` (its CSV rows), each checked against the gadget.
    static void RecordThrough(BoardGadget& gadget, const QStringList& options,
                              QList<QByteArray>& rows);
    static void Record(QList<QByteArray>& rows);
    // Every row against the gadget's answers, every output report at the
    // gadget against what marvik-io had to send.
    static void CompareWithTheGadget(const BoardGadget& gadget, const QList<QByteArray>& rows);
};

void TestKernelIo::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("MARVIK_GUEST")) {
        QSKIP("runs in the guest of tests/kernel/guest.sh");
    }
}

void TestKernelIo::Record(QList<QByteArray>& rows)
{
    QProcess io;
    io.start(QStringLiteral(MARVIK_IO_PROGRAM),
             {"--outputs", "101", "--count", QString::number(Exchanges), "--period",
              QString::number(PeriodMs), "--format", "csv"});
    QVERIFY2(io.waitForStarted(StartMarginMs), qPrintable(io.errorString()));
    QVERIFY(io.waitForFinished(StartMarginMs + Exchanges * PeriodMs * 2));
    const QByteArray err = io.readAllStandardError();
    QCOMPARE(io.exitStatus(), QProcess::NormalExit);
    QVERIFY2(io.exitCode() == 0, err.constData());
    QVERIFY2(err.contains("20 exchanges, 20 ok, 0 failed"), err.constData());
    rows = io.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(rows.takeFirst(), QByteArray(CsvHeader));
    QCOMPARE(rows.size(), Exchanges);
}

void TestKernelIo::CompareWithTheGadget(const BoardGadget& gadget, const QList<QByteArray>& rows)
{
    std::vector<GadgetEvent> answers;
    for (GadgetEvent& e : gadget.Log()) {
        if (e.kind == QLatin1String("in")) {
            answers.push_back(std::move(e));
        }
    }
    const std::vector<GadgetEvent> sent = gadget.OutReports();
    QCOMPARE(int(answers.size()), Exchanges);
    QCOMPARE(int(sent.size()), Exchanges);

    std::vector<std::uint8_t> last(ReportBytes, 0);
    for (int i = 0; i < Exchanges; ++i) {
        const std::vector<std::uint8_t>& in = answers[std::size_t(i)].data;
        const std::vector<std::uint8_t>& out = sent[std::size_t(i)].data;
        QCOMPARE(in.size(), ReportBytes);
        QCOMPARE(out.size(), ReportBytes);
        // Outputs 1 0 1, then bytes 3 to 7 as the last answer left them.
        std::vector<std::uint8_t> expectedOut = last;
        expectedOut[0] = 1;
        expectedOut[1] = 0;
        expectedOut[2] = 1;
        QVERIFY2(out == expectedOut, Hex(out) + " instead of " + Hex(expectedOut));
        last = in;
        const QList<QByteArray> fields = rows[i].split(',');
        QCOMPARE(fields.size(), 8);
        QByteArray printed;
        QByteArray expected;
        for (int b = 0; b < 6; ++b) {
            printed += fields[b + 1] + ' ';
            expected +=
                QByteArray::number(b < 3 ? (in[std::size_t(b)] != 0 ? 1 : 0) : in[std::size_t(b)]) +
                ' ';
        }
        QVERIFY2(printed == expected, rows[i] + " for the answer " + Hex(in));
        QCOMPARE(fields[7], QByteArray("1"));
    }
}

void TestKernelIo::RecordThrough(BoardGadget& gadget, const QStringList& options,
                                 QList<QByteArray>& rows)
{
    QVERIFY(gadget.Start(options));
    Record(rows);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The gadget logs each answer as the host took it.
    QVERIFY(gadget.WaitFor(QStringLiteral("in"), Exchanges - 1, GadgetEventTimeoutMs));
    CompareWithTheGadget(gadget, rows);
}

void TestKernelIo::recordingThroughTheKernel()
{
    BoardGadget gadget;
    QList<QByteArray> rows;
    RecordThrough(gadget, AnswerInputs + QStringList{QStringLiteral("--animate")}, rows);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(gadget.Quit());
}

// The gadget replays a recording whose inputs change at every exchange:
// marvik-io, exchanging at the recorded period, reads every sample once,
// each in its own row.
void TestKernelIo::replayThroughTheKernel()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QList<QByteArray> recording;
    for (int i = 0; i < Exchanges; ++i) {
        recording << QByteArray::number(i * PeriodMs / 1000.0, 'f', 3) + ',' +
                         QByteArray::number(i & 1) + ',' + QByteArray::number((i >> 1) & 1) + ',' +
                         QByteArray::number((i >> 2) & 1) + ',' + QByteArray::number(i * 10) + ',' +
                         QByteArray::number(255 - i * 10) + ',' + QByteArray::number(i * 7) + ",1";
    }
    const QString file = dir.filePath(QStringLiteral("recording.csv"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(CsvHeader + QByteArray("\n") + recording.join('\n') + '\n');
    out.close();

    BoardGadget gadget;
    QList<QByteArray> rows;
    RecordThrough(gadget, {QStringLiteral("--replay"), file}, rows);
    if (QTest::currentTestFailed()) {
        return;
    }
    for (int i = 0; i < Exchanges; ++i) {
        QVERIFY2(InputsOf(rows[i]) == InputsOf(recording[i]),
                 "row " + QByteArray::number(i) + ": " + rows[i] + " for " + recording[i]);
    }
    QVERIFY(gadget.Quit());
}

QTEST_GUILESS_MAIN(TestKernelIo)
#include "tst_kernel_io.moc"
