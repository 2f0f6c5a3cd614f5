// The waits a board can make the program sit through, and what ends them:
// the board pulled out while a read is pending, and the window closed while
// a poll cycle waits on a board that does not answer. Neither may crash or
// hang past the two transfer time-outs, and the program still ends with 0,
// everything closed.
#include "Application.h"
#include "BoardLink.h"
#include "Unit1.h"
#include "UsbEmulator.h"
#include "WindowFixture.h"

#include <QDir>
#include <QStatusBar>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

using namespace marvik;
using emulator::Behaviour;
using emulator::DeviceSpec;
using emulator::Event;
using Clock = std::chrono::steady_clock;

namespace {

// Both time-outs of one exchange, and room for a loaded machine: a wait
// longer than this is a hang.
constexpr auto HangBound = std::chrono::milliseconds(2 * board::TransferTimeoutMs + 3000);
constexpr auto PendingSeenWithin = std::chrono::seconds(10); // only catches a hang

int OpenFileDescriptors()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                .size());
}

template <class Predicate> bool WaitUntil(Predicate done, Clock::duration timeout)
{
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True once an exchange's read waits for the board: its write went out, and
// one transfer has stayed unreaped for a while (a completed one is reaped
// at once).
bool ReadPending(const emulator::EmulatedDevice& dev)
{
    constexpr auto Settle = std::chrono::milliseconds(20);
    auto waiting = [&] {
        return dev.Count(Event::Kind::OutReport) >= 1 && dev.PendingUrbs() == 1;
    };
    if (!waiting()) {
        return false;
    }
    std::this_thread::sleep_for(Settle);
    return waiting();
}

int RunEntry()
{
    QByteArray name("marvik");
    char* argv[] = {name.data(), nullptr};
    int argc = 1;
    return ui::RunEntry(argc, argv);
}

} // namespace

class tst_Waits : public QObject {
    Q_OBJECT

private slots:
    void unplugDuringPendingRead();
    void closeWhileCycleWaits_data();
    void closeWhileCycleWaits();
};

void tst_Waits::unplugDuringPendingRead()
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
    QVERIFY(windowtest::AllClosed(dev));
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
        QVERIFY(board::CloseBoard(device, in, out));
    }
    QVERIFY(windowtest::AllClosed(dev));
    QCOMPARE(dev.PendingUrbs(), 0);
    // The unplug's own descriptors (the emulator's) may take a moment to go;
    // a leaked one stays.
    QVERIFY(WaitUntil([&] { return OpenFileDescriptors() == fdsBefore; }, std::chrono::seconds(5)));
}

void tst_Waits::closeWhileCycleWaits_data()
{
    QTest::addColumn<bool>("unplug");
    QTest::newRow("board silent") << false;
    QTest::newRow("board pulled out during the wait") << true;
}

// The window is closed (a queued request, as the window system's close
// arrives) while the first poll cycle waits for the board's answer.
void tst_Waits::closeWhileCycleWaits()
{
    QFETCH(bool, unplug);
    emulator::UsbEmulator emu;
    emulator::EmulatedDevice& dev =
        emu.AddDevice(DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
    dev.SetBehaviour(Behaviour::Silent);

    std::atomic<bool> requested{false};
    Clock::time_point requestedAt{};
    QString statusAtClose;
    std::thread closer([&] {
        if (!WaitUntil([&] { return ReadPending(dev); }, PendingSeenWithin)) {
            return;
        }
        if (unplug) {
            dev.Unplug();
        }
        requestedAt = Clock::now();
        requested = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                if (ui::MainForm) {
                    statusAtClose = ui::MainForm->StatusBar->currentMessage();
                    ui::MainForm->close();
                }
            },
            Qt::QueuedConnection);
    });
    const int exitCode = RunEntry();
    const auto ended = Clock::now();
    closer.join();

    QVERIFY2(requested, "no poll cycle ever waited on the board");
    QCOMPARE(exitCode, 0);
    QVERIFY(ended - requestedAt < HangBound);
    // The close was handled once the waiting cycle had failed.
    QCOMPARE(statusAtClose, QString::fromLatin1(ui::HardwareErrorText));
    if (!unplug) {
        QVERIFY(dev.Count(Event::Kind::Cancel) >= 1); // the read was cancelled, not left behind
    }
    QVERIFY(windowtest::AllClosed(dev));
    QCOMPARE(dev.PendingUrbs(), 0);
    QVERIFY(ui::MainForm == nullptr);
}

QTEST_APPLESS_MAIN(tst_Waits)
#include "tst_waits.moc"
