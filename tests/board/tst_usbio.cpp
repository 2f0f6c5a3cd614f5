// The USB access layer's contract (CUsbIo, CUsbIoPipe) against the emulated
// board, with the real libusb beneath it.
#include "BoardLink.h"
#include "EmulatedBoard.h"
#include "UsbEmulator.h"

#include <QTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

using namespace marvik::board;
using namespace marvik::boardtest;
using marvik::emulator::Behaviour;
using marvik::emulator::Event;
using marvik::emulator::UsbEmulator;
using namespace std::chrono_literals;

// Both types travel through the data tables as columns, so they have to be known as metatypes.
Q_DECLARE_METATYPE(marvik::emulator::DeviceSpec)
Q_DECLARE_METATYPE(marvik::emulator::Behaviour)

namespace {

// Catches a call that hangs, not a slow one.
constexpr auto HangLimit = 10s;

// The events of one kind, in order.
std::vector<Event> EventsOf(const EmulatedDevice& device, Event::Kind kind)
{
    // The events are copied out, so the result stays as it was taken even if the device logs more
    // afterwards.
    std::vector<Event> events;
    for (const Event& e : device.Events()) {
        if (e.kind == kind) {
            events.push_back(e);
        }
    }
    return events;
}

// A board opened by hand: configured through `device`, both pipes bound.
struct OpenedBoard {
    // Members are destroyed in reverse order: `out` first, then `in`, and `device` last.
    CUsbIo device;
    CUsbIoPipe in;
    CUsbIoPipe out;

    // The order matters: a pipe can be bound only once the configuration is selected, otherwise
    // BindEndpoint reports ENOENT. The && chain stops at the first failure and leaves the objects
    // opened so far open, for the caller or the destructors to close.
    bool Open(int number)
    {
        return device.OpenInstance(number, nullptr, &BoardInterfaceGuid) == UsbSuccess &&
               device.SelectConfiguration(BoardSetConfigurationRequest()) == UsbSuccess &&
               in.BindEndpoint(number, BoardInEndpoint, nullptr, &BoardInterfaceGuid) ==
                   UsbSuccess &&
               out.BindEndpoint(number, BoardOutEndpoint, nullptr, &BoardInterfaceGuid) ==
                   UsbSuccess;
    }
};

// The board seen from a wait hook: how often it ran, and how often the
// transfer it waited for was not under way on the device when it did.
const EmulatedDevice* hookedBoard = nullptr;
std::atomic<int> hookCalls{0};
std::atomic<int> hookCallsWithoutTransfer{0};
// A hook that gives the wait up at once (a script's Ctrl+C, say).
void GiveUp()
{
    CancelWaitingTransfer();
}
void NoteWait()
{
    ++hookCalls;
    if (hookedBoard->PendingUrbs() != 1)
        ++hookCallsWithoutTransfer;
}

} // namespace

class TestUsbIo : public LibusbQuietTest {
    Q_OBJECT

private slots:
    // Objects that were never opened.
    void closedObject();
    void closedPipeRefusesTransfers_data();
    void closedPipeRefusesTransfers();

    // Listing and opening.
    void listHoldsTheBoardsInAddressOrder();
    void openInstanceFailures_data();
    void openInstanceFailures();
    void openWhenOpenDoesNothing();
    void openFailsOnADeviceThatCannotBeOpened();
    void readDeviceDescriptorAsksTheDevice();

    // One handle shared by all objects on a device.
    void objectsOnOneDeviceShareOneHandle();

    // Configuration and binding.
    void selectConfigurationRequests();
    void selectConfigurationFailureIsTheSystemError();
    void bindEndpointFailures_data();
    void bindEndpointFailures();

    // Timed transfers.
    void transferMovesTheCallersBuffer_data();
    void transferMovesTheCallersBuffer();
    void transferRefusals_data();
    void transferRefusals();
    void readTimeoutCancelsAndWaits();
    void waitHook_data();
    void waitHook();
    void waitGivenUpFromTheHook_data();
    void waitGivenUpFromTheHook();
    void transferFailures_data();
    void transferFailures();
    void unplugEndsAPendingRead();
    void failingEventHandlingEndsTheWait_data();
    void failingEventHandlingEndsTheWait();
};

void TestUsbIo::closedObject()
{
    // No emulated board is set up here: the refusals have to come from the state of the object
    // itself.
    CUsbIo device;
    QVERIFY(!device.IsOpen());
    QVERIFY(device.DevicePath().empty());
    device.Close(); // harmless on a closed object
    QVERIFY(!device.IsOpen());

    UsbDeviceDescriptor descriptor{};
    // CUsbIo reports its own UsbErrDeviceNotOpen here, whereas a pipe that is not bound answers a
    // transfer with the errno value EBADF.
    QCOMPARE(device.ReadDeviceDescriptor(descriptor), UsbErrDeviceNotOpen);
    QCOMPARE(device.SelectConfiguration(BoardSetConfigurationRequest()), UsbErrDeviceNotOpen);

    // A list without a class is refused before anything is looked at.
    QCOMPARE(device.OpenInstance(0, nullptr, nullptr), UsbErrInvalidParameter);
    QVERIFY(!device.IsOpen());
}

void TestUsbIo::closedPipeRefusesTransfers_data()
{
    QTest::addColumn<bool>("write");
    QTest::newRow("write") << true;
    QTest::newRow("read") << false;
}

void TestUsbIo::closedPipeRefusesTransfers()
{
    QFETCH(bool, write);
    CUsbIoPipe pipe;
    // Filled with nonzero values, so that a refused read that cleared the buffer would be noticed
    // as well.
    std::array<std::uint8_t, 8> buffer{1, 2, 3, 4, 5, 6, 7, 8};
    const auto before = buffer;
    // The count works in both directions: it goes in as the number of bytes asked for and comes
    // back as the number moved, so a refusal has to turn the 8 into 0.
    std::uint32_t count = 8;
    const UsbStatus status = write ? pipe.WriteTimed(buffer.data(), count, TransferTimeoutMs)
                                   : pipe.ReadTimed(buffer.data(), count, TransferTimeoutMs);
    QCOMPARE(status, UsbStatus{EBADF});
    QCOMPARE(count, 0u);
    QCOMPARE(buffer, before);
}

void TestUsbIo::listHoldsTheBoardsInAddressOrder()
{
    UsbEmulator emulator;
    // Three boards are mixed with three near misses: a foreign device, the right vendor with
    // another product ID, and the right product with another vendor ID. The list must hold 3 of
    // the 6, so both IDs have to match.
    EmulatedDevice& board1 = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    emulator.AddDevice(DeviceSpec::Other(0x046D, 0xC077));
    EmulatedDevice& board2 = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    emulator.AddDevice(DeviceSpec::Board(BoardVendorId, 0x0001));
    // XOR with 0x0F00 flips four bits, so the result differs from the board's vendor ID whatever
    // that ID is.
    emulator.AddDevice(DeviceSpec::Board(static_cast<std::uint16_t>(BoardVendorId ^ 0x0F00)));
    EmulatedDevice& board3 = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));

    // Only devices that the system lists with the board's IDs, none opened.
    const CUsbIoDeviceList list = CUsbIo::ListPresentDevices(BoardInterfaceGuid);
    QVERIFY(list);
    QCOMPARE(list.Status(), UsbSuccess);
    QCOMPARE(list.Count(), 3);
    // Listing must not touch the device nodes, or it would disturb boards that are in use
    // elsewhere.
    for (const EmulatedDevice* d : {&board1, &board2, &board3}) {
        QCOMPARE(d->Count(Event::Kind::Open), 0);
    }

    const EmulatedDevice* expected[] = {&board1, &board2, &board3};
    for (int n = 0; n < 3; ++n) {
        // A fresh object for each number, because one that is already open would report success
        // and stay on its first board.
        CUsbIo device;
        QCOMPARE(device.OpenInstance(n, &list, &BoardInterfaceGuid), UsbSuccess);
        QCOMPARE(device.DevicePath(), PathOf(*expected[n]));
        device.Close();
        QVERIFY(device.DevicePath().empty());
    }
}

void TestUsbIo::openInstanceFailures_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("withClass");
    QTest::addColumn<UsbStatus>("status");

    // One board is present, so 0 is the only valid number and 1 is the first one past the end.
    QTest::newRow("beyond the list") << 1 << true << UsbErrNoSuchDeviceInstance;
    QTest::newRow("far beyond") << 126 << true << UsbErrNoSuchDeviceInstance;
    QTest::newRow("negative") << -1 << true << UsbErrNoSuchDeviceInstance;
    // Number 0 would be valid, which leaves the missing class as the sole reason for the refusal.
    QTest::newRow("no class") << 0 << false << UsbErrInvalidParameter;
}

void TestUsbIo::openInstanceFailures()
{
    QFETCH(int, number);
    QFETCH(bool, withClass);
    QFETCH(UsbStatus, status);

    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    {
        const CUsbIoDeviceList list = CUsbIo::ListPresentDevices(BoardInterfaceGuid);
        CUsbIo device;
        // A list is passed in along with the number, so the instance is looked up in that list.
        // The two error codes tell a bad number from a bad parameter.
        QCOMPARE(device.OpenInstance(number, &list, withClass ? &BoardInterfaceGuid : nullptr),
                 status);
        QVERIFY(!device.IsOpen());
        QVERIFY(device.DevicePath().empty());
    }
    // A refused number or class must be caught before the node is opened, not opened and closed
    // again.
    QCOMPARE(board.Count(Event::Kind::Open), 0);
}

void TestUsbIo::openWhenOpenDoesNothing()
{
    UsbEmulator emulator;
    EmulatedDevice& board0 = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    EmulatedDevice& board1 = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    {
        CUsbIo device;
        QCOMPARE(device.OpenInstance(0, nullptr, &BoardInterfaceGuid), UsbSuccess);
        // Already open: success, and it stays on instance 0.
        QCOMPARE(device.OpenInstance(1, nullptr, &BoardInterfaceGuid), UsbSuccess);
        QCOMPARE(device.DevicePath(), PathOf(board0));
        // One open on board 0 and none on board 1 show that the second call did nothing at all,
        // rather than reopening or switching.
        QCOMPARE(board0.Count(Event::Kind::Open), 1);
        QCOMPARE(board1.Count(Event::Kind::Open), 0);
    } // the destructor closes
    QVERIFY(board0.WaitUntilAllClosed());
}

void TestUsbIo::openFailsOnADeviceThatCannotBeOpened()
{
    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    {
        const CUsbIoDeviceList list = CUsbIo::ListPresentDevices(BoardInterfaceGuid);
        // Makes sure that the board is in the list before it vanishes. Otherwise the open would
        // fail for the wrong reason, with UsbErrNoSuchDeviceInstance.
        QCOMPARE(list.Count(), 1);
        board.Unplug(); // listed, but gone before the open
        CUsbIo device;
        QCOMPARE(device.OpenInstance(0, &list, &BoardInterfaceGuid), UsbErrDeviceOpenFailed);
        TakeVanishedNodeMessages();
        QVERIFY(!device.IsOpen());
        QVERIFY(device.DevicePath().empty());
    }
    QVERIFY(board.WaitUntilAllClosed());
}

void TestUsbIo::readDeviceDescriptorAsksTheDevice()
{
    UsbEmulator emulator;
    // The listed IDs stay those of the board, so it is still found, while a live request is
    // answered with 0xBEEF and 0x4321. That difference shows where the descriptor came from.
    EmulatedDevice& board =
        emulator.AddDevice(DeviceSpec::Board(BoardVendorId).WithLiveIds(0xBEEF, 0x4321));
    CUsbIo device;
    QCOMPARE(device.OpenInstance(0, nullptr, &BoardInterfaceGuid), UsbSuccess);

    UsbDeviceDescriptor descriptor{};
    QCOMPARE(device.ReadDeviceDescriptor(descriptor), UsbSuccess);
    // The device's own answer, not the system's copy that the list was made from.
    QCOMPARE(DescriptorVendorId(descriptor), std::uint16_t{0xBEEF});
    QCOMPARE(DescriptorProductId(descriptor), std::uint16_t{0x4321});
    // A USB device descriptor starts with its own length, 18, and its type, 1.
    QCOMPARE(descriptor[0], std::uint8_t{18});
    QCOMPARE(descriptor[1], std::uint8_t{1});

    // The log covers the time since the board was added, so a count of one also means that opening
    // sent no control request of its own.
    const auto controls = EventsOf(board, Event::Kind::Control);
    QCOMPARE(controls.size(), std::size_t{1});
    // The last two bytes are the requested length, low byte first: 0x12, 0x00 is 18, the size of
    // the whole descriptor.
    const std::array<std::uint8_t, 8> getDeviceDescriptor{0x80, 0x06, 0x00, 0x01,
                                                          0x00, 0x00, 0x12, 0x00};
    QCOMPARE(controls[0].setup, getDeviceDescriptor);

    board.SetBehaviour(Behaviour::FailGetDescriptor);
    // A stalled request comes back as EPIPE and affects that call alone: the object stays open.
    QCOMPARE(device.ReadDeviceDescriptor(descriptor), UsbStatus{EPIPE});
    QVERIFY(device.IsOpen());
    device.Close();
}

void TestUsbIo::objectsOnOneDeviceShareOneHandle()
{
    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    {
        OpenedBoard opened;
        QVERIFY(opened.Open(0));
        // The kernel lets one fd claim interface 0: all three are on that fd.
        QCOMPARE(board.OpenFds(), 1);
        // Three objects, one claim: the pipes reuse what SelectConfiguration on `device` set up
        // and do not claim the interface again.
        QCOMPARE(board.Count(Event::Kind::Claim), 1);
        QCOMPARE(opened.in.DevicePath(), opened.device.DevicePath());
        QCOMPARE(opened.out.DevicePath(), opened.device.DevicePath());

        // Closing the object that configured the device leaves the pipes working.
        opened.device.Close();
        // The shared handle lives as long as some object uses it. Here `in` and `out` still do, so
        // neither the release nor the close may happen yet.
        QCOMPARE(board.OpenFds(), 1);
        QCOMPARE(board.Count(Event::Kind::Release), 0);
        std::array<std::uint8_t, 8> report{1, 0, 1, 0, 0, 0, 0, 0};
        std::uint32_t count = 8;
        // A real transfer proves that the handle still works, which the fd count alone would not
        // show.
        QCOMPARE(opened.out.WriteTimed(report.data(), count, TransferTimeoutMs), UsbSuccess);
        QCOMPARE(count, 8u);

        opened.in.Close();
        QCOMPARE(board.OpenFds(), 1);
        opened.out.Close(); // the last one releases the interface and closes the fd
        QCOMPARE(board.Count(Event::Kind::Release), 1);
        QVERIFY(board.WaitUntilAllClosed());
        QVERIFY(!opened.out.IsBound());
    }
    // The destructors have now run on objects that were closed by hand, and that must leave the
    // board closed too.
    QVERIFY(board.WaitUntilAllClosed());
}

void TestUsbIo::selectConfigurationRequests()
{
    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    {
        CUsbIo device;
        QCOMPARE(device.OpenInstance(0, nullptr, &BoardInterfaceGuid), UsbSuccess);
        board.ClearEvents();
        QCOMPARE(device.SelectConfiguration(BoardSetConfigurationRequest()), UsbSuccess);

        // A configuration index that the device does not have.
        UsbSetConfiguration missing = BoardSetConfigurationRequest();
        missing.ConfigurationIndex = 1;
        QCOMPARE(device.SelectConfiguration(missing), UsbStatus{ENOENT});
        // An interface entry that the configuration does not have.
        UsbSetConfiguration noInterface = BoardSetConfigurationRequest();
        noInterface.InterfaceList[0].InterfaceIndex = 1;
        QCOMPARE(device.SelectConfiguration(noInterface), UsbStatus{EINVAL});
    }
    QVERIFY(board.WaitUntilAllClosed());
    // SET_CONFIGURATION with the configuration's own value, then the claim;
    // no SET_INTERFACE, as the board's interface has one setting, which the
    // configuration put it in; the refused requests reach the device not at
    // all; the close releases the interface and the node.
    using K = Event::Kind;
    const int configurationValue = DeviceSpec::Board(BoardVendorId).configurationDescriptor[5];
    const QString differences =
        CompareEvents(board.Events(), {{.kind = K::SetConfiguration, .value = configurationValue},
                                       {.kind = K::Claim, .value = 0},
                                       {.kind = K::Release, .value = 0},
                                       {.kind = K::CloseFd}});
    QVERIFY2(differences.isEmpty(), qPrintable(differences));
}

void TestUsbIo::selectConfigurationFailureIsTheSystemError()
{
    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    board.SetBehaviour(Behaviour::FailSetConfiguration);
    CUsbIo device;
    QCOMPARE(device.OpenInstance(0, nullptr, &BoardInterfaceGuid), UsbSuccess);
    QCOMPARE(device.SelectConfiguration(BoardSetConfigurationRequest()), UsbStatus{EIO});
    // Errno 5 is EIO on Linux, the same error that the call returned. The message is expected
    // exactly once, so the request is not repeated after the failure.
    QCOMPARE(TakeLibusbMessagesWith("set configuration failed, errno=5"), 1);
    QVERIFY(device.IsOpen());
    // A failed SET_CONFIGURATION ends the sequence: no interface is claimed on an unconfigured
    // device, yet the object stays open for the caller.
    QCOMPARE(board.Count(Event::Kind::Claim), 0);
    device.Close();
    QVERIFY(board.WaitUntilAllClosed());
}

void TestUsbIo::bindEndpointFailures_data()
{
    QTest::addColumn<DeviceSpec>("spec");
    QTest::addColumn<bool>("configure");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("endpoint");
    QTest::addColumn<UsbStatus>("status");
    QTest::addColumn<bool>("staysOpen");

    const DeviceSpec board = DeviceSpec::Board(BoardVendorId);
    // The open's failure comes back unchanged, and nothing stays open.
    QTest::newRow("no such instance")
        << board << true << 1 << 0x81 << UsbErrNoSuchDeviceInstance << false;
    // The object is open, but unbound.
    QTest::newRow("not configured") << board << false << 0 << 0x81 << UsbStatus{ENOENT} << true;
    // Bit 7 of an endpoint address is the direction and the low bits are the number: 0x83 is IN
    // endpoint 3, and 0x01 in the next row is endpoint 1 as OUT, where the board has it as IN.
    QTest::newRow("no such endpoint") << board << true << 0 << 0x83 << UsbStatus{ENOENT} << true;
    QTest::newRow("other direction") << board << true << 0 << 0x01 << UsbStatus{ENOENT} << true;
    // The third argument is the IN endpoint's transfer type, where USB defines 1 as isochronous.
    // The endpoint exists, so the answer is EINVAL and not ENOENT.
    QTest::newRow("isochronous endpoint")
        << BoardWithEndpoints(0x81, 0x02, 0x01) << true << 0 << 0x81 << UsbStatus{EINVAL} << true;
}

void TestUsbIo::bindEndpointFailures()
{
    QFETCH(DeviceSpec, spec);
    QFETCH(bool, configure);
    QFETCH(int, number);
    QFETCH(int, endpoint);
    QFETCH(UsbStatus, status);
    QFETCH(bool, staysOpen);

    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(spec);
    {
        CUsbIo device;
        // Opens instance 0 in all rows. The row's number goes to the pipe alone, so the board is
        // open and, where asked, configured even when the bind names a missing instance.
        QCOMPARE(device.OpenInstance(0, nullptr, &BoardInterfaceGuid), UsbSuccess);
        if (configure) {
            QCOMPARE(device.SelectConfiguration(BoardSetConfigurationRequest()), UsbSuccess);
        }
        CUsbIoPipe pipe;
        QCOMPARE(pipe.BindEndpoint(number, static_cast<std::uint8_t>(endpoint), nullptr,
                                   &BoardInterfaceGuid),
                 status);
        // Open and bound are separate states: BindEndpoint opens first and looks for the endpoint
        // second, so a failure in the second step leaves the pipe open but unbound.
        QCOMPARE(pipe.IsOpen(), staysOpen);
        QVERIFY(!pipe.IsBound());
        std::array<std::uint8_t, 8> buffer{};
        std::uint32_t count = 8;
        // An open pipe without an endpoint refuses transfers just like one that was never opened.
        QCOMPARE(pipe.ReadTimed(buffer.data(), count, TransferTimeoutMs), UsbStatus{EBADF});
        QCOMPARE(count, 0u);
    }
    QVERIFY(board.WaitUntilAllClosed());
}

void TestUsbIo::transferMovesTheCallersBuffer_data()
{
    QTest::addColumn<DeviceSpec>("spec");
    // The transfer type is the endpoint descriptor's: the kernel refuses an
    // interrupt URB on a bulk endpoint.
    QTest::newRow("interrupt endpoints") << DeviceSpec::Board(BoardVendorId);
    // Same addresses as on the normal board, but both endpoints have type 2, which is bulk.
    QTest::newRow("bulk endpoints") << BoardWithEndpoints(0x81, 0x02, 0x02, 0x02);
}

void TestUsbIo::transferMovesTheCallersBuffer()
{
    QFETCH(DeviceSpec, spec);
    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(spec);
    board.SetInputReport({9, 8, 7, 6, 5, 4, 3, 2});
    OpenedBoard opened;
    QVERIFY(opened.Open(0));
    QVERIFY(opened.in.IsBound());
    QCOMPARE(opened.in.EndpointAddress(), BoardInEndpoint);
    QCOMPARE(opened.out.EndpointAddress(), BoardOutEndpoint);

    // Fewer bytes than the maximum transfer size are fine.
    const std::array<std::uint8_t, 8> sent{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The buffer holds 8 bytes but the count asks for 3, so 0x44 and what follows must not reach
    // the board.
    std::uint32_t count = 3;
    QCOMPARE(opened.out.WriteTimed(sent.data(), count, TransferTimeoutMs), UsbSuccess);
    QCOMPARE(count, 3u);
    const auto outs = EventsOf(board, Event::Kind::OutReport);
    QCOMPARE(outs.size(), std::size_t{1});
    QCOMPARE(outs[0].data, (marvik::emulator::Bytes{0x11, 0x22, 0x33}));

    std::array<std::uint8_t, 8> received{};
    // The write left 3 in `count`. Without the reset the read would ask for 3 bytes instead of 8.
    count = 8;
    QCOMPARE(opened.in.ReadTimed(received.data(), count, TransferTimeoutMs), UsbSuccess);
    QCOMPARE(count, 8u);
    QCOMPARE(received, (std::array<std::uint8_t, 8>{9, 8, 7, 6, 5, 4, 3, 2}));
    QCOMPARE(board.PendingUrbs(), 0);
}

void TestUsbIo::transferRefusals_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("onInPipe");
    QTest::addColumn<std::uint32_t>("count");
    QTest::addColumn<UsbStatus>("status");

    // More than the configuration's 8 bytes per transfer is never sent.
    QTest::newRow("write of 9 bytes") << true << false << 9u << UsbStatus{EINVAL};
    QTest::newRow("read of 9 bytes") << false << true << 9u << UsbStatus{EINVAL};
    // A pipe moves data in its endpoint's direction only.
    QTest::newRow("write on the IN pipe") << true << true << 8u << UsbStatus{EBADF};
    QTest::newRow("read on the OUT pipe") << false << false << 8u << UsbStatus{EBADF};
}

void TestUsbIo::transferRefusals()
{
    QFETCH(bool, write);
    QFETCH(bool, onInPipe);
    QFETCH(std::uint32_t, count);
    QFETCH(UsbStatus, status);

    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    OpenedBoard opened;
    QVERIFY(opened.Open(0));
    // Opening has filled the log; from here on it should stay free of reports.
    board.ClearEvents();

    CUsbIoPipe& pipe = onInPipe ? opened.in : opened.out;
    // Larger than the biggest count in the table, so a 9-byte request stays within the buffer even
    // if it were carried out.
    std::array<std::uint8_t, 16> buffer{};
    const UsbStatus result = write ? pipe.WriteTimed(buffer.data(), count, TransferTimeoutMs)
                                   : pipe.ReadTimed(buffer.data(), count, TransferTimeoutMs);
    QCOMPARE(result, status);
    QCOMPARE(count, 0u);
    // The refusal has to come before anything is submitted: no report in either direction and no
    // URB left waiting.
    QCOMPARE(board.Count(Event::Kind::OutReport), 0);
    QCOMPARE(board.Count(Event::Kind::InReport), 0);
    QCOMPARE(board.PendingUrbs(), 0);
}

void TestUsbIo::readTimeoutCancelsAndWaits()
{
    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    // The board accepts the read but does not answer, so the time-out has to end it.
    board.SetBehaviour(Behaviour::Silent);
    OpenedBoard opened;
    QVERIFY(opened.Open(0));

    constexpr std::uint32_t ShortTimeoutMs = 200;
    // The pattern makes a stray write visible, which a buffer of zeros could hide.
    std::array<std::uint8_t, 8> buffer{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    const auto before = buffer;
    std::uint32_t count = 8;
    const auto start = std::chrono::steady_clock::now();
    QCOMPARE(opened.in.ReadTimed(buffer.data(), count, ShortTimeoutMs), UsbErrTimeout);
    // A loose bound, 10 s against a time-out of 200 ms, so that a slow machine does not fail the
    // test.
    QVERIFY(std::chrono::steady_clock::now() - start < HangLimit);
    QCOMPARE(count, 0u);
    // Returned only once the cancelled URB was given back.
    QCOMPARE(board.Count(Event::Kind::Cancel), 1);
    // The buffer belongs to the caller and may be gone soon after the return, so no transfer may
    // outlive the call.
    QCOMPARE(board.PendingUrbs(), 0);
    QCOMPARE(buffer, before);
}

// With a wait hook, a read that waits runs it between slices while the read
// is under way; the read's outcome is the one it has without a hook: a
// silent board's read times out, is cancelled and leaves the buffer alone;
// an answer is read whole.
void TestUsbIo::waitHook_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<UsbStatus>("status");
    QTest::addColumn<std::uint32_t>("moved");
    QTest::newRow("silent board") << Behaviour::Silent << UsbStatus{UsbErrTimeout} << 0u;
    QTest::newRow("answering board") << Behaviour::Answer << UsbStatus{UsbSuccess} << 8u;
}

void TestUsbIo::waitHook()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(UsbStatus, status);
    QFETCH(std::uint32_t, moved);
    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    constexpr IoReportBuffer Input{1, 2, 3, 4, 5, 6, 7, 8};
    board.SetInputReport(Input);
    board.SetBehaviour(behaviour);
    OpenedBoard opened;
    QVERIFY(opened.Open(0));
    hookedBoard = &board;
    hookCalls = 0;
    hookCallsWithoutTransfer = 0;
    SetWaitHook(NoteWait);

    // Several slices long, so that a silent board's read waits through some.
    constexpr std::uint32_t TimeoutMs = 4 * WaitSliceMs;
    IoReportBuffer buffer{};
    buffer.fill(0xA5);
    const IoReportBuffer before = buffer;
    std::uint32_t count = 8;
    const auto start = std::chrono::steady_clock::now();
    const UsbStatus result = opened.in.ReadTimed(buffer.data(), count, TimeoutMs);
    const auto took = std::chrono::steady_clock::now() - start;
    SetWaitHook(nullptr);

    QCOMPARE(result, status);
    QCOMPARE(count, moved);
    QCOMPARE(hookCallsWithoutTransfer.load(), 0);
    QCOMPARE(board.PendingUrbs(), 0);
    if (behaviour == Behaviour::Silent) {
        QVERIFY(took >= std::chrono::milliseconds(TimeoutMs));
        QVERIFY(took < HangLimit);
        QVERIFY(hookCalls >= 1);
        QCOMPARE(board.Count(Event::Kind::Cancel), 1);
        QCOMPARE(buffer, before);
    } else {
        QCOMPARE(buffer, Input);
    }
}

// A hook that calls CancelWaitingTransfer ends the wait of a silent
// board's read with ECANCELED, before its time-out could; the cancelled
// read is given back and leaves the buffer alone. Called anywhere but in a
// hook, it does nothing: the read runs into its time-out.
void TestUsbIo::waitGivenUpFromTheHook_data()
{
    QTest::addColumn<bool>("fromTheHook");
    QTest::addColumn<std::uint32_t>("timeoutMs");
    QTest::addColumn<UsbStatus>("status");
    // The transfer's whole time-out: only a cancel from the hook ends it early.
    QTest::newRow("from the hook") << true << TransferTimeoutMs << UsbStatus{ECANCELED};
    QTest::newRow("outside a hook") << false << 4 * WaitSliceMs << UsbStatus{UsbErrTimeout};
}

void TestUsbIo::waitGivenUpFromTheHook()
{
    QFETCH(bool, fromTheHook);
    QFETCH(std::uint32_t, timeoutMs);
    QFETCH(UsbStatus, status);
    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    board.SetBehaviour(Behaviour::Silent);
    OpenedBoard opened;
    QVERIFY(opened.Open(0));
    if (fromTheHook) {
        SetWaitHook(GiveUp);
    } else {
        CancelWaitingTransfer();
    }

    IoReportBuffer buffer{};
    buffer.fill(0xA5);
    const IoReportBuffer before = buffer;
    std::uint32_t count = 8;
    const UsbStatus result = opened.in.ReadTimed(buffer.data(), count, timeoutMs);
    SetWaitHook(nullptr);

    QCOMPARE(result, status);
    QCOMPARE(count, 0u);
    QCOMPARE(board.Count(Event::Kind::Cancel), 1);
    QCOMPARE(board.PendingUrbs(), 0);
    QCOMPARE(buffer, before);
}

void TestUsbIo::transferFailures_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<bool>("write");
    QTest::addColumn<UsbStatus>("status");

    // The system's error, passed on as its errno value.
    QTest::newRow("stalled read") << Behaviour::Stall << false << UsbStatus{EPIPE};
    // A stall halts either direction, hence a row for each, while FailWrite concerns the OUT
    // direction alone.
    QTest::newRow("stalled write") << Behaviour::Stall << true << UsbStatus{EPIPE};
    QTest::newRow("failed write") << Behaviour::FailWrite << true << UsbStatus{EIO};
}

void TestUsbIo::transferFailures()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(bool, write);
    QFETCH(UsbStatus, status);

    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    OpenedBoard opened;
    QVERIFY(opened.Open(0));
    // Set after the open, so that configuring and binding run against a board that answers
    // normally.
    board.SetBehaviour(behaviour);

    std::array<std::uint8_t, 8> buffer{};
    std::uint32_t count = 8;
    const UsbStatus result = write ? opened.out.WriteTimed(buffer.data(), count, TransferTimeoutMs)
                                   : opened.in.ReadTimed(buffer.data(), count, TransferTimeoutMs);
    QCOMPARE(result, status);
    QCOMPARE(count, 0u);
    QCOMPARE(board.PendingUrbs(), 0);
}

void TestUsbIo::unplugEndsAPendingRead()
{
    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    board.SetBehaviour(Behaviour::Silent);
    OpenedBoard opened;
    QVERIFY(opened.Open(0));

    // ReadTimed blocks this thread, so the unplug has to come from another one.
    std::thread unplug([&board] {
        // Once the read waits on the device.
        const auto deadline = std::chrono::steady_clock::now() + HangLimit;
        // Waiting for a pending URB makes sure that the unplug hits a read in flight, not one that
        // has yet to start. The deadline keeps the loop finite; when it passes, the board is
        // unplugged anyway and the read can still end.
        while (board.PendingUrbs() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        board.Unplug();
    });
    std::array<std::uint8_t, 8> buffer{};
    std::uint32_t count = 8;
    // A time-out long enough that only the unplug can end the read.
    const UsbStatus status = opened.in.ReadTimed(buffer.data(), count, 60'000);
    // Joined before the first check: a failing QCOMPARE returns from the function, and destroying
    // a thread that is still joinable terminates the program.
    unplug.join();
    QCOMPARE(status, UsbStatus{ENODEV});
    QCOMPARE(count, 0u);

    // Every later transfer fails too; closing still works.
    count = 8;
    // The OUT pipe had no transfer running when the board went, yet it must report the loss as
    // ENODEV too, not as a time-out.
    QCOMPARE(opened.out.WriteTimed(buffer.data(), count, TransferTimeoutMs), UsbStatus{ENODEV});
    opened.in.Close();
    opened.out.Close();
    opened.device.Close();
    QVERIFY(board.WaitUntilAllClosed());
}

void TestUsbIo::failingEventHandlingEndsTheWait_data()
{
    // The text selects the call to make in the test. The three rows cover both transfer directions
    // and the control request, which all have to wait for libusb's events.
    QTest::addColumn<QString>("operation");
    QTest::newRow("write") << QStringLiteral("write");
    QTest::newRow("read") << QStringLiteral("read");
    QTest::newRow("descriptor request") << QStringLiteral("descriptor");
}

void TestUsbIo::failingEventHandlingEndsTheWait()
{
    QFETCH(QString, operation);
    UsbEmulator emulator;
    EmulatedDevice& board = emulator.AddDevice(DeviceSpec::Board(BoardVendorId));
    OpenedBoard opened;
    QVERIFY(opened.Open(0));
    // Every round of libusb's event handling fails from now on: the device's
    // answers cannot be reaped.
    board.SetBehaviour(Behaviour::FailReap);

    std::array<std::uint8_t, 8> buffer{};
    std::uint32_t count = 8;
    // Captures by reference, so `opened`, `buffer` and `count` must outlive the call. This holds
    // because `result` is declared after them and is waited for below.
    const auto run = [&]() -> UsbStatus {
        if (operation == QLatin1String("write"))
            return opened.out.WriteTimed(buffer.data(), count, TransferTimeoutMs);
        if (operation == QLatin1String("read"))
            return opened.in.ReadTimed(buffer.data(), count, TransferTimeoutMs);
        UsbDeviceDescriptor descriptor{};
        return opened.device.ReadDeviceDescriptor(descriptor);
    };
    // std::launch::async forces a separate thread. A deferred call would not start until get(),
    // and wait_for could not time it.
    auto result = std::async(std::launch::async, run);
    // The transfer's own time-out bounds the wait, with room for the cancel
    // and a loaded machine.
    const bool ended = result.wait_for(std::chrono::milliseconds(TransferTimeoutMs) + 1s) ==
                       std::future_status::ready;
    // A hang is noted here but not yet reported: leaving the function now would destroy `result`,
    // whose destructor waits for the call to finish. The board is first made to answer again so
    // that get() can return.
    if (!ended) {
        board.SetBehaviour(Behaviour::Answer); // lets the hanging wait end
    }
    const UsbStatus status = result.get();
    QVERIFY2(ended, "the wait did not end while event handling kept failing");
    // The caller gets the error of the event handling, EIO, even though the wait may have lasted
    // as long as the time-out; UsbErrTimeout would hide the cause.
    QCOMPARE(status, UsbStatus{EIO});
    // libusb says so each round, until the wait gives up.
    QVERIFY(TakeLibusbMessagesWith("reap failed, errno=5") > 0);
    QVERIFY(TakeLibusbMessagesWith("handle_events failed") > 0);
    // The descriptor request does not use `count`, which still holds 8 in that row.
    if (operation != QLatin1String("descriptor")) {
        QCOMPARE(count, 0u);
    }

    // Once the device can be reaped again, the link works on.
    board.SetBehaviour(Behaviour::Answer);
    count = 8;
    // Uses the same handle and pipes without opening or binding again, so the failed wait must not
    // have left a transfer behind that blocks the next one. Both directions and the control
    // request are tried, whichever of them failed before.
    QCOMPARE(opened.out.WriteTimed(buffer.data(), count, TransferTimeoutMs), UsbSuccess);
    count = 8;
    QCOMPARE(opened.in.ReadTimed(buffer.data(), count, TransferTimeoutMs), UsbSuccess);
    UsbDeviceDescriptor descriptor{};
    QCOMPARE(opened.device.ReadDeviceDescriptor(descriptor), UsbSuccess);
    opened.in.Close();
    opened.out.Close();
    opened.device.Close();
    // Closing must also work after the failures, with no fd kept open by the transfer that was
    // given up.
    QVERIFY(board.WaitUntilAllClosed());
}

// Creates a QCoreApplication without any GUI, so the tests run on a machine with no display.
QTEST_GUILESS_MAIN(TestUsbIo)
#include "tst_usbio.moc"
