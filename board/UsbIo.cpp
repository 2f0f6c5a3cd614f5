#include "UsbIo.h"

#include "DescriptorShortage.h"
#include "UsbIoInternal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <libusb.h>
#include <map>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace marvik::board {
namespace {

// The board link sets no time limit for control requests; this bound keeps a
// device that never completes one from holding up start-up, and is wide
// enough for every device that keeps to USB 2.0 (9.2.6.4): for a standard
// request with a data stage to the host, such as GET_DESCRIPTOR, it may take
// 500 ms to return the first data packet, 500 ms for each further one, and
// 50 ms for the status stage after the last.
constexpr unsigned FirstDataPacketMs = 500;
constexpr unsigned FurtherDataPacketMs = 500;
constexpr unsigned StatusStageMs = 50;
// The smallest packet a control endpoint may have, and a low-speed device's
// (the board's) only one: the 18-byte device descriptor comes in 3 packets.
constexpr unsigned SmallestControlPacketBytes = 8;

// The longest the standard lets a device take for a request that returns
// `bytes` in packets of SmallestControlPacketBytes.
constexpr unsigned StandardRequestLimitMs(unsigned bytes)
{
    const unsigned packets = (bytes + SmallestControlPacketBytes - 1) / SmallestControlPacketBytes;
    return FirstDataPacketMs + (packets - 1) * FurtherDataPacketMs + StatusStageMs;
}
static_assert(StandardRequestLimitMs(UsbDeviceDescriptorSize) == 1550);

// Room beyond the device's share for the host: the setup stage, the frames
// in which the host controller polls for each packet, and a loaded machine
// that starts the wait late. 2 s in all, well within the kernel's own 5 s
// for control requests of its own. (The configuration descriptor, 32 bytes
// in 4 packets and up to 2,050 ms, is never requested here: libusb reads
// the copy that the kernel fetched when the device appeared.)
constexpr unsigned HostAllowanceMs = 450;
constexpr unsigned DescriptorRequestTimeoutMs =
    StandardRequestLimitMs(UsbDeviceDescriptorSize) + HostAllowanceMs;

// ---- RAII for every libusb resource ----------------------------------------

struct ContextExit {
    void operator()(libusb_context* c) const noexcept { libusb_exit(c); }
};
using ContextPtr = std::unique_ptr<libusb_context, ContextExit>;

struct DeviceUnref {
    void operator()(libusb_device* d) const noexcept { libusb_unref_device(d); }
};
using DevicePtr = std::unique_ptr<libusb_device, DeviceUnref>;

struct DeviceListFree {
    void operator()(libusb_device** l) const noexcept { libusb_free_device_list(l, 1); }
};
using DeviceListPtr = std::unique_ptr<libusb_device*, DeviceListFree>;

struct HandleClose {
    void operator()(libusb_device_handle* h) const noexcept { libusb_close(h); }
};
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleClose>;

struct TransferFree {
    void operator()(libusb_transfer* t) const noexcept { libusb_free_transfer(t); }
};
using TransferPtr = std::unique_ptr<libusb_transfer, TransferFree>;

struct ConfigFree {
    void operator()(libusb_config_descriptor* c) const noexcept
    {
        libusb_free_config_descriptor(c);
    }
};
using ConfigPtr = std::unique_ptr<libusb_config_descriptor, ConfigFree>;

// A claimed interface, released when this goes. With auto-detach on, the
// release also gives the interface back to the kernel driver it was taken from.
class ClaimedInterface {
public:
    ClaimedInterface(libusb_device_handle* handle, int number) noexcept
        : handle_(handle), number_(number)
    {
    }
    ClaimedInterface(ClaimedInterface&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), number_(other.number_)
    {
    }
    ClaimedInterface& operator=(ClaimedInterface&&) = delete;
    ClaimedInterface(const ClaimedInterface&) = delete;
    ClaimedInterface& operator=(const ClaimedInterface&) = delete;
    ~ClaimedInterface()
    {
        if (handle_ != nullptr) {
            libusb_release_interface(handle_, number_);
        }
    }
    int Number() const noexcept { return number_; }

private:
    libusb_device_handle* handle_;
    int number_;
};

// ---- File descriptors ------------------------------------------------------

// The system's reason behind a libusb failure that libusb does not tell:
// EMFILE when the process is short of file descriptors, else 0.
UsbStatus HiddenSystemReason() noexcept
{
    return ShortOfFileDescriptors() ? UsbStatus{EMFILE} : UsbSuccess;
}

// ---- The process-wide context ----------------------------------------------

// One libusb context for the process, made on first use and ended with
// libusb_exit when the last list, handle or transfer that holds it goes. It
// must not outlive them: the emulated usbfs of the tests disappears after
// everything is closed, and libusb_exit has to run before that.
struct Context {
    ContextPtr ctx;
};
using ContextRef = std::shared_ptr<Context>;

std::atomic<LibusbLogSink> libusbLogSink{nullptr};

void LIBUSB_CALL ForwardLibusbLog(libusb_context*, enum libusb_log_level, const char* message)
{
    const LibusbLogSink sink = libusbLogSink.load();
    if (sink == nullptr || message == nullptr) {
        return;
    }
    std::string text(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    sink(text.c_str());
}

UsbStatus AcquireContext(ContextRef& out) noexcept
{
    static std::mutex mutex;
    static std::weak_ptr<Context> current;

    std::lock_guard guard(mutex);
    if (ContextRef existing = current.lock()) {
        out = std::move(existing);
        return UsbSuccess;
    }
    libusb_context* raw = nullptr;
    if (const int r = libusb_init(&raw); r != LIBUSB_SUCCESS) {
        return StatusFromLibusbError(r);
    }
    ContextPtr ctx(raw);
    if (libusbLogSink.load() != nullptr) {
        // The global handler (SetLibusbLogSink) hears this context too.
        libusb_set_option(raw, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);
    }
    try {
        auto made = std::make_shared<Context>();
        made->ctx = std::move(ctx);
        current = made;
        out = std::move(made);
        return UsbSuccess;
    } catch (const std::bad_alloc&) {
        return UsbErrOutOfMemory;
    }
}

// ---- Transfers and their wait ----------------------------------------------

// The completion flag that libusb_handle_events_completed waits on.
void LIBUSB_CALL MarkCompleted(libusb_transfer* transfer)
{
    *static_cast<int*>(transfer->user_data) = 1;
}

// How long a transfer whose event handling keeps failing is given, once
// cancelled, to be given back by the kernel: a cancelled URB ends within a
// frame or two of the bus; this leaves room for a loaded machine.
constexpr auto CancelAllowance = std::chrono::milliseconds(200);
// The pause between two failed rounds of event handling, so that a failure
// that repeats at once does not spin a core.
constexpr auto EventRetryPause = std::chrono::milliseconds(5);

// What a timed transfer's thread does between the slices of its wait
// (SetWaitHook); null: nothing, and the wait is one call of libusb's.
std::atomic<WaitHook> waitHook{nullptr};
// Until when this thread's wait slices are short (KeepWaitSlicesShort).
thread_local std::chrono::steady_clock::time_point shortSlicesUntil;
// Whether this thread's wait is in its hook now, and whether the hook gave
// the wait up (CancelWaitingTransfer).
thread_local bool inWaitHook = false;
thread_local bool cancelRequested = false;

// One round of libusb's event handling for a wait. With a hook, the round
// lasts a slice at most (WaitSliceMs, or WaitBurstSliceMs while the hook
// keeps finding work), and the hook runs after it while the transfer
// is still under way; the transfer's own time-out is unaffected, since
// libusb keeps it by the transfer, not by the round.
int HandleEventsOnce(libusb_context* ctx, int& completed, WaitHook hook) noexcept
{
    if (hook == nullptr) {
        return libusb_handle_events_completed(ctx, &completed);
    }
    constexpr long MicrosecondsPerMs = 1000;
    timeval slice{};
    const bool burst = std::chrono::steady_clock::now() < shortSlicesUntil;
    slice.tv_usec = static_cast<long>(burst ? WaitBurstSliceMs : WaitSliceMs) * MicrosecondsPerMs;
    const int r = libusb_handle_events_timeout_completed(ctx, &slice, &completed);
    if (completed == 0) {
        inWaitHook = true;
        hook();
        inWaitHook = false;
    }
    return r;
}

// Runs libusb's event handling until the submitted `transfer` has completed,
// and LIBUSB_SUCCESS then, calling `hook` between rounds (HandleEventsOnce). A
// time-out is libusb's own: it cancels the transfer and completes it only once
// the kernel has given the cancelled URB back.
//
// If event handling itself fails (anything but an interruption), libusb can
// neither see the completion nor run the time-out, so the transfer is
// cancelled here and given CancelAllowance to come back; so the wait ends
// within the transfer's time-out plus that allowance. When it did not come
// back, the result is the event handling's error: the transfer is still
// libusb's, and its record must be kept until the device handle closes
// (CUsbIo::Shared::Abandon). A cancelled URB carries no data, so the buffer
// is not written after that.
int WaitUntilCompleted(libusb_context* ctx, libusb_transfer* transfer, int& completed,
                       WaitHook hook = nullptr) noexcept
{
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    cancelRequested = false;
    while (completed == 0) {
        const int r = HandleEventsOnce(ctx, completed, hook);
        if (cancelRequested) {
            // The cancelled transfer completes as cancelled, in a later round.
            cancelRequested = false;
            libusb_cancel_transfer(transfer);
        }
        if (r >= 0 || r == LIBUSB_ERROR_INTERRUPTED) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!giveUpAt) {
            libusb_cancel_transfer(transfer);
            giveUpAt = now + CancelAllowance;
        } else if (now >= *giveUpAt) {
            return completed != 0 ? LIBUSB_SUCCESS : r;
        }
        std::this_thread::sleep_for(EventRetryPause);
    }
    return LIBUSB_SUCCESS;
}

std::string DevicePathOf(libusb_device* device)
{
    char path[32];
    std::snprintf(path, sizeof path, "usb:%03u:%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return path;
}

// The port numbers of `device` from the root hub down, "1.4"; empty for a
// device that libusb knows no port of.
std::string PortNumbersOf(libusb_device* device)
{
    // USB 2.0 allows 7 tiers below the root: at most 7 port numbers.
    std::uint8_t ports[7];
    const int depth = libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports));
    std::string path;
    for (int i = 0; i < depth; ++i) {
        path += (i > 0 ? "." : "") + std::to_string(ports[i]);
    }
    return path;
}

} // namespace

void SetWaitHook(WaitHook hook) noexcept
{
    waitHook.store(hook);
}

void CancelWaitingTransfer() noexcept
{
    if (inWaitHook) {
        cancelRequested = true;
    }
}

void KeepWaitSlicesShort() noexcept
{
    shortSlicesUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitBurstMs);
}

void SetLibusbLogSink(LibusbLogSink sink) noexcept
{
    libusbLogSink.store(sink);
    if (sink != nullptr) {
        // Also for what libusb_init itself logs (its first scan of the bus),
        // before a context exists to set them on.
        libusb_set_log_cb(nullptr, ForwardLibusbLog, LIBUSB_LOG_CB_GLOBAL);
        libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);
    }
}

// ---- Private parts of the public classes -----------------------------------

struct CUsbIoDeviceList::Private {
    ContextRef context;             // released last
    std::vector<DevicePtr> devices; // one reference each, in instance order
};

// The libusb handle on one device, shared by every object open on it.
struct CUsbIo::Shared {
    // One claimed interface with its selected setting.
    struct Interface {
        ClaimedInterface claim;
        std::uint8_t index;            // in the configuration descriptor
        std::uint8_t alternateIndex;   // in the interface's list of settings
        std::uint32_t maxTransferSize; // bytes
    };

    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    // The release order, whatever the order of the members: the interfaces
    // first (each given back to the kernel driver it was taken from), then
    // the handle closed, which ends the abandoned transfers in the kernel and
    // in libusb, so that their records can go; then the device let go, and
    // the context last, since libusb_exit must come after everything else.
    ~Shared()
    {
        interfaces.clear();
        handle.reset();
        abandoned.clear();
        device.reset();
        context.reset();
    }

    ContextRef context;
    // Transfers that libusb still holds because their wait had to give up
    // (WaitUntilCompleted); freed only after the handle has closed, which
    // ends them in the kernel and in libusb.
    std::vector<std::shared_ptr<void>> abandoned;
    DevicePtr device;
    HandlePtr handle;
    std::mutex mutex;            // guards the configuration state below and `abandoned`
    int configurationIndex = -1; // -1: none selected through this handle
    std::vector<Interface> interfaces;

    // Claims the interface of `entry` (unless this handle holds it already)
    // and selects its alternate setting; the caller holds `mutex`. A claim
    // stays held also when the selection fails.
    UsbStatus ClaimAndSelect(const UsbInterfaceSetting& entry,
                             const libusb_config_descriptor& config) noexcept
    {
        const libusb_interface& interface = config.interface[entry.InterfaceIndex];
        const int number = interface.altsetting[0].bInterfaceNumber;
        const int alternate = interface.altsetting[entry.AlternateSettingIndex].bAlternateSetting;
        auto held = std::find_if(interfaces.begin(), interfaces.end(),
                                 [&](const Interface& s) { return s.claim.Number() == number; });
        if (held == interfaces.end()) {
            if (const int r = libusb_claim_interface(handle.get(), number); r != LIBUSB_SUCCESS) {
                return StatusFromLibusbError(r);
            }
            try {
                interfaces.push_back({ClaimedInterface(handle.get(), number),
                                      static_cast<std::uint8_t>(entry.InterfaceIndex), 0, 0});
            } catch (const std::bad_alloc&) {
                libusb_release_interface(handle.get(), number);
                return UsbErrOutOfMemory;
            }
            held = std::prev(interfaces.end());
        }
        // An interface with a single setting is in it already: configuring
        // the device put every interface in its first setting and reset its
        // endpoints (USB 2.0, 9.1.1.5), as SET_INTERFACE would. So the request
        // goes only where there is a choice. A device may stall it where
        // there is none (9.4.10); WinUSB passes that stall on as a failure,
        // after which libusb has dropped the interface's endpoints.
        if (interface.num_altsetting > 1) {
            if (const int r = libusb_set_interface_alt_setting(handle.get(), number, alternate);
                r != LIBUSB_SUCCESS) {
                return StatusFromLibusbError(r);
            }
        }
        held->alternateIndex = static_cast<std::uint8_t>(entry.AlternateSettingIndex);
        held->maxTransferSize = entry.MaximumTransferSize;
        return UsbSuccess;
    }

    // Keeps `record` until the handle has closed. Should there be no room to
    // keep it, it is leaked: freeing a transfer that libusb holds is worse.
    template <class Record> void Abandon(std::unique_ptr<Record> record) noexcept
    {
        std::lock_guard guard(mutex);
        try {
            abandoned.emplace_back(record.get(), [](void* r) { delete static_cast<Record*>(r); });
            record.release();
        } catch (const std::bad_alloc&) {
            record.release();
        }
    }
};

// One submitted transfer and the flag that its completion sets: what a timed
// transfer's record (CUsbIoBuf) owns, and the core of a wait event.
struct TransferWait {
    ContextRef context; // the transfer is libusb's: it is freed before the context ends
    TransferPtr transfer;
    int completed = 0;
};

struct CUsbIo::WaitEvent : TransferWait {
    // Room for the setup packet and the largest control request's data.
    std::array<unsigned char, LIBUSB_CONTROL_SETUP_SIZE + UsbDeviceDescriptorSize> buffer{};
};

namespace {

// A Record (TransferWait or CUsbIo::WaitEvent) with its transfer; null when
// there is no room for either.
template <class Record> std::unique_ptr<Record> MakeTransferWait(ContextRef context) noexcept
{
    std::unique_ptr<Record> wait(new (std::nothrow) Record);
    if (!wait) {
        return nullptr;
    }
    wait->transfer.reset(libusb_alloc_transfer(0));
    if (!wait->transfer) {
        return nullptr;
    }
    wait->context = std::move(context);
    return wait;
}

std::unique_ptr<CUsbIo::WaitEvent> MakeWaitEvent(ContextRef context) noexcept
{
    return MakeTransferWait<CUsbIo::WaitEvent>(std::move(context));
}

} // namespace

namespace {

// The registry of shared handles, by libusb device. A libusb context keeps
// one libusb_device per physical device, and a shared handle holds a
// reference on it, so the pointer is a stable key while the handle lives.
UsbStatus AcquireShared(const ContextRef& context, libusb_device* device,
                        std::shared_ptr<CUsbIo::Shared>& out, UsbStatus& systemReason) noexcept
{
    systemReason = UsbSuccess;
    static std::mutex mutex;
    static std::map<libusb_device*, std::weak_ptr<CUsbIo::Shared>> registry;

    std::lock_guard guard(mutex);
    // Handles that have closed leave their entry behind; their devices may be
    // gone, and a new device may come at the same address.
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = registry.find(device); it != registry.end()) {
        if (auto existing = it->second.lock()) {
            out = std::move(existing);
            return UsbSuccess;
        }
    }

    libusb_device_handle* raw = nullptr;
    if (const int error = libusb_open(device, &raw); error != LIBUSB_SUCCESS) {
        // libusb tells EACCES and ENOENT apart; EMFILE it calls an I/O error.
        const UsbStatus hidden = error == LIBUSB_ERROR_IO ? HiddenSystemReason() : UsbSuccess;
        systemReason = hidden != UsbSuccess ? hidden : StatusFromLibusbError(error);
        return UsbErrDeviceOpenFailed;
    }
    HandlePtr handle(raw);
    // A kernel driver on a claimed interface (usbhid, for a board of the HID
    // class) is detached at the claim and bound again at the release. Not
    // every platform can; there the claim fails with EBUSY instead.
    libusb_set_auto_detach_kernel_driver(handle.get(), 1);
    try {
        auto made = std::make_shared<CUsbIo::Shared>();
        made->context = context;
        made->device.reset(libusb_ref_device(device));
        made->handle = std::move(handle);
        registry[device] = made;
        out = std::move(made);
        return UsbSuccess;
    } catch (const std::bad_alloc&) {
        return UsbErrOutOfMemory;
    }
}

// `systemReason`: what the system said behind a failed or empty list, where
// libusb does not pass it on (HiddenSystemReason); else 0.
std::unique_ptr<DeviceListAccess::Private> MakeDeviceList(const UsbInterfaceClass& interfaceClass,
                                                          UsbStatus& status,
                                                          UsbStatus& systemReason) noexcept
{
    systemReason = UsbSuccess;
    ContextRef context;
    status = AcquireContext(context);
    if (status != UsbSuccess) {
        systemReason = HiddenSystemReason();
        return nullptr;
    }
    libusb_device** raw = nullptr;
    const ssize_t n = libusb_get_device_list(context->ctx.get(), &raw);
    if (n < 0) {
        status = StatusFromLibusbError(static_cast<int>(n));
        systemReason = HiddenSystemReason();
        return nullptr;
    }
    const DeviceListPtr all(raw);
    try {
        auto list = std::make_unique<DeviceListAccess::Private>();
        list->context = context;
        for (ssize_t i = 0; i < n; ++i) {
            // The descriptor as the system read it at enumeration: nothing is opened.
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(raw[i], &descriptor) == LIBUSB_SUCCESS &&
                descriptor.idVendor == interfaceClass.vendorId &&
                descriptor.idProduct == interfaceClass.productId) {
                list->devices.emplace_back(libusb_ref_device(raw[i]));
            }
        }
        std::sort(list->devices.begin(), list->devices.end(),
                  [](const DevicePtr& a, const DevicePtr& b) {
                      return std::pair(libusb_get_bus_number(a.get()),
                                       libusb_get_device_address(a.get())) <
                             std::pair(libusb_get_bus_number(b.get()),
                                       libusb_get_device_address(b.get()));
                  });
        status = UsbSuccess;
        if (list->devices.empty()) {
            // An enumeration that could not open what it walks leaves devices out.
            systemReason = HiddenSystemReason();
        }
        return list;
    } catch (const std::bad_alloc&) {
        status = UsbErrOutOfMemory;
        return nullptr;
    }
}

} // namespace

// ---- CUsbIoDeviceList ------------------------------------------------------

CUsbIoDeviceList::CUsbIoDeviceList() noexcept = default;
CUsbIoDeviceList::CUsbIoDeviceList(CUsbIoDeviceList&&) noexcept = default;
CUsbIoDeviceList& CUsbIoDeviceList::operator=(CUsbIoDeviceList&&) noexcept = default;
CUsbIoDeviceList::~CUsbIoDeviceList() = default;
CUsbIoDeviceList::CUsbIoDeviceList(std::unique_ptr<Private> d) noexcept : d_(std::move(d)) {}
CUsbIoDeviceList::CUsbIoDeviceList(UsbStatus failure) noexcept : status_(failure) {}

int CUsbIoDeviceList::Count() const noexcept
{
    return d_ ? static_cast<int>(d_->devices.size()) : 0;
}

UsbListedDevice CUsbIoDeviceList::Device(int number) const
{
    UsbListedDevice listed;
    if (number < 0 || number >= Count()) {
        return listed;
    }
    libusb_device* device = d_->devices[static_cast<std::size_t>(number)].get();
    listed.bus = libusb_get_bus_number(device);
    listed.address = libusb_get_device_address(device);
    const std::string ports = PortNumbersOf(device);
    listed.port = std::to_string(listed.bus) + "-" + (ports.empty() ? "0" : ports);
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS) {
        listed.vendorId = descriptor.idVendor;
        listed.productId = descriptor.idProduct;
    }
    return listed;
}

// ---- CUsbIo ----------------------------------------------------------------

CUsbIo::CUsbIo() noexcept = default;

CUsbIo::~CUsbIo()
{
    Close();
}

CUsbIoDeviceList CUsbIo::ListPresentDevices(const UsbInterfaceClass& interfaceClass)
{
    UsbStatus status = UsbSuccess;
    UsbStatus systemReason = UsbSuccess;
    auto list = MakeDeviceList(interfaceClass, status, systemReason);
    CUsbIoDeviceList made = list ? CUsbIoDeviceList(std::move(list)) : CUsbIoDeviceList(status);
    made.systemReason_ = systemReason;
    return made;
}

UsbStatus CUsbIo::OpenInstance(int number, const CUsbIoDeviceList* list,
                               const UsbInterfaceClass* interfaceClass)
{
    lastOpenError_ = UsbSuccess;
    if (IsOpen()) {
        return UsbSuccess;
    }
    if (interfaceClass == nullptr) {
        return UsbErrInvalidParameter;
    }
    CUsbIoDeviceList ownList;
    if (list == nullptr) {
        UsbStatus status = UsbSuccess;
        auto made = MakeDeviceList(*interfaceClass, status, lastOpenError_);
        if (!made) {
            return status;
        }
        ownList = CUsbIoDeviceList(std::move(made));
        list = &ownList;
    }
    if (number < 0 || number >= list->Count()) {
        if (lastOpenError_ == UsbSuccess) {
            lastOpenError_ = list->SystemReason();
        }
        return UsbErrNoSuchDeviceInstance;
    }
    libusb_device* device = list->d_->devices[static_cast<std::size_t>(number)].get();

    std::shared_ptr<Shared> shared;
    if (const UsbStatus status = AcquireShared(list->d_->context, device, shared, lastOpenError_);
        status != UsbSuccess) {
        return status;
    }
    // From here on a failure lets `shared` go, which closes the handle again
    // unless another object holds it.
    std::string path;
    try {
        path = DevicePathOf(device);
    } catch (const std::bad_alloc&) {
        return UsbErrOutOfMemory;
    }
    std::unique_ptr<WaitEvent> waitEvent = MakeWaitEvent(shared->context);
    if (!waitEvent) {
        return UsbErrOutOfMemory;
    }

    std::lock_guard guard(lock_);
    shared_ = std::move(shared);
    waitEvent_ = std::move(waitEvent);
    devicePath_ = std::move(path);
    return UsbSuccess;
}

void CUsbIo::Close() noexcept
{
    std::lock_guard guard(lock_);
    binding_ = {};
    shared_.reset(); // the last object on the device releases its interfaces and closes it
    waitEvent_.reset();
    devicePath_.clear();
}

bool CUsbIo::IsOpen() const noexcept
{
    return shared_ != nullptr;
}

bool CUsbIo::SharesDevice() const noexcept
{
    return shared_.use_count() > 1;
}

std::string CUsbIo::DeviceLocation() const
{
    if (!shared_) {
        return {};
    }
    libusb_device* device = shared_->device.get();
    const std::string path = PortNumbersOf(device);
    char text[80];
    std::snprintf(text, sizeof text, "bus %03u, port %s, address %03u",
                  libusb_get_bus_number(device), path.empty() ? "unknown" : path.c_str(),
                  libusb_get_device_address(device));
    return text;
}

UsbStatus CUsbIo::ReadDeviceDescriptor(UsbDeviceDescriptor& descriptor)
{
    std::lock_guard guard(lock_);
    if (!waitEvent_) {
        return UsbErrDeviceNotOpen;
    }
    WaitEvent& event = *waitEvent_;
    constexpr auto requestType =
        static_cast<std::uint8_t>(static_cast<unsigned>(LIBUSB_ENDPOINT_IN) |
                                  LIBUSB_REQUEST_TYPE_STANDARD | LIBUSB_RECIPIENT_DEVICE);
    libusb_fill_control_setup(event.buffer.data(), requestType, LIBUSB_REQUEST_GET_DESCRIPTOR,
                              LIBUSB_DT_DEVICE << 8, 0, UsbDeviceDescriptorSize);
    event.completed = 0;
    libusb_fill_control_transfer(event.transfer.get(), shared_->handle.get(), event.buffer.data(),
                                 MarkCompleted, &event.completed, DescriptorRequestTimeoutMs);
    if (const int r = libusb_submit_transfer(event.transfer.get()); r != LIBUSB_SUCCESS) {
        return StatusFromLibusbError(r);
    }
    if (const int r =
            WaitUntilCompleted(shared_->context->ctx.get(), event.transfer.get(), event.completed);
        r != LIBUSB_SUCCESS) {
        // libusb keeps the transfer; the next request gets a record of its own.
        ContextRef context = event.context;
        shared_->Abandon(std::move(waitEvent_));
        waitEvent_ = MakeWaitEvent(std::move(context));
        return StatusFromLibusbError(r);
    }

    const UsbStatus status = StatusFromTransferStatus(event.transfer->status);
    if (status == UsbSuccess) {
        // How many bytes came back is not looked at; the rest reads as zeros.
        const auto length = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(event.transfer->actual_length, 0)),
            UsbDeviceDescriptorSize);
        descriptor.fill(0);
        std::memcpy(descriptor.data(), libusb_control_transfer_get_data(event.transfer.get()),
                    length);
    }
    return status;
}

namespace {

// The kernel refuses SET_CONFIGURATION (EBUSY) while any interface of the
// present configuration is bound to a driver. Detaches such drivers; the
// kernel binds drivers anew to the interfaces of the configuration set next,
// and the claims take them over by auto-detach.
void DetachActiveDrivers(libusb_device* device, libusb_device_handle* handle) noexcept
{
    libusb_config_descriptor* activeRaw = nullptr;
    if (libusb_get_active_config_descriptor(device, &activeRaw) != LIBUSB_SUCCESS) {
        return;
    }
    const ConfigPtr active(activeRaw);
    for (int i = 0; i < active->bNumInterfaces; ++i) {
        if (active->interface[i].num_altsetting < 1) {
            continue;
        }
        const int number = active->interface[i].altsetting[0].bInterfaceNumber;
        if (libusb_kernel_driver_active(handle, number) == 1) {
            libusb_detach_kernel_driver(handle, number);
        }
    }
}

// UsbSuccess when every entry in use names an interface and a setting that
// `config` has; EINVAL otherwise.
UsbStatus CheckEntries(const UsbSetConfiguration& request, const libusb_config_descriptor& config)
{
    for (std::size_t i = 0; i < request.NumberOfInterfaces; ++i) {
        const UsbInterfaceSetting& entry = request.InterfaceList[i];
        if (entry.InterfaceIndex >= config.bNumInterfaces ||
            entry.AlternateSettingIndex >= config.interface[entry.InterfaceIndex].num_altsetting) {
            return EINVAL;
        }
    }
    return UsbSuccess;
}

} // namespace

UsbStatus CUsbIo::SelectConfiguration(const UsbSetConfiguration& request)
{
    std::lock_guard guard(lock_);
    if (!waitEvent_) {
        return UsbErrDeviceNotOpen;
    }
    if (request.NumberOfInterfaces > UsbMaxInterfaceEntries || request.ConfigurationIndex > 0xFF) {
        return EINVAL;
    }
    libusb_config_descriptor* raw = nullptr;
    if (const int r = libusb_get_config_descriptor(
            shared_->device.get(), static_cast<std::uint8_t>(request.ConfigurationIndex), &raw);
        r != LIBUSB_SUCCESS) {
        return StatusFromLibusbError(r);
    }
    const ConfigPtr config(raw);
    if (const UsbStatus status = CheckEntries(request, *config); status != UsbSuccess) {
        return status;
    }

    Shared& shared = *shared_;
    std::lock_guard sharedGuard(shared.mutex);
    DetachActiveDrivers(shared.device.get(), shared.handle.get());
    if (const int r = libusb_set_configuration(shared.handle.get(), config->bConfigurationValue);
        r != LIBUSB_SUCCESS) {
        return StatusFromLibusbError(r);
    }
    shared.configurationIndex = request.ConfigurationIndex;
    for (std::size_t i = 0; i < request.NumberOfInterfaces; ++i) {
        if (const UsbStatus status = shared.ClaimAndSelect(request.InterfaceList[i], *config);
            status != UsbSuccess) {
            return status;
        }
    }
    return UsbSuccess;
}

// ---- CUsbIoPipe ------------------------------------------------------------

CUsbIoPipe::CUsbIoPipe() noexcept = default;
CUsbIoPipe::~CUsbIoPipe() = default;

UsbStatus CUsbIoPipe::BindEndpoint(int number, std::uint8_t endpointAddress,
                                   const CUsbIoDeviceList* list,
                                   const UsbInterfaceClass* interfaceClass)
{
    if (const UsbStatus status = OpenInstance(number, list, interfaceClass); status != UsbSuccess) {
        return status;
    }
    std::lock_guard guard(lock_);
    if (!waitEvent_) {
        return UsbErrDeviceNotOpen;
    }
    binding_ = {};

    Shared& shared = *shared_;
    std::lock_guard sharedGuard(shared.mutex);
    if (shared.configurationIndex < 0) {
        return ENOENT;
    }
    libusb_config_descriptor* raw = nullptr;
    if (const int r = libusb_get_config_descriptor(
            shared.device.get(), static_cast<std::uint8_t>(shared.configurationIndex), &raw);
        r != LIBUSB_SUCCESS) {
        return StatusFromLibusbError(r);
    }
    const ConfigPtr config(raw);
    for (const Shared::Interface& held : shared.interfaces) {
        const libusb_interface_descriptor& setting =
            config->interface[held.index].altsetting[held.alternateIndex];
        // From a malformed configuration descriptor libusb can keep the
        // setting's endpoint count but parse no endpoint (a null array).
        if (setting.endpoint == nullptr) {
            continue;
        }
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            if (endpoint.bEndpointAddress != endpointAddress) {
                continue;
            }
            const auto type =
                static_cast<std::uint8_t>(endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK);
            if (type != LIBUSB_TRANSFER_TYPE_INTERRUPT && type != LIBUSB_TRANSFER_TYPE_BULK) {
                return EINVAL;
            }
            binding_ = {endpointAddress, type, held.maxTransferSize};
            return UsbSuccess;
        }
    }
    return ENOENT;
}

UsbStatus CUsbIoPipe::WriteTimed(const std::uint8_t* buffer, std::uint32_t& count,
                                 std::uint32_t timeoutMs)
{
    // libusb takes one buffer type for both directions; it only reads an OUT
    // transfer's buffer.
    return Transfer(const_cast<std::uint8_t*>(buffer), count, timeoutMs, false);
}

UsbStatus CUsbIoPipe::ReadTimed(std::uint8_t* buffer, std::uint32_t& count, std::uint32_t timeoutMs)
{
    return Transfer(buffer, count, timeoutMs, true);
}

UsbStatus CUsbIoPipe::Transfer(std::uint8_t* buffer, std::uint32_t& count, std::uint32_t timeoutMs,
                               bool deviceToHost)
{
    // Transfers take no lock: the pipe's own thread is the only one on it.
    const bool endpointIn = (binding_.endpoint & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
    if (!shared_ || !IsBound() || endpointIn != deviceToHost) {
        count = 0;
        return EBADF;
    }
    if (count > binding_.maxTransferSize || count > static_cast<std::uint32_t>(INT_MAX)) {
        count = 0;
        return EINVAL;
    }
    CUsbIoBuf record(buffer, MakeTransferWait<TransferWait>(shared_->context));
    TransferWait* event = record.Event();
    if (event == nullptr) {
        count = 0;
        return UsbErrOutOfMemory;
    }
    libusb_transfer* transfer = event->transfer.get();
    const int length = static_cast<int>(count);
    if (binding_.transferType == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        libusb_fill_interrupt_transfer(transfer, shared_->handle.get(), binding_.endpoint,
                                       record.Buffer(), length, MarkCompleted, &event->completed,
                                       timeoutMs);
    } else {
        libusb_fill_bulk_transfer(transfer, shared_->handle.get(), binding_.endpoint,
                                  record.Buffer(), length, MarkCompleted, &event->completed,
                                  timeoutMs);
    }
    if (const int r = libusb_submit_transfer(transfer); r != LIBUSB_SUCCESS) {
        count = 0;
        return StatusFromLibusbError(r);
    }
    if (const int r = WaitUntilCompleted(event->context->ctx.get(), transfer, event->completed,
                                         waitHook.load());
        r != LIBUSB_SUCCESS) {
        shared_->Abandon(record.Release());
        count = 0;
        return StatusFromLibusbError(r);
    }

    count = static_cast<std::uint32_t>(std::max(transfer->actual_length, 0));
    return StatusFromTransferStatus(transfer->status);
}

// ---- CUsbIoBuf -------------------------------------------------------------

CUsbIoBuf::CUsbIoBuf(std::uint8_t* buffer, std::unique_ptr<TransferWait> event) noexcept
    : buffer_(buffer), event_(std::move(event))
{
}

CUsbIoBuf::~CUsbIoBuf() = default;

std::unique_ptr<TransferWait> CUsbIoBuf::Release() noexcept
{
    return std::move(event_);
}

} // namespace marvik::board
