// The board link's listing and its open at one port, on several emulated
// boards in this process: what each device is listed as, that the listing
// leaves every device as it found it, and that an open at a port takes that
// device or none.
#include "BoardConnection.h"
#include "BoardLink.h"
#include "UsbEmulator.h"

#include <QtTest>
#include <memory>

using namespace marvik;
using emulator::DeviceSpec;
using emulator::EmulatedDevice;
using emulator::Event;
using namespace std::chrono_literals;

namespace {

constexpr auto ReleaseTimeout = 1000ms;

std::vector<std::string>* diagnostics = nullptr;

void Collect(const char* step, board::UsbStatus status, board::UsbStatus systemReason,
             const std::string& reason)
{
    if (diagnostics != nullptr)
        diagnostics->push_back(board::DiagnosticLine(step, status, systemReason, reason));
}

// What a device at a port is, in a test row.
enum class Kind { Board, Impostor };

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestBoardListing : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listsEveryDevice();
    void openAt_data();
    void openAt();

private:
    EmulatedDevice& Add(Kind kind);

    std::unique_ptr<emulator::UsbEmulator> emulator_;
    std::vector<std::string> lines_;
};

void TestBoardListing::init()
{
    emulator_ = std::make_unique<emulator::UsbEmulator>();
    lines_.clear();
    diagnostics = &lines_;
    board::SetDiagnosticSink(&Collect);
}

void TestBoardListing::cleanup()
{
    board::SetDiagnosticSink(nullptr);
    diagnostics = nullptr;
    emulator_.reset();
}

EmulatedDevice& TestBoardListing::Add(Kind kind)
{
    const DeviceSpec spec = DeviceSpec::Board(board::BoardVendorId);
    return emulator_->AddDevice(kind == Kind::Board ? spec : spec.WithLiveIds(0x4242, 0x0001));
}

// A free board, one this process holds, an impostor: each listed at its
// port with its reason; the free one configured and closed again, the held
// one not touched (no second configuration), and nothing sent to the
// diagnostic sink.
void TestBoardListing::listsEveryDevice()
{
    EmulatedDevice& free = Add(Kind::Board);
    EmulatedDevice& held = Add(Kind::Board);
    Add(Kind::Impostor);
    testtools::BoardConnection holding;
    QVERIFY(board::OpenBoardAt("1-2", holding.usbDevice, holding.inPipe, holding.outPipe));
    const int heldConfigurations = held.Count(Event::Kind::SetConfiguration);

    const std::vector<board::BoardListing> listings = board::ListBoards();
    QCOMPARE(int(listings.size()), 3);
    const QList<bool> openable{true, false, false};
    const QList<QByteArray> reasons{"", "open failed at CheckHolder",
                                    "open failed at CheckIdentity"};
    for (int i = 0; i < 3; ++i) {
        const board::BoardListing& l = listings[std::size_t(i)];
        QCOMPARE(QString::fromStdString(l.port), QStringLiteral("1-%1").arg(i + 1));
        QCOMPARE(l.bus, 1);
        QCOMPARE(l.address, i + 1);
        QCOMPARE(l.vendorId, board::BoardVendorId);
        QCOMPARE(l.productId, board::BoardProductId);
        QCOMPARE(l.openable, openable[i]);
        QVERIFY2(QByteArray::fromStdString(l.reason).startsWith(reasons[i]), l.reason.c_str());
    }
    QVERIFY(lines_.empty());

    QVERIFY(free.WaitUntilAllClosed(ReleaseTimeout));
    QCOMPARE(free.Count(Event::Kind::SetConfiguration), 1);
    QCOMPARE(free.Count(Event::Kind::Release), free.Count(Event::Kind::Claim));
    QCOMPARE(held.Count(Event::Kind::SetConfiguration), heldConfigurations);
    board::IoReportBuffer report{};
    QVERIFY(board::ExchangeReports(holding.outPipe, holding.inPipe, report));
}

void TestBoardListing::openAt_data()
{
    QTest::addColumn<QList<Kind>>("devices"); // at ports 1-1, 1-2, ...
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("opened");   // which device, from 0; -1: none
    QTest::addColumn<QString>("step"); // of the last diagnostic line when none

    QTest::newRow("the second of two") << QList<Kind>{Kind::Board, Kind::Board} << "1-2" << 1 << "";
    QTest::newRow("the first of two") << QList<Kind>{Kind::Board, Kind::Board} << "1-1" << 0 << "";
    QTest::newRow("a port with nothing")
        << QList<Kind>{Kind::Board, Kind::Board} << "1-3" << -1 << "FindPort";
    QTest::newRow("a port on another bus") << QList<Kind>{Kind::Board} << "2-1" << -1 << "FindPort";
    QTest::newRow("no device at all") << QList<Kind>{} << "1-1" << -1 << "FindPort";
    // Not the next board: the port asked for is the only candidate.
    QTest::newRow("an impostor at the port")
        << QList<Kind>{Kind::Impostor, Kind::Board} << "1-1" << -1 << "CheckIdentity";
    QTest::newRow("a board behind an impostor")
        << QList<Kind>{Kind::Impostor, Kind::Board} << "1-2" << 1 << "";
}

// OpenBoardAt opens the board at that port, as OpenBoard would, or none:
// no other device is opened.
void TestBoardListing::openAt()
{
    QFETCH(QList<Kind>, devices);
    QFETCH(QString, port);
    QFETCH(int, opened);
    QFETCH(QString, step);
    std::vector<EmulatedDevice*> added;
    for (const Kind kind : devices)
        added.push_back(&Add(kind));
    testtools::BoardConnection connection;
    QCOMPARE(board::OpenBoardAt(port.toStdString(), connection.usbDevice, connection.inPipe,
                                connection.outPipe),
             opened >= 0);
    for (int i = 0; i < int(added.size()); ++i) {
        const bool touched = added[std::size_t(i)]->Count(Event::Kind::Open) > 0;
        // An impostor at the port is opened to read its descriptor, and closed again.
        const bool asked = i == opened || (opened < 0 && step == QLatin1String("CheckIdentity") &&
                                           QStringLiteral("1-%1").arg(i + 1) == port);
        QCOMPARE(touched, asked);
    }
    if (opened >= 0) {
        QVERIFY(lines_.empty());
        QVERIFY(connection.inPipe.IsBound() && connection.outPipe.IsBound());
        board::IoReportBuffer report{};
        QVERIFY(board::ExchangeReports(connection.outPipe, connection.inPipe, report));
        QCOMPARE(added[std::size_t(opened)]->Count(Event::Kind::OutReport), 1);
        return;
    }
    QVERIFY(!lines_.empty());
    const QString last = QString::fromStdString(lines_.back());
    QVERIFY2(last.startsWith(QStringLiteral("open failed at ") + step), qPrintable(last));
    if (step == QLatin1String("FindPort"))
        QVERIFY2(last.contains(port) &&
                     last.contains(QLatin1String("no board is attached at that port")),
                 qPrintable(last));
}

QTEST_GUILESS_MAIN(TestBoardListing)
#include "tst_boardlisting.moc"
