// The fault soak: a long run of exchanges against the emulated board with a
// fault drawn at random (from a fixed seed) before each one. Every failed
// exchange must return false and leave the buffer as the failure leaves it,
// every good one true with the board's bytes; after an unplug or a stall the
// board is closed and opened again on fresh objects. In the end no file
// descriptor of this process and none on the device is left open.
#include "BoardLink.h"
#include "UsbEmulator.h"

#include <QDir>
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

int OpenFileDescriptors()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                .size());
}

// Waits until `done` holds, at most `timeout`. The emulator learns of a
// closed file descriptor only when umockdev's thread has finished with it, a
// moment after close() returned.
template <class Predicate> bool WaitUntil(Predicate done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

constexpr std::chrono::milliseconds CloseSeenWithin{5000};

// The three access objects of one connection, fresh for each open.
struct Connection {
    board::CUsbIo device;
    board::CUsbIoPipe in;
    board::CUsbIoPipe out;
    bool Open() { return board::OpenBoard(device, in, out); }
    ~Connection() { board::CloseBoard(device, in, out); }
};

} // namespace

class tst_Soak : public QObject {
    Q_OBJECT

private slots:
    void faultSoak();
};

void tst_Soak::faultSoak()
{
    const int exchanges = qEnvironmentVariableIsSet("MARVIK_SOAK_EXCHANGES")
                              ? qEnvironmentVariableIntValue("MARVIK_SOAK_EXCHANGES")
                              : DefaultExchanges;
    // The emulator first: libusb must not start before it.
    emulator::UsbEmulator emu;
    emulator::EmulatedDevice& dev =
        emu.AddDevice(emulator::DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));

    std::mt19937 rng(Seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> percent(0, 9999); // hundredths of a percent
    std::uniform_int_distribution<int> shortLength(0, 7);
    std::uniform_int_distribution<int> position(0, exchanges - 1);
    // Where the rare faults fall.
    std::map<int, Fault> rareAt;
    while (static_cast<int>(rareAt.size()) < std::min(SilentExchanges, exchanges)) {
        rareAt[position(rng)] = Fault::Silent;
    }
    while (static_cast<int>(rareAt.size()) <
           std::min(SilentExchanges + UnplugExchanges, exchanges)) {
        rareAt.emplace(position(rng), Fault::Unplug);
    }
    std::map<Fault, int> drawn;
    std::array<int, 8> shortDrawn{};

    // The emulator holds descriptors of its own for each appearance of the
    // device, so the count is taken anew before each open and must be back
    // there after each close.
    // The first count after one open and close, once the emulator's own
    // descriptors for the new device are all there.
    {
        Connection warmUp;
        QVERIFY(warmUp.Open());
    }
    QVERIFY(WaitUntil([&] { return dev.OpenFds() == 0; }, CloseSeenWithin));
    int fdsBeforeOpen = OpenFileDescriptors();
    auto connection = std::make_unique<Connection>();
    QVERIFY(connection->Open());

    for (int i = 0; i < exchanges; ++i) {
        // The fault: 0.25% stall, 4% failed write, 8% short, else none, and
        // the rare ones where they were drawn.
        Fault fault = Fault::None;
        const int p = percent(rng);
        if (const auto rare = rareAt.find(i); rare != rareAt.end()) {
            fault = rare->second;
        } else if (p < 25) {
            fault = Fault::Stall;
        } else if (p < 450) {
            fault = Fault::FailWrite;
        } else if (p < 1250) {
            fault = Fault::Short;
        }
        ++drawn[fault];

        board::IoReportBuffer output{};
        emulator::Report input{};
        for (auto& b : output) {
            b = static_cast<std::uint8_t>(byte(rng));
        }
        for (auto& b : input) {
            b = static_cast<std::uint8_t>(byte(rng));
        }
        int length = 8;
        dev.SetInputReport(input);
        switch (fault) {
        case Fault::None:
            dev.SetBehaviour(Behaviour::Answer);
            break;
        case Fault::Short:
            length = shortLength(rng);
            ++shortDrawn[static_cast<std::size_t>(length)];
            dev.SetBehaviour(Behaviour::Short, length);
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

        board::IoReportBuffer report = output;
        const bool ok = board::ExchangeReports(connection->out, connection->in, report);
        const QByteArray where =
            QByteArray("exchange ") + QByteArray::number(i) + " with fault: " + Name(fault);

        // What the buffer must hold: the input report's first `arrived`
        // bytes, then the output report.
        int arrived = 0;
        switch (fault) {
        case Fault::None:
            arrived = 8;
            break;
        case Fault::Short:
            arrived = length;
            break;
        default:
            arrived = 0;
            break;
        }
        board::IoReportBuffer expected = output;
        std::copy_n(input.begin(), arrived, expected.begin());
        QVERIFY2(ok == (fault == Fault::None), where.constData());
        QVERIFY2(report == expected, where.constData());
        if (fault == Fault::None || fault == Fault::Short) {
            const auto sent = dev.OutputReports();
            QVERIFY2(sent.size() == 1 && std::equal(sent[0].begin(), sent[0].end(), output.begin()),
                     where.constData());
        }
        if (fault == Fault::FailWrite || fault == Fault::Stall) {
            QVERIFY2(dev.Count(Event::Kind::InReport) == 0,
                     where.constData()); // no read after a failed write
        }
        if (fault == Fault::Silent) {
            QVERIFY2(dev.Count(Event::Kind::Cancel) == 1, where.constData());
        }
        QVERIFY2(dev.PendingUrbs() == 0, where.constData());

        if (fault == Fault::Unplug || fault == Fault::Stall) {
            // The program never re-opens; the soak does, on fresh objects, to
            // go on after a board that was pulled out or that halted.
            connection.reset();
            QVERIFY2(WaitUntil([&] { return dev.OpenFds() == 0; }, CloseSeenWithin),
                     where.constData());
            // After an unplug the emulator's own descriptors for the node may
            // take a moment to go; one the board link leaked stays.
            QVERIFY2(
                WaitUntil([&] { return OpenFileDescriptors() == fdsBeforeOpen; }, CloseSeenWithin),
                where.constData());
            if (fault == Fault::Unplug) {
                dev.Plug();
            }
            dev.SetBehaviour(Behaviour::Answer);
            fdsBeforeOpen = OpenFileDescriptors();
            connection = std::make_unique<Connection>();
            QVERIFY2(connection->Open(), where.constData());
        }
    }

    connection.reset();
    QVERIFY(WaitUntil([&] { return dev.OpenFds() == 0; }, CloseSeenWithin));
    QVERIFY(WaitUntil([&] { return OpenFileDescriptors() == fdsBeforeOpen; }, CloseSeenWithin));
    // The seed must have drawn every kind of fault and every short length.
    if (exchanges == DefaultExchanges) {
        for (Fault f : {Fault::None, Fault::Short, Fault::FailWrite, Fault::Stall, Fault::Unplug,
                        Fault::Silent}) {
            QVERIFY2(drawn[f] > 0, Name(f));
        }
        for (int n : shortDrawn) {
            QVERIFY(n > 0);
        }
    }
    qInfo("exchanges %d: none %d, short %d, failed write %d, stall %d, unplug %d, silence %d",
          exchanges, drawn[Fault::None], drawn[Fault::Short], drawn[Fault::FailWrite],
          drawn[Fault::Stall], drawn[Fault::Unplug], drawn[Fault::Silent]);
}

QTEST_GUILESS_MAIN(tst_Soak)
#include "tst_soak.moc"
