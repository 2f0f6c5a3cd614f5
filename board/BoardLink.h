// The board link: finding, checking, configuring and opening the test board,
// closing it again, and the fixed-size report exchange.
//
// The main window holds the three USB access objects and the report buffer
// by value and calls these routines with them; the routines return truth
// values and throw nothing. Nothing here includes libusb or Qt.
#pragma once

#include "BoardIdentity.h"
#include "UsbIo.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace marvik::board {

// The board's device interface class: its GUID, and the IDs that the
// device list is made by.
inline constexpr std::string_view BoardInterfaceGuidText = "{325DDF96-938C-11D3-9E34-0080C82727F4}";
inline constexpr UsbInterfaceClass BoardInterfaceGuid{BoardInterfaceGuidText, BoardVendorId,
                                                      BoardProductId};

// Instance numbers 0..126 are examined. The search has no time limit of its
// own: it ends at the first instance that fails to open, at the board, or
// after instance 126. Only devices with the board's IDs are listed, and each
// that does not answer costs its descriptor request's bound (2 s).
inline constexpr int BoardMaxInstances = 127;
inline constexpr std::uint16_t BoardConfigurationIndex = 0;
inline constexpr std::uint16_t BoardInterfaceIndex = 0;
inline constexpr std::uint16_t BoardAlternateSetting = 0;
// One report per transfer, in bytes.
inline constexpr std::uint32_t BoardMaxTransferSize = IoReportSize;
// The access layer's programming interface version. The access layer talks
// to the kernel's usbfs through libusb, which reports no such version, so
// OpenInstance has nothing to compare it with and never gives
// UsbErrVersionMismatch. Both are kept with the board's identity.
inline constexpr std::uint16_t DriverInterfaceVersion = 0x0141;

inline constexpr std::uint32_t TransferTimeoutMs = 1000; // per write and per read

// The set-configuration request for the board: configuration index 0, one
// interface entry (interface 0, alternate setting 0, 8 bytes per transfer).
UsbSetConfiguration BoardSetConfigurationRequest();

// Finds the board and opens it. True: usbDevice is open on the board with
// the configuration set, inPipe and outPipe are open on the same instance and
// bound to 0x81 and 0x02. False: not found or not set up; what was opened
// before the failing step stays open until CloseBoard. The three objects must
// be closed on entry.
bool OpenBoard(CUsbIo& usbDevice, CUsbIoPipe& inPipe, CUsbIoPipe& outPipe);

// OpenBoard at one place: the same search and checks, on the device with the
// board's IDs at USB port `port` only ("1-1.4", as UsbListedDevice names
// ports). False as OpenBoard; when no such device is listed, the diagnostic
// sink gets a line for the step "FindPort" with UsbErrNoSuchDeviceInstance.
bool OpenBoardAt(const std::string& port, CUsbIo& usbDevice, CUsbIoPipe& inPipe,
                 CUsbIoPipe& outPipe);

// One device with the board's IDs, as ListBoards finds it.
struct BoardListing {
    std::string port; // the USB port numbers, "BUS-P1.P2...": "1-1.4"
    int bus = 0;
    int address = 0;
    std::uint16_t vendorId = 0; // as the system listed the device
    std::uint16_t productId = 0;
    // Whether OpenBoardAt(port) would pass now: the device was opened,
    // checked, configured and bound, and closed again, to find out.
    bool openable = false;
    // When not: the DiagnosticLine of the step that failed; else empty.
    std::string reason;
};

// Every present device with the board's IDs, in the order of the search (bus
// number, then address), each tried as OpenBoard would try it, and each
// tried whatever became of the others. Empty when none is attached, or when
// no list could be made (the diagnostic sink gets that line). Another
// program holding a board makes it not openable ("interface busy"), and so
// does this process holding it open (step "CheckHolder"), which the listing
// leaves as it is. Nothing goes to the sinks for the devices tried.
std::vector<BoardListing> ListBoards();

// Closes inPipe, outPipe and usbDevice, in that order. Harmless on closed
// objects. Always true.
bool CloseBoard(CUsbIo& usbDevice, CUsbIoPipe& inPipe, CUsbIoPipe& outPipe);

// One exchange: writes the 8 bytes of `report` to outPipe, then reads 8 bytes
// from inPipe into the same buffer, each within TransferTimeoutMs. True only
// when both moved all 8 bytes. After a false result the buffer is not an input
// report: a failed write leaves it unchanged, a short read overwrites as many
// leading bytes as arrived.
bool ExchangeReports(CUsbIoPipe& outPipe, CUsbIoPipe& inPipe, IoReportBuffer& report);

// Diagnostics, off by default: while a sink is set, OpenBoard hands it one
// line for each step that fails or passes an instance over: the step's name,
// its status code (UsbSuccess where the step gave none, as for an identity
// that does not match), the system's reason where the system refused to open
// the device or behind a list without the instance (an errno value, else 0)
// and a short reason. The search's end says what ended it: "OpenInstance"
// with UsbErrNoSuchDeviceInstance when the list ran out (its reason tells
// how many instances were passed over before), "Search" when the instance
// bound was reached. Nothing is logged otherwise. The sink runs on the
// thread of OpenBoard and must not throw.
using DiagnosticSink = void (*)(const char* step, UsbStatus status, UsbStatus systemReason,
                                const std::string& reason);
void SetDiagnosticSink(DiagnosticSink sink) noexcept;

// Diagnostics of the run, off by default: while a sink is set, OpenBoard
// hands it the device it opened, and ExchangeReports the outcome of every
// exchange. The board link keeps none of it; telling what changed from one
// exchange to the next is the sink's business. The sink runs on the caller's
// thread and must not throw.
struct LinkEvent {
    enum class Kind {
        Opened,    // `device` says which: instance, bus, port path, address, IDs
        Exchanged, // `step` is the failing step ("WriteTimed", "ReadTimed"), or null
    };
    Kind kind = Kind::Exchanged;
    const char* step = nullptr;
    UsbStatus status = UsbSuccess; // of the failing step; UsbSuccess for a short transfer
    std::uint32_t count = 0;       // bytes the failing step moved
    std::string device;
};
using LinkEventSink = void (*)(const LinkEvent& event);
void SetLinkEventSink(LinkEventSink sink) noexcept;

// One diagnostic as a line for a person: "open failed at STEP: status
// 0xXXXXXXXX: REASON", and where the commonest causes are known, what to do
// about them after "; " (the udev rule, another program holding the board,
// no board attached...). No newline.
std::string DiagnosticLine(const char* step, UsbStatus status, UsbStatus systemReason,
                           const std::string& reason);

// A failed exchange (a LinkEvent of kind Exchanged with a step) as a line for
// a person: "exchange failed at STEP: status 0xXXXXXXXX: TEXT (N of 8
// bytes)", and where its meaning is known, what it means after "; " (a
// board that did not answer in time, a stall, an unplug, a short transfer).
// `afterSuccess`: the exchange before it succeeded. No newline.
std::string ExchangeLine(const LinkEvent& event, bool afterSuccess);

} // namespace marvik::board
