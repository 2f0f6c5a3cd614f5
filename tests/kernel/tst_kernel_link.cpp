// The board link through the real Linux USB stack: OpenBoard, ExchangeReports
// and the timed transfers against the board gadget on the dummy device
// controller, through usbfs, the hub driver and dummy_hcd's URB completion
// and cancellation. Runs inside the guest of tests/kernel/guest.sh, as root;
// the emulated-board tests cover the same paths against our model of the
// kernel, these against the kernel.
#include "BoardGadget.h"
#include "BoardLink.h"
#include "KernelReports.h"

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <numeric>

using namespace marvik::board;
using marvik::kerneltest::BoardGadget;
using marvik::kerneltest::DeviceSysfsPath;
using namespace marvik::kerneltest::reports;
using marvik::kerneltest::ReadSysfs;

namespace {

constexpr int PollPeriodMs = 100;
constexpr int Exchanges = 300;
// A cancelled transfer ends once the kernel has given the URB back: under
// TCG that takes tens of milliseconds, and the write before the read a few.
// Twice the time-out would mean a time-out of the write as well.
constexpr qint64 CancelledExchangeMaxMs = 2 * TransferTimeoutMs - 100;
// A refused or stalled transfer ends at once, far below a time-out.
constexpr qint64 ImmediateFailureMaxMs = TransferTimeoutMs / 2;
// The read that an unplug must end: long, so that only the unplug ends it.
constexpr std::uint32_t PendingReadTimeoutMs = 20000;
constexpr int UnplugAfterMs = 300;
constexpr int GadgetEventTimeoutMs = 20000;
// The period at the board, over 299 periods, with the test pacing by
// absolute wake-up times: the mean is the pacing's, the median shows each
// exchange's own delay.
constexpr double PeriodMeanToleranceMs = 1.0;
constexpr double PeriodMedianToleranceMs = 5.0;

} // namespace

class TestKernelLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void openThroughTheKernel();
    void exchangesAtThePollPeriod();
    void silentBoardThenAnswers();
    void shortAnswer_data();
    void shortAnswer();
    void stall();
    void unplugDuringAPendingReadThenPlugBackIn();
    void answerArmedAheadIsACycleOld();

private:
    bool StartAndOpen(const QStringList& options);
    bool Exchange(IoReportBuffer& report) { return ExchangeReports(*outPipe_, *inPipe_, report); }

    std::unique_ptr<BoardGadget> gadget_;
    std::unique_ptr<CUsbIo> usbDevice_;
    std::unique_ptr<CUsbIoPipe> inPipe_;
    std::unique_ptr<CUsbIoPipe> outPipe_;
};

void TestKernelLink::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("MARVIK_GUEST")) {
        QSKIP("runs in the guest of tests/kernel/guest.sh");
    }
    QVERIFY2(!QDir(QStringLiteral("/sys/class/udc")).isEmpty(), "no USB device controller");
}

bool TestKernelLink::StartAndOpen(const QStringList& options)
{
    gadget_ = std::make_unique<BoardGadget>();
    usbDevice_ = std::make_unique<CUsbIo>();
    inPipe_ = std::make_unique<CUsbIoPipe>();
    outPipe_ = std::make_unique<CUsbIoPipe>();
    return gadget_->Start(options) && OpenBoard(*usbDevice_, *inPipe_, *outPipe_);
}

void TestKernelLink::cleanup()
{
    // The board first, then the gadget: everything libusb holds goes before
    // the device does, as when the program ends before the board is pulled.
    if (usbDevice_) {
        CloseBoard(*usbDevice_, *inPipe_, *outPipe_);
    }
    outPipe_.reset();
    inPipe_.reset();
    usbDevice_.reset();
    const bool quit = !gadget_ || gadget_->Quit();
    gadget_.reset();
    QVERIFY2(quit, "the gadget did not end cleanly");
    QVERIFY2(DeviceSysfsPath(BoardVendorId, BoardProductId).isEmpty(),
             "the board is still attached after the gadget ended");
}

void TestKernelLink::openThroughTheKernel()
{
    QVERIFY(StartAndOpen(AnswerInputs));
    QVERIFY(usbDevice_->IsOpen());
    QVERIFY(inPipe_->IsBound());
    QVERIFY(outPipe_->IsBound());
    QCOMPARE(inPipe_->EndpointAddress(), BoardInEndpoint);
    QCOMPARE(outPipe_->EndpointAddress(), BoardOutEndpoint);

    // What the kernel made of it: a low-speed device, as the real board is,
    // configured, with its interface claimed through usbfs.
    const QString device = DeviceSysfsPath(BoardVendorId, BoardProductId);
    QVERIFY2(!device.isEmpty(), "the kernel lists no device with the board's IDs");
    QCOMPARE(ReadSysfs(device + QStringLiteral("/speed")), QByteArray("1.5"));
    QCOMPARE(ReadSysfs(device + QStringLiteral("/bConfigurationValue")), QByteArray("1"));
    const QString interface = device + QStringLiteral(":1.0");
    QCOMPARE(QFileInfo(interface + QStringLiteral("/driver")).symLinkTarget().section('/', -1),
             QStringLiteral("usbfs"));
    QCOMPARE(ReadSysfs(interface + QStringLiteral("/bNumEndpoints")), QByteArray("02"));

    IoReportBuffer report = OutputFor(0);
    QVERIFY(Exchange(report));
    QCOMPARE(Hex(report), Hex(InputReport));
}

void TestKernelLink::exchangesAtThePollPeriod()
{
    // The analog inputs sweep: the answers differ from cycle to cycle.
    QVERIFY(StartAndOpen({QStringLiteral("--animate")}));
    std::vector<IoReportBuffer> read;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int cycle = 0; cycle < Exchanges; ++cycle) {
        IoReportBuffer report = OutputFor(cycle);
        QVERIFY2(Exchange(report), qPrintable(QStringLiteral("exchange %1 failed").arg(cycle)));
        read.push_back(report);
        next.tv_nsec += PollPeriodMs * 1'000'000L;
        if (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }

    // Every byte, both ways: each output report reached the board once, in
    // order, and each input report read is the one the board sent for it.
    const auto log = gadget_->Log();
    std::vector<marvik::kerneltest::GadgetEvent> out;
    std::vector<marvik::kerneltest::GadgetEvent> in;
    for (const auto& e : log) {
        if (e.kind == QLatin1String("out")) {
            out.push_back(e);
        } else if (e.kind == QLatin1String("in")) {
            in.push_back(e);
        }
    }
    QCOMPARE(static_cast<int>(out.size()), Exchanges);
    QCOMPARE(static_cast<int>(in.size()), Exchanges);
    std::vector<double> periods;
    for (int i = 0; i < Exchanges; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const IoReportBuffer sent = OutputFor(i);
        QVERIFY2(out[at].data == std::vector<std::uint8_t>(sent.begin(), sent.end()),
                 qPrintable(QStringLiteral("output %1: sent %2, the board got %3")
                                .arg(i)
                                .arg(QString::fromLatin1(Hex(sent)),
                                     QString::fromLatin1(Hex(out[at].data)))));
        QVERIFY2(in[at].data == std::vector<std::uint8_t>(read[at].begin(), read[at].end()),
                 qPrintable(QStringLiteral("input %1: the board sent %2, read %3")
                                .arg(i)
                                .arg(QString::fromLatin1(Hex(in[at].data)),
                                     QString::fromLatin1(Hex(read[at])))));
        if (i > 0) {
            periods.push_back(1000 * (out[at].time - out[at - 1].time));
        }
    }
    // The sweep moved: the inputs were not the same report every time.
    QVERIFY(std::any_of(read.begin(), read.end(),
                        [&](const IoReportBuffer& r) { return r != read[0]; }));
    const double mean =
        std::accumulate(periods.begin(), periods.end(), 0.0) / static_cast<double>(periods.size());
    std::sort(periods.begin(), periods.end());
    const double median = periods[periods.size() / 2];
    qInfo("period at the board: mean %.2f ms, median %.2f ms, min %.2f ms, max %.2f ms", mean,
          median, periods.front(), periods.back());
    QVERIFY2(std::abs(mean - PollPeriodMs) <= PeriodMeanToleranceMs,
             qPrintable(QString::number(mean)));
    QVERIFY2(std::abs(median - PollPeriodMs) <= PeriodMedianToleranceMs,
             qPrintable(QString::number(median)));
}

void TestKernelLink::silentBoardThenAnswers()
{
    QVERIFY(StartAndOpen({QStringLiteral("--inputs"), QStringLiteral("0 1 0 1 2 3"),
                          QStringLiteral("--fault"), QStringLiteral("silent")}));
    for (int cycle = 0; cycle < 2; ++cycle) {
        IoReportBuffer report = OutputFor(cycle);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!Exchange(report));
        const qint64 ms = clock.elapsed();
        // The read waited its full time-out, and its cancellation ended it.
        QVERIFY2(ms >= TransferTimeoutMs && ms < CancelledExchangeMaxMs,
                 qPrintable(QStringLiteral("the exchange took %1 ms").arg(ms)));
        // The buffer still holds the output report: nothing came.
        QCOMPARE(Hex(report), Hex(OutputFor(cycle)));
    }
    QCOMPARE(gadget_->OutReports().size(), std::size_t{2});

    // The board answers again, with other inputs: the next exchange reads
    // them, not an answer left over from a cancelled read.
    const std::size_t logged = gadget_->Log().size();
    gadget_->Command("inputs 1 0 1 16 128 255");
    gadget_->Command("fault answer");
    QVERIFY(gadget_->WaitFor(QStringLiteral("fault"), logged, GadgetEventTimeoutMs));
    for (int cycle = 2; cycle < 5; ++cycle) {
        IoReportBuffer report = OutputFor(cycle);
        QVERIFY(Exchange(report));
        QCOMPARE(Hex(report), Hex(InputReport));
    }
}

void TestKernelLink::shortAnswer_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("nothing") << 0;
    QTest::newRow("5 bytes") << 5;
    QTest::newRow("7 bytes") << 7;
}

void TestKernelLink::shortAnswer()
{
    QFETCH(int, length);
    QVERIFY(StartAndOpen(AnswerInputs));
    const std::size_t logged = gadget_->Log().size();
    gadget_->Command("fault short " + QByteArray::number(length));
    QVERIFY(gadget_->WaitFor(QStringLiteral("fault"), logged, GadgetEventTimeoutMs));

    IoReportBuffer report = OutputFor(1);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!Exchange(report));
    QVERIFY2(clock.elapsed() < ImmediateFailureMaxMs,
             qPrintable(QStringLiteral("a short answer took %1 ms").arg(clock.elapsed())));
    // The bytes that came, then the rest of the output report.
    IoReportBuffer expected = OutputFor(1);
    std::copy_n(InputReport.begin(), length, expected.begin());
    QCOMPARE(Hex(report), Hex(expected));

    // A whole answer again.
    const std::size_t beforeAnswer = gadget_->Log().size();
    gadget_->Command("fault answer");
    QVERIFY(gadget_->WaitFor(QStringLiteral("fault"), beforeAnswer, GadgetEventTimeoutMs));
    report = OutputFor(2);
    QVERIFY(Exchange(report));
    QCOMPARE(Hex(report), Hex(InputReport));
}

void TestKernelLink::stall()
{
    QVERIFY(StartAndOpen(AnswerInputs));
    IoReportBuffer report = OutputFor(1);
    QVERIFY(Exchange(report));
    const std::size_t logged = gadget_->Log().size();
    gadget_->Command("fault stall");
    QVERIFY(gadget_->WaitFor(QStringLiteral("fault"), logged, GadgetEventTimeoutMs));

    report = OutputFor(2);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!Exchange(report));
    // A halted endpoint refuses at once; it is no time-out.
    QVERIFY2(clock.elapsed() < ImmediateFailureMaxMs,
             qPrintable(QStringLiteral("a stalled exchange took %1 ms").arg(clock.elapsed())));

    // The halt stays until the host clears it, and the board link never
    // does (no reset, no re-open): the exchanges after it fail too, though
    // the board would answer again.
    const std::size_t beforeAnswer = gadget_->Log().size();
    gadget_->Command("fault answer");
    QVERIFY(gadget_->WaitFor(QStringLiteral("fault"), beforeAnswer, GadgetEventTimeoutMs));
    for (int cycle = 3; cycle < 6; ++cycle) {
        report = OutputFor(cycle);
        QVERIFY(!Exchange(report));
        QCOMPARE(Hex(report), Hex(OutputFor(cycle)));
    }
}

void TestKernelLink::unplugDuringAPendingReadThenPlugBackIn()
{
    QVERIFY(StartAndOpen({QStringLiteral("--inputs"), QStringLiteral("1 0 1 16 128 255"),
                          QStringLiteral("--fault"), QStringLiteral("silent")}));
    IoReportBuffer report = OutputFor(1);
    std::uint32_t count = IoReportSize;
    QCOMPARE(outPipe_->WriteTimed(report.data(), count, TransferTimeoutMs), UsbSuccess);

    // A read that only the unplug can end.
    QElapsedTimer clock;
    clock.start();
    auto read = std::async(std::launch::async, [&] {
        std::uint32_t n = IoReportSize;
        return inPipe_->ReadTimed(report.data(), n, PendingReadTimeoutMs);
    });
    QTest::qWait(UnplugAfterMs);
    const std::size_t logged = gadget_->Log().size();
    gadget_->Command("fault unplug");
    QVERIFY(gadget_->WaitFor(QStringLiteral("unplug"), logged, GadgetEventTimeoutMs));
    QVERIFY2(read.wait_for(std::chrono::milliseconds(GadgetEventTimeoutMs)) ==
                 std::future_status::ready,
             "the pending read did not end when the board was unplugged");
    const UsbStatus status = read.get();
    qInfo("the pending read ended after %lld ms with status 0x%X (%s)",
          static_cast<long long>(clock.elapsed()), status, DescribeStatus(status).c_str());
    QVERIFY(status != UsbSuccess);
    QVERIFY(status != UsbErrTimeout);
    QVERIFY(clock.elapsed() < PendingReadTimeoutMs);

    // The next exchange is refused at once: the device is gone.
    report = OutputFor(2);
    clock.restart();
    QVERIFY(!Exchange(report));
    QVERIFY(clock.elapsed() < ImmediateFailureMaxMs);
    QCOMPARE(Hex(report), Hex(OutputFor(2)));

    // Plugged back in, the kernel enumerates the board anew; the pipes that
    // were open stay on the old device, and nothing opens it again.
    gadget_->Command("fault answer");
    gadget_->Command("fault plug");
    QVERIFY(gadget_->WaitFor(QStringLiteral("plug"), logged, GadgetEventTimeoutMs));
    QVERIFY(
        QTest::qWaitFor([] { return !DeviceSysfsPath(BoardVendorId, BoardProductId).isEmpty(); },
                        GadgetEventTimeoutMs));
    for (int cycle = 3; cycle < 6; ++cycle) {
        report = OutputFor(cycle);
        QVERIFY(!Exchange(report));
    }
    // The board is really back: once everything of the old device is closed,
    // a new search finds it. (Without udevd in the guest libusb hears of no
    // hotplug, so a search while the old handles hold the context would
    // still list only the old device.)
    CloseBoard(*usbDevice_, *inPipe_, *outPipe_);
    QVERIFY(OpenBoard(*usbDevice_, *inPipe_, *outPipe_));
    report = OutputFor(7);
    QVERIFY(Exchange(report));
    QCOMPARE(Hex(report), Hex(InputReport));
}

// A board that arms its answer before the request for it arrives, as a slow
// real one may: dummy_hcd hands an armed IN report over at once and cannot
// take it back, so a read gets an answer armed at an earlier exchange. The
// exchange succeeds; the inputs it brings are a cycle or two old.
void TestKernelLink::answerArmedAheadIsACycleOld()
{
    // Reads after the new inputs came that must still bring them.
    constexpr int ReadsThatStay = 2;
    QVERIFY(StartAndOpen({QStringLiteral("--inputs"), QStringLiteral("1 0 1 16 128 255"),
                          QStringLiteral("--arm-ahead")}));
    const std::size_t opened = gadget_->Log().size();
    IoReportBuffer report = OutputFor(1);
    QVERIFY(Exchange(report));
    QCOMPARE(Hex(report), Hex(InputReport));
    // The gadget arms its next answer as it takes the output report in: the
    // change comes after that answer was armed, whatever the load.
    QVERIFY(gadget_->WaitFor(QStringLiteral("out"), opened, GadgetEventTimeoutMs));

    const std::size_t logged = gadget_->Log().size();
    gadget_->Command("inputs 0 1 0 1 2 3");
    QVERIFY(gadget_->WaitFor(QStringLiteral("inputs"), logged, GadgetEventTimeoutMs));
    const IoReportBuffer newInputs{0, 1, 0, 1, 2, 3, 0, 0};
    // Exchanges at the poll period until the new inputs come, then a few
    // more.
    std::vector<QByteArray> read;
    int cycle = 2;
    QElapsedTimer waited;
    waited.start();
    const auto seenFor = [&] {
        const auto first = std::find(read.begin(), read.end(), Hex(newInputs));
        return read.end() - first;
    };
    while (seenFor() <= ReadsThatStay && waited.elapsed() < GadgetEventTimeoutMs) {
        report = OutputFor(cycle++);
        QVERIFY(Exchange(report));
        read.push_back(Hex(report));
        QTest::qWait(PollPeriodMs);
    }
    qInfo("after the inputs changed, armed ahead: %s", read.front().constData());
    for (std::size_t i = 1; i < read.size(); ++i) {
        qInfo("                                      %s", read[i].constData());
    }
    // The answer armed before the change comes first; the new inputs follow
    // within the answers already armed and stay.
    QCOMPARE(read.front(), Hex(InputReport));
    const auto firstNew = std::find(read.begin(), read.end(), Hex(newInputs));
    QVERIFY2(firstNew != read.end(), "the new inputs never came");
    QVERIFY(firstNew - read.begin() <= 2);
    QVERIFY(std::all_of(firstNew, read.end(),
                        [&](const QByteArray& r) { return r == Hex(newInputs); }));
}

QTEST_GUILESS_MAIN(TestKernelLink)
#include "tst_kernel_link.moc"
