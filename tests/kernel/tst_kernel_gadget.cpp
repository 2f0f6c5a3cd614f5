// The board gadget's own faults through the real kernel, as the board link
// meets them: an echo brings back every byte that was written, and a failing
// write fails at once, with no read, until the gadget lifts its halt itself.
// And its end: when its log's reader has gone, at once, though nothing more
// is logged (`marvik-board-gadget | head -n 1` on an idle bus), it takes
// down all it set up (quit and the signals end it the same way: the tools'
// shared runner, tested with the virtual board), and a gadget's start takes
// down what a killed one left.
// Runs inside the guest of tests/kernel/guest.sh, as root.
#include "BoardGadget.h"
#include "BoardLink.h"
#include "KernelReports.h"
#include "ToolRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <memory>

using namespace marvik::board;
using marvik::kerneltest::BoardGadget;
using marvik::kerneltest::DeviceSysfsPath;
using marvik::testtools::WaitForLogLine;
using namespace marvik::kerneltest::reports;

namespace {

const QString GadgetsDir = QStringLiteral("/sys/kernel/config/usb_gadget");

// The gadgets in configfs.
QStringList Gadgets()
{
    return QDir(GadgetsDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// The lines of /proc/mounts that mount FunctionFS.
QList<QByteArray> FunctionFsMounts()
{
    QFile mounts(QStringLiteral("/proc/mounts"));
    QList<QByteArray> lines;
    if (mounts.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : mounts.readAll().split('\n')) {
            if (line.contains(" functionfs ")) {
                lines << line;
            }
        }
    }
    return lines;
}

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
    void endTakesEverythingDown();
    void startRemovesWhatAKilledGadgetLeft();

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
    const QByteArray test = QTest::currentTestFunction();
    if (test == "endTakesEverythingDown" || test == "startRemovesWhatAKilledGadgetLeft") {
        return; // starts gadgets of its own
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

void TestKernelGadget::endTakesEverythingDown()
{
    const qsizetype before = Gadgets().size();
    QProcess gadget;
    QProcess head;
    gadget.setStandardOutputProcess(&head);
    head.start(QStringLiteral("head"), {QStringLiteral("-n"), QStringLiteral("1")});
    QVERIFY2(head.waitForStarted(GadgetEventTimeoutMs), qPrintable(head.errorString()));
    gadget.start(QStringLiteral(MARVIK_BOARD_GADGET),
                 {QStringLiteral("--log"), QStringLiteral("-")});
    // The first line taken, the reader gone; the gadget on the bus and idle,
    // with nothing more to log.
    QVERIFY(head.waitForFinished(GadgetEventTimeoutMs));
    QVERIFY(gadget.waitForFinished(GadgetEndTimeoutMs));
    QCOMPARE(gadget.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gadget.exitCode(), 0);
    // Off the bus, out of configfs, and its FunctionFS unmounted.
    QVERIFY(DeviceSysfsPath(BoardVendorId, BoardProductId).isEmpty());
    QCOMPARE(Gadgets().size(), before);
    QVERIFY(FunctionFsMounts().isEmpty());
}

void TestKernelGadget::startRemovesWhatAKilledGadgetLeft()
{
    // A gadget killed outright (SIGKILL: nothing of its own runs) leaves its
    // configfs entry, its FunctionFS mount and the mount's folder.
    QProcess killed;
    killed.start(QStringLiteral(MARVIK_BOARD_GADGET),
                 {QStringLiteral("--log"), QStringLiteral("-")});
    QByteArray log;
    QVERIFY2(WaitForLogLine(killed, log, "ready", GadgetEventTimeoutMs),
             killed.readAllStandardError().constData());
    const QString name = QStringLiteral("marvik%1").arg(killed.processId());
    killed.kill();
    QVERIFY(killed.waitForFinished(GadgetEndTimeoutMs));
    QVERIFY(Gadgets().contains(name));
    QCOMPARE(FunctionFsMounts().size(), 1);
    const QByteArray folder = FunctionFsMounts().constFirst().split(' ').value(1);
    QVERIFY(QDir(QString::fromLocal8Bit(folder)).exists());

    // The next gadget's start takes them down, and it plays the board.
    BoardGadget next;
    QVERIFY(next.Start());
    QVERIFY(!Gadgets().contains(name));
    QCOMPARE(FunctionFsMounts().size(), 1);
    QVERIFY(!FunctionFsMounts().constFirst().startsWith(name.toLatin1() + ' '));
    QVERIFY(!QDir(QString::fromLocal8Bit(folder)).exists());
}

QTEST_GUILESS_MAIN(TestKernelGadget)
#include "tst_kernel_gadget.moc"
