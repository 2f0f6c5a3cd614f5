// Internal to board/: libusb's error codes and transfer statuses as USB
// status codes. The codes are passed as int so that this header does not
// need libusb.h; one table in UsbStatus.cpp holds the whole mapping.
#pragma once

#include "UsbStatus.h"

namespace marvik::board {

// A libusb_error value (0 or negative) as a status code.
UsbStatus StatusFromLibusbError(int error) noexcept;

// A libusb_transfer_status value of a completed transfer as a status code.
UsbStatus StatusFromTransferStatus(int transferStatus) noexcept;

} // namespace marvik::board
