// The emulated board's kernel rules, checked with raw usbfs ioctls on the
// node, the way libusb issues them, without libusb in between: whatever
// the board tests later find must be the board link's doing, not the
// fixture's.
#include "Polling.h"
#include "UsbEmulator.h"

#include <QtTest>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace marvik::emulator;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t VendorId = 0x1234;
constexpr std::uint8_t InEndpoint = 0x81;
constexpr std::uint8_t OutEndpoint = 0x02;
constexpr int ReportBytes = 8;
constexpr int SetupBytes = 8;
constexpr auto EventTimeout = 5000ms; // only catches a hang
// Set in the environment of the child process that plays the program.
constexpr const char* ChildNodeVariable = "TST_EMULATOR_CHILD_NODE";
constexpr std::uint8_t ChildOutput = 0x2a;
constexpr const char* UnknownIoctlVariable = "TST_EMULATOR_UNKNOWN_IOCTL";

// An open fd on the node, as libusb opens it.
class NodeFd {
public:
    explicit NodeFd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~NodeFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    NodeFd(const NodeFd&) = delete;
    NodeFd& operator=(const NodeFd&) = delete;

    int fd() const { return fd_; }
    // 0 or the errno the ioctl failed with.
    int Ioctl(unsigned long request, void* arg) const
    {
        return ::ioctl(fd_, request, arg) == 0 ? 0 : errno;
    }
    int Ioctl(unsigned long request, unsigned value) const { return Ioctl(request, &value); }
    bool PollReady(int timeoutMs) const
    {
        pollfd p{fd_, POLLOUT, 0};
        return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLOUT);
    }

private:
    int fd_;
};

// One URB with its buffer, kept at a fixed address until it is reaped.
struct Transfer {
    std::array<std::uint8_t, 64> buffer{};
    // On the heap: the struct ends in a flexible array, which cannot be a
    // member of another struct.
    std::unique_ptr<usbdevfs_urb> storage = std::make_unique<usbdevfs_urb>();
    usbdevfs_urb& urb = *storage;

    int Submit(const NodeFd& node, std::uint8_t type, std::uint8_t endpoint, int length)
    {
        urb = {};
        urb.type = type;
        urb.endpoint = endpoint;
        urb.buffer = buffer.data();
        urb.buffer_length = length;
        return node.Ioctl(USBDEVFS_SUBMITURB, &urb);
    }
    int Interrupt(const NodeFd& node, std::uint8_t endpoint, int length = ReportBytes)
    {
        return Submit(node, USBDEVFS_URB_TYPE_INTERRUPT, endpoint, length);
    }
    int GetDescriptor(const NodeFd& node, std::uint8_t type, std::uint8_t index, int length)
    {
        const std::array<std::uint8_t, SetupBytes> setup = {0x80,
                                                            6,
                                                            index,
                                                            type,
                                                            0,
                                                            0,
                                                            static_cast<std::uint8_t>(length),
                                                            static_cast<std::uint8_t>(length >> 8)};
        std::copy(setup.begin(), setup.end(), buffer.begin());
        return Submit(node, USBDEVFS_URB_TYPE_CONTROL, 0, SetupBytes + length);
    }
    Bytes Received(int offset = 0) const
    {
        return Bytes(buffer.begin() + offset, buffer.begin() + offset + urb.actual_length);
    }
};

// Reaps one URB; 0 and the URB, or the errno.
std::pair<int, usbdevfs_urb*> Reap(const NodeFd& node, bool block = false)
{
    void* urb = nullptr;
    const int r = node.Ioctl(block ? USBDEVFS_REAPURB : USBDEVFS_REAPURBNDELAY, &urb);
    return {r, static_cast<usbdevfs_urb*>(urb)};
}

// Waits for the URB to be reapable (libusb's own way: poll for POLLOUT),
// then reaps it.
int Complete(const NodeFd& node, Transfer& t)
{
    if (!node.PollReady(static_cast<int>(EventTimeout.count())))
        return ETIMEDOUT;
    auto [r, urb] = Reap(node);
    if (r != 0)
        return r;
    return urb == &t.urb ? 0 : EFAULT;
}

// Through the preload, as libudev and libusb read it.
std::string ReadSys(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Configure(const NodeFd& node)
{
    if (int r = node.Ioctl(USBDEVFS_SETCONFIGURATION, 1u))
        return r;
    return node.Ioctl(USBDEVFS_CLAIMINTERFACE, 0u);
}

} // namespace

class TestEmulator : public QObject {
    Q_OBJECT

private slots:
    void devicesAppearInSysfs();
    void getDescriptorAnswers_data();
    void getDescriptorAnswers();
    void onlyOneFdClaims();
    void transfersFollowBehaviour_data();
    void transfersFollowBehaviour();
    void responderSeesLastOutput();
    void stallStaysUntilClearHalt();
    void discardedUrbReapsEnoent();
    void delayedTransfersPendUntilDone();
    void unplugFailsEverythingAndPlugComesBack();
    void plugCyclesLeaveDescriptorsSettled();
    void childProcessSeesTheDevice();
    void unknownIoctlStopsTheRun();
};

void TestEmulator::devicesAppearInSysfs()
{
    UsbEmulator emulator;
    const DeviceSpec board = DeviceSpec::Board(VendorId);
    EmulatedDevice& first = emulator.AddDevice(DeviceSpec::Other(0x0bda, 0x8153));
    EmulatedDevice& second = emulator.AddDevice(board);

    QCOMPARE(first.DevNode(), std::string("/dev/bus/usb/001/001"));
    QCOMPARE(second.DevNode(), std::string("/dev/bus/usb/001/002"));
    const std::string sys = second.SysfsPath();
    QCOMPARE(ReadSys(sys + "/busnum"), std::string("1\n"));
    QCOMPARE(ReadSys(sys + "/devnum"), std::string("2\n"));
    QCOMPARE(ReadSys(sys + "/speed"), std::string("1.5\n"));
    QCOMPARE(ReadSys(sys + "/bConfigurationValue"), std::string());
    Bytes expected = board.deviceDescriptor;
    expected.insert(expected.end(), board.configurationDescriptor.begin(),
                    board.configurationDescriptor.end());
    const std::string descriptors = ReadSys("/sys/bus/usb/devices/1-2/descriptors");
    QCOMPARE(Bytes(descriptors.begin(), descriptors.end()), expected);
    const std::string uevent = ReadSys(sys + "/uevent");
    for (const char* line : {"SUBSYSTEM=usb\n", "DEVTYPE=usb_device\n", "DEVNAME=bus/usb/001/002\n",
                             "BUSNUM=001\n", "DEVNUM=002\n"})
        QVERIFY2(uevent.find(line) != std::string::npos, line);

    // The program sees a character device; underneath it is the FIFO that
    // tells poll() when a URB can be reaped.
    struct stat st {};
    QCOMPARE(::stat(second.DevNode().c_str(), &st), 0);
    QVERIFY(S_ISCHR(st.st_mode));
    QCOMPARE(::stat((emulator.RootDir() + second.DevNode()).c_str(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));

    NodeFd node(second.DevNode());
    QCOMPARE(node.Ioctl(USBDEVFS_SETCONFIGURATION, 1u), 0);
    QCOMPARE(ReadSys(sys + "/bConfigurationValue"), std::string("1\n"));
    QVERIFY(second.WaitFor(Event::Kind::Open, 1, EventTimeout));
    QCOMPARE(second.OpenFds(), 1);
    QCOMPARE(first.OpenFds(), 0);
}

void TestEmulator::getDescriptorAnswers_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("fail");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("actual");

    QTest::newRow("device") << 1 << 18 << false << false << 0 << 18;
    QTest::newRow("device, live copy differs") << 1 << 18 << true << false << 0 << 18;
    QTest::newRow("configuration header") << 2 << 9 << false << false << 0 << 9;
    QTest::newRow("whole configuration") << 2 << 64 << false << false << 0 << 32;
    QTest::newRow("string languages") << 3 << 64 << false << false << 0 << 4;
    QTest::newRow("no such string") << 3 << 64 << false << false << -EPIPE << 0;
    QTest::newRow("failing device") << 1 << 18 << false << true << -EPIPE << 0;
}

void TestEmulator::getDescriptorAnswers()
{
    QFETCH(int, type);
    QFETCH(int, length);
    QFETCH(bool, live);
    QFETCH(bool, fail);
    QFETCH(int, status);
    QFETCH(int, actual);

    UsbEmulator emulator;
    DeviceSpec spec = DeviceSpec::Board(VendorId);
    if (live)
        spec = spec.WithLiveIds(static_cast<std::uint16_t>(VendorId ^ 0x0099),
                                0x0000); // another vendor
    EmulatedDevice& device = emulator.AddDevice(spec);
    if (fail)
        device.SetBehaviour(Behaviour::FailGetDescriptor);
    NodeFd node(device.DevNode());

    Transfer t;
    // The string index: 0 lists the languages; the board has no string 5.
    const std::uint8_t index = QTest::currentDataTag() == QByteArray("no such string") ? 5 : 0;
    QCOMPARE(t.GetDescriptor(node, static_cast<std::uint8_t>(type), index, length), 0);
    QCOMPARE(Complete(node, t), 0);
    QCOMPARE(t.urb.status, status);
    QCOMPARE(t.urb.actual_length, actual);

    const Bytes& source = type == 1 ? (live ? spec.liveDeviceDescriptor : spec.deviceDescriptor)
                                    : spec.configurationDescriptor;
    if (status == 0 && type != 3)
        QCOMPARE(t.Received(SetupBytes), Bytes(source.begin(), source.begin() + actual));
    const auto events = device.Events();
    QVERIFY(!events.empty());
    QCOMPARE(events.back().kind, Event::Kind::Control);
    QCOMPARE(events.back().setup[3], static_cast<std::uint8_t>(type));
}

void TestEmulator::onlyOneFdClaims()
{
    UsbEmulator emulator;
    EmulatedDevice& device = emulator.AddDevice(DeviceSpec::Board(VendorId));
    auto first = std::make_unique<NodeFd>(device.DevNode());
    NodeFd second(device.DevNode());

    QCOMPARE(first->Ioctl(USBDEVFS_CLAIMINTERFACE, 0u), ENOENT); // unconfigured: no interface
    QCOMPARE(Configure(*first), 0);
    QCOMPARE(first->Ioctl(USBDEVFS_CLAIMINTERFACE, 0u), 0); // again, by the holder: fine
    QCOMPARE(second.Ioctl(USBDEVFS_CLAIMINTERFACE, 0u), EBUSY);
    Transfer t;
    QCOMPARE(t.Interrupt(second, InEndpoint), EBUSY);
    QCOMPARE(second.Ioctl(USBDEVFS_SETCONFIGURATION, 1u), EBUSY);
    QCOMPARE(second.Ioctl(USBDEVFS_RELEASEINTERFACE, 0u), EINVAL);
    // Control transfers need no claim, and each fd reaps only its own URBs.
    QCOMPARE(t.GetDescriptor(second, 1, 0, 18), 0);
    QCOMPARE(Reap(*first).first, EAGAIN);
    QCOMPARE(Complete(second, t), 0);
    usbdevfs_getdriver driver{};
    QCOMPARE(first->Ioctl(USBDEVFS_GETDRIVER, &driver), ENODATA);

    // Closing the holder's fd frees the interface, as the kernel does.
    first.reset();
    QVERIFY(device.WaitFor(Event::Kind::CloseFd, 1, EventTimeout));
    QCOMPARE(second.Ioctl(USBDEVFS_CLAIMINTERFACE, 0u), 0);
    QCOMPARE(second.Ioctl(USBDEVFS_RELEASEINTERFACE, 0u), 0);
    QCOMPARE(device.OpenFds(), 1);

    int busy = 0;
    for (const Event& e : device.Events())
        busy += e.kind == Event::Kind::Claim && e.result == EBUSY;
    QCOMPARE(busy, 1);
    QCOMPARE(device.Count(Event::Kind::Release), 2);
}

void TestEmulator::transfersFollowBehaviour_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<int>("shortLength");
    QTest::addColumn<int>("inBuffer");
    QTest::addColumn<int>("outStatus");
    QTest::addColumn<int>("inStatus");
    QTest::addColumn<int>("inLength");

    QTest::newRow("answer") << Behaviour::Answer << 0 << 8 << 0 << 0 << 8;
    QTest::newRow("answer, larger buffer") << Behaviour::Answer << 0 << 64 << 0 << 0 << 8;
    QTest::newRow("answer, buffer too small")
        << Behaviour::Answer << 0 << 5 << 0 << -EOVERFLOW << 5;
    QTest::newRow("short 5") << Behaviour::Short << 5 << 8 << 0 << 0 << 5;
    QTest::newRow("short 0") << Behaviour::Short << 0 << 8 << 0 << 0 << 0;
    QTest::newRow("failing write") << Behaviour::FailWrite << 0 << 8 << -EPROTO << 0 << 8;
    QTest::newRow("stall") << Behaviour::Stall << 0 << 8 << -EPIPE << -EPIPE << 0;
}

void TestEmulator::transfersFollowBehaviour()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(int, shortLength);
    QFETCH(int, inBuffer);
    QFETCH(int, outStatus);
    QFETCH(int, inStatus);
    QFETCH(int, inLength);

    UsbEmulator emulator;
    EmulatedDevice& device = emulator.AddDevice(DeviceSpec::Board(VendorId));
    const IoReportBuffer input = {0x05, 0x10, 0x80, 0xff, 0, 0, 0, 0};
    device.SetInputReport(input);
    device.SetBehaviour(behaviour, shortLength);
    NodeFd node(device.DevNode());
    QCOMPARE(Configure(node), 0);

    Transfer out;
    const IoReportBuffer output = {0x07, 1, 2, 3, 4, 5, 6, 7};
    std::copy(output.begin(), output.end(), out.buffer.begin());
    QCOMPARE(out.Interrupt(node, OutEndpoint), 0);
    QCOMPARE(Complete(node, out), 0);
    QCOMPARE(out.urb.status, outStatus);
    QCOMPARE(out.urb.actual_length, outStatus == 0 ? ReportBytes : 0);

    Transfer in;
    in.buffer.fill(0xee);
    QCOMPARE(in.Interrupt(node, InEndpoint, inBuffer), 0);
    QCOMPARE(Complete(node, in), 0);
    QCOMPARE(in.urb.status, inStatus);
    QCOMPARE(in.urb.actual_length, inLength);
    QCOMPARE(in.Received(), Bytes(input.begin(), input.begin() + inLength));
    QCOMPARE(in.buffer[inLength], std::uint8_t{0xee}); // nothing past the answer

    QCOMPARE(device.Count(Event::Kind::OutReport), 1);
    QCOMPARE(device.OutputReports().size(), std::size_t(outStatus == 0 ? 1 : 0));
    const auto events = device.Events();
    QCOMPARE(events.back().kind, Event::Kind::InReport);
    QCOMPARE(events.back().data, in.Received());
    QCOMPARE(device.PendingUrbs(), 0);
    QVERIFY(!node.PollReady(0));
}

void TestEmulator::responderSeesLastOutput()
{
    UsbEmulator emulator;
    EmulatedDevice& device = emulator.AddDevice(DeviceSpec::Board(VendorId));
    device.SetResponder([](const IoReportBuffer& last) {
        IoReportBuffer r{};
        r[0] = static_cast<std::uint8_t>(last[0] ^ 0x07); // inputs read back inverted
        return r;
    });
    NodeFd node(device.DevNode());
    QCOMPARE(Configure(node), 0);

    for (std::uint8_t outputs : {0x00, 0x05}) {
        Transfer out;
        out.buffer[0] = outputs;
        QCOMPARE(out.Interrupt(node, OutEndpoint), 0);
        QCOMPARE(Complete(node, out), 0);
        Transfer in;
        QCOMPARE(in.Interrupt(node, InEndpoint), 0);
        QCOMPARE(Complete(node, in), 0);
        QCOMPARE(in.buffer[0], std::uint8_t(outputs ^ 0x07));
    }
    const auto outputs = device.OutputReports();
    QCOMPARE(outputs.size(), std::size_t{2});
    QCOMPARE(outputs.back()[0], std::uint8_t{0x05});
    // The record read in parts is the record.
    const auto all = device.Events();
    const auto tail = device.EventsFrom(2);
    QCOMPARE(tail.size(), all.size() - 2);
    QCOMPARE(tail.front().kind, all[2].kind);
    QCOMPARE(tail.front().time, all[2].time);
    QVERIFY(device.EventsFrom(all.size()).empty());
}

void TestEmulator::stallStaysUntilClearHalt()
{
    UsbEmulator emulator;
    EmulatedDevice& device = emulator.AddDevice(DeviceSpec::Board(VendorId));
    NodeFd node(device.DevNode());
    QCOMPARE(Configure(node), 0);

    device.SetBehaviour(Behaviour::Stall);
    Transfer t;
    QCOMPARE(t.Interrupt(node, InEndpoint), 0);
    QCOMPARE(Complete(node, t), 0);
    QCOMPARE(t.urb.status, -EPIPE);

    // The device would answer again, but the endpoint stays halted.
    device.SetBehaviour(Behaviour::Answer);
    QCOMPARE(t.Interrupt(node, InEndpoint), 0);
    QCOMPARE(Complete(node, t), 0);
    QCOMPARE(t.urb.status, -EPIPE);
    // Only the endpoint that stalled is halted.
    Transfer out;
    QCOMPARE(out.Interrupt(node, OutEndpoint), 0);
    QCOMPARE(Complete(node, out), 0);
    QCOMPARE(out.urb.status, 0);

    QCOMPARE(node.Ioctl(USBDEVFS_CLEAR_HALT, unsigned{InEndpoint}), 0);
    QCOMPARE(node.Ioctl(USBDEVFS_CLEAR_HALT, 0x83u), ENOENT);
    QCOMPARE(t.Interrupt(node, InEndpoint), 0);
    QCOMPARE(Complete(node, t), 0);
    QCOMPARE(t.urb.status, 0);
    QCOMPARE(t.urb.actual_length, ReportBytes);
    QCOMPARE(device.Count(Event::Kind::ClearHalt), 2);
}

void TestEmulator::discardedUrbReapsEnoent()
{
    UsbEmulator emulator;
    EmulatedDevice& device = emulator.AddDevice(DeviceSpec::Board(VendorId));
    device.SetBehaviour(Behaviour::Silent);
    NodeFd node(device.DevNode());
    QCOMPARE(Configure(node), 0);
    QVERIFY(!node.PollReady(0));

    Transfer t;
    QCOMPARE(t.Interrupt(node, InEndpoint), 0);
    QCOMPARE(Reap(node).first, EAGAIN);
    QCOMPARE(device.PendingUrbs(), 1);

    // A wait on a silent device must sleep, not spin: the node polls ready
    // only once something can be reaped.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    QVERIFY(!node.PollReady(1000));
    const auto waited = Clock::now() - start;
    getrusage(RUSAGE_SELF, &after);
    const auto cpuUs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec +
               r.ru_stime.tv_usec;
    };
    qInfo("silent wait: %lld ms of CPU in %lld ms",
          static_cast<long long>((cpuUs(after) - cpuUs(before)) / 1000),
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));

    QCOMPARE(node.Ioctl(USBDEVFS_DISCARDURB, &t.urb), 0);
    QCOMPARE(node.Ioctl(USBDEVFS_DISCARDURB, &t.urb), EINVAL); // no longer pending
    QVERIFY(node.PollReady(0));
    QCOMPARE(Complete(node, t), 0);
    QCOMPARE(t.urb.status, -ENOENT);
    QCOMPARE(t.urb.actual_length, 0);
    QVERIFY(!node.PollReady(0));
    QCOMPARE(device.PendingUrbs(), 0);
    QCOMPARE(device.Count(Event::Kind::Cancel), 1);
    QCOMPARE(device.Count(Event::Kind::InReport), 0);
}

void TestEmulator::delayedTransfersPendUntilDone()
{
    UsbEmulator emulator;
    DeviceSpec slow = DeviceSpec::Board(VendorId);
    slow.transferDelay = 10s; // far longer than this test runs
    DeviceSpec board = DeviceSpec::Board(VendorId);
    board.transferDelay = 10ms;
    EmulatedDevice& slowDevice = emulator.AddDevice(slow);
    EmulatedDevice& device = emulator.AddDevice(board);
    const IoReportBuffer input = {9, 8, 7, 6, 5, 4, 3, 2};
    device.SetInputReport(input);

    // Still on the way: not reapable, and a cancel ends it unanswered.
    NodeFd slowNode(slowDevice.DevNode());
    QCOMPARE(Configure(slowNode), 0);
    Transfer t;
    QCOMPARE(t.Interrupt(slowNode, InEndpoint), 0);
    QCOMPARE(Reap(slowNode).first, EAGAIN);
    QVERIFY(!slowNode.PollReady(0));
    QCOMPARE(slowNode.Ioctl(USBDEVFS_DISCARDURB, &t.urb), 0);
    QCOMPARE(Complete(slowNode, t), 0);
    QCOMPARE(t.urb.status, -ENOENT);
    QCOMPARE(slowDevice.Count(Event::Kind::InReport), 0);

    // Once done, it completes by itself and wakes the poll.
    NodeFd node(device.DevNode());
    QCOMPARE(Configure(node), 0);
    QCOMPARE(t.Interrupt(node, InEndpoint), 0);
    QCOMPARE(Complete(node, t), 0);
    QCOMPARE(t.urb.status, 0);
    QCOMPARE(t.Received(), Bytes(input.begin(), input.end()));
    QCOMPARE(device.Count(Event::Kind::InReport), 1);
}

void TestEmulator::unplugFailsEverythingAndPlugComesBack()
{
    UsbEmulator emulator;
    EmulatedDevice& device = emulator.AddDevice(DeviceSpec::Board(VendorId));
    device.SetBehaviour(Behaviour::Silent);
    const std::string sys = device.SysfsPath();
    const std::string oldNode = device.DevNode();
    NodeFd node(oldNode);
    QCOMPARE(Configure(node), 0);

    Transfer first, second;
    QCOMPARE(first.Interrupt(node, InEndpoint), 0);
    QCOMPARE(second.Interrupt(node, InEndpoint), 0);
    QVERIFY(!node.PollReady(0));
    // A blocking REAPURB waits through the unplug and gets a killed URB.
    std::pair<int, usbdevfs_urb*> reaped{-1, nullptr};
    std::thread reaper([&] { reaped = Reap(node, true); });
    QTest::qWait(100);
    device.Unplug();
    reaper.join();
    QCOMPARE(reaped.first, 0);
    QCOMPARE(reaped.second, &first.urb);
    QCOMPARE(first.urb.status, -ENODEV);
    // The other killed URB makes the node ready; once it is reaped the node
    // rests, and every call fails.
    QCOMPARE(Complete(node, second), 0);
    QCOMPARE(second.urb.status, -ENODEV);
    QVERIFY(!node.PollReady(0));
    QCOMPARE(Reap(node).first, ENODEV);
    QCOMPARE(first.Interrupt(node, InEndpoint), ENODEV);
    QCOMPARE(node.Ioctl(USBDEVFS_RELEASEINTERFACE, 0u), ENODEV);
    QCOMPARE(node.Ioctl(USBDEVFS_CLEAR_HALT, unsigned{InEndpoint}), ENODEV);
    QCOMPARE(node.Ioctl(USBDEVFS_DISCARDURB, &first.urb), ENODEV);
    QVERIFY(!QFileInfo::exists(QString::fromStdString(emulator.RootDir() + sys)));
    QCOMPARE(::access(oldNode.c_str(), F_OK), -1);

    device.Plug();
    QCOMPARE(device.DevNode(), std::string("/dev/bus/usb/001/002"));
    QCOMPARE(ReadSys(device.SysfsPath() + "/devnum"), std::string("2\n"));
    QCOMPARE(ReadSys(device.SysfsPath() + "/bConfigurationValue"), std::string());
    NodeFd fresh(device.DevNode());
    QCOMPARE(fresh.Ioctl(USBDEVFS_CLAIMINTERFACE, 0u), ENOENT);
    QCOMPARE(Configure(fresh), 0);
    QCOMPARE(node.Ioctl(USBDEVFS_CLAIMINTERFACE, 0u), ENODEV); // the old fd stays dead
    QCOMPARE(device.Count(Event::Kind::Unplug), 1);
    QCOMPARE(device.Count(Event::Kind::Plug), 1);

    // A device declared as configured comes back configured.
    DeviceSpec configured = DeviceSpec::Board(VendorId);
    configured.configured = true;
    EmulatedDevice& other = emulator.AddDevice(configured);
    QCOMPARE(ReadSys(other.SysfsPath() + "/bConfigurationValue"), std::string("1\n"));
    other.Unplug();
    other.Plug();
    QCOMPARE(ReadSys(other.SysfsPath() + "/bConfigurationValue"), std::string("1\n"));
    NodeFd again(other.DevNode());
    QCOMPARE(again.Ioctl(USBDEVFS_CLAIMINTERFACE, 0u), 0);
}

// A plug gives back the FIFO and the ioctl socket of the appearance before
// it, and has given them back by the time it returns: right after each plug
// this process holds as many descriptors as before the first unplug, not
// more that go a moment later (umockdev closes a detached handler's socket
// on its own thread).
void TestEmulator::plugCyclesLeaveDescriptorsSettled()
{
    constexpr int Cycles = 40;
    UsbEmulator emulator;
    EmulatedDevice& device = emulator.AddDevice(DeviceSpec::Board(VendorId));
    {
        NodeFd node(device.DevNode());
        QVERIFY(node.fd() >= 0);
    }
    QVERIFY(device.WaitFor(Event::Kind::CloseFd, 1, EventTimeout));
    const int settled = marvik::testtools::OpenFileDescriptors();
    for (int i = 0; i < Cycles; ++i) {
        device.Unplug();
        device.Plug();
        QCOMPARE(marvik::testtools::OpenFileDescriptors(), settled);
        // Each appearance is opened and closed before it is pulled, as a
        // board is used between plugs. A detach that comes while umockdev's
        // thread is still setting up the accept of a handler just attached
        // can be missed by GLib, and that socket then listens until the end
        // of the process; once a client has come and gone, the accept is in
        // place.
        {
            NodeFd node(device.DevNode());
            QVERIFY(node.fd() >= 0);
        }
        QVERIFY(device.WaitFor(Event::Kind::CloseFd, i + 2, EventTimeout));
    }
}

namespace {

// The other side of childProcessSeesTheDevice: a program of its own that
// finds the node only through the environment it was given. The exit code
// says which step failed.
int RunChild(const std::string& devnode)
{
    NodeFd node(devnode);
    if (node.fd() < 0)
        return 10;
    if (Configure(node) != 0)
        return 11;
    Transfer out;
    out.buffer[0] = ChildOutput;
    if (out.Interrupt(node, OutEndpoint) != 0 || Complete(node, out) != 0 || out.urb.status != 0)
        return 12;
    Transfer in;
    if (in.Interrupt(node, InEndpoint) != 0 || Complete(node, in) != 0 || in.urb.status != 0)
        return 13;
    return in.buffer[0] == ChildOutput + 1 ? 0 : 14;
}

// The other side of unknownIoctlStopsTheRun: an emulator of its own in a
// process of its own, asked for an ioctl that it does not emulate. Returns
// only if the emulator let the ioctl through.
int RunUnknownIoctl()
{
    UsbEmulator emulator;
    EmulatedDevice& device = emulator.AddDevice(DeviceSpec::Board(VendorId));
    NodeFd node(device.DevNode());
    usbdevfs_connectinfo info{};
    return node.Ioctl(USBDEVFS_CONNECTINFO, &info) == 0 ? 20 : 21;
}

} // namespace

void TestEmulator::childProcessSeesTheDevice()
{
    UsbEmulator emulator;
    emulator.AddDevice(DeviceSpec::Other(0x0bda, 0x8153));
    EmulatedDevice& device = emulator.AddDevice(DeviceSpec::Board(VendorId));
    device.SetResponder([](const IoReportBuffer& last) {
        IoReportBuffer r{};
        r[0] = static_cast<std::uint8_t>(last[0] + 1);
        return r;
    });

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : emulator.ChildEnvironment())
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    env.insert(ChildNodeVariable, QString::fromStdString(device.DevNode()));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(static_cast<int>(EventTimeout.count())));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    QCOMPARE(device.OutputReports().size(), std::size_t{1});
    QCOMPARE(device.OutputReports().front()[0], ChildOutput);
    QVERIFY(device.WaitFor(Event::Kind::CloseFd, 1, EventTimeout));
    QCOMPARE(device.OpenFds(), 0);
}

// An ioctl that the emulator does not know ends the run that issued it,
// with a message that names the request, instead of a quiet ENOTTY that
// would let the program go on against something that is not the kernel.
void TestEmulator::unknownIoctlStopsTheRun()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(UnknownIoctlVariable, QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(static_cast<int>(EventTimeout.count())));
    const QByteArray message = child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QByteArray request =
        QByteArray("ioctl 0x") + QByteArray::number(qulonglong{USBDEVFS_CONNECTINFO}, 16);
    QVERIFY2(message.contains(request + " on /dev/bus/usb/001/001 is not emulated"),
             message.constData());
}

int main(int argc, char** argv)
{
    if (const char* devnode = std::getenv(ChildNodeVariable))
        return RunChild(devnode);
    if (std::getenv(UnknownIoctlVariable) != nullptr)
        return RunUnknownIoctl();
    QCoreApplication app(argc, argv);
    TestEmulator test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_emulator.moc"
