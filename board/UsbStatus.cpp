#include "UsbStatus.h"

#include "SystemErrorText.h"
#include "UsbIoInternal.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <libusb.h>

namespace marvik::board {
namespace {

// The one place where libusb's results become status codes. A row serves a
// libusb error, a transfer status, or both where they mean the same; NoCode
// marks the side a row does not serve. libusb has turned the kernel's errno
// into its own code already, so each row gives back the errno it stands for.
// A time-out is the access layer's own code, UsbErrTimeout, not an errno value.
constexpr int NoCode = INT_MIN; // neither a libusb_error nor a libusb_transfer_status

struct StatusRow {
    int libusbError;
    int transferStatus;
    UsbStatus status;
};

constexpr StatusRow StatusTable[] = {
    {LIBUSB_SUCCESS, LIBUSB_TRANSFER_COMPLETED, UsbSuccess},
    {LIBUSB_ERROR_IO, LIBUSB_TRANSFER_ERROR, EIO},
    {LIBUSB_ERROR_TIMEOUT, LIBUSB_TRANSFER_TIMED_OUT, UsbErrTimeout},
    {LIBUSB_ERROR_PIPE, LIBUSB_TRANSFER_STALL, EPIPE},
    {LIBUSB_ERROR_NO_DEVICE, LIBUSB_TRANSFER_NO_DEVICE, ENODEV},
    {LIBUSB_ERROR_OVERFLOW, LIBUSB_TRANSFER_OVERFLOW, EOVERFLOW},
    {NoCode, LIBUSB_TRANSFER_CANCELLED, ECANCELED},
    {LIBUSB_ERROR_INVALID_PARAM, NoCode, EINVAL},
    {LIBUSB_ERROR_ACCESS, NoCode, EACCES},
    {LIBUSB_ERROR_NOT_FOUND, NoCode, ENOENT},
    {LIBUSB_ERROR_BUSY, NoCode, EBUSY},
    {LIBUSB_ERROR_INTERRUPTED, NoCode, EINTR},
    {LIBUSB_ERROR_NO_MEM, NoCode, ENOMEM},
    {LIBUSB_ERROR_NOT_SUPPORTED, NoCode, EOPNOTSUPP},
    {LIBUSB_ERROR_OTHER, NoCode, EIO},
};

// What libusb may add in a later version and this table does not know yet.
constexpr UsbStatus UnknownLibusbStatus = EIO;

struct StatusText {
    UsbStatus status;
    const char* text;
};

constexpr StatusText AccessLayerTexts[] = {
    {UsbSuccess, "success"},
    {UsbErrOutOfMemory, "out of memory"},
    {UsbErrTimeout, "transfer timed out"},
    {UsbErrVersionMismatch, "interface version mismatch"},
    {UsbErrDeviceOpenFailed, "device could not be opened"},
    {UsbErrDeviceNotOpen, "device not open"},
    {UsbErrNoSuchDeviceInstance, "no such device instance"},
    {UsbErrInvalidParameter, "invalid parameter"},
};

} // namespace

UsbStatus StatusFromLibusbError(int error) noexcept
{
    for (const StatusRow& row : StatusTable) {
        if (row.libusbError == error) {
            return row.status;
        }
    }
    return UnknownLibusbStatus;
}

UsbStatus StatusFromTransferStatus(int transferStatus) noexcept
{
    for (const StatusRow& row : StatusTable) {
        if (row.transferStatus == transferStatus) {
            return row.status;
        }
    }
    return UnknownLibusbStatus;
}

std::string DescribeStatus(UsbStatus status)
{
    for (const StatusText& row : AccessLayerTexts) {
        if (row.status == status) {
            return row.text;
        }
    }
    if (IsAccessLayerStatus(status)) {
        char text[40];
        std::snprintf(text, sizeof text, "access layer status 0x%08" PRIX32, status);
        return text;
    }
    return SystemErrorText(static_cast<int>(status));
}

} // namespace marvik::board
