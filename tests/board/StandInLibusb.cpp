/*
 * Answers libusb's calls in-process from the state in TheBackend(): its device list, its script of
 * transfer outcomes and its log of requests. Submitting a transfer only queues it on the context;
 * a later event call completes it and runs its callback on the caller's own thread. A data
 * transfer takes its outcome when it is submitted, so outcomes go out in submit order, while
 * control transfers take none from the script. libusb_init must come before a submit or cancel,
 * because both reach the queue through one global context. Nothing here takes a lock, so calls
 * must not overlap.
 */
#include "StandInLibusb.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

struct libusb_context {
    std::deque<libusb_transfer*> pending; // submitted, completed at the next event round
};

struct libusb_device {
    std::size_t index; // in TheBackend().devices
};

struct libusb_device_handle {
    libusb_device* device;
    // Every SET_INTERFACE sets this anew, so a later success lifts it. While it holds, data
    // transfers are refused at submission, but control transfers still pass.
    bool endpointsDropped = false; // after a failed SET_INTERFACE
};

namespace marvik::standin {

Backend& TheBackend()
{
    static Backend backend;
    return backend;
}

namespace {

// One libusb_device per listed device, kept for the process: the board
// link holds them by pointer while a handle lives.
libusb_device* DeviceAt(std::size_t index)
{
    // The same index gives the same pointer in every listing, so callers may compare pointers. The
    // pointer stands for a position in the backend's list: if a test reorders that list, an old
    // pointer describes another device.
    static std::map<std::size_t, std::unique_ptr<libusb_device>> made;
    auto& slot = made[index];
    if (!slot)
        slot = std::make_unique<libusb_device>(libusb_device{index});
    return slot.get();
}

// Looks the entry up afresh on each call, so a test's change to a device takes effect at once,
// even through an open handle. at() throws if the list has become shorter than the index.
const Device& Of(const libusb_device* device)
{
    return TheBackend().devices.at(device->index);
}

constexpr std::uint8_t ActiveConfiguration = 1;
constexpr std::uint8_t InEndpoint = 0x81;
constexpr std::uint8_t OutEndpoint = 0x02;
constexpr std::uint16_t PacketBytes = 8;

// A configuration descriptor and what it points to.
struct Configuration {
    libusb_config_descriptor config{};
    libusb_interface interface {
    };
    std::vector<libusb_interface_descriptor> settings;
    libusb_endpoint_descriptor endpoints[2]{};
};
// Keyed by the address of the `config` member, the only pointer the caller gets, so that freeing
// it releases the whole block. The blocks point into themselves and must not be copied or moved,
// hence the unique_ptr.
std::map<const libusb_config_descriptor*, std::unique_ptr<Configuration>> configurations;

libusb_config_descriptor* MakeConfiguration(const Device& device)
{
    auto made = std::make_unique<Configuration>();
    const std::uint8_t addresses[2] = {InEndpoint, OutEndpoint};
    for (int e = 0; e < 2; ++e) {
        libusb_endpoint_descriptor& endpoint = made->endpoints[e];
        endpoint.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        endpoint.bDescriptorType = LIBUSB_DT_ENDPOINT;
        endpoint.bEndpointAddress = addresses[e];
        endpoint.bmAttributes = LIBUSB_TRANSFER_TYPE_INTERRUPT;
        endpoint.wMaxPacketSize = PacketBytes;
        endpoint.bInterval = 10;
    }
    for (int a = 0; a < device.alternateSettings; ++a) {
        libusb_interface_descriptor setting{};
        setting.bLength = LIBUSB_DT_INTERFACE_SIZE;
        setting.bDescriptorType = LIBUSB_DT_INTERFACE;
        setting.bAlternateSetting = static_cast<std::uint8_t>(a);
        setting.bNumEndpoints = 2;
        setting.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
        // All alternate settings share the same two endpoint descriptors.
        setting.endpoint = made->endpoints;
        made->settings.push_back(setting);
    }
    // Taken only after the loop, since push_back may move the vector's elements.
    made->interface.altsetting = made->settings.data();
    made->interface.num_altsetting = device.alternateSettings;
    libusb_config_descriptor& config = made->config;
    config.bLength = LIBUSB_DT_CONFIG_SIZE;
    config.bDescriptorType = LIBUSB_DT_CONFIG;
    config.bNumInterfaces = 1;
    config.bConfigurationValue = ActiveConfiguration;
    config.interface = &made->interface;
    // Read before `made` is moved from. The move hands over ownership but leaves the object where
    // it is, so this pointer and the ones inside the block stay valid.
    libusb_config_descriptor* result = &made->config;
    configurations[result] = std::move(made);
    return result;
}

libusb_device_descriptor DescriptorOf(const Device& device)
{
    libusb_device_descriptor d{};
    d.bLength = LIBUSB_DT_DEVICE_SIZE;
    d.bDescriptorType = LIBUSB_DT_DEVICE;
    d.bcdUSB = 0x0110;
    d.bMaxPacketSize0 = PacketBytes;
    d.idVendor = device.vendorId;
    d.idProduct = device.productId;
    d.bNumConfigurations = 1;
    return d;
}

// A control transfer's result: the device descriptor for GET_DESCRIPTOR.
void CompleteControl(libusb_transfer* transfer)
{
    const libusb_control_setup* setup = libusb_control_transfer_get_setup(transfer);
    transfer->status = LIBUSB_TRANSFER_COMPLETED;
    transfer->actual_length = 0;
    // Any other request also completes, with no data.
    if (setup->bRequest == LIBUSB_REQUEST_GET_DESCRIPTOR) {
        const libusb_device_descriptor d = DescriptorOf(Of(transfer->dev_handle->device));
        // The wire form, least significant byte first (USB 2.0, 9.6.1).
        unsigned char raw[LIBUSB_DT_DEVICE_SIZE] = {};
        raw[0] = d.bLength;
        raw[1] = d.bDescriptorType;
        // For example, 0x0110 goes out as 10 01. Bytes not set here (class codes, bcdDevice,
        // string indexes) stay 0.
        raw[2] = static_cast<unsigned char>(d.bcdUSB & 0xFF);
        raw[3] = static_cast<unsigned char>(d.bcdUSB >> 8);
        raw[7] = d.bMaxPacketSize0;
        raw[8] = static_cast<unsigned char>(d.idVendor & 0xFF);
        raw[9] = static_cast<unsigned char>(d.idVendor >> 8);
        raw[10] = static_cast<unsigned char>(d.idProduct & 0xFF);
        raw[11] = static_cast<unsigned char>(d.idProduct >> 8);
        raw[17] = d.bNumConfigurations;
        // A control transfer's length includes the 8-byte setup packet. A request for 18 bytes has
        // length 26 and gets the whole descriptor; one for 8 bytes has length 16 and gets the
        // first 8.
        const int length = std::min<int>(sizeof raw, transfer->length - LIBUSB_CONTROL_SETUP_SIZE);
        std::memcpy(libusb_control_transfer_get_data(transfer), raw,
                    static_cast<std::size_t>(length));
        transfer->actual_length = length;
    }
}

// The next scripted outcome of a data transfer.
Outcome NextOutcome()
{
    // Each call uses up one entry. When the script has run out, every further transfer gets a
    // default-constructed Outcome.
    std::deque<Outcome>& outcomes = TheBackend().outcomes;
    if (outcomes.empty())
        return {};
    const Outcome next = outcomes.front();
    outcomes.pop_front();
    return next;
}

// Where the outcome of a submitted data transfer waits for its event round.
std::map<const libusb_transfer*, Outcome> scripted;

void Complete(libusb_transfer* transfer)
{
    if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
        CompleteControl(transfer);
    } else {
        const Outcome outcome = scripted[transfer];
        // Erased before the callback runs, so that a callback which submits this transfer again
        // can store a new outcome under the same key.
        scripted.erase(transfer);
        transfer->status = outcome.status;
        const bool completed = outcome.status == LIBUSB_TRANSFER_COMPLETED;
        // A negative length means all that was asked for: with an 8-byte buffer, -1 gives 8 and 3
        // gives 3. A transfer that did not complete reports 0 bytes.
        transfer->actual_length =
            !completed ? 0 : (outcome.length < 0 ? transfer->length : outcome.length);
        if ((transfer->endpoint & LIBUSB_ENDPOINT_IN) != 0) {
            // A recognisable pattern for reads: 3 bytes arrive as A0 A1 A2, and the rest of the
            // buffer keeps what it held.
            for (int i = 0; i < transfer->actual_length; ++i)
                transfer->buffer[i] = static_cast<unsigned char>(0xA0 + i);
        }
    }
    // Comes last, because the callback may free the transfer or submit it again.
    transfer->callback(transfer);
}

int HandleEvents(libusb_context* ctx, int* completed)
{
    // With nothing queued and the caller's flag unset, a loop waiting for that flag would spin for
    // ever, so it gets an error instead. A flag that is already set makes the empty round a
    // success.
    if (ctx->pending.empty() && (completed == nullptr || *completed == 0))
        return LIBUSB_ERROR_OTHER; // nothing would ever complete
    // Also completes what callbacks submit during the round, so a callback that resubmits without
    // end would keep this loop running.
    while (!ctx->pending.empty()) {
        libusb_transfer* transfer = ctx->pending.front();
        ctx->pending.pop_front();
        Complete(transfer);
    }
    return LIBUSB_SUCCESS;
}

// The context of the latest libusb_init. Submit and cancel are given only a transfer, which does
// not lead to a context here.
libusb_context* theContext = nullptr;

} // namespace
} // namespace marvik::standin

using namespace marvik::standin;

// ---- Context and log --------------------------------------------------------

int LIBUSB_CALL libusb_init(libusb_context** ctx)
{
    theContext = new libusb_context;
    *ctx = theContext;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx)
{
    // Leaving an older context must not clear a newer one. Transfers still queued on `ctx` go with
    // it, and their callbacks do not run.
    if (ctx == theContext)
        theContext = nullptr;
    delete ctx;
}

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...)
{
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_set_log_cb(libusb_context*, libusb_log_cb, int) {}

// ---- Devices ----------------------------------------------------------------

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list)
{
    const std::vector<Device>& devices = TheBackend().devices;
    // One slot more than there are devices, all zeroed, so the list ends in a null however many
    // are unlisted. With three devices and the second unlisted, n is 2 and slots 2 and 3 stay
    // null.
    auto** made = static_cast<libusb_device**>(std::calloc(devices.size() + 1, sizeof(void*)));
    ssize_t n = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].listed)
            made[n++] = DeviceAt(i);
    }
    *list = made;
    return n;
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int)
{
    std::free(list);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev)
{
    // No counting is needed: DeviceAt keeps its devices until the process ends.
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device*) {}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc)
{
    *desc = DescriptorOf(Of(dev));
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index,
                                             libusb_config_descriptor** config)
{
    if (config_index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    *config = MakeConfiguration(Of(dev));
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev,
                                                    libusb_config_descriptor** config)
{
    return libusb_get_config_descriptor(dev, 0, config);
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor* config)
{
    configurations.erase(config);
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev)
{
    return Of(dev).bus;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev)
{
    return Of(dev).address;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers,
                                        int port_numbers_len)
{
    if (port_numbers_len < 1)
        return LIBUSB_ERROR_OVERFLOW;
    port_numbers[0] = Of(dev).address; // one port of the root hub per device
    return 1;
}

// ---- Handles ----------------------------------------------------------------

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle)
{
    // A scripted failure leaves *dev_handle untouched.
    if (const int r = Of(dev).openResult; r != LIBUSB_SUCCESS)
        return r;
    *dev_handle = new libusb_device_handle{dev};
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle)
{
    delete dev_handle;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int)
{
    // What libusb answers on platforms where it cannot detach kernel drivers, such as Windows; the
    // next two calls agree with it.
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle*, int)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle*, int)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle*, int configuration)
{
    // Answered by libusb: the active value succeeds without a request.
    return configuration == ActiveConfiguration ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle*, int interface_number)
{
    return interface_number == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle*, int)
{
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* dev_handle,
                                                 int interface_number, int alternate_setting)
{
    // Logged before the result is known, so failed requests are listed too. Interface 0 with
    // setting 1 reads "SET_INTERFACE 0 1".
    TheBackend().requests.push_back("SET_INTERFACE " + std::to_string(interface_number) + " " +
                                    std::to_string(alternate_setting));
    // libusb drops the interface's endpoints before it asks WinUSB.
    const int r = Of(dev_handle->device).setInterfaceResult;
    dev_handle->endpointsDropped = r != LIBUSB_SUCCESS;
    return r;
}

// ---- Transfers --------------------------------------------------------------

libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int)
{
    return static_cast<libusb_transfer*>(std::calloc(1, sizeof(libusb_transfer)));
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer* transfer)
{
    std::free(transfer);
}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* transfer)
{
    if (transfer->type != LIBUSB_TRANSFER_TYPE_CONTROL) {
        // Checked before the script is read, so a transfer refused here uses up no outcome.
        if (transfer->dev_handle->endpointsDropped)
            return LIBUSB_ERROR_NOT_FOUND; // "unable to match endpoint to an open interface"
        const Outcome outcome = NextOutcome();
        // A scripted submit failure does use up its entry, but the transfer is not queued and its
        // callback does not run.
        if (outcome.submitResult != LIBUSB_SUCCESS)
            return outcome.submitResult;
        scripted[transfer] = outcome;
    }
    theContext->pending.push_back(transfer);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* transfer)
{
    auto& pending = theContext->pending;
    const auto it = std::find(pending.begin(), pending.end(), transfer);
    // Not queued means never submitted or already completed; the callback is not run a second
    // time.
    if (it == pending.end())
        return LIBUSB_ERROR_NOT_FOUND;
    pending.erase(it);
    // The cancelled transfer's outcome is spent, not returned to the script: the next data
    // transfer takes the entry after it.
    scripted.erase(transfer);
    transfer->status = LIBUSB_TRANSFER_CANCELLED;
    transfer->actual_length = 0;
    // Runs inside the cancel call itself, whereas real libusb reports a cancellation later, from
    // event handling. Callers must be ready for the callback before this returns.
    transfer->callback(transfer);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed)
{
    return HandleEvents(ctx, completed);
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval*,
                                                       int* completed)
{
    // The time limit is ignored, as a round never waits. A transfer times out only when its
    // scripted status says so.
    return HandleEvents(ctx, completed);
}
