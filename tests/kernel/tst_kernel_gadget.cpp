// The board gadget's own faults through the real kernel, as the board link
// meets them: an echo brings back every byte that was written, and a failing
// write fails at once, with no read, until the gadget lifts its halt itself.
// And its end: on quit, SIGTERM or SIGINT it takes down all it set up.
// Runs inside the guest of tests/kernel/guest.sh, as root.
#include "BoardGadget.h"
#include "BoardLink.h"
#include "KernelReports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <memory>

using namespace marvik::board;
using marvik::kerneltest::BoardGadget;
using marvik::kerneltest::DeviceSysfsPath;
using namespace marvik::kerneltest::reports;

namespace {

constexpr int GadgetEventTimeoutMs = 20000;
constexpr int GadgetEndTimeoutMs = 20000;
// A refused or stalled transfer ends at once, far below a time-out.
constexpr qint64 ImmediateFailureMaxMs = TransferTimeoutMs / 2;

} // namespace

class TestKernelGadget : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void echoBringsBackEveryByte();
    void failedWriteThenAnswers();
    void endTakesEverythingDown_data();
    void endTakesEverythingDown();

private:
    // Sends `command` and waits until the gadget has logged the fault.
    bool SetFault(const QByteArray& command);
    bool Exchange(IoReportBuffer& report) { return ExchangeReports(outPipe_, inPipe_, report); }

    std::unique_ptr<BoardGadget> gadget_;
    CUsbIo usbDevice_;
    CUsbIoPipe inPipe_;
    CUsbIoPipe outPipe_;
};

void TestKernelGadget::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("MARVIK_GUEST")) {
        QSKIP("runs in the guest of tests/kernel/guest.sh");
    }
}

void TestKernelGadget::init()
{
    if (QByteArray(QTest::currentTestFunction()) == "endTakesEverythingDown") {
        return; // starts a gadget of its own
    }
    gadget_ = std::make_unique<BoardGadget>();
    QVERIFY(gadget_->Start(AnswerInputs));
    QVERIFY(OpenBoard(usbDevice_, inPipe_, outPipe_));
}

void TestKernelGadget::cleanup()
{
    if (!gadget_) {
        return;
    }
    CloseBoard(usbDevice_, inPipe_, outPipe_);
    const bool quit = gadget_->Quit();
    gadget_.reset();
    QVERIFY2(quit, "the gadget did not end cleanly");
}

bool TestKernelGadget::SetFault(const QByteArray& command)
{
    const std::size_t logged = gadget_->Log().size();
    gadget_->Command(command);
    return gadget_->WaitFor(QStringLiteral("fault"), logged, GadgetEventTimeoutMs).has_value();
}

void TestKernelGadget::echoBringsBackEveryByte()
{
    QVERIFY(SetFault("fault echo"));
    for (int cycle = 0; cycle < 10; ++cycle) {
        IoReportBuffer report = OutputFor(cycle);
        QVERIFY(Exchange(report));
        QCOMPARE(Hex(report), Hex(OutputFor(cycle)));
    }
    QVERIFY(SetFault("fault answer"));
    IoReportBuffer report = OutputFor(10);
    QVERIFY(Exchange(report));
    QCOMPARE(Hex(report), Hex(InputReport));
}

void TestKernelGadget::failedWriteThenAnswers()
{
    IoReportBuffer report = OutputFor(1);
    QVERIFY(Exchange(report));
    QVERIFY(SetFault("fault fail-write"));
    const std::size_t outsBefore = gadget_->OutReports().size();
    for (int cycle = 2; cycle < 5; ++cycle) {
        report = OutputFor(cycle);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!Exchange(report));
        QVERIFY2(clock.elapsed() < ImmediateFailureMaxMs,
                 qPrintable(QStringLiteral("a failed write took %1 ms").arg(clock.elapsed())));
        // No read was made into the buffer: it holds the output report.
        QCOMPARE(Hex(report), Hex(OutputFor(cycle)));
    }
    QCOMPARE(gadget_->OutReports().size(), outsBefore);

    // The board takes writes again on the same pipes, no re-open.
    QVERIFY(SetFault("fault answer"));
    report = OutputFor(5);
    QVERIFY(Exchange(report));
    QCOMPARE(Hex(report), Hex(InputReport));
}

void TestKernelGadget::endTakesEverythingDown_data()
{
    QTest::addColumn<int>("signal"); // 0: the quit command
    QTest::newRow("quit") << 0;
    QTest::newRow("SIGTERM") << int{SIGTERM};
    QTest::newRow("SIGINT") << int{SIGINT};
}

void TestKernelGadget::endTakesEverythingDown()
{
    QFETCH(int, signal);
    const QDir gadgets(QStringLiteral("/sys/kernel/config/usb_gadget"));
    const auto entries = [&] {
        return gadgets.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    const qsizetype before = entries();
    QProcess gadget;
    gadget.start(QStringLiteral(MARVIK_BOARD_GADGET),
                 {QStringLiteral("--log"), QStringLiteral("-")});
    QByteArray log;
    QVERIFY(QTest::qWaitFor(
        [&] {
            log += gadget.readAllStandardOutput();
            return log.contains("\"kind\":\"ready\"") || gadget.state() == QProcess::NotRunning;
        },
        GadgetEventTimeoutMs));
    QVERIFY2(gadget.state() == QProcess::Running, gadget.readAllStandardError().constData());
    QVERIFY(!DeviceSysfsPath(BoardVendorId, BoardProductId).isEmpty());
    QCOMPARE(entries(), before + 1);

    if (signal == 0) {
        gadget.write("quit\n");
    } else {
        ::kill(static_cast<pid_t>(gadget.processId()), signal);
    }
    QVERIFY(gadget.waitForFinished(GadgetEndTimeoutMs));
    QCOMPARE(gadget.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gadget.exitCode(), 0);
    // Off the bus, out of configfs, and its FunctionFS unmounted.
    QVERIFY(DeviceSysfsPath(BoardVendorId, BoardProductId).isEmpty());
    QCOMPARE(entries(), before);
    QFile mounts(QStringLiteral("/proc/mounts"));
    QVERIFY(mounts.open(QIODevice::ReadOnly));
    QVERIFY(!mounts.readAll().contains(" functionfs "));
}

QTEST_GUILESS_MAIN(TestKernelGadget)
#include "tst_kernel_gadget.moc"
