// The USB access layer: CUsbIo (a handle on one device instance) and
// CUsbIoPipe (a CUsbIo bound to one endpoint), on libusb-1.0. What board/
// keeps to itself (the record of one timed transfer, CUsbIoBuf, and the
// private parts) is in UsbIoInternal.h.
//
// Contract, as the board link relies on it:
// - Constructing an object opens nothing and cannot fail; a new object is closed.
// - Close() on a closed object does nothing; the destructor closes.
// - Every operation returns a UsbStatus (0 = success) and throws nothing.
// - Control requests (ReadDeviceDescriptor, SelectConfiguration, the binding
//   in BindEndpoint) return UsbErrDeviceNotOpen at once on a closed object and
//   are serialised by a lock of the object's own.
// - Every operation blocks the calling thread until it is done.
//
// Several objects may be open on the same device instance at once. The kernel
// lets only one file descriptor claim an interface, so all objects open on one
// device share a single libusb handle; the handle is closed, and its claimed
// interfaces released, when the last object on that device closes.
//
// No libusb type appears here: the libusb state lives behind opaque pointers.
#pragma once

#include "UsbStatus.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace marvik::board {

// The devices that a device list is made of: those whose device descriptor,
// as the system read it when the device appeared, carries this vendor and
// product ID. The GUID is the board's interface class identity; the search
// does not look at it.
struct UsbInterfaceClass {
    std::string_view guid;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// The standard USB device descriptor, 18 bytes, as it comes off the wire.
inline constexpr std::size_t UsbDeviceDescriptorSize = 18;
using UsbDeviceDescriptor = std::array<std::uint8_t, UsbDeviceDescriptorSize>;

// idVendor and idProduct of a raw device descriptor (bytes 8-9 and 10-11,
// least significant byte first).
constexpr std::uint16_t DescriptorVendorId(const UsbDeviceDescriptor& d)
{
    return static_cast<std::uint16_t>(d[8] | (d[9] << 8));
}
constexpr std::uint16_t DescriptorProductId(const UsbDeviceDescriptor& d)
{
    return static_cast<std::uint16_t>(d[10] | (d[11] << 8));
}

// The set-configuration request: 260 bytes, the configuration index, the
// number of interface entries in use and 32 entries of 8 bytes each. Entries
// past NumberOfInterfaces carry no meaning.
inline constexpr std::size_t UsbMaxInterfaceEntries = 32;
inline constexpr std::size_t UsbSetConfigurationSize = 260;

struct UsbInterfaceSetting {
    std::uint16_t InterfaceIndex = 0;
    std::uint16_t AlternateSettingIndex = 0;
    std::uint32_t MaximumTransferSize = 0; // bytes per transfer
};

struct UsbSetConfiguration {
    std::uint16_t ConfigurationIndex = 0;
    std::uint16_t NumberOfInterfaces = 0;
    std::array<UsbInterfaceSetting, UsbMaxInterfaceEntries> InterfaceList{};
};
static_assert(sizeof(UsbInterfaceSetting) == 8 &&
              offsetof(UsbInterfaceSetting, MaximumTransferSize) == 4);
static_assert(sizeof(UsbSetConfiguration) == UsbSetConfigurationSize &&
              offsetof(UsbSetConfiguration, InterfaceList) == 4);

// One device of a list as the system lists it: nothing is opened to tell.
struct UsbListedDevice {
    // The port numbers from the root hub down, after the bus number, as
    // Linux names the device in sysfs: "1-1.4" is port 4 of the hub on port
    // 1 of bus 1. "1-0" for a device without a port (a root hub).
    std::string port;
    int bus = 0;
    int address = 0;
    std::uint16_t vendorId = 0; // of the system's copy of the device descriptor
    std::uint16_t productId = 0;
};

// A list of the present devices of one interface class. Move-only; releasing
// it releases the devices it refers to. Made by CUsbIo::ListPresentDevices and
// lent to OpenInstance and BindEndpoint.
class CUsbIoDeviceList {
public:
    CUsbIoDeviceList() noexcept;
    CUsbIoDeviceList(CUsbIoDeviceList&&) noexcept;
    CUsbIoDeviceList& operator=(CUsbIoDeviceList&&) noexcept;
    CUsbIoDeviceList(const CUsbIoDeviceList&) = delete;
    CUsbIoDeviceList& operator=(const CUsbIoDeviceList&) = delete;
    ~CUsbIoDeviceList();

    // False when no list could be made.
    explicit operator bool() const noexcept { return d_ != nullptr; }
    // Number of device instances in the list.
    int Count() const noexcept;
    // Instance `number` of the list (counting from 0); empty (port "") when
    // the list holds no such instance.
    UsbListedDevice Device(int number) const;
    // UsbSuccess for a list; for a false list, why the system could not be asked.
    UsbStatus Status() const noexcept { return status_; }
    // For a false or an empty list, what the system said behind it where
    // libusb does not pass it on: EMFILE when the process was out of file
    // descriptors (the list may then lack devices that are present); else 0.
    UsbStatus SystemReason() const noexcept { return systemReason_; }

private:
    struct Private;
    friend class CUsbIo;
    friend struct DeviceListAccess; // UsbIoInternal.h
    explicit CUsbIoDeviceList(std::unique_ptr<Private> d) noexcept;
    explicit CUsbIoDeviceList(UsbStatus failure) noexcept;

    std::unique_ptr<Private> d_;
    UsbStatus status_ = UsbSuccess;
    UsbStatus systemReason_ = UsbSuccess;
};

// libusb's own messages, off by default: while a sink is set, every warning
// and error that libusb logs goes to it, one message (without its line end)
// a call, on whichever thread libusb logs from. Set it before the first
// device list or open; the tests fail on any message. The sink must not throw.
using LibusbLogSink = void (*)(const char* message);
void SetLibusbLogSink(LibusbLogSink sink) noexcept;

// What the thread of a timed transfer does while it waits, off by default:
// while a hook is set, WriteTimed and ReadTimed wait for the device in slices
// of at most WaitSliceMs and call the hook between them, on the transfer's
// own thread, as long as the transfer is under way. The transfer's time-out,
// its cancel and its result are the same with a hook as without. The hook
// must not throw, must not use the pipe that waits or another object on its
// device, and should return within a slice. Control requests do not call it.
using WaitHook = void (*)();
// A hook's work waits up to a slice: short, since a screen reader asks a few
// dozen questions in turn before it speaks; the wakes cost next to nothing.
inline constexpr std::uint32_t WaitSliceMs = 10;
void SetWaitHook(WaitHook hook) noexcept;
// From a wait hook, on the waiting thread: it had work, and more may follow
// at once (a screen reader asks its next question as soon as it has the
// answer), so the slices last WaitBurstSliceMs until WaitBurstMs have passed
// without another such call. Elsewhere it does nothing.
inline constexpr std::uint32_t WaitBurstSliceMs = 1;
inline constexpr std::uint32_t WaitBurstMs = 100;
void KeepWaitSlicesShort() noexcept;
// From a wait hook, on the waiting thread: gives the wait up. The transfer
// is cancelled and its call returns once the kernel has given it back, as
// after a time-out but with ECANCELED; nothing touches the buffer after that.
// Elsewhere it does nothing. For a caller that must answer an interruption
// (a script's Ctrl+C) sooner than the transfer's time-out.
void CancelWaitingTransfer() noexcept;

class CUsbIo {
public:
    CUsbIo() noexcept;
    CUsbIo(const CUsbIo&) = delete;
    CUsbIo& operator=(const CUsbIo&) = delete;
    virtual ~CUsbIo();

    // The devices of `interfaceClass` present now, in a stable order (bus
    // number, then device address). An empty list is a valid list; a false
    // list means that the system could not be asked.
    static CUsbIoDeviceList ListPresentDevices(const UsbInterfaceClass& interfaceClass);

    // Opens instance `number` (counting from 0) of `list`. Success at once if
    // this object is already open. UsbErrInvalidParameter when `interfaceClass`
    // is null; UsbErrNoSuchDeviceInstance when the list holds no such instance;
    // UsbErrDeviceOpenFailed when the device cannot be opened. A null `list`
    // makes a list of its own for the call. A failed open leaves the object
    // closed.
    UsbStatus OpenInstance(int number, const CUsbIoDeviceList* list,
                           const UsbInterfaceClass* interfaceClass);

    // Closes the device handle, the wait event and forgets the device path;
    // a pipe's binding ends with it. Does nothing on a closed object.
    void Close() noexcept;

    bool IsOpen() const noexcept;
    // Whether another object of this process is open on the same device
    // (they share its one handle, and its claims).
    bool SharesDevice() const noexcept;
    // The path of the opened instance ("usb:BBB:DDD"), empty while closed.
    const std::string& DevicePath() const noexcept { return devicePath_; }
    // Where the opened device sits, for diagnostics: "bus 001, port 1.4,
    // address 005" (the ports from the root hub down); empty while closed.
    std::string DeviceLocation() const;

    // The standard GET_DESCRIPTOR request for the device descriptor (18 bytes).
    // A device that does not complete it within 2 s (the 1,550 ms that USB
    // 2.0 allows a device for it in 8-byte packets, and room for the host)
    // gets UsbErrTimeout.
    UsbStatus ReadDeviceDescriptor(UsbDeviceDescriptor& descriptor);

    // SET_CONFIGURATION to the configuration at `request.ConfigurationIndex`,
    // then for each entry in use: claim the interface (taking it from a kernel
    // driver for the time it is held) and select its alternate setting. The
    // claims belong to the shared handle and are released when it closes,
    // also those made before a failing step. EINVAL for an entry that the
    // configuration does not have.
    UsbStatus SelectConfiguration(const UsbSetConfiguration& request);

    // Why the system refused to open the device in the last OpenInstance that
    // gave UsbErrDeviceOpenFailed, as an errno value (EACCES, EBUSY, EMFILE,
    // ...), or what lay behind a list that held no such instance (the list's
    // SystemReason); 0 otherwise. For diagnostics only.
    UsbStatus LastOpenError() const noexcept { return lastOpenError_; }

    struct Shared;    // the libusb handle shared by all objects open on one device
    struct WaitEvent; // the completion record of this object's control requests

protected:
    // The endpoint a pipe is bound to; it belongs to the open handle and ends with it.
    struct Binding {
        std::uint8_t endpoint = 0;         // 0: not bound
        std::uint8_t transferType = 0;     // libusb endpoint transfer type
        std::uint32_t maxTransferSize = 0; // bytes, from the selected configuration
    };

    std::shared_ptr<Shared> shared_; // present exactly while the object is open
    UsbStatus lastOpenError_ = UsbSuccess;
    std::string devicePath_;
    std::unique_ptr<WaitEvent> waitEvent_; // made at open, released at close
    std::mutex lock_;                      // serialises the control requests on waitEvent_
    Binding binding_;
};

class CUsbIoPipe : public CUsbIo {
public:
    CUsbIoPipe() noexcept;
    ~CUsbIoPipe() override;

    // OpenInstance(number, list, interfaceClass), then binds this object to
    // the endpoint `endpointAddress` of the device's selected interface
    // setting. A failed OpenInstance is returned unchanged and nothing is
    // bound. Bind failure leaves the object open and unbound: ENOENT when no
    // claimed interface has that endpoint (as the kernel answers a transfer to
    // it), EINVAL for an endpoint that is neither interrupt nor bulk.
    UsbStatus BindEndpoint(int number, std::uint8_t endpointAddress, const CUsbIoDeviceList* list,
                           const UsbInterfaceClass* interfaceClass);

    bool IsBound() const noexcept { return binding_.endpoint != 0; }
    std::uint8_t EndpointAddress() const noexcept { return binding_.endpoint; }

    // Timed transfers on the bound endpoint (interrupt or bulk, as the device
    // describes it). `count` is the number of bytes to move on entry and the
    // number moved on return. When `timeoutMs` passes first the transfer is
    // cancelled, the call waits until the cancelled transfer has ended and
    // returns UsbErrTimeout; after the call nothing touches `buffer`. A pipe
    // that is not open or not bound, or bound to an endpoint of the other
    // direction, refuses at once (EBADF, count 0); so does a count above the
    // selected maximum transfer size (EINVAL, count 0). A time-out of 0 means
    // no time limit. The buffer goes to the device as it is: no copy, no
    // allocation for data.
    UsbStatus WriteTimed(const std::uint8_t* buffer, std::uint32_t& count, std::uint32_t timeoutMs);
    UsbStatus ReadTimed(std::uint8_t* buffer, std::uint32_t& count, std::uint32_t timeoutMs);

private:
    UsbStatus Transfer(std::uint8_t* buffer, std::uint32_t& count, std::uint32_t timeoutMs,
                       bool deviceToHost);
};

} // namespace marvik::board
