// The emulated device and its state: what it answers, its record of events
// and the waits on it; and the emulator that holds the devices.
#include "EmulatorDevice.h"

#include <algorithm>
#include <cstdlib>

namespace marvik::emulator {

namespace {

// usbfs numbers devices per bus from 1 up to 127.
constexpr int AddressesPerBus = 127;

} // namespace

Device::Device(UsbEmulator::Private& owner, const DeviceSpec& spec, int port)
    : owner_(owner), spec_(spec), layout_(ParseConfiguration(spec.configurationDescriptor)),
      port_(port)
{
}

void Device::SetInputReport(const IoReportBuffer& report)
{
    std::lock_guard lock(mutex_);
    inputReport_ = report;
    // A fixed report and a responder exclude each other: without this, a responder set earlier
    // would stay in force beside the new report.
    responder_ = nullptr;
}

void Device::SetResponder(std::function<IoReportBuffer(const IoReportBuffer&)> responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void Device::SetBehaviour(Behaviour behaviour, int shortLength)
{
    std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
    shortLength_ = shortLength;
}

std::vector<Event> Device::Events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<Event> Device::EventsFrom(std::size_t first) const
{
    std::lock_guard lock(mutex_);
    // A caller that has seen 3 events reads on with first = 3. With nothing newer the answer is
    // empty, and the test keeps begin() + first from running past the end. After ClearEvents the
    // positions count from 0 again.
    if (first >= events_.size())
        return {};
    return std::vector<Event>(events_.begin() + static_cast<std::ptrdiff_t>(first), events_.end());
}

void Device::ClearEvents()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::vector<IoReportBuffer> Device::OutputReports() const
{
    std::lock_guard lock(mutex_);
    std::vector<IoReportBuffer> reports;
    for (const auto& e : events_) {
        if (e.kind == Event::Kind::OutReport && e.result == 0) {
            // Zeroed first, so a report shorter than the buffer is filled up with zeros; a longer
            // one is cut to the buffer's size.
            IoReportBuffer r{};
            std::copy_n(e.data.begin(), std::min(e.data.size(), r.size()), r.begin());
            reports.push_back(r);
        }
    }
    return reports;
}

int Device::Count(Event::Kind kind) const
{
    std::lock_guard lock(mutex_);
    return CountLocked(kind);
}

int Device::OpenFds() const
{
    std::lock_guard lock(mutex_);
    return OpenFdsLocked();
}

int Device::PendingUrbs() const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& node : nodes_) {
        // Both lists count: a client with 2 URBs pending and 1 done adds 3.
        for (const auto& [key, client] : node->clients)
            n += static_cast<int>(client->pending.size() + client->done.size());
    }
    return n;
}

bool Device::WaitFor(Event::Kind kind, int n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // The count runs from the last ClearEvents, not from this call: with 2 such events already
    // recorded, n = 3 waits for one more and n = 2 returns at once. The wait lets mutex_ go, so
    // that events can be recorded meanwhile; false means the time ran out.
    return changed_.wait_for(lock, timeout, [&] { return CountLocked(kind) >= n; });
}

bool Device::WaitUntilAllClosed(std::chrono::milliseconds timeout) const
{
    // Every close is recorded as an event, which wakes the waiters.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return OpenFdsLocked() == 0; });
}

std::string Device::SysfsPath() const
{
    std::lock_guard lock(mutex_);
    // The last node is the one meant where there are several; there must be at least one, as
    // back() on an empty list is undefined.
    return nodes_.back()->syspath;
}

std::string Device::DevNode() const
{
    std::lock_guard lock(mutex_);
    return nodes_.back()->devnode;
}

// The caller holds mutex_; no lock is taken here, so that a wait's predicate can call it. Clients
// of all nodes count, not just of the last one, so a descriptor still open on an earlier node
// keeps WaitUntilAllClosed waiting.
int Device::OpenFdsLocked() const
{
    int n = 0;
    for (const auto& node : nodes_)
        n += static_cast<int>(node->clients.size());
    return n;
}

Event& Device::Record(Event::Kind kind, int client)
{
    Event e;
    e.kind = kind;
    e.fd = client;
    return Push(std::move(e));
}

// The caller holds mutex_. Waiters woken here get to look only once it is released, so the event
// can still be filled in through the returned reference until then. The reference lasts no longer
// than the next Push or ClearEvents, which may move or destroy the event.
Event& Device::Push(Event e)
{
    e.time = Clock::now();
    events_.push_back(std::move(e));
    changed_.notify_all();
    return events_.back();
}

int Device::CountLocked(Event::Kind kind) const
{
    return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                          [kind](const Event& e) { return e.kind == kind; }));
}

void Finish(std::vector<Completion>& later)
{
    for (auto& c : later) {
        umockdev_ioctl_client_complete(c.client, c.result, c.error);
        // Drops the reference that each completion holds on its client, which is why the list is
        // cleared after: a second Finish must not complete or unref it again.
        g_object_unref(c.client);
    }
    later.clear();
}

// ---------------------------------------------------------------------------
// The emulator

std::pair<int, int> UsbEmulator::Private::AllocateAddress()
{
    std::lock_guard lock(mutex);
    const int n = nextAddress++;
    // Counting n from 1, 1 gives bus 1 address 1, 127 gives bus 1 address 127, and 128 starts bus
    // 2 at address 1. Address 0 is thus not handed out.
    return {1 + (n - 1) / AddressesPerBus, 1 + (n - 1) % AddressesPerBus};
}

UsbEmulator::UsbEmulator() : d_(std::make_unique<Private>())
{
    d_->testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(d_->testbed);
    d_->root = root;
    g_free(root);
}

UsbEmulator::~UsbEmulator()
{
    // The devices go first, while the Private they hold a reference to still has its context and
    // testbed.
    d_->devices.clear();
    if (d_->ioctlContext != nullptr)
        g_main_context_unref(d_->ioctlContext);
    g_object_unref(d_->testbed);
}

EmulatedDevice& UsbEmulator::AddDevice(const DeviceSpec& spec)
{
    Device* device = nullptr;
    {
        std::lock_guard lock(d_->mutex);
        // Ports count from 1 in the order of adding: the third device gets port 3.
        const int port = static_cast<int>(d_->devices.size()) + 1;
        d_->devices.push_back(std::make_unique<Device>(*d_, spec, port));
        device = d_->devices.back().get();
    }
    // Called with the mutex released, since AllocateAddress locks the same one. The pointer stays
    // good if the list grows, because the list holds the devices by unique_ptr.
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
    // A list that already names the library is passed on as it is, so a child's own children do
    // not get it twice. Otherwise it goes last: "a.so" becomes "a.so:" followed by PreloadLibrary.
    if (current.find(PreloadLibraryStem) != std::string::npos) {
        return current;
    }
    // Whatever comes first stays first: an ASan build's runtime must.
    return current.empty() ? std::string(PreloadLibrary) : current + ":" + PreloadLibrary;
}

} // namespace marvik::emulator
