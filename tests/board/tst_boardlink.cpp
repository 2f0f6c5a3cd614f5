// OpenBoard and CloseBoard against emulated devices: which instance is taken,
// what is opened and closed again on the way, what stays open after a
// failing step.
#include "BoardConnection.h"
#include "BoardLink.h"
#include "EmulatedBoard.h"
#include "UsbEmulator.h"

#include <QTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

using namespace marvik::board;
using namespace marvik::boardtest;
using marvik::emulator::Behaviour;
using marvik::emulator::Clock;
using marvik::emulator::Event;
using marvik::emulator::UsbEmulator;

namespace {

// The kinds of device the search meets. All but Other and ProductOneListed
// are listed: the system's copy of their descriptor carries the board's IDs.
enum class Kind {
    Board,
    OtherVendorLive,  // listed, but the device answers with another vendor ID
    ProductOneLive,   // listed, but the device answers with product 0x0001
    ProductOneListed, // the system's copy says product 0x0001: not listed
    DescriptorFails,  // listed, GET_DESCRIPTOR fails
    Other,            // some other device of the machine
};
using Kinds = std::vector<Kind>;
using Flags = std::vector<bool>;

constexpr auto OtherVendorId = static_cast<std::uint16_t>(BoardVendorId ^ 0x0101);

EmulatedDevice& Add(UsbEmulator& emulator, Kind kind)
{
    switch (kind) {
    case Kind::Board:
        return emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    case Kind::OtherVendorLive:
        return emulator.AddDevice(
            DeviceSpec::Board(BoardVendorId).WithLiveIds(OtherVendorId, BoardProductId));
    case Kind::ProductOneLive:
        return emulator.AddDevice(
            DeviceSpec::Board(BoardVendorId).WithLiveIds(BoardVendorId, 0x0001));
    case Kind::ProductOneListed:
        return emulator.AddDevice(DeviceSpec::Board(BoardVendorId, 0x0001));
    case Kind::DescriptorFails: {
        EmulatedDevice& device = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
        device.SetBehaviour(Behaviour::FailGetDescriptor);
        return device;
    }
    case Kind::Other:
        break;
    }
    return emulator.AddDevice(DeviceSpec::Other(0x046D, 0xC077));
}

using Connection = marvik::testtools::BoardConnection;

// One line that OpenBoard's diagnostics handed on.
struct Diagnostic {
    std::string step;
    UsbStatus status;
    std::string reason;
};

// OpenBoard's diagnostics from its making until Stop() or its end: every
// line is kept, and `onLine` (if given) runs after each.
class CollectedDiagnostics {
public:
    using OnLine = void (*)();
    explicit CollectedDiagnostics(OnLine onLine = nullptr)
    {
        lines_.clear();
        onLine_ = onLine;
        SetDiagnosticSink(&Collect);
    }
    CollectedDiagnostics(const CollectedDiagnostics&) = delete;
    CollectedDiagnostics& operator=(const CollectedDiagnostics&) = delete;
    ~CollectedDiagnostics() { Stop(); }

    void Stop()
    {
        SetDiagnosticSink(nullptr);
        onLine_ = nullptr;
    }
    const std::vector<Diagnostic>& Lines() const { return lines_; }

private:
    static void Collect(const char* step, UsbStatus status, UsbStatus, const std::string& reason)
    {
        lines_.push_back({step, status, reason});
        if (onLine_ != nullptr)
            onLine_();
    }
    static inline std::vector<Diagnostic> lines_;
    static inline OnLine onLine_ = nullptr;
};

// For the search-ends test: unplugs `unplugOnFirstDiagnostic` when the first
// instance has been passed over, so that the next open fails.
EmulatedDevice* unplugOnFirstDiagnostic = nullptr;
void UnplugNext()
{
    if (unplugOnFirstDiagnostic != nullptr) {
        std::exchange(unplugOnFirstDiagnostic, nullptr)->Unplug();
    }
}

} // namespace

Q_DECLARE_METATYPE(Kinds)
Q_DECLARE_METATYPE(Flags)
Q_DECLARE_METATYPE(marvik::emulator::DeviceSpec)

class TestBoardLink : public LibusbQuietTest {
    Q_OBJECT

private slots:
    void setConfigurationRequest();
    void search_data();
    void search();
    void instanceBound_data();
    void instanceBound();
    void firstFailingOpenEndsTheSearch();
    void failedSetupLeavesOpen_data();
    void failedSetupLeavesOpen();
    void openAndCloseSequence();
    void closeBoardOnClosedObjects();
    void diagnostics();
    void endOfListSaysWhatWasPassedOver();
    void slowBoardFound_data();
    void slowBoardFound();
    void descriptorRequestIsBounded();
    void boardBehindSilentDevices();
};

void TestBoardLink::setConfigurationRequest()
{
    // Configuration index 0, one entry: interface 0, alternate setting 0, 8
    // bytes. (The record's 260 bytes are checked where it is declared.)
    const UsbSetConfiguration request = BoardSetConfigurationRequest();
    QCOMPARE(request.ConfigurationIndex, std::uint16_t{0});
    QCOMPARE(request.NumberOfInterfaces, std::uint16_t{1});
    QCOMPARE(request.InterfaceList[0].InterfaceIndex, std::uint16_t{0});
    QCOMPARE(request.InterfaceList[0].AlternateSettingIndex, std::uint16_t{0});
    QCOMPARE(request.InterfaceList[0].MaximumTransferSize, std::uint32_t{8});
}

void TestBoardLink::search_data()
{
    QTest::addColumn<Kinds>("kinds");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("taken");    // index of the emulated device, -1: none
    QTest::addColumn<Flags>("opened"); // whether each device was opened at all

    using K = Kind;
    QTest::newRow("no device") << Kinds{} << false << -1 << Flags{};
    QTest::newRow("only other devices")
        << Kinds{K::Other, K::ProductOneListed} << false << -1 << Flags{false, false};
    QTest::newRow("the board alone") << Kinds{K::Board} << true << 0 << Flags{true};
    QTest::newRow("board behind other devices")
        << Kinds{K::Other, K::Other, K::Board} << true << 2 << Flags{false, false, true};
    QTest::newRow("other vendor at 0, board at 1")
        << Kinds{K::OtherVendorLive, K::Board} << true << 1 << Flags{true, true};
    QTest::newRow("product 0x0001 answered, passed over")
        << Kinds{K::ProductOneLive, K::Board} << true << 1 << Flags{true, true};
    QTest::newRow("product 0x0001 listed by the system, not examined")
        << Kinds{K::ProductOneListed, K::Board} << true << 1 << Flags{false, true};
    QTest::newRow("descriptor of 0 unreadable, 1 examined")
        << Kinds{K::DescriptorFails, K::Board} << true << 1 << Flags{true, true};
    QTest::newRow("the first board is taken")
        << Kinds{K::Board, K::Board} << true << 0 << Flags{true, false};
    QTest::newRow("all passed over")
        << Kinds{K::OtherVendorLive, K::DescriptorFails, K::ProductOneLive} << false << -1
        << Flags{true, true, true};
}

void TestBoardLink::search()
{
    QFETCH(Kinds, kinds);
    QFETCH(bool, found);
    QFETCH(int, taken);
    QFETCH(Flags, opened);

    UsbEmulator emulator;
    std::vector<EmulatedDevice*> devices;
    for (Kind kind : kinds) {
        devices.push_back(&Add(emulator, kind));
    }
    {
        Connection c;
        QCOMPARE(c.Open(), found);
        if (found) {
            const std::string path = PathOf(*devices[static_cast<std::size_t>(taken)]);
            QCOMPARE(c.usbDevice.DevicePath(), path);
            QCOMPARE(c.inPipe.DevicePath(), path);
            QCOMPARE(c.outPipe.DevicePath(), path);
            QCOMPARE(c.inPipe.EndpointAddress(), BoardInEndpoint);
            QCOMPARE(c.outPipe.EndpointAddress(), BoardOutEndpoint);
        } else {
            QVERIFY(c.AllClosed());
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            QVERIFY2((devices[i]->Count(Event::Kind::Open) > 0) == opened[i],
                     qPrintable(QString("device %1").arg(i)));
            // Passed over means closed again; the taken one is open once,
            // shared by the three objects.
            if (static_cast<int>(i) == taken) {
                QCOMPARE(devices[i]->OpenFds(), 1);
            } else {
                QVERIFY(devices[i]->WaitUntilAllClosed());
            }
        }
        c.Close();
        QVERIFY(c.AllClosed());
    }
    for (const EmulatedDevice* device : devices) {
        QVERIFY(device->WaitUntilAllClosed());
        QCOMPARE(device->Count(Event::Kind::Release), device->Count(Event::Kind::Claim));
    }
}

void TestBoardLink::instanceBound_data()
{
    QTest::addColumn<int>("passedOver");
    QTest::addColumn<bool>("found");

    // Instances 0 to 126 are examined, 127 is not.
    QTest::newRow("board at instance 126") << 126 << true;
    QTest::newRow("board at instance 127") << 127 << false;
}

void TestBoardLink::instanceBound()
{
    QFETCH(int, passedOver);
    QFETCH(bool, found);

    UsbEmulator emulator;
    std::vector<EmulatedDevice*> decoys;
    for (int i = 0; i < passedOver; ++i) {
        decoys.push_back(&Add(emulator, Kind::OtherVendorLive));
    }
    EmulatedDevice& board = Add(emulator, Kind::Board);
    {
        Connection c;
        QCOMPARE(c.Open(), found);
        QCOMPARE(c.usbDevice.IsOpen(), found);
        QCOMPARE(decoys.back()->Count(Event::Kind::Open), 1); // the last decoy was examined
        QCOMPARE(board.Count(Event::Kind::Open), found ? 1 : 0);
        c.Close();
    }
    QVERIFY(board.WaitUntilAllClosed());
}

void TestBoardLink::firstFailingOpenEndsTheSearch()
{
    UsbEmulator emulator;
    Add(emulator, Kind::OtherVendorLive);
    EmulatedDevice& vanishing = Add(emulator, Kind::Board);
    EmulatedDevice& board = Add(emulator, Kind::Board);
    {
        // Instance 1 goes after the list was made, while instance 0 is passed
        // over: its open fails, and the board at instance 2 is not tried.
        unplugOnFirstDiagnostic = &vanishing;
        CollectedDiagnostics diagnostics(UnplugNext);
        Connection c;
        const bool opened = c.Open();
        diagnostics.Stop();
        TakeVanishedNodeMessages();
        QVERIFY(unplugOnFirstDiagnostic == nullptr);
        QVERIFY(!opened);
        QVERIFY(c.AllClosed());
        QCOMPARE(board.Count(Event::Kind::Open), 0);
    }
}

void TestBoardLink::failedSetupLeavesOpen_data()
{
    QTest::addColumn<marvik::emulator::DeviceSpec>("spec");
    QTest::addColumn<bool>("failSetConfiguration");
    QTest::addColumn<bool>("inOpen");
    QTest::addColumn<bool>("inBound");
    QTest::addColumn<bool>("outOpen");

    // UsbDevice stays open in every row; the pipes as far as they came.
    const auto board = DeviceSpec::Board(BoardVendorId);
    QTest::newRow("configuration fails") << board << true << false << false << false;
    QTest::newRow("InPipe binding fails, OutPipe untouched")
        << BoardWithEndpoints(0x83, 0x02) << false << true << false << false;
    QTest::newRow("OutPipe binding fails")
        << BoardWithEndpoints(0x81, 0x03) << false << true << true << true;
}

void TestBoardLink::failedSetupLeavesOpen()
{
    QFETCH(marvik::emulator::DeviceSpec, spec);
    QFETCH(bool, failSetConfiguration);
    QFETCH(bool, inOpen);
    QFETCH(bool, inBound);
    QFETCH(bool, outOpen);

    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(spec);
    if (failSetConfiguration) {
        board.SetBehaviour(Behaviour::FailSetConfiguration);
    }
    {
        Connection c;
        QVERIFY(!c.Open());
        QCOMPARE(TakeLibusbMessagesWith("set configuration failed"), failSetConfiguration ? 1 : 0);
        QVERIFY(c.usbDevice.IsOpen());
        QCOMPARE(c.inPipe.IsOpen(), inOpen);
        QCOMPARE(c.inPipe.IsBound(), inBound);
        QCOMPARE(c.outPipe.IsOpen(), outOpen);
        QVERIFY(!c.outPipe.IsBound());
        QCOMPARE(board.OpenFds(), 1);

        // What is open stays idle until the close, which ends it all; a
        // second close finds nothing to do.
        const auto eventsBefore = board.Events().size();
        c.Close();
        QVERIFY(c.AllClosed());
        QVERIFY(board.WaitUntilAllClosed());
        QCOMPARE(board.Count(Event::Kind::Release), board.Count(Event::Kind::Claim));
        QVERIFY(board.Events().size() > eventsBefore);

        const auto eventsAfterClose = board.Events().size();
        c.Close();
        QVERIFY(c.AllClosed());
        QCOMPARE(board.Events().size(), eventsAfterClose);
    }
}

// What the board sees of an open and a close, request by request: one node
// opened, its device descriptor read, configuration 1 set (which puts
// interface 0 in its one alternate setting), interface 0 claimed, nothing
// else; the close releases the interface and the node. An extra request or
// transfer shows in the listing.
void TestBoardLink::openAndCloseSequence()
{
    constexpr std::uint8_t GetDescriptor = 0x06;
    UsbEmulator emulator;
    EmulatedDevice& board = Add(emulator, Kind::Board);
    Connection c;
    QVERIFY(c.Open());
    c.Close();
    QVERIFY(c.AllClosed());
    QVERIFY(board.WaitUntilAllClosed());
    using K = Event::Kind;
    const QString differences =
        CompareEvents(board.Events(), {{.kind = K::Open},
                                       {.kind = K::Control, .request = GetDescriptor},
                                       {.kind = K::SetConfiguration, .value = 1},
                                       {.kind = K::Claim, .value = 0},
                                       {.kind = K::Release, .value = 0},
                                       {.kind = K::CloseFd}});
    QVERIFY2(differences.isEmpty(), qPrintable(differences));
}

// Objects that were never opened: CloseBoard, twice, leaves them closed and
// does not reach the board at all.
void TestBoardLink::closeBoardOnClosedObjects()
{
    UsbEmulator emulator;
    const EmulatedDevice& board = Add(emulator, Kind::Board);
    Connection c;
    c.Close();
    QVERIFY(c.AllClosed());
    c.Close();
    QVERIFY(c.AllClosed());
    QVERIFY(c.usbDevice.DevicePath().empty());
    QVERIFY(!c.inPipe.IsBound() && !c.outPipe.IsBound());
    QCOMPARE(board.Events().size(), std::size_t{0});
}

void TestBoardLink::diagnostics()
{
    UsbEmulator emulator;
    Add(emulator, Kind::OtherVendorLive);
    EmulatedDevice& board = Add(emulator, Kind::Board);
    board.SetBehaviour(Behaviour::FailSetConfiguration);

    CollectedDiagnostics diagnostics;
    {
        Connection c;
        QVERIFY(!c.Open());
        c.Close();
    }
    diagnostics.Stop();
    QVERIFY(TakeLibusbMessagesWith("set configuration failed") > 0);

    const std::vector<Diagnostic>& lines = diagnostics.Lines();
    QCOMPARE(lines.size(), std::size_t{2});
    QCOMPARE(lines[0].step, std::string("CheckIdentity"));
    QCOMPARE(lines[0].status, UsbSuccess);
    QVERIFY(lines[0].reason.rfind("instance 0:", 0) == 0);
    QCOMPARE(lines[1].step, std::string("SelectConfiguration"));
    QCOMPARE(lines[1].status, UsbStatus{EIO});
    QVERIFY(lines[1].reason.rfind("instance 1:", 0) == 0);

    // Off again: a failing search hands nothing on.
    {
        Connection c;
        QVERIFY(!c.Open());
        c.Close();
    }
    QCOMPARE(lines.size(), std::size_t{2});
    QVERIFY(TakeLibusbMessagesWith("set configuration failed") > 0);
}

void TestBoardLink::endOfListSaysWhatWasPassedOver()
{
    UsbEmulator emulator;
    Add(emulator, Kind::OtherVendorLive);
    Add(emulator, Kind::DescriptorFails);

    CollectedDiagnostics diagnostics;
    {
        Connection c;
        QVERIFY(!c.Open());
    }
    diagnostics.Stop();

    const std::vector<Diagnostic>& lines = diagnostics.Lines();
    QCOMPARE(lines.size(), std::size_t{3});
    QCOMPARE(lines[0].step, std::string("CheckIdentity"));
    QCOMPARE(lines[1].step, std::string("ReadDeviceDescriptor"));
    QCOMPARE(lines[2].step, std::string("OpenInstance"));
    QCOMPARE(lines[2].status, UsbErrNoSuchDeviceInstance);
    QVERIFY2(lines[2].reason.find("instances 0 to 1 were passed over") != std::string::npos,
             lines[2].reason.c_str());
}

// A board that keeps to USB 2.0 but takes its time over the device
// descriptor (up to 1,550 ms in a low-speed device's 8-byte packets) is
// found.
void TestBoardLink::slowBoardFound_data()
{
    QTest::addColumn<int>("answerAfterMs");
    QTest::newRow("700 ms") << 700;
    QTest::newRow("1500 ms") << 1500;
}

void TestBoardLink::slowBoardFound()
{
    QFETCH(int, answerAfterMs);
    UsbEmulator emulator;
    DeviceSpec spec = DeviceSpec::Board(BoardVendorId);
    spec.descriptorDelay = std::chrono::milliseconds(answerAfterMs);
    EmulatedDevice& board = emulator.AddDevice(spec);
    {
        Connection c;
        QVERIFY(c.Open());
        QCOMPARE(c.inPipe.DevicePath(), PathOf(board));
        c.Close();
    }
    QCOMPARE(board.Count(Event::Kind::Cancel), 0);
    QVERIFY(board.WaitUntilAllClosed());
}

void TestBoardLink::descriptorRequestIsBounded()
{
    UsbEmulator emulator;
    EmulatedDevice& mute = Add(emulator, Kind::Board);
    mute.SetBehaviour(Behaviour::SilentGetDescriptor);
    EmulatedDevice& board = Add(emulator, Kind::Board);
    {
        Connection c;
        QVERIFY(c.Open());
        QCOMPARE(c.inPipe.DevicePath(), PathOf(board));
        c.Close();
    }
    // The device that does not answer had at least the 1,550 ms that the
    // standard allows, and less than the kernel's own 5 s bound.
    const std::vector<Event> events = mute.Events();
    const auto request = std::find_if(events.begin(), events.end(), [](const Event& e) {
        return e.kind == Event::Kind::Control;
    });
    const auto cancel = std::find_if(events.begin(), events.end(),
                                     [](const Event& e) { return e.kind == Event::Kind::Cancel; });
    QVERIFY(request != events.end());
    QVERIFY(cancel != events.end());
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(cancel->time - request->time);
    QVERIFY2(waited >= std::chrono::milliseconds(1550) && waited < std::chrono::milliseconds(5000),
             qPrintable(QString::number(waited.count())));
    QVERIFY(mute.WaitUntilAllClosed());
    QVERIFY(board.WaitUntilAllClosed());
}

// Devices with the board's IDs that do not answer, however many, do not
// hide the board behind them; each is named as passed over.
void TestBoardLink::boardBehindSilentDevices()
{
    constexpr int MuteDevices = 9;
    UsbEmulator emulator;
    std::vector<EmulatedDevice*> mutes;
    for (int i = 0; i < MuteDevices; ++i) {
        mutes.push_back(&Add(emulator, Kind::Board));
        mutes.back()->SetBehaviour(Behaviour::SilentGetDescriptor);
    }
    EmulatedDevice& board = Add(emulator, Kind::Board);

    CollectedDiagnostics diagnostics;
    {
        Connection c;
        QVERIFY(c.Open());
        QCOMPARE(c.inPipe.DevicePath(), PathOf(board));
        c.Close();
    }
    diagnostics.Stop();
    for (EmulatedDevice* mute : mutes) {
        QCOMPARE(mute->Count(Event::Kind::Control), 1);
        QCOMPARE(mute->Count(Event::Kind::Cancel), 1);
    }
    const std::vector<Diagnostic>& lines = diagnostics.Lines();
    QCOMPARE(lines.size(), std::size_t{MuteDevices});
    for (int i = 0; i < MuteDevices; ++i) {
        QCOMPARE(lines[i].step, std::string("ReadDeviceDescriptor"));
        QCOMPARE(lines[i].status, UsbErrTimeout);
        const std::string instance = "instance " + std::to_string(i) + ":";
        QVERIFY2(lines[i].reason.rfind(instance, 0) == 0, lines[i].reason.c_str());
    }
}

QTEST_GUILESS_MAIN(TestBoardLink)
#include "tst_boardlink.moc"
