// The board gadget's own faults through the real kernel, as the board link
// meets them: an echo brings back every byte that was written, and a failing
// write fails at once, with no read, until the gadget lifts its halt itself.
// Runs inside the guest of tests/kernel/guest.sh, as root.
#include "BoardGadget.h"
#include "BoardLink.h"

#include <QElapsedTimer>
#include <QTest>
#include <memory>

using namespace marvik::board;
using marvik::kerneltest::BoardGadget;

namespace {

constexpr int GadgetEventTimeoutMs = 20000;
// A refused or stalled transfer ends at once, far below a time-out.
constexpr qint64 ImmediateFailureMaxMs = TransferTimeoutMs / 2;
const IoReportBuffer InputReport{1, 0, 1, 16, 128, 255, 0, 0};

// A different output report for every cycle, in every byte.
IoReportBuffer OutputFor(int cycle)
{
    IoReportBuffer r{};
    for (std::size_t i = 0; i < r.size(); ++i) {
        r[i] = static_cast<std::uint8_t>(cycle * 37 + static_cast<int>(i) * 13 + 5);
    }
    return r;
}

QByteArray Hex(const IoReportBuffer& r)
{
    return QByteArray(reinterpret_cast<const char*>(r.data()), static_cast<int>(r.size()))
        .toHex(' ');
}

} // namespace

class TestKernelGadget : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void echoBringsBackEveryByte();
    void failedWriteThenAnswers();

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
    gadget_ = std::make_unique<BoardGadget>();
    QVERIFY(gadget_->Start({QStringLiteral("--inputs"), QStringLiteral("1 0 1 16 128 255")}));
    QVERIFY(OpenBoard(usbDevice_, inPipe_, outPipe_));
}

void TestKernelGadget::cleanup()
{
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

QTEST_GUILESS_MAIN(TestKernelGadget)
#include "tst_kernel_gadget.moc"
