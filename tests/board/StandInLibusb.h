// A stand-in for libusb-1.0 that answers the calls the board link makes as
// libusb 1.0.26's Windows backend does with WinUSB (os/windows_winusb.c,
// os/windows_common.c), so that the board link with its Windows units can
// be run on Linux, where no WinUSB is. It defines the libusb functions
// board/ calls, with libusb.h's own declarations; a test that links it
// links no libusb.
//
// What it stands for, as the backend has it:
// - No kernel-driver calls: auto-detach, kernel_driver_active and detaching
//   give LIBUSB_ERROR_NOT_SUPPORTED (the backend has none).
// - SET_CONFIGURATION to the active configuration is answered by libusb
//   itself, without a request; any other value is not supported.
// - SET_INTERFACE goes to WinUSB; a device that stalls it gives an I/O
//   error, and libusb has dropped the interface's endpoints by then, so that
//   a later transfer finds no pipe (LIBUSB_ERROR_NOT_FOUND).
// - A transfer that WinUSB refuses at once (a board that is gone) fails at
//   its submission with LIBUSB_ERROR_IO; the others complete with the
//   status that a test scripts, at the next round of event handling.
#pragma once

#include <cstdint>
#include <deque>
#include <libusb.h>
#include <string>
#include <vector>

namespace marvik::standin {

// One USB device as the backend lists it.
struct Device {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint8_t bus = 1;
    std::uint8_t address = 1;
    // libusb 1.0.27 and later leave a device without a usable driver out
    // of the list; 1.0.26 lists it, and its open is not supported.
    bool listed = true;
    int openResult = LIBUSB_SUCCESS;         // libusb_open's result
    int setInterfaceResult = LIBUSB_SUCCESS; // what WinUSB gives for SET_INTERFACE
    int alternateSettings = 1;               // of interface 0, each with both endpoints
};

// What becomes of one data transfer (bulk or interrupt), in submission order.
struct Outcome {
    int submitResult = LIBUSB_SUCCESS; // not success: refused at submission
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
    int length = -1; // bytes moved; -1: all that were asked for
};

struct Backend {
    std::vector<Device> devices;
    // The data transfers' outcomes; once they run out, each transfer moves
    // all its bytes.
    std::deque<Outcome> outcomes;
    // The requests that would reach the device, in order: "SET_INTERFACE 0 0".
    std::vector<std::string> requests;
};

// The stand-in's state, read by every call. Reset between test cases while
// nothing of libusb is held.
Backend& TheBackend();

} // namespace marvik::standin
