// The emulated board: USB devices declared from data and emulated at the
// kernel boundary with umockdev, so that the real libusb runs unchanged
// against them.
//
// A UsbEmulator owns one umockdev testbed; have one at a time per process
// (umockdev points the whole process at it through UMOCKDEV_DIR). Create
// it before anything calls libusb_init (the board link starts libusb on
// its first use) and destroy it only after every libusb object is gone.
// Devices are added in order; each gets its own bus address and answers
// the usbfs ioctls that libusb issues
// (GET_CAPABILITIES, SETCONFIGURATION, CLAIMINTERFACE, RELEASEINTERFACE,
// SETINTERFACE, GETDRIVER, DISCONNECT_CLAIM, IOCTL, CLEAR_HALT, RESET,
// SUBMITURB, REAPURB(NDELAY), DISCARDURB) as the kernel would; any other
// ioctl ends the process with a message that names it:
// - only one open file descriptor can claim an interface (EBUSY otherwise);
// - a discarded URB is reaped with status -ENOENT;
// - a halted endpoint stays halted (URBs end with -EPIPE) until CLEAR_HALT;
// - after Unplug() every call fails with ENODEV.
// The device node is a FIFO that is ready for libusb's poll() only while a
// URB waits to be reaped, so a waiting libusb costs no CPU. (Through the
// preload, stat() shows it as a character device.)
//
// The handlers run on umockdev's own thread; every method here is safe to
// call from any thread.
//
// For a test in one process: link the test with umockdev's preload library
// (see marvik_add_test EMULATED_USB). For a program in a child process: run
// the emulator's process under the preload too, and start the child with
// ChildEnvironment() added to its environment (an ASan-built child also
// needs ASAN_OPTIONS=verify_asan_link_order=0, since the preload comes
// first). The child's ioctls reach the handlers through umockdev's socket,
// so nothing here needs the program's memory.
#pragma once

#include "BoardEvent.h"
#include "BoardIdentity.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marvik::emulator {

// The record the emulator writes (boardcore's, plain data) and the report
// it answers with (the board's).
using board::IoReportBuffer;
using boardcore::Bytes;
using boardcore::Clock;
using boardcore::Event;
using boardcore::KindName;

// How long WaitUntilAllClosed waits unless told: a close is seen within
// milliseconds, so this only catches a close that never comes.
inline constexpr std::chrono::seconds CloseNoticeTimeout{5};

// What a device is, as data.
struct DeviceSpec {
    Bytes deviceDescriptor;        // 18 bytes: the system's copy (sysfs "descriptors")
    Bytes configurationDescriptor; // the whole configuration descriptor, interfaces and endpoints
    // What GET_DESCRIPTOR for the device descriptor answers; empty: the system's copy.
    Bytes liveDeviceDescriptor;
    std::string speed = "1.5"; // sysfs "speed" in Mbit/s: low speed
    // Whether the device comes up (and back after Plug) in its first
    // configuration, as the kernel's generic USB driver usually leaves a
    // device; false: unconfigured, bConfigurationValue empty until
    // SETCONFIGURATION.
    bool configured = false;
    // How long the device takes to complete an interrupt or bulk transfer;
    // 0: at once. A low-speed interrupt endpoint is polled once per
    // bInterval (10 ms for the board), so a real board takes up to that.
    std::chrono::microseconds transferDelay{0};
    // How long the device takes to answer a GET_DESCRIPTOR request; 0: at
    // once. USB 2.0 lets a low-speed device take up to 1,550 ms for its
    // 18-byte device descriptor.
    std::chrono::microseconds descriptorDelay{0};
    // String descriptors 1 and 2 and the sysfs attributes of those names;
    // empty: none. The device descriptor must name them (iManufacturer,
    // iProduct) for a program to ask.
    std::string manufacturer;
    std::string product;

    // The test board: interface 0 with interrupt endpoints 0x81 IN and 0x02
    // OUT of 8 bytes each, low speed, vendor-specific class.
    static DeviceSpec Board(std::uint16_t vendorId, std::uint16_t productId = 0x0000);
    // Some other device with one interface and one interrupt IN endpoint.
    static DeviceSpec Other(std::uint16_t vendorId, std::uint16_t productId);

    // This device as the system lists it (its copy of the device descriptor
    // unchanged), answering GET_DESCRIPTOR with `vendorId` and `productId`.
    DeviceSpec WithLiveIds(std::uint16_t vendorId, std::uint16_t productId) const;
};

// How the device answers. One behaviour is in force at a time; SetBehaviour
// switches it for the URBs submitted from then on.
enum class Behaviour {
    Answer,               // reads complete with the input report (fixed, or from the responder)
    Silent,               // reads stay pending until cancelled; writes complete
    Short,                // reads complete with only `shortLength` bytes of the input report
    Stall,                // the next transfer on either endpoint halts it (-EPIPE) until CLEAR_HALT
    FailWrite,            // writes end with -EPROTO; reads as Answer
    FailGetDescriptor,    // GET_DESCRIPTOR requests end with -EPIPE
    FailSetConfiguration, // SETCONFIGURATION fails with EIO
    SilentGetDescriptor,  // GET_DESCRIPTOR requests stay pending until cancelled
    FailReap,             // REAPURB(NDELAY) fails with EIO while a URB waits to be reaped,
                          // so that the program's event handling fails; transfers as Answer
};

// umockdev's preload library, as a process loads it through LD_PRELOAD, and
// the part of its name that any version of it has.
inline constexpr char PreloadLibrary[] = "libumockdev-preload.so.0";
inline constexpr char PreloadLibraryStem[] = "libumockdev-preload";

// The LD_PRELOAD list for a process that is to run under umockdev's preload
// library, from the list `current` it would have otherwise: unchanged when it
// holds the library already, else with the library added at the end.
std::string PreloadList(const std::string& current);

class EmulatedDevice {
public:
    virtual ~EmulatedDevice() = default;

    // The input report the device answers with while Behaviour::Answer holds.
    virtual void SetInputReport(const IoReportBuffer& report) = 0;
    // Or an answer computed from the last output report the device received
    // (zeros before the first); replaces the fixed input report. It runs on
    // umockdev's thread with the device locked, so it must not call back
    // into the device.
    virtual void
    SetResponder(std::function<IoReportBuffer(const IoReportBuffer& lastOutput)> responder) = 0;
    virtual void SetBehaviour(Behaviour behaviour, int shortLength = 0) = 0;

    // Unplug: pending URBs end with -ENODEV, every later ioctl fails with
    // ENODEV and the device leaves the system (a remove uevent; its sysfs
    // entry and node go). The node polls ready until those URBs are reaped,
    // then rests: the kernel would add POLLERR, which a FIFO cannot show,
    // and a node ready for good would only make libusb spin. Plug: it comes
    // back at a new address on the same port, unconfigured (or configured,
    // see DeviceSpec::configured).
    virtual void Unplug() = 0;
    virtual void Plug() = 0;

    // What happened so far; ClearEvents() starts a new record.
    virtual std::vector<Event> Events() const = 0;
    virtual void ClearEvents() = 0;
    // The events from position `first` of the record on (empty if there
    // are not that many), for a reader that keeps up with a long record
    // without copying all of it each time.
    virtual std::vector<Event> EventsFrom(std::size_t first) const = 0;
    // Convenience views of Events(); OutputReports() holds the output
    // reports the device accepted (result 0), zero-padded to 8 bytes.
    virtual std::vector<IoReportBuffer> OutputReports() const = 0;
    virtual int Count(Event::Kind kind) const = 0;
    // File descriptors open on the node now, and URBs submitted but not reaped.
    virtual int OpenFds() const = 0;
    virtual int PendingUrbs() const = 0;
    // Blocks until `n` events of `kind` have been recorded in all, or the time
    // is up; true when they have.
    virtual bool WaitFor(Event::Kind kind, int n, std::chrono::milliseconds timeout) const = 0;
    // Blocks until no file descriptor is open on the node any more, or the
    // time is up; true when none is. A close reaches the emulator shortly
    // after the program's close() has returned.
    virtual bool
    WaitUntilAllClosed(std::chrono::milliseconds timeout = CloseNoticeTimeout) const = 0;

    virtual std::string SysfsPath() const = 0;
    virtual std::string DevNode() const = 0; // /dev/bus/usb/BBB/DDD
};

class UsbEmulator {
public:
    UsbEmulator();
    ~UsbEmulator();
    UsbEmulator(const UsbEmulator&) = delete;
    UsbEmulator& operator=(const UsbEmulator&) = delete;

    // Adds a device; devices get addresses 1, 2, ... on bus 1 in the order
    // they are added. The reference stays valid for the emulator's life.
    EmulatedDevice& AddDevice(const DeviceSpec& spec);

    std::string RootDir() const;
    // UMOCKDEV_DIR and LD_PRELOAD for a child process that should see these devices.
    std::vector<std::pair<std::string, std::string>> ChildEnvironment() const;

    struct Private;

private:
    std::unique_ptr<Private> d_;
};

} // namespace marvik::emulator
