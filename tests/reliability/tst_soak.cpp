// The fault soak: a long run of exchanges against the emulated board with a
// fault drawn at random (from a fixed seed) before each one. Every failed
// exchange must return false and leave the buffer as the failure leaves it,
// every good one true with the board's bytes; after an unplug or a stall the
// board is closed and opened again on fresh objects. In the end no file
// descriptor of this process and none on the device is left open.
#include "BoardConnection.h"
#include "BoardLink.h"
#include "Polling.h"
#include "UsbEmulator.h"

#include <QTest>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>

using namespace marvik;
using emulator::Behaviour;
using emulator::Event;
using testtools::OpenFileDescriptors;
using testtools::WaitUntil;

namespace {

// MARVIK_SOAK_EXCHANGES overrides the length of the run (for a longer soak by hand).
constexpr int DefaultExchanges = 100'000;
constexpr std::uint32_t Seed = 20261218;
// Each silent exchange costs a whole read time-out, so only a few are drawn.
constexpr int SilentExchanges = 4;
// Each plug makes the emulator a node of its own for the rest of the run,
// which every later usbfs call pays for a little; a few dozen unplugs cover
// the path.
constexpr int UnplugExchanges = 40;

enum class Fault { None, Short, FailWrite, Stall, Unplug, Silent };

const char* Name(Fault f)
{
    switch (f) {
    case Fault::None:
        return "none";
    case Fault::Short:
        return "short read";
    case Fault::FailWrite:
        return "failed write";
    case Fault::Stall:
        return "stall";
    case Fault::Unplug:
        return "unplug";
    case Fault::Silent:
        return "silence";
    }
    return "?";
}

// The emulator learns of a closed file descriptor only when umockdev's
// thread has finished with it, a moment after close() returned: the waits
// for it look often, so that a 100,000-exchange run does not idle.
constexpr std::chrono::microseconds ClosePoll{200};
constexpr std::chrono::milliseconds CloseSeenWithin{5000};

// The three access objects of one connection, fresh for each open.
using Connection = testtools::BoardConnection;

// One exchange as the seed draws it: the fault, the reports both ways and,
// for a short read, how many bytes arrive.
struct Exchange {
    Fault fault = Fault::None;
    int length = 8;
    board::IoReportBuffer output{};
    board::IoReportBuffer input{};
};

// The faults, drawn from the seed: the rare ones at fixed places over the
// whole run, the others exchange by exchange. Counts what it drew.
class FaultSchedule {
public:
    explicit FaultSchedule(int exchanges) : rng_(Seed), position_(0, exchanges - 1)
    {
        while (static_cast<int>(rareAt_.size()) < std::min(SilentExchanges, exchanges)) {
            rareAt_[position_(rng_)] = Fault::Silent;
        }
        while (static_cast<int>(rareAt_.size()) <
               std::min(SilentExchanges + UnplugExchanges, exchanges)) {
            rareAt_.emplace(position_(rng_), Fault::Unplug);
        }
    }

    Exchange Next(int i)
    {
        // The fault: 0.25% stall, 4% failed write, 8% short, else none, and
        // the rare ones where they were drawn.
        Exchange x;
        const int p = percent_(rng_);
        if (const auto rare = rareAt_.find(i); rare != rareAt_.end()) {
            x.fault = rare->second;
        } else if (p < 25) {
            x.fault = Fault::Stall;
        } else if (p < 450) {
            x.fault = Fault::FailWrite;
        } else if (p < 1250) {
            x.fault = Fault::Short;
        }
        ++drawn_[x.fault];
        for (auto& b : x.output) {
            b = static_cast<std::uint8_t>(byte_(rng_));
        }
        for (auto& b : x.input) {
            b = static_cast<std::uint8_t>(byte_(rng_));
        }
        if (x.fault == Fault::Short) {
            x.length = shortLength_(rng_);
            ++shortDrawn_[static_cast<std::size_t>(x.length)];
        }
        return x;
    }

    int Drawn(Fault f) { return drawn_[f]; }
    const std::array<int, 8>& ShortDrawn() const { return shortDrawn_; }

private:
    std::mt19937 rng_;
    std::uniform_int_distribution<int> byte_{0, 255};
    std::uniform_int_distribution<int> percent_{0, 9999}; // hundredths of a percent
    std::uniform_int_distribution<int> shortLength_{0, 7};
    std::uniform_int_distribution<int> position_;
    std::map<int, Fault> rareAt_;
    std::map<Fault, int> drawn_;
    std::array<int, 8> shortDrawn_{};
};

// Makes the emulated board answer the next exchange with its fault.
void Arrange(emulator::EmulatedDevice& dev, const Exchange& x)
{
    dev.SetInputReport(x.input);
    switch (x.fault) {
    case Fault::None:
        dev.SetBehaviour(Behaviour::Answer);
        break;
    case Fault::Short:
        dev.SetBehaviour(Behaviour::Short, x.length);
        break;
    case Fault::FailWrite:
        dev.SetBehaviour(Behaviour::FailWrite);
        break;
    case Fault::Stall:
        dev.SetBehaviour(Behaviour::Stall);
        break;
    case Fault::Silent:
        dev.SetBehaviour(Behaviour::Silent);
        break;
    case Fault::Unplug:
        dev.SetBehaviour(Behaviour::Answer);
        dev.Unplug();
        break;
    }
    dev.ClearEvents();
}

// What ExchangeReports returned and left in the buffer, and what reached
// the board, against what the fault allows.
void CheckExchange(const emulator::EmulatedDevice& dev, const Exchange& x, bool ok,
                   const board::IoReportBuffer& report, const char* where)
{
    // What the buffer must hold: the input report's first `arrived`
    // bytes, then the output report.
    int arrived = 0;
    switch (x.fault) {
    case Fault::None:
        arrived = 8;
        break;
    case Fault::Short:
        arrived = x.length;
        break;
    default:
        arrived = 0;
        break;
    }
    board::IoReportBuffer expected = x.output;
    std::copy_n(x.input.begin(), arrived, expected.begin());
    QVERIFY2(ok == (x.fault == Fault::None), where);
    QVERIFY2(report == expected, where);
    if (x.fault == Fault::None || x.fault == Fault::Short) {
        const auto sent = dev.OutputReports();
        QVERIFY2(sent.size() == 1 && std::equal(sent[0].begin(), sent[0].end(), x.output.begin()),
                 where);
    }
    if (x.fault == Fault::FailWrite || x.fault == Fault::Stall) {
        QVERIFY2(dev.Count(Event::Kind::InReport) == 0, where); // no read after a failed write
    }
    if (x.fault == Fault::Silent) {
        QVERIFY2(dev.Count(Event::Kind::Cancel) == 1, where);
    }
    QVERIFY2(dev.PendingUrbs() == 0, where);
}

// Closes the connection and checks that nothing of it stays open: no
// descriptor on the device and, once the emulator's own have settled, the
// process's count back at `fdsBeforeOpen`.
void CloseAndCheckReleased(std::unique_ptr<Connection>& connection,
                           const emulator::EmulatedDevice& dev, int fdsBeforeOpen,
                           const char* where)
{
    connection.reset();
    QVERIFY2(WaitUntil([&] { return dev.OpenFds() == 0; }, CloseSeenWithin, ClosePoll), where);
    // After an unplug the emulator's own descriptors for the node may
    // take a moment to go; one the board link leaked stays.
    QVERIFY2(WaitUntil([&] { return OpenFileDescriptors() == fdsBeforeOpen; }, CloseSeenWithin,
                       ClosePoll),
             where);
}

// After an unplug or a stall: closes the connection, checks that nothing of
// it stays open, plugs the board back in if it was pulled out, and opens it
// again on fresh objects, with the descriptor count taken anew.
void Reopen(std::unique_ptr<Connection>& connection, emulator::EmulatedDevice& dev, Fault fault,
            int& fdsBeforeOpen, const char* where)
{
    CloseAndCheckReleased(connection, dev, fdsBeforeOpen, where);
    if (QTest::currentTestFailed()) {
        return;
    }
    if (fault == Fault::Unplug) {
        dev.Plug();
    }
    dev.SetBehaviour(Behaviour::Answer);
    fdsBeforeOpen = OpenFileDescriptors();
    connection = std::make_unique<Connection>();
    QVERIFY2(connection->Open(), where);
}

void CheckEveryFaultDrawn(FaultSchedule& schedule)
{
    for (Fault f : {Fault::None, Fault::Short, Fault::FailWrite, Fault::Stall, Fault::Unplug,
                    Fault::Silent}) {
        QVERIFY2(schedule.Drawn(f) > 0, Name(f));
    }
    for (int n : schedule.ShortDrawn()) {
        QVERIFY(n > 0);
    }
}

} // namespace

class TestSoak : public QObject {
    Q_OBJECT

private slots:
    void faultSoak();
};

void TestSoak::faultSoak()
{
    const int exchanges = qEnvironmentVariableIsSet("MARVIK_SOAK_EXCHANGES")
                              ? qEnvironmentVariableIntValue("MARVIK_SOAK_EXCHANGES")
                              : DefaultExchanges;
    // The emulator first: libusb must not start before it.
    emulator::UsbEmulator emu;
    emulator::EmulatedDevice& dev =
        emu.AddDevice(emulator::DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
    FaultSchedule schedule(exchanges);

    // The emulator holds descriptors of its own for each appearance of the
    // device, so the count is taken anew before each open and must be back
    // there after each close.
    // The first count after one open and close, once the emulator's own
    // descriptors for the new device are all there.
    {
        Connection warmUp;
        QVERIFY(warmUp.Open());
    }
    QVERIFY(WaitUntil([&] { return dev.OpenFds() == 0; }, CloseSeenWithin, ClosePoll));
    int fdsBeforeOpen = OpenFileDescriptors();
    auto connection = std::make_unique<Connection>();
    QVERIFY(connection->Open());

    for (int i = 0; i < exchanges; ++i) {
        const Exchange x = schedule.Next(i);
        Arrange(dev, x);
        board::IoReportBuffer report = x.output;
        const bool ok = board::ExchangeReports(connection->outPipe, connection->inPipe, report);
        const QByteArray where =
            QByteArray("exchange ") + QByteArray::number(i) + " with fault: " + Name(x.fault);
        CheckExchange(dev, x, ok, report, where.constData());
        if (QTest::currentTestFailed()) {
            return;
        }

        if (x.fault == Fault::Unplug || x.fault == Fault::Stall) {
            // The program never re-opens; the soak does, on fresh objects, to
            // go on after a board that was pulled out or that halted.
            Reopen(connection, dev, x.fault, fdsBeforeOpen, where.constData());
            if (QTest::currentTestFailed()) {
                return;
            }
        }
    }

    CloseAndCheckReleased(connection, dev, fdsBeforeOpen, "after the last exchange");
    if (QTest::currentTestFailed()) {
        return;
    }
    // The seed must have drawn every kind of fault and every short length.
    if (exchanges == DefaultExchanges) {
        CheckEveryFaultDrawn(schedule);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    qInfo("exchanges %d: none %d, short %d, failed write %d, stall %d, unplug %d, silence %d",
          exchanges, schedule.Drawn(Fault::None), schedule.Drawn(Fault::Short),
          schedule.Drawn(Fault::FailWrite), schedule.Drawn(Fault::Stall),
          schedule.Drawn(Fault::Unplug), schedule.Drawn(Fault::Silent));
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
