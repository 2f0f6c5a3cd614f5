// ExchangeReports against the emulated board: one output report written, one
// input report read into the same buffer, and what the buffer holds when a
// step fails.
#include "BoardLink.h"
#include "EmulatedBoard.h"
#include "UsbEmulator.h"

#include <QTest>
#include <chrono>
#include <memory>
#include <thread>

using namespace marvik::board;
using namespace marvik::boardtest;
using marvik::emulator::Behaviour;
using marvik::emulator::Bytes;
using marvik::emulator::Event;
using marvik::emulator::UsbEmulator;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(marvik::emulator::Behaviour)

namespace {

// Catches an exchange that hangs, not a slow one: two transfers of at most
// 1000 ms each, with room to spare.
constexpr auto HangLimit = 10s;

const IoReportBuffer InputReport{0x01, 0x00, 0x07, 0x10, 0x80, 0xFF, 0xAA, 0x55};
const IoReportBuffer OutputReport{1, 0, 1, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};

template <typename Array> Bytes BytesOf(const Array& a)
{
    return Bytes(a.begin(), a.end());
}

// One exchange of a case: how the board behaves for it, and its result.
struct Step {
    Behaviour behaviour;
    bool exchanged;
};
using Steps = std::vector<Step>;
using ExpectedEvents = std::vector<Expected>;

// The length of the board's short answer.
constexpr int ShortLength = 5;

} // namespace

Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(ExpectedEvents)
Q_DECLARE_METATYPE(IoReportBuffer)

class TestExchange : public LibusbQuietTest {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exchanges_data();
    void exchanges();
    void readLandsInTheBufferJustSent();
    void silentBoard();
    void failedExchangeThenAGoodOne_data();
    void failedExchangeThenAGoodOne();
    void unplugDuringAnExchange();
    void pipesNotOpen();

private:
    // Made anew for each test: the emulator first, the board objects after it,
    // so that everything libusb holds is gone before the emulator.
    std::unique_ptr<UsbEmulator> emulator_;
    EmulatedDevice* board_ = nullptr;
    std::unique_ptr<CUsbIo> usbDevice_;
    std::unique_ptr<CUsbIoPipe> inPipe_;
    std::unique_ptr<CUsbIoPipe> outPipe_;

    bool Exchange(IoReportBuffer& report) { return ExchangeReports(*outPipe_, *inPipe_, report); }
};

void TestExchange::init()
{
    emulator_ = std::make_unique<UsbEmulator>();
    board_ = &emulator_->AddDevice(DeviceSpec::Board(BoardVendorId));
    board_->SetInputReport(InputReport);
    usbDevice_ = std::make_unique<CUsbIo>();
    inPipe_ = std::make_unique<CUsbIoPipe>();
    outPipe_ = std::make_unique<CUsbIoPipe>();
    QVERIFY(OpenBoard(*usbDevice_, *inPipe_, *outPipe_));
    board_->ClearEvents();
}

void TestExchange::cleanup()
{
    CloseBoard(*usbDevice_, *inPipe_, *outPipe_);
    const bool closed = !usbDevice_->IsOpen() && !inPipe_->IsOpen() && !outPipe_->IsOpen();
    // Nothing is left open on the emulated node.
    const bool noFd = board_->WaitUntilAllClosed();
    const int pendingUrbs = board_->PendingUrbs();
    // Everything goes before the checks, so that a failed one does not leave
    // the next test with this test's libusb state.
    outPipe_.reset();
    inPipe_.reset();
    usbDevice_.reset();
    board_ = nullptr;
    emulator_.reset();
    QVERIFY(closed);
    QVERIFY(noFd);
    QCOMPARE(pendingUrbs, 0);
    VerifyNoLibusbMessages();
}

void TestExchange::exchanges_data()
{
    QTest::addColumn<IoReportBuffer>("sent");   // the buffer before the first exchange
    QTest::addColumn<Steps>("steps");           // the exchanges, in order
    QTest::addColumn<IoReportBuffer>("buffer"); // the buffer after the last one
    QTest::addColumn<ExpectedEvents>("events"); // what the board saw, and nothing else

    using K = Event::Kind;
    // The first exchange of a run: zeros in bytes 3 to 7. Exactly one write of
    // the 8 bytes, then one read.
    const IoReportBuffer first{0, 1, 0, 0, 0, 0, 0, 0};
    QTest::newRow("eight-byte answer")
        << first << Steps{{Behaviour::Answer, true}} << InputReport
        << ExpectedEvents{{.kind = K::OutReport, .data = BytesOf(first)},
                          {.kind = K::InReport, .data = BytesOf(InputReport)}};
    // The read itself succeeds, with 5 bytes: they land in the buffer, the
    // rest of it still holds the output report.
    QTest::newRow("short answer")
        << OutputReport << Steps{{Behaviour::Short, false}}
        << IoReportBuffer{InputReport[0], InputReport[1],  InputReport[2],  InputReport[3],
                          InputReport[4], OutputReport[5], OutputReport[6], OutputReport[7]}
        << ExpectedEvents{{.kind = K::OutReport, .data = BytesOf(OutputReport)},
                          {.kind = K::InReport,
                           .data = Bytes(InputReport.begin(), InputReport.begin() + ShortLength)}};
    // No read is made, and the buffer is left alone.
    QTest::newRow("failed write") << OutputReport << Steps{{Behaviour::FailWrite, false}}
                                  << OutputReport
                                  << ExpectedEvents{{.kind = K::OutReport, .result = EPROTO}};
    // A halted endpoint stays halted: nothing in the exchange clears it, so
    // later exchanges fail as well, and the last good input stays.
    QTest::newRow("stalled endpoint")
        << OutputReport
        << Steps{{Behaviour::Answer, true}, {Behaviour::Stall, false}, {Behaviour::Stall, false}}
        << InputReport
        << ExpectedEvents{{.kind = K::OutReport, .data = BytesOf(OutputReport)},
                          {.kind = K::InReport, .data = BytesOf(InputReport)},
                          {.kind = K::OutReport, .result = EPIPE},
                          {.kind = K::OutReport, .result = EPIPE}};
}

void TestExchange::exchanges()
{
    QFETCH(IoReportBuffer, sent);
    QFETCH(Steps, steps);
    QFETCH(IoReportBuffer, buffer);
    QFETCH(ExpectedEvents, events);

    IoReportBuffer report = sent;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        board_->SetBehaviour(steps[i].behaviour, ShortLength);
        QVERIFY2(Exchange(report) == steps[i].exchanged,
                 qPrintable(QStringLiteral("exchange %1").arg(i)));
    }
    QCOMPARE(report, buffer);
    const QString differences = CompareEvents(board_->Events(), events);
    QVERIFY2(differences.isEmpty(), qPrintable(differences));
    QCOMPARE(board_->PendingUrbs(), 0);
}

void TestExchange::readLandsInTheBufferJustSent()
{
    // The board echoes each output byte plus one: the answer proves that the
    // write went first and that the read came back into the same buffer.
    board_->SetResponder([](const IoReportBuffer& out) {
        IoReportBuffer in{};
        for (std::size_t i = 0; i < in.size(); ++i) {
            in[i] = static_cast<std::uint8_t>(out[i] + 1);
        }
        return in;
    });
    IoReportBuffer report = OutputReport;
    QVERIFY(Exchange(report));
    QCOMPARE(report, (IoReportBuffer{2, 1, 2, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8}));
    QVERIFY(Exchange(report));
    QCOMPARE(report, (IoReportBuffer{3, 2, 3, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9}));
    const QString differences = CompareEvents(
        board_->Events(),
        {{.kind = Event::Kind::OutReport, .data = BytesOf(OutputReport)},
         {.kind = Event::Kind::InReport, .data = Bytes{2, 1, 2, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8}},
         {.kind = Event::Kind::OutReport, .data = Bytes{2, 1, 2, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8}},
         {.kind = Event::Kind::InReport, .data = Bytes{3, 2, 3, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9}}});
    QVERIFY2(differences.isEmpty(), qPrintable(differences));
}

void TestExchange::silentBoard()
{
    board_->SetBehaviour(Behaviour::Silent);
    IoReportBuffer report = OutputReport;
    const auto start = std::chrono::steady_clock::now();
    QVERIFY(!Exchange(report));
    QVERIFY(std::chrono::steady_clock::now() - start < HangLimit);

    // The write went out, the read was cancelled at its 1000 ms time-out, and
    // the call returned only once the cancelled read had been given back.
    const QString differences = CompareEvents(
        board_->Events(), {{.kind = Event::Kind::OutReport, .data = BytesOf(OutputReport)},
                           {.kind = Event::Kind::Cancel, .endpoint = BoardInEndpoint}});
    QVERIFY2(differences.isEmpty(), qPrintable(differences));
    QCOMPARE(board_->PendingUrbs(), 0);
    const auto events = board_->Events();
    const auto written = std::find_if(events.begin(), events.end(), [](const Event& e) {
        return e.kind == Event::Kind::OutReport;
    });
    const auto cancelled = std::find_if(
        events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Kind::Cancel; });
    QVERIFY(cancelled->time - written->time >= std::chrono::milliseconds(TransferTimeoutMs));
    QCOMPARE(cancelled->endpoint, BoardInEndpoint);

    // Nothing arrives in the buffer afterwards, even once the board answers.
    board_->SetBehaviour(Behaviour::Answer);
    std::this_thread::sleep_for(100ms);
    QCOMPARE(report, OutputReport);
}

void TestExchange::failedExchangeThenAGoodOne_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::newRow("silent") << Behaviour::Silent;
    QTest::newRow("short") << Behaviour::Short;
    QTest::newRow("failed write") << Behaviour::FailWrite;
}

void TestExchange::failedExchangeThenAGoodOne()
{
    QFETCH(Behaviour, behaviour);
    board_->SetBehaviour(behaviour, 3);
    IoReportBuffer report = OutputReport;
    QVERIFY(!Exchange(report));

    // The failure closed and reset nothing: the same pipes work again.
    board_->SetBehaviour(Behaviour::Answer);
    report = OutputReport;
    QVERIFY(Exchange(report));
    QCOMPARE(report, InputReport);
    QVERIFY(inPipe_->IsBound());
    QVERIFY(outPipe_->IsBound());
}

void TestExchange::unplugDuringAnExchange()
{
    board_->SetBehaviour(Behaviour::Silent);
    std::thread unplug([this] {
        // Once the write is done and the read waits on the board.
        if (board_->WaitFor(Event::Kind::OutReport, 1, HangLimit)) {
            const auto deadline = std::chrono::steady_clock::now() + HangLimit;
            while (board_->PendingUrbs() == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
        }
        board_->Unplug();
    });
    IoReportBuffer report = OutputReport;
    const bool exchanged = Exchange(report);
    unplug.join();
    QVERIFY(!exchanged);
    QCOMPARE(report, OutputReport);

    // Nothing notices the unplug or opens again; each later exchange fails.
    QVERIFY(!Exchange(report));
    QVERIFY(usbDevice_->IsOpen());
}

void TestExchange::pipesNotOpen()
{
    CUsbIoPipe closedIn;
    CUsbIoPipe closedOut;
    IoReportBuffer report = OutputReport;
    QVERIFY(!ExchangeReports(closedOut, closedIn, report));
    QCOMPARE(report, OutputReport);
    // Refused at once: the board saw nothing.
    QVERIFY(board_->Events().empty());
}

QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
