// marvik-io through the real Linux USB stack: a short recording against the
// board gadget on the dummy device controller, with the analog inputs
// sweeping, and every byte compared at both ends: each printed line against
// the input report the gadget answered, each output report at the gadget
// against the outputs asked for and the bytes the last input report left.
// Runs inside the guest of tests/kernel/guest.sh, as root.
#include "BoardGadget.h"
#include "KernelReports.h"

#include <QProcess>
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

} // namespace

class TestKernelIo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recordingThroughTheKernel();
};

void TestKernelIo::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("MARVIK_GUEST")) {
        QSKIP("runs in the guest of tests/kernel/guest.sh");
    }
}

void TestKernelIo::recordingThroughTheKernel()
{
    BoardGadget gadget;
    QVERIFY(gadget.Start(AnswerInputs + QStringList{QStringLiteral("--animate")}));
    QProcess io;
    io.start(QStringLiteral(MARVIK_IO_PROGRAM),
             {"--outputs", "101", "--count", QString::number(Exchanges), "--period",
              QString::number(PeriodMs), "--format", "csv"});
    QVERIFY2(io.waitForStarted(StartMarginMs), qPrintable(io.errorString()));
    QVERIFY(io.waitForFinished(StartMarginMs + Exchanges * PeriodMs * 2));
    const QByteArray err = io.readAllStandardError();
    QCOMPARE(io.exitStatus(), QProcess::NormalExit);
    QVERIFY2(io.exitCode() == 0, err.constData());
    QList<QByteArray> lines = io.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.takeFirst(),
             QByteArray("time_s,digital1,digital2,digital3,analog1,analog2,analog3,ok"));
    QCOMPARE(lines.size(), Exchanges);

    // The gadget logs each answer as the host took it.
    QVERIFY(gadget.WaitFor(QStringLiteral("in"), Exchanges - 1, GadgetEventTimeoutMs));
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
        const QList<QByteArray> fields = lines[i].split(',');
        QCOMPARE(fields.size(), 8);
        QByteArray printed;
        QByteArray expected;
        for (int b = 0; b < 6; ++b) {
            printed += fields[b + 1] + ' ';
            expected +=
                QByteArray::number(b < 3 ? (in[std::size_t(b)] != 0 ? 1 : 0) : in[std::size_t(b)]) +
                ' ';
        }
        QVERIFY2(printed == expected, lines[i] + " for the answer " + Hex(in));
        QCOMPARE(fields[7], QByteArray("1"));
    }
    QVERIFY2(err.contains("20 exchanges, 20 ok, 0 failed"), err.constData());
    QVERIFY(gadget.Quit());
}

QTEST_GUILESS_MAIN(TestKernelIo)
#include "tst_kernel_io.moc"
