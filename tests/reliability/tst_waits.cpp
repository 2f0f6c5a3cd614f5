// A wait a board can make the program sit through, and what ends it: the
// board pulled out while a read is pending. It may not crash or hang past
// the two transfer time-outs, and everything is closed and released after.
// (A window closed while a poll cycle waits on the board: tst_entry.)
#include "BoardLink.h"
#include "Polling.h"
#include "UsbEmulator.h"
#include "WindowFixture.h"

#include <QTest>
#include <chrono>
#include <thread>

using namespace marvik;
using emulator::Behaviour;
using emulator::DeviceSpec;
using emulator::Event;
using testtools::OpenFileDescriptors;
using testtools::WaitUntil;
using windowtest::ReadPending;
using Clock = std::chrono::steady_clock;

namespace {

// Both time-outs of one exchange, and room for a loaded machine: a wait
// longer than this is a hang.
constexpr auto HangBound = std::chrono::milliseconds(2 * board::TransferTimeoutMs + 3000);
constexpr auto PendingSeenWithin = std::chrono::seconds(10); // only catches a hang

} // namespace

class TestWaits : public QObject {
    Q_OBJECT

private slots:
    void unplugDuringPendingRead();
};

void TestWaits::unplugDuringPendingRead()
{
    emulator::UsbEmulator emu;
    emulator::EmulatedDevice& dev =
        emu.AddDevice(DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
    // The emulator opens descriptors of its own on its thread as the device
    // appears: count after one open and close, when it has settled.
    {
        board::CUsbIo device;
        board::CUsbIoPipe in;
        board::CUsbIoPipe out;
        QVERIFY(board::OpenBoard(device, in, out));
    }
    QVERIFY(dev.WaitUntilAllClosed());
    const int fdsBefore = OpenFileDescriptors();
    {
        board::CUsbIo device;
        board::CUsbIoPipe in;
        board::CUsbIoPipe out;
        QVERIFY(board::OpenBoard(device, in, out));
        dev.ClearEvents();
        dev.SetBehaviour(Behaviour::Silent);

        // Pulled out while the read waits for the board's answer.
        std::thread unplugger([&] {
            if (WaitUntil([&] { return ReadPending(dev); }, PendingSeenWithin)) {
                dev.Unplug();
            }
        });
        const board::IoReportBuffer output{1, 0, 1, 4, 5, 6, 7, 8};
        board::IoReportBuffer report = output;
        const auto start = Clock::now();
        const bool ok = board::ExchangeReports(out, in, report);
        const auto waited = Clock::now() - start;
        unplugger.join();
        QCOMPARE(dev.Count(Event::Kind::Unplug), 1);
        QVERIFY(!ok);
        QCOMPARE(report, output); // nothing arrived
        QVERIFY(waited < HangBound);

        // The pipes stay as they are and keep failing; nothing waits on them.
        const auto again = Clock::now();
        QVERIFY(!board::ExchangeReports(out, in, report));
        QVERIFY(Clock::now() - again < HangBound);
        QCOMPARE(report, output);
        board::CloseBoard(device, in, out);
        QVERIFY(!device.IsOpen() && !in.IsOpen() && !out.IsOpen());
    }
    QVERIFY(dev.WaitUntilAllClosed());
    QCOMPARE(dev.PendingUrbs(), 0);
    // The unplug's own descriptors (the emulator's) may take a moment to go;
    // a leaked one stays.
    QVERIFY(WaitUntil([&] { return OpenFileDescriptors() == fdsBefore; }, std::chrono::seconds(5)));
}

QTEST_APPLESS_MAIN(TestWaits)
#include "tst_waits.moc"
