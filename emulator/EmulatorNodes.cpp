// The emulated device on the bus: its appearances (sysfs entry, node,
// ioctl handler), unplugging and plugging, the fds open on its node, and
// the node's readiness for poll().
#include "EmulatorDevice.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace marvik::emulator {

namespace {

// One page: the smallest pipe an ordinary user may set, and a single byte
// in it makes it full, which is what keeps the node from polling ready.
constexpr int FifoBytes = 4096;

// How long umockdev's thread may take to close the listening socket of a
// handler that was detached, and how often that is looked at.
constexpr std::chrono::seconds ListenerClosedWithin{5};
constexpr std::chrono::milliseconds ListenerPoll{1};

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

// Whether a socket still listens at the Unix socket address `path`, as
// /proc/net/unix lists them: "Num RefCount Protocol Flags Type St Inode Path",
// and __SO_ACCEPTCON (0x10000) in Flags for a listening one.
bool SocketListensAt(const std::string& path)
{
    constexpr unsigned long Listening = 0x10000;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refCount, protocol, flags, type, state, inode, name;
        fields >> num >> refCount >> protocol >> flags >> type >> state >> inode >> name;
        if (name == path && (std::strtoul(flags.c_str(), nullptr, 16) & Listening) != 0)
            return true;
    }
    return false;
}

} // namespace

void Device::Appear()
{
    ReleaseGoneNodes();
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

void Device::ReleaseGoneNodes()
{
    std::vector<Node*> released;
    {
        std::lock_guard lock(mutex_);
        for (const auto& node : nodes_) {
            // No fd left: no client watch points at the node any more.
            if (node->gone && node->clients.empty() && node->handler != nullptr) {
                released.push_back(node.get());
            }
        }
    }
    for (Node* node : released) {
        // No handler runs for the node from here on; the node itself stays,
        // as the record of an appearance.
        g_signal_handlers_disconnect_by_data(node->handler, node);
        umockdev_testbed_detach_ioctl(owner_.testbed, node->devnode.c_str(), nullptr);
        g_object_unref(node->handler);
        std::lock_guard lock(mutex_);
        node->handler = nullptr;
        close(node->fifoFd);
        node->fifoFd = -1;
    }
    // The detach only cancels the handler's accept; umockdev's thread
    // closes the listening socket once it sees that, and it does not always
    // wake up for it: on a busy machine the socket has stayed open for many
    // exchanges, until something else woke the thread. Plugging in wakes it
    // until the socket is closed and returns only then, so that the
    // descriptors this process holds are settled when the new appearance is
    // there and do not drop later.
    // Before any client has connected, that thread is not known and cannot
    // be woken; nothing counts descriptors against an appearance no one has
    // opened, so the plug does not wait then.
    GMainContext* ioctlContext = nullptr;
    {
        std::lock_guard lock(owner_.mutex);
        ioctlContext = owner_.ioctlContext;
    }
    if (ioctlContext == nullptr)
        return;
    for (const Node* node : released) {
        const std::string socketPath = owner_.root + "/ioctl" + node->devnode;
        const auto end = std::chrono::steady_clock::now() + ListenerClosedWithin;
        while (SocketListensAt(socketPath)) {
            g_main_context_wakeup(ioctlContext);
            if (std::chrono::steady_clock::now() > end) {
                g_warning("usb emulator: the ioctl socket of %s is still open after %lld s",
                          node->devnode.c_str(),
                          static_cast<long long>(ListenerClosedWithin.count()));
                break;
            }
            std::this_thread::sleep_for(ListenerPoll);
        }
    }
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
        if (node->handler != nullptr) {
            g_signal_handlers_disconnect_by_data(node->handler, node.get());
            g_object_unref(node->handler);
        }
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
    {
        std::lock_guard lock(self.owner_.mutex);
        if (self.owner_.ioctlContext == nullptr)
            self.owner_.ioctlContext = g_main_context_ref_thread_default();
    }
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

} // namespace marvik::emulator
