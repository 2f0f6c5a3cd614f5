// The emulated board on umockdev. Everything that touches umockdev or usbfs
// lives here; the header stays free of GLib so that tests and tools include
// it without pulling GLib into their own code.
//
// Threads: umockdev runs every handler of an ioctl socket on its own worker
// thread; tests call the EmulatedDevice methods on theirs. One mutex per
// device guards all of that device's state, including every URB it holds.
// umockdev_ioctl_client_complete() is thread-safe, but it is called only
// after the mutex is released, because umockdev may run the completion
// right away on its own thread.
#include "UsbEmulator.h"

#include "UsbDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <umockdev.h>
#include <unistd.h>

namespace marvik::emulator {

namespace {

// usbfs numbers devices per bus from 1 up to 127.
constexpr int AddressesPerBus = 127;
// One page: the smallest pipe an ordinary user may set, and a single byte
// in it makes it full, which is what keeps the node from polling ready.
constexpr int FifoBytes = 4096;

// What GET_CAPABILITIES reports: what a current kernel offers for a
// low-speed device and libusb 1.0.26 looks at.
constexpr std::uint32_t Capabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                       USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                       USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

struct DataRef {
    void operator()(UMockdevIoctlData* data) const noexcept { g_object_unref(data); }
};
using DataPtr = std::unique_ptr<UMockdevIoctlData, DataRef>;

std::string ThreeDigits(int n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return buf;
}

std::string Hex4(unsigned n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x", n & 0xffffu);
    return buf;
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

} // namespace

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

class Device final : public EmulatedDevice {
public:
    Device(UsbEmulator::Private& owner, const DeviceSpec& spec, int port)
        : owner_(owner), spec_(spec), layout_(ParseConfiguration(spec.configurationDescriptor)),
          port_(port)
    {
    }
    ~Device() override;

    void SetInputReport(const Report& report) override
    {
        std::lock_guard lock(mutex_);
        inputReport_ = report;
        responder_ = nullptr;
    }
    void SetResponder(std::function<Report(const Report&)> responder) override
    {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    void SetBehaviour(Behaviour behaviour, int shortLength) override
    {
        std::lock_guard lock(mutex_);
        behaviour_ = behaviour;
        shortLength_ = shortLength;
    }
    void Unplug() override;
    void Plug() override;

    std::vector<Event> Events() const override
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> EventsFrom(std::size_t first) const override
    {
        std::lock_guard lock(mutex_);
        if (first >= events_.size())
            return {};
        return std::vector<Event>(events_.begin() + static_cast<std::ptrdiff_t>(first),
                                  events_.end());
    }
    void ClearEvents() override
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<Report> OutputReports() const override
    {
        std::lock_guard lock(mutex_);
        std::vector<Report> reports;
        for (const auto& e : events_) {
            if (e.kind == Event::Kind::OutReport && e.result == 0) {
                Report r{};
                std::copy_n(e.data.begin(), std::min(e.data.size(), r.size()), r.begin());
                reports.push_back(r);
            }
        }
        return reports;
    }
    int Count(Event::Kind kind) const override
    {
        std::lock_guard lock(mutex_);
        return CountLocked(kind);
    }
    int OpenFds() const override
    {
        std::lock_guard lock(mutex_);
        return OpenFdsLocked();
    }
    int PendingUrbs() const override
    {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& node : nodes_) {
            for (const auto& [key, client] : node->clients)
                n += static_cast<int>(client->pending.size() + client->done.size());
        }
        return n;
    }
    bool WaitFor(Event::Kind kind, int n, std::chrono::milliseconds timeout) const override
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return CountLocked(kind) >= n; });
    }
    bool WaitUntilAllClosed(std::chrono::milliseconds timeout) const override
    {
        // Every close is recorded as an event, which wakes the waiters.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return OpenFdsLocked() == 0; });
    }
    std::string SysfsPath() const override
    {
        std::lock_guard lock(mutex_);
        return nodes_.back()->syspath;
    }
    std::string DevNode() const override
    {
        std::lock_guard lock(mutex_);
        return nodes_.back()->devnode;
    }

    // Puts the device on the bus at a new address (first appearance or Plug).
    void Appear();
    // The parts of an appearance, in this order.
    void CreateFifo(Node& node);
    void AttachHandler(Node& node);
    void WriteDescriptors(const Node& node);

private:
    struct Completion {
        UMockdevIoctlClient* client = nullptr; // owned ref
        long result = 0;
        int error = 0;
    };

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

    // Each handler returns the ioctl's result: 0 or -errno. The caller
    // completes the client after the lock is dropped.
    // One ioctl as its handler sees it.
    struct IoctlCall {
        Node& node;
        Client& client;
        UMockdevIoctlClient* c;
        UMockdevIoctlData* arg;
        std::vector<Completion>& later;
    };
    // The ioctls that libusb issues, each with its handler.
    struct IoctlHandler {
        unsigned long request;
        bool afterUnplug; // answered after Unplug too (else ENODEV)
        int (Device::*handle)(IoctlCall& call);
    };
    static const IoctlHandler IoctlHandlers[];

    int HandleLocked(Node& node, Client& client, UMockdevIoctlClient* c, unsigned long request,
                     UMockdevIoctlData* arg, std::vector<Completion>& later);
    int OnGetCapabilities(IoctlCall& call);
    int OnSetConfiguration(IoctlCall& call);
    int OnClaimInterface(IoctlCall& call);
    int OnReleaseInterface(IoctlCall& call);
    int OnSetInterface(IoctlCall& call);
    int OnGetDriver(IoctlCall& call);
    int OnDisconnectClaim(IoctlCall& call);
    int OnDriverIoctl(IoctlCall& call);
    int OnClearHalt(IoctlCall& call);
    int OnReset(IoctlCall& call);
    int OnSubmitUrb(IoctlCall& call);
    int OnDiscardUrb(IoctlCall& call);
    int OnReapUrb(IoctlCall& call);
    int OnReapUrbNoDelay(IoctlCall& call);
    int SubmitLocked(Node& node, Client& client, UMockdevIoctlData* arg,
                     std::vector<Completion>& later);
    int ReapLocked(Node& node, Client& client, UMockdevIoctlClient* c, UMockdevIoctlData* arg,
                   bool block);
    int DiscardLocked(Client& client, UMockdevIoctlData* arg, std::vector<Completion>& later);
    int SetConfigurationLocked(Node& node, Client& client, int value);
    int ClaimLocked(Node& node, Client& client, int interface, bool record);
    int ReleaseLocked(Node& node, Client& client, int interface);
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
    void TimerLoop();
    bool DeliverLocked(Client& client, UMockdevIoctlData* arg);
    void UpdateFifoLocked(Node& node);
    void ForgetClientLocked(Node& node, Client& client);
    Client& AddClientLocked(Node& node, UMockdevIoctlClient* c);

    int OpenFdsLocked() const
    {
        int n = 0;
        for (const auto& node : nodes_)
            n += static_cast<int>(node->clients.size());
        return n;
    }

    Event& Record(Event::Kind kind, int client = -1)
    {
        Event e;
        e.kind = kind;
        e.fd = client;
        return Push(std::move(e));
    }
    Event& Push(Event e)
    {
        e.time = Clock::now();
        events_.push_back(std::move(e));
        changed_.notify_all();
        return events_.back();
    }
    int CountLocked(Event::Kind kind) const
    {
        return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                              [kind](const Event& e) { return e.kind == kind; }));
    }
    static void Finish(std::vector<Completion>& later)
    {
        for (auto& c : later) {
            umockdev_ioctl_client_complete(c.client, c.result, c.error);
            g_object_unref(c.client);
        }
        later.clear();
    }

    UsbEmulator::Private& owner_;
    const DeviceSpec spec_;
    const Layout layout_;
    const int port_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Behaviour behaviour_ = Behaviour::Answer;
    int shortLength_ = 0;
    Report inputReport_{};
    std::function<Report(const Report&)> responder_;
    Report lastOutput_{};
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
    std::mutex mutex; // guards nextAddress and devices
    int nextAddress = 1;
    std::vector<std::unique_ptr<Device>> devices;

    std::pair<int, int> AllocateAddress()
    {
        std::lock_guard lock(mutex);
        const int n = nextAddress++;
        return {1 + (n - 1) / AddressesPerBus, 1 + (n - 1) % AddressesPerBus};
    }
};

// ---------------------------------------------------------------------------
// Appearing and vanishing

namespace {

// The device's sysfs entry and uevent properties as one umockdev record, the
// way umockdev-record writes a device: "P:" its path, "E:" its properties,
// "A:" its text attributes (C escapes, so "\n" is the line end that the
// kernel writes; libusb warns about an attribute without one). An attribute
// of a string the device does not have is left out. The binary attribute
// "descriptors" is not in it: see WriteDescriptors.
std::string DeviceRecord(const std::string& devpath, const DeviceSpec& spec, int bus, int address,
                         int configuration, const std::string& devnode)
{
    const Bytes& dd = spec.deviceDescriptor;
    const unsigned vendor = dd.size() >= 12 ? dd[8] | (dd[9] << 8) : 0;
    const unsigned product = dd.size() >= 12 ? dd[10] | (dd[11] << 8) : 0;
    const unsigned release = dd.size() >= 14 ? dd[12] | (dd[13] << 8) : 0;
    char productProperty[32];
    std::snprintf(productProperty, sizeof productProperty, "%x/%x/%x", vendor, product, release);

    std::string record = "P: " + devpath + "\n";
    const std::pair<const char*, std::string> properties[] = {
        {"SUBSYSTEM", "usb"},
        {"DEVTYPE", "usb_device"},
        {"DRIVER", "usb"},
        {"DEVNAME", devnode},
        {"BUSNUM", ThreeDigits(bus)},
        {"DEVNUM", ThreeDigits(address)},
        {"PRODUCT", productProperty},
    };
    for (const auto& [key, value] : properties)
        record += std::string("E: ") + key + "=" + value + "\n";
    // bConfigurationValue is empty while the device is unconfigured.
    const std::pair<const char*, std::string> attributes[] = {
        {"busnum", std::to_string(bus)},
        {"devnum", std::to_string(address)},
        {"speed", spec.speed},
        {"bConfigurationValue", configuration ? std::to_string(configuration) : ""},
        {"idVendor", Hex4(vendor)},
        {"idProduct", Hex4(product)},
        {"bcdDevice", Hex4(release)},
        {"bNumConfigurations", "1"},
        {"manufacturer", spec.manufacturer},
        {"product", spec.product},
    };
    for (const auto& [key, value] : attributes) {
        const bool isString =
            std::strcmp(key, "manufacturer") == 0 || std::strcmp(key, "product") == 0;
        if (isString && value.empty())
            continue; // a string the device does not have
        record += std::string("A: ") + key + "=" + value + (value.empty() ? "" : "\\n") + "\n";
    }
    return record;
}

} // namespace

void Device::Appear()
{
    auto node = std::make_unique<Node>();
    node->device = this;
    std::tie(node->bus, node->address) = owner_.AllocateAddress();
    // The port stays the same across Unplug/Plug, like a board that is
    // pulled out and put back into the same socket.
    node->sysname = std::to_string(node->bus) + "-" + std::to_string(port_);
    node->devnode = "/dev/bus/usb/" + ThreeDigits(node->bus) + "/" + ThreeDigits(node->address);
    node->syspath = "/sys/devices/usb" + std::to_string(node->bus) + "/" + node->sysname;
    node->fifoPath = owner_.root + node->devnode;
    node->configuration = spec_.configured ? layout_.configurationValue : 0;

    CreateFifo(*node);
    AttachHandler(*node);
    WriteDescriptors(*node);
    const std::string devpath = node->syspath.substr(std::strlen("/sys"));
    const std::string record =
        DeviceRecord(devpath, spec_, node->bus, node->address, node->configuration, node->devnode);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(owner_.testbed, record.c_str(), &error))
        g_error("usb emulator: cannot add %s: %s", devpath.c_str(), error ? error->message : "?");

    std::lock_guard lock(mutex_);
    nodes_.push_back(std::move(node));
    changed_.notify_all();
}

void Device::CreateFifo(Node& node)
{
    // The node is a FIFO instead of umockdev's regular file: libusb polls
    // the usbfs fd for POLLOUT, and a regular file is always ready, so
    // libusb would spin at a full core whenever it waits. The emulator keeps
    // the one-page pipe full (not writable) while nothing is ready to reap.
    // A FIFO opened O_RDWR never blocks in open(), so umockdev's preload
    // opens it like a device node and still attaches the ioctl socket.
    // (The record above has no "N:" line, which would make a regular file.)
    const std::string dir = node.fifoPath.substr(0, node.fifoPath.rfind('/'));
    g_mkdir_with_parents(dir.c_str(), 0755);
    if (mkfifo(node.fifoPath.c_str(), 0666) != 0)
        g_error("usb emulator: cannot create %s: %s", node.fifoPath.c_str(), g_strerror(errno));
    node.fifoFd = open(node.fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (node.fifoFd < 0 || fcntl(node.fifoFd, F_SETPIPE_SZ, FifoBytes) < 0)
        g_error("usb emulator: cannot set up %s: %s", node.fifoPath.c_str(), g_strerror(errno));
    UpdateFifoLocked(node); // nothing to reap yet: fill it
}

void Device::AttachHandler(Node& node)
{
    // The handler before the device: once the add uevent is out, a running
    // libusb may open the node at once.
    node.handler = umockdev_ioctl_base_new();
    g_signal_connect(node.handler, "handle-ioctl", G_CALLBACK(OnIoctl), &node);
    g_signal_connect(node.handler, "client-connected", G_CALLBACK(OnConnected), &node);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(owner_.testbed, node.devnode.c_str(), node.handler,
                                       &error)) {
        g_error("usb emulator: cannot attach ioctl handler to %s: %s", node.devnode.c_str(),
                error ? error->message : "?");
    }
}

void Device::WriteDescriptors(const Node& node)
{
    // umockdev sends the add uevent as soon as it has made the entry, before
    // it writes a binary attribute of the record, and a running libusb reads
    // "descriptors" at that uevent. So the file is written into the device's
    // directory first (umockdev accepts an existing directory that has no
    // uevent file yet).
    const std::string sysdir = owner_.root + node.syspath;
    g_mkdir_with_parents(sysdir.c_str(), 0755);
    Bytes descriptors = spec_.deviceDescriptor;
    descriptors.insert(descriptors.end(), spec_.configurationDescriptor.begin(),
                       spec_.configurationDescriptor.end());
    WriteFile(sysdir + "/descriptors", descriptors);
}

void Device::Unplug()
{
    std::vector<Completion> later;
    std::string syspath;
    {
        std::lock_guard lock(mutex_);
        Node& node = *nodes_.back();
        if (node.gone)
            return;
        node.gone = true;
        syspath = node.syspath;
        for (auto& [key, client] : node.clients) {
            while (!client->pending.empty()) {
                Urb urb = std::move(client->pending.front());
                client->pending.pop_front();
                urb.status = -ENODEV;
                urb.actualLength = 0;
                urb.answer.clear();
                urb.due.reset();
                urb.record.reset(); // the device never finished it
                CompleteLocked(*client, std::move(urb), later);
            }
            if (client->blockedReap != nullptr && client->done.empty()) {
                later.push_back({client->blockedReap, -1, ENODEV});
                client->blockedReap = nullptr;
                client->blockedArg.reset();
            }
        }
        node.claims.clear();
        UpdateFifoLocked(node);
        Record(Event::Kind::Unplug);
    }
    Finish(later);
    // The node goes with the device, as udev removes it; fds already open
    // on it stay open and keep failing with ENODEV.
    umockdev_testbed_uevent(owner_.testbed, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(owner_.testbed, syspath.c_str());
    std::lock_guard lock(mutex_);
    unlink(nodes_.back()->fifoPath.c_str());
}

void Device::Plug()
{
    {
        std::lock_guard lock(mutex_);
        if (!nodes_.back()->gone)
            return;
        Record(Event::Kind::Plug);
    }
    Appear();
}

Device::~Device()
{
    {
        // A finalizer already running finishes first; later ones do nothing.
        std::lock_guard lock(life_->mutex);
        life_->alive = false;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    timerWake_.notify_all();
    if (timer_.joinable())
        timer_.join();
    std::vector<Completion> later;
    {
        std::lock_guard lock(mutex_);
        for (auto& node : nodes_) {
            for (auto& [key, client] : node->clients) {
                if (client->blockedReap != nullptr) {
                    later.push_back({client->blockedReap, -1, ENODEV});
                    client->blockedReap = nullptr;
                }
            }
            node->clients.clear();
        }
    }
    Finish(later);
    for (auto& node : nodes_) {
        g_signal_handlers_disconnect_by_data(node->handler, node.get());
        g_object_unref(node->handler);
        if (node->fifoFd >= 0)
            close(node->fifoFd);
    }
}

// ---------------------------------------------------------------------------
// Clients

void Device::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer data)
{
    Node& node = *static_cast<Node*>(data);
    Device& self = *node.device;
    std::lock_guard lock(self.mutex_);
    // umockdev's preload connects to the handler of a node that is gone
    // and then fails the open (libusb even tries twice, 10 ms apart), but
    // never closes that connection. The kernel has no fd to count there:
    // the open of a removed node fails.
    if (node.gone)
        return;
    if (!node.clients.count(c))
        self.AddClientLocked(node, c);
}

Client& Device::AddClientLocked(Node& node, UMockdevIoctlClient* c)
{
    auto client = std::make_unique<Client>();
    client->key = c;
    client->node = &node;
    client->number = ++clientCount_;
    // umockdev 0.17.16 emits neither "client-vanished" nor a change of
    // "connected" when the program closes its fd; the client object is
    // finalized then, which a weak reference does see.
    g_object_weak_ref(G_OBJECT(c), OnClientFinalized, new ClientWatch{life_, &node});
    Record(Event::Kind::Open, client->number);
    Client& ref = *client;
    node.clients[c] = std::move(client);
    return ref;
}

void Device::OnClientFinalized(gpointer data, GObject* where)
{
    const std::unique_ptr<ClientWatch> watch(static_cast<ClientWatch*>(data));
    std::lock_guard alive(watch->life->mutex);
    if (!watch->life->alive)
        return;
    Node& node = *watch->node;
    Device& self = *node.device;
    std::lock_guard lock(self.mutex_);
    auto it = node.clients.find(reinterpret_cast<UMockdevIoctlClient*>(where));
    if (it == node.clients.end())
        return;
    self.ForgetClientLocked(node, *it->second);
    node.clients.erase(it);
    self.UpdateFifoLocked(node);
}

void Device::ForgetClientLocked(Node& node, Client& client)
{
    // Closing an fd releases its interfaces and kills its URBs.
    for (auto it = node.claims.begin(); it != node.claims.end();) {
        if (it->second == &client)
            it = node.claims.erase(it);
        else
            ++it;
    }
    Record(Event::Kind::CloseFd, client.number);
}

// ---------------------------------------------------------------------------
// The ioctl dispatcher

gboolean Device::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, gpointer data)
{
    Node& node = *static_cast<Node*>(data);
    Device& self = *node.device;
    const unsigned long request = umockdev_ioctl_client_get_request(c);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
    std::vector<Completion> later;
    int result = 0;
    bool blocked = false;
    {
        std::lock_guard lock(self.mutex_);
        auto it = node.clients.find(c);
        // The connection signal normally comes first; be safe anyway.
        Client& client = it != node.clients.end() ? *it->second : self.AddClientLocked(node, c);
        result = self.HandleLocked(node, client, c, request, arg, later);
        blocked = client.blockedReap == c;
        self.UpdateFifoLocked(node);
    }
    if (!blocked) {
        if (result < 0)
            umockdev_ioctl_client_complete(c, -1, -result);
        else
            umockdev_ioctl_client_complete(c, result, 0);
    }
    Finish(later);
    return TRUE;
}

namespace {

// The ioctl's argument as one value of type T; false when the client's
// memory could not be read.
template <typename T> bool ReadArgument(UMockdevIoctlData* arg, T& value)
{
    DataPtr d(umockdev_ioctl_data_resolve(arg, 0, sizeof(T), nullptr));
    if (!d)
        return false;
    std::memcpy(&value, d->data, sizeof value);
    return true;
}

// The ioctl's argument, one unsigned number, handed to `handle`; EFAULT
// when the client's memory could not be read.
template <typename Handle> int WithNumber(UMockdevIoctlData* arg, Handle handle)
{
    unsigned value = 0;
    return ReadArgument(arg, value) ? handle(static_cast<int>(value)) : -EFAULT;
}

} // namespace

const Device::IoctlHandler Device::IoctlHandlers[] = {
    {USBDEVFS_GET_CAPABILITIES, false, &Device::OnGetCapabilities},
    {USBDEVFS_SETCONFIGURATION, false, &Device::OnSetConfiguration},
    {USBDEVFS_CLAIMINTERFACE, false, &Device::OnClaimInterface},
    {USBDEVFS_RELEASEINTERFACE, false, &Device::OnReleaseInterface},
    {USBDEVFS_SETINTERFACE, false, &Device::OnSetInterface},
    {USBDEVFS_GETDRIVER, false, &Device::OnGetDriver},
    {USBDEVFS_DISCONNECT_CLAIM, false, &Device::OnDisconnectClaim},
    {USBDEVFS_IOCTL, false, &Device::OnDriverIoctl},
    {USBDEVFS_CLEAR_HALT, false, &Device::OnClearHalt},
    {USBDEVFS_RESET, false, &Device::OnReset},
    {USBDEVFS_SUBMITURB, false, &Device::OnSubmitUrb},
    {USBDEVFS_DISCARDURB, false, &Device::OnDiscardUrb},
    // Reaping goes on after a disconnect, as long as completed URBs remain.
    {USBDEVFS_REAPURB, true, &Device::OnReapUrb},
    {USBDEVFS_REAPURBNDELAY, true, &Device::OnReapUrbNoDelay},
};

int Device::HandleLocked(Node& node, Client& client, UMockdevIoctlClient* c, unsigned long request,
                         UMockdevIoctlData* arg, std::vector<Completion>& later)
{
    const auto* handler =
        std::find_if(std::begin(IoctlHandlers), std::end(IoctlHandlers),
                     [request](const IoctlHandler& h) { return h.request == request; });
    if (handler == std::end(IoctlHandlers)) {
        // usbfs would answer ENOTTY; a program that relies on an ioctl the
        // emulator does not answer as the kernel would is not tested by it,
        // so the run stops here, with the request in the message.
        g_error("usb emulator: ioctl 0x%lx on %s is not emulated", request, node.devnode.c_str());
    }
    if (node.gone && !handler->afterUnplug)
        return -ENODEV;
    IoctlCall call{node, client, c, arg, later};
    return (this->*handler->handle)(call);
}

int Device::OnGetCapabilities(IoctlCall& call)
{
    DataPtr d(umockdev_ioctl_data_resolve(call.arg, 0, sizeof(std::uint32_t), nullptr));
    if (!d)
        return -EFAULT;
    std::memcpy(d->data, &Capabilities, sizeof Capabilities);
    return 0;
}

int Device::OnSetConfiguration(IoctlCall& call)
{
    return WithNumber(
        call.arg, [&](int value) { return SetConfigurationLocked(call.node, call.client, value); });
}

int Device::OnClaimInterface(IoctlCall& call)
{
    return WithNumber(call.arg,
                      [&](int value) { return ClaimLocked(call.node, call.client, value, true); });
}

int Device::OnReleaseInterface(IoctlCall& call)
{
    return WithNumber(call.arg,
                      [&](int value) { return ReleaseLocked(call.node, call.client, value); });
}

int Device::OnSetInterface(IoctlCall& call)
{
    usbdevfs_setinterface s{};
    if (!ReadArgument(call.arg, s))
        return -EFAULT;
    int r = UseInterfaceLocked(call.node, call.client, static_cast<int>(s.interface));
    if (r == 0 &&
        !layout_.interfaces.count({static_cast<int>(s.interface), static_cast<int>(s.altsetting)}))
        r = -EINVAL;
    Event& e = Record(Event::Kind::SetInterface, call.client.number);
    e.value = static_cast<int>(s.interface);
    e.alt = static_cast<int>(s.altsetting);
    e.result = -r;
    return r;
}

int Device::OnGetDriver(IoctlCall& call)
{
    usbdevfs_getdriver g{};
    if (!ReadArgument(call.arg, g))
        return -EFAULT;
    // No kernel driver is bound to any interface of an emulated device.
    if (call.node.configuration == 0 || !layout_.HasInterface(static_cast<int>(g.interface)))
        return -EINVAL;
    return -ENODATA;
}

int Device::OnDisconnectClaim(IoctlCall& call)
{
    usbdevfs_disconnect_claim dc{};
    if (!ReadArgument(call.arg, dc))
        return -EFAULT;
    // There is no driver to disconnect, so this is a plain claim.
    return ClaimLocked(call.node, call.client, static_cast<int>(dc.interface), true);
}

int Device::OnDriverIoctl(IoctlCall& call)
{
    usbdevfs_ioctl io{};
    if (!ReadArgument(call.arg, io))
        return -EFAULT;
    if (io.ioctl_code == static_cast<int>(USBDEVFS_CONNECT))
        return 0; // nothing to bind
    if (io.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT))
        return -ENODATA;
    return -ENOTTY; // a driver's own ioctl: no driver is bound
}

int Device::OnClearHalt(IoctlCall& call)
{
    unsigned endpoint = 0;
    if (!ReadArgument(call.arg, endpoint))
        return -EFAULT;
    const auto* ep =
        call.node.configuration ? layout_.Endpoint(static_cast<std::uint8_t>(endpoint)) : nullptr;
    const int r = ep ? UseInterfaceLocked(call.node, call.client, ep->interface) : -ENOENT;
    if (r == 0)
        call.node.halted.erase(static_cast<std::uint8_t>(endpoint));
    Event& e = Record(Event::Kind::ClearHalt, call.client.number);
    e.endpoint = static_cast<std::uint8_t>(endpoint);
    e.result = -r;
    return r;
}

int Device::OnReset(IoctlCall& call)
{
    // A port reset keeps address, configuration and claims, as the kernel
    // restores them; the endpoints start afresh.
    call.node.halted.clear();
    return 0;
}

int Device::OnSubmitUrb(IoctlCall& call)
{
    return SubmitLocked(call.node, call.client, call.arg, call.later);
}

int Device::OnDiscardUrb(IoctlCall& call)
{
    return DiscardLocked(call.client, call.arg, call.later);
}

int Device::OnReapUrb(IoctlCall& call)
{
    return ReapLocked(call.node, call.client, call.c, call.arg, true);
}

int Device::OnReapUrbNoDelay(IoctlCall& call)
{
    return ReapLocked(call.node, call.client, call.c, call.arg, false);
}

// ---------------------------------------------------------------------------
// Configuration and interfaces

int Device::SetConfigurationLocked(Node& node, Client& client, int value)
{
    int r = 0;
    if (behaviour_ == Behaviour::FailSetConfiguration)
        r = -EIO;
    else if (!node.claims.empty())
        r = -EBUSY; // the kernel refuses while any interface is claimed
    else if (value != -1 && value != 0 && value != layout_.configurationValue)
        r = -EINVAL;
    Event& e = Record(Event::Kind::SetConfiguration, client.number);
    e.value = value;
    e.result = -r;
    if (r != 0)
        return r;
    node.configuration = value > 0 ? value : 0;
    // A new configuration starts every endpoint afresh.
    node.halted.clear();
    const std::string text = node.configuration ? std::to_string(node.configuration) + "\n" : "";
    umockdev_testbed_set_attribute(owner_.testbed, node.syspath.c_str(), "bConfigurationValue",
                                   text.c_str());
    return 0;
}

int Device::ClaimLocked(Node& node, Client& client, int interface, bool record)
{
    int r = 0;
    if (node.configuration == 0 || !layout_.HasInterface(interface))
        r = -ENOENT;
    else if (auto it = node.claims.find(interface);
             it != node.claims.end() && it->second != &client)
        r = -EBUSY;
    else
        node.claims[interface] = &client;
    if (record) {
        Event& e = Record(Event::Kind::Claim, client.number);
        e.value = interface;
        e.result = -r;
    }
    return r;
}

int Device::ReleaseLocked(Node& node, Client& client, int interface)
{
    int r = 0;
    auto it = node.claims.find(interface);
    if (it == node.claims.end() || it->second != &client)
        r = -EINVAL;
    else
        node.claims.erase(it);
    Event& e = Record(Event::Kind::Release, client.number);
    e.value = interface;
    e.result = -r;
    return r;
}

int Device::UseInterfaceLocked(Node& node, Client& client, int interface)
{
    auto it = node.claims.find(interface);
    if (it != node.claims.end())
        return it->second == &client ? 0 : -EBUSY;
    return ClaimLocked(node, client, interface, false);
}

// ---------------------------------------------------------------------------
// URBs

int Device::SubmitLocked(Node& node, Client& client, UMockdevIoctlData* arg,
                         std::vector<Completion>& later)
{
    Urb urb;
    urb.urb.reset(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr));
    if (!urb.urb)
        return -EFAULT;
    const usbdevfs_urb& u = urb.Struct();
    if (u.buffer_length < 0)
        return -EINVAL;
    if (u.buffer_length > 0) {
        urb.buffer.reset(umockdev_ioctl_data_resolve(urb.urb.get(), offsetof(usbdevfs_urb, buffer),
                                                     static_cast<gsize>(u.buffer_length), nullptr));
        if (!urb.buffer)
            return -EFAULT;
    }
    urb.endpoint = u.endpoint;

    if (u.type == USBDEVFS_URB_TYPE_CONTROL) {
        if ((u.endpoint & 0x7f) != 0)
            return -ENOENT;
        if (static_cast<std::size_t>(u.buffer_length) < SetupPacketBytes)
            return -EINVAL;
        const std::uint8_t* setup = urb.buffer->data;
        const std::size_t wLength = setup[6] | (setup[7] << 8);
        if (wLength > static_cast<std::size_t>(u.buffer_length) - SetupPacketBytes)
            return -EINVAL;
        const Bytes data(setup + SetupPacketBytes, setup + SetupPacketBytes + wLength);
        if (ControlLocked(client, urb, setup, data))
            CompleteLocked(client, std::move(urb), later);
        else
            client.pending.push_back(std::move(urb)); // until DISCARDURB
        return 0;
    }

    const EndpointInfo* ep = node.configuration ? layout_.Endpoint(u.endpoint) : nullptr;
    if (ep == nullptr)
        return -ENOENT;
    const std::uint8_t epType = ep->attributes & EndpointTypeMask;
    // The kernel's type rules: an interrupt URB needs an interrupt endpoint;
    // a bulk URB may go to an interrupt endpoint (a single-shot transfer).
    if (u.type == USBDEVFS_URB_TYPE_INTERRUPT && epType != EndpointTypeInterrupt)
        return -EINVAL;
    if (u.type == USBDEVFS_URB_TYPE_BULK && epType != EndpointTypeBulk &&
        epType != EndpointTypeInterrupt)
        return -EINVAL;
    if (u.type != USBDEVFS_URB_TYPE_INTERRUPT && u.type != USBDEVFS_URB_TYPE_BULK)
        return -EINVAL;
    if (int r = UseInterfaceLocked(node, client, ep->interface); r != 0)
        return r;
    TransferLocked(node, client, urb, *ep, later);
    return 0;
}

bool Device::ControlLocked(Client& client, Urb& urb, const std::uint8_t* setup, const Bytes& data)
{
    Event& e = Record(Event::Kind::Control, client.number);
    std::copy_n(setup, SetupPacketBytes, e.setup.begin());
    e.data = data;

    const std::uint8_t requestType = setup[0];
    const std::uint8_t request = setup[1];
    const int type = setup[3];
    const int index = setup[2];
    const std::size_t wLength = setup[6] | (setup[7] << 8);
    const bool standardDeviceIn = requestType == DirectionIn;

    std::optional<Bytes> answer;
    if (standardDeviceIn && request == RequestGetDescriptor) {
        if (behaviour_ == Behaviour::SilentGetDescriptor)
            return false;
        if (behaviour_ != Behaviour::FailGetDescriptor) {
            if (type == DescriptorDevice)
                answer = spec_.liveDeviceDescriptor.empty() ? spec_.deviceDescriptor
                                                            : spec_.liveDeviceDescriptor;
            else if (type == DescriptorConfiguration && index == 0)
                answer = spec_.configurationDescriptor;
            else if (type == DescriptorString && index == 0)
                answer =
                    Bytes{4, DescriptorString, LanguageEnglishUs & 0xff, LanguageEnglishUs >> 8};
            else if (type == DescriptorString && index == 1 && !spec_.manufacturer.empty())
                answer = StringDescriptor(spec_.manufacturer);
            else if (type == DescriptorString && index == 2 && !spec_.product.empty())
                answer = StringDescriptor(spec_.product);
        }
    } else if (standardDeviceIn && request == RequestGetStatus) {
        answer = Bytes{0, 0};
    } else if (standardDeviceIn && request == RequestGetConfiguration) {
        answer = Bytes{static_cast<std::uint8_t>(client.node->configuration)};
    }

    if (!answer) {
        // A request the device does not support: it stalls the control pipe
        // for this request only.
        urb.status = -EPIPE;
        e.result = EPIPE;
        return true;
    }
    if (answer->size() > wLength)
        answer->resize(wLength);
    urb.status = 0;
    urb.actualLength = static_cast<int>(answer->size());
    urb.answer = std::move(*answer);
    return true;
}

void Device::TransferLocked(Node& node, Client& client, Urb& urb, const EndpointInfo& ep,
                            std::vector<Completion>& later)
{
    const bool in = (ep.address & DirectionIn) != 0;
    const int length = urb.Struct().buffer_length;
    Event e;
    e.kind = in ? Event::Kind::InReport : Event::Kind::OutReport;
    e.fd = client.number;
    e.endpoint = ep.address;

    if (behaviour_ == Behaviour::Stall)
        node.halted.insert(ep.address);
    if (node.halted.count(ep.address)) {
        urb.status = -EPIPE;
        e.result = EPIPE;
        ConcludeLocked(client, std::move(urb), std::move(e), later);
        return;
    }

    if (!in) {
        e.data.assign(urb.buffer ? urb.buffer->data : nullptr,
                      urb.buffer ? urb.buffer->data + length : nullptr);
        if (behaviour_ == Behaviour::FailWrite) {
            urb.status = -EPROTO;
            e.result = EPROTO;
        } else {
            lastOutput_.fill(0);
            std::copy_n(e.data.begin(), std::min(e.data.size(), lastOutput_.size()),
                        lastOutput_.begin());
            urb.status = 0;
            urb.actualLength = length;
        }
        ConcludeLocked(client, std::move(urb), std::move(e), later);
        return;
    }

    if (behaviour_ == Behaviour::Silent) {
        client.pending.push_back(std::move(urb));
        return;
    }
    const Report report = responder_ ? responder_(lastOutput_) : inputReport_;
    const int reportBytes = static_cast<int>(report.size());
    const int sent =
        behaviour_ == Behaviour::Short ? std::clamp(shortLength_, 0, reportBytes) : reportBytes;
    // A packet longer than the buffer is babble: the host controller ends
    // the transfer with -EOVERFLOW after filling the buffer.
    const int n = std::min(sent, length);
    urb.status = sent > length ? -EOVERFLOW : 0;
    urb.actualLength = n;
    urb.answer.assign(report.begin(), report.begin() + n);
    e.data = urb.answer;
    e.result = -urb.status;
    ConcludeLocked(client, std::move(urb), std::move(e), later);
}

void Device::ConcludeLocked(Client& client, Urb urb, Event event, std::vector<Completion>& later)
{
    if (spec_.transferDelay.count() <= 0) {
        Push(std::move(event));
        CompleteLocked(client, std::move(urb), later);
        return;
    }
    // The answer is fixed now; the timer thread completes the URB, and
    // until then it is pending like any other (it can be discarded).
    urb.due = Clock::now() + spec_.transferDelay;
    urb.record = std::make_unique<Event>(std::move(event));
    client.pending.push_back(std::move(urb));
    if (!timer_.joinable())
        timer_ = std::thread([this] { TimerLoop(); });
    timerWake_.notify_all();
}

void Device::TimerLoop()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        std::vector<Completion> later;
        for (auto& node : nodes_) {
            for (auto& [key, client] : node->clients) {
                for (auto it = client->pending.begin(); it != client->pending.end();) {
                    if (!it->due || *it->due > now) {
                        if (it->due)
                            next = next ? std::min(*next, *it->due) : *it->due;
                        ++it;
                        continue;
                    }
                    Urb urb = std::move(*it);
                    it = client->pending.erase(it);
                    Push(std::move(*urb.record));
                    urb.due.reset();
                    urb.record.reset();
                    CompleteLocked(*client, std::move(urb), later);
                }
            }
        }
        if (!later.empty()) {
            lock.unlock();
            Finish(later);
            lock.lock();
            continue;
        }
        if (next)
            timerWake_.wait_until(lock, *next);
        else
            timerWake_.wait(lock);
    }
}

void Device::CompleteLocked(Client& client, Urb urb, std::vector<Completion>& later)
{
    client.done.push_back(std::move(urb));
    if (client.blockedReap != nullptr && DeliverLocked(client, client.blockedArg.get())) {
        later.push_back({client.blockedReap, 0, 0});
        client.blockedReap = nullptr;
        client.blockedArg.reset();
    }
    UpdateFifoLocked(*client.node);
}

bool Device::DeliverLocked(Client& client, UMockdevIoctlData* arg)
{
    if (client.done.empty())
        return false;
    Urb urb = std::move(client.done.front());
    client.done.pop_front();
    usbdevfs_urb& u = urb.Struct();
    u.status = urb.status;
    u.actual_length = urb.actualLength;
    if (urb.buffer && !urb.answer.empty()) {
        const std::size_t offset = u.type == USBDEVFS_URB_TYPE_CONTROL ? SetupPacketBytes : 0;
        const std::size_t room = static_cast<std::size_t>(urb.buffer->data_len) - offset;
        std::memcpy(urb.buffer->data + offset, urb.answer.data(),
                    std::min(room, urb.answer.size()));
    }
    // REAPURB's argument is where the kernel stores the URB's address;
    // set_ptr makes umockdev write our copy back into the client's URB and
    // buffer and then store its client address there.
    DataPtr slot(umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr));
    if (!slot)
        return false;
    umockdev_ioctl_data_set_ptr(slot.get(), 0, urb.urb.get());
    return true;
}

int Device::ReapLocked(Node& node, Client& client, UMockdevIoctlClient* c, UMockdevIoctlData* arg,
                       bool block)
{
    // The URB stays where it is: the next reap after a change of behaviour finds it.
    if (behaviour_ == Behaviour::FailReap && !client.done.empty())
        return -EIO;
    if (DeliverLocked(client, arg))
        return 0;
    if (node.gone)
        return -ENODEV;
    if (!block)
        return -EAGAIN;
    client.blockedReap = c;
    g_object_ref(c);
    client.blockedArg.reset(static_cast<UMockdevIoctlData*>(g_object_ref(arg)));
    return 0;
}

int Device::DiscardLocked(Client& client, UMockdevIoctlData* arg, std::vector<Completion>& later)
{
    // DISCARDURB's argument is the URB's address itself, not a pointer to it.
    gulong address = 0;
    std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, arg->data_len));
    auto it = std::find_if(client.pending.begin(), client.pending.end(),
                           [address](const Urb& u) { return u.urb->client_addr == address; });
    if (it == client.pending.end())
        return -EINVAL; // completed already, or never submitted on this fd
    Urb urb = std::move(*it);
    client.pending.erase(it);
    Event& e = Record(Event::Kind::Cancel, client.number);
    e.endpoint = urb.endpoint;
    urb.status = -ENOENT;
    urb.actualLength = 0;
    urb.answer.clear();
    urb.due.reset();
    urb.record.reset();
    CompleteLocked(client, std::move(urb), later);
    return 0;
}

void Device::UpdateFifoLocked(Node& node)
{
    // libusb waits for POLLOUT on the node: writable means "reap me".
    // After an unplug the node is ready only while the killed URBs wait to
    // be reaped. The kernel adds POLLERR there, on which libusb drops the
    // fd from its poll set; a FIFO opened O_RDWR cannot report POLLERR, and
    // staying ready for good would only make libusb spin on REAPURBNDELAY
    // (measured: about 70 % of a core) until the program closes the device.
    bool ready = false;
    for (const auto& [key, client] : node.clients)
        ready = ready || !client->done.empty();
    if (ready && node.fifoFull) {
        char sink[FifoBytes];
        while (read(node.fifoFd, sink, sizeof sink) > 0) {
        }
        node.fifoFull = false;
    } else if (!ready && !node.fifoFull) {
        const char byte = 0;
        node.fifoFull = write(node.fifoFd, &byte, 1) == 1;
    }
}

// ---------------------------------------------------------------------------
// The emulator

UsbEmulator::UsbEmulator() : d_(std::make_unique<Private>())
{
    d_->testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(d_->testbed);
    d_->root = root;
    g_free(root);
}

UsbEmulator::~UsbEmulator()
{
    d_->devices.clear();
    g_object_unref(d_->testbed);
}

EmulatedDevice& UsbEmulator::AddDevice(const DeviceSpec& spec)
{
    Device* device = nullptr;
    {
        std::lock_guard lock(d_->mutex);
        const int port = static_cast<int>(d_->devices.size()) + 1;
        d_->devices.push_back(std::make_unique<Device>(*d_, spec, port));
        device = d_->devices.back().get();
    }
    device->Appear();
    return *device;
}

std::string UsbEmulator::RootDir() const
{
    return d_->root;
}

std::vector<std::pair<std::string, std::string>> UsbEmulator::ChildEnvironment() const
{
    const char* current = std::getenv("LD_PRELOAD");
    return {{"UMOCKDEV_DIR", d_->root}, {"LD_PRELOAD", PreloadList(current ? current : "")}};
}

std::string PreloadList(const std::string& current)
{
    if (current.find(PreloadLibraryStem) != std::string::npos) {
        return current;
    }
    // Whatever comes first stays first: an ASan build's runtime must.
    return current.empty() ? std::string(PreloadLibrary) : current + ":" + PreloadLibrary;
}

} // namespace marvik::emulator
