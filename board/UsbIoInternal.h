// Internal to board/: what the access layer keeps to itself behind UsbIo.h.
// libusb's error codes and transfer statuses as USB status codes (passed as
// int, so that this header does not need libusb.h; one table in
// UsbStatus.cpp holds the whole mapping), the record of one timed transfer,
// and the private part of a device list.
#pragma once

#include "UsbIo.h"
#include "UsbStatus.h"

#include <cstdint>
#include <memory>

namespace marvik::board {

// A libusb_error value (0 or negative) as a status code.
UsbStatus StatusFromLibusbError(int error) noexcept;

// A libusb_transfer_status value of a completed transfer as a status code.
UsbStatus StatusFromTransferStatus(int transferStatus) noexcept;

// One submitted transfer and the flag that its completion sets (UsbIo.cpp).
struct TransferWait;

// The record of one timed transfer: borrows the caller's buffer and owns the
// transfer's wait event, released with the record. The libusb transfer in
// the wait event carries the number of bytes to transfer, the number
// transferred and the transfer's status.
class CUsbIoBuf {
public:
    // `event` null: no room for a wait event, and the record has none.
    CUsbIoBuf(std::uint8_t* buffer, std::unique_ptr<TransferWait> event) noexcept;
    CUsbIoBuf(const CUsbIoBuf&) = delete;
    CUsbIoBuf& operator=(const CUsbIoBuf&) = delete;
    ~CUsbIoBuf();

    std::uint8_t* Buffer() const noexcept { return buffer_; }
    TransferWait* Event() const noexcept { return event_.get(); }
    // Hands the wait event over, for a transfer that libusb still holds when
    // the record goes; the record has none afterwards.
    std::unique_ptr<TransferWait> Release() noexcept;

private:
    std::uint8_t* buffer_;
    std::unique_ptr<TransferWait> event_;
};

// The name of a device list's private part, for the functions of UsbIo.cpp
// that make one.
struct DeviceListAccess {
    using Private = CUsbIoDeviceList::Private;
};

} // namespace marvik::board
