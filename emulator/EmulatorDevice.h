// The emulated board's inside, shared by its parts: the device and its
// state (EmulatorDevice.cpp), its appearing and disappearing on the bus and
// the fds open on it (EmulatorNodes.cpp), the usbfs ioctls
// (EmulatorIoctls.cpp) and the URBs (EmulatorUrbs.cpp). Everything that
// touches umockdev or usbfs lives in these files; UsbEmulator.h stays free
// of GLib so that tests and tools include it without pulling GLib into
// their own code.
//
// Threads: umockdev runs every handler of an ioctl socket on its own worker
// thread; tests call the EmulatedDevice methods on theirs. One mutex per
// device guards all of that device's state, including every URB it holds.
// umockdev_ioctl_client_complete() is thread-safe, but it is called only
// after the mutex is released, because umockdev may run the completion
// right away on its own thread.
#pragma once

#include "UsbDescriptors.h"
#include "UsbEmulator.h"

#include <condition_variable>
#include <deque>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <umockdev.h>
#include <vector>

namespace marvik::emulator {

struct DataRef {
    void operator()(UMockdevIoctlData* data) const noexcept { g_object_unref(data); }
};
using DataPtr = std::unique_ptr<UMockdevIoctlData, DataRef>;

// A submitted URB: the emulator's copy of the client's struct usbdevfs_urb
// and of its buffer, held from SUBMITURB until REAPURB hands it back.
struct Urb {
    DataPtr urb;
    DataPtr buffer; // null for a zero-length transfer
    std::uint8_t endpoint = 0;
    // Filled in when the URB completes; written into the client's memory
    // only at reap time, as the kernel does.
    int status = 0;
    int actualLength = 0;
    Bytes answer; // bytes for the client's buffer (after the setup packet for control)
    // Set while the device is still "transferring" (DeviceSpec::transferDelay):
    // when the URB completes, and the event it records then.
    std::optional<Clock::time_point> due;
    std::unique_ptr<Event> record;

    usbdevfs_urb& Struct() const { return *reinterpret_cast<usbdevfs_urb*>(urb->data); }
};

struct Node;

// One open file descriptor on a node, as umockdev's client connection.
struct Client {
    UMockdevIoctlClient* key = nullptr; // not owned; umockdev finalizes it at close
    Node* node = nullptr;
    int number = 0;
    std::list<Urb> pending;                     // submitted, not completed
    std::deque<Urb> done;                       // completed, waiting to be reaped
    UMockdevIoctlClient* blockedReap = nullptr; // a REAPURB waiting for a completion (owned ref)
    DataPtr blockedArg;
};

class Device;

// One appearance of a device on the bus: its address, sysfs entry, node and
// ioctl handler. Unplug retires it (its open fds keep failing with ENODEV);
// Plug makes a new one.
struct Node {
    Device* device = nullptr;
    int bus = 0;
    int address = 0;
    std::string sysname;
    std::string syspath;
    std::string devnode;
    std::string fifoPath;
    int fifoFd = -1;
    bool fifoFull = false;
    bool gone = false;
    int configuration = 0; // 0: unconfigured
    std::map<int, Client*> claims;
    std::set<std::uint8_t> halted;
    std::map<UMockdevIoctlClient*, std::unique_ptr<Client>> clients;
    UMockdevIoctlBase* handler = nullptr;
};

// A client's ioctl that the device answers later, once the device's lock is
// released: the client and what its ioctl returns.
struct Completion {
    UMockdevIoctlClient* client = nullptr; // owned ref
    long result = 0;
    int error = 0;
};

// Completes the ioctls in `later` and empties it; called without the
// device's lock.
void Finish(std::vector<Completion>& later);

class Device final : public EmulatedDevice {
public:
    Device(UsbEmulator::Private& owner, const DeviceSpec& spec, int port);
    ~Device() override;

    void SetInputReport(const IoReportBuffer& report) override;
    void SetResponder(std::function<IoReportBuffer(const IoReportBuffer&)> responder) override;
    void SetBehaviour(Behaviour behaviour, int shortLength) override;
    void Unplug() override;
    void Plug() override;

    std::vector<Event> Events() const override;
    std::vector<Event> EventsFrom(std::size_t first) const override;
    void ClearEvents() override;
    std::vector<IoReportBuffer> OutputReports() const override;
    int Count(Event::Kind kind) const override;
    int OpenFds() const override;
    int PendingUrbs() const override;
    bool WaitFor(Event::Kind kind, int n, std::chrono::milliseconds timeout) const override;
    bool WaitUntilAllClosed(std::chrono::milliseconds timeout) const override;
    std::string SysfsPath() const override;
    std::string DevNode() const override;

    // Puts the device on the bus at a new address (first appearance or Plug).
    void Appear();

private:
    // Gives back the FIFO and the ioctl handler (its socket) of every earlier
    // appearance that is gone and that no fd holds open any more, so that
    // plugging in again and again holds no more descriptors.
    void ReleaseGoneNodes();
    // The parts of an appearance, in this order.
    void CreateFifo(Node& node);
    void AttachHandler(Node& node);
    void WriteDescriptors(const Node& node);

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node);
    static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node);
    static void OnClientFinalized(gpointer watch, GObject* client);

    // Whether the device still exists, for the client finalizers: umockdev
    // finalizes a client on its own thread, possibly while or after the
    // device is destroyed, and a weak reference cannot be taken back safely
    // from another thread then.
    struct Liveness {
        std::mutex mutex;
        bool alive = true;
    };
    struct ClientWatch {
        std::shared_ptr<Liveness> life;
        Node* node = nullptr;
    };
    std::shared_ptr<Liveness> life_ = std::make_shared<Liveness>();

    // One ioctl as its handler sees it.
    struct IoctlCall {
        Node& node;
        Client& client;
        UMockdevIoctlClient* c;
        unsigned long request;
        UMockdevIoctlData* arg;
        std::vector<Completion>& later;
    };
    // The ioctls that libusb issues, each with its handler. Each handler
    // returns the ioctl's result: 0 or -errno; the caller completes the
    // client after the lock is dropped.
    struct IoctlHandler {
        unsigned long request;
        bool afterUnplug; // answered after Unplug too (else ENODEV)
        int (Device::*handle)(IoctlCall& call);
    };
    static const IoctlHandler IoctlHandlers[];

    int HandleLocked(IoctlCall& call);
    int GetCapabilities(IoctlCall& call);
    int SetConfiguration(IoctlCall& call);
    int ClaimInterface(IoctlCall& call);
    int ReleaseInterface(IoctlCall& call);
    int SetInterface(IoctlCall& call);
    int GetDriver(IoctlCall& call);
    int DisconnectClaim(IoctlCall& call);
    int DriverIoctl(IoctlCall& call);
    int ClearHalt(IoctlCall& call);
    int Reset(IoctlCall& call);
    int SubmitUrb(IoctlCall& call);
    int DiscardUrb(IoctlCall& call);
    // REAPURB and REAPURBNDELAY: the first waits for a completion.
    int ReapUrb(IoctlCall& call);

    int ClaimLocked(Node& node, Client& client, int interface, bool record);
    // The kernel's checkintf(): an interface used without a claim is claimed
    // for the fd on the spot, unless another fd holds it.
    int UseInterfaceLocked(Node& node, Client& client, int interface);
    // False: the request stays pending (Behaviour::SilentGetDescriptor).
    bool ControlLocked(Client& client, Urb& urb, const std::uint8_t* setup, const Bytes& data);
    void TransferLocked(Node& node, Client& client, Urb& urb, const EndpointInfo& ep,
                        std::vector<Completion>& later);
    void CompleteLocked(Client& client, Urb urb, std::vector<Completion>& later);
    // Records the transfer's event and completes the URB, at once or after
    // DeviceSpec::transferDelay.
    void ConcludeLocked(Client& client, Urb urb, Event event, std::vector<Completion>& later);
    // Completes the URB `delay` from now, on the timer thread, recording
    // `record` then (if any).
    void DelayLocked(Client& client, Urb urb, std::chrono::microseconds delay,
                     std::unique_ptr<Event> record);
    void TimerLoop();
    bool DeliverLocked(Client& client, UMockdevIoctlData* arg);
    void UpdateFifoLocked(Node& node);
    void ForgetClientLocked(Node& node, Client& client);
    Client& AddClientLocked(Node& node, UMockdevIoctlClient* c);

    int OpenFdsLocked() const;
    Event& Record(Event::Kind kind, int client = -1);
    Event& Push(Event e);
    int CountLocked(Event::Kind kind) const;

    UsbEmulator::Private& owner_;
    const DeviceSpec spec_;
    const Layout layout_;
    const int port_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Behaviour behaviour_ = Behaviour::Answer;
    int shortLength_ = 0;
    IoReportBuffer inputReport_{};
    std::function<IoReportBuffer(const IoReportBuffer&)> responder_;
    IoReportBuffer lastOutput_{};
    std::vector<Event> events_;
    int clientCount_ = 0;
    std::vector<std::unique_ptr<Node>> nodes_; // the last one is the current appearance
    // Completes delayed transfers; started with the first one.
    std::thread timer_;
    std::condition_variable timerWake_;
    bool stopping_ = false;
};

struct UsbEmulator::Private {
    UMockdevTestbed* testbed = nullptr;
    std::string root;
    std::mutex mutex; // guards nextAddress, devices and ioctlContext
    int nextAddress = 1;
    std::vector<std::unique_ptr<Device>> devices;
    // The main context of umockdev's thread that runs the ioctl handlers,
    // known from the first client that connects (owned ref).
    GMainContext* ioctlContext = nullptr;

    // The next device's bus and address.
    std::pair<int, int> AllocateAddress();
};

} // namespace marvik::emulator
