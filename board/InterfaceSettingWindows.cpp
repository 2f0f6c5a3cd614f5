// On Windows libusb hands SET_INTERFACE to WinUSB, which passes a stall of
// the request on as a failure (libusb's I/O error); by then libusb has
// dropped the interface's endpoints from its table, so that no transfer
// would find its pipe again. An interface with one setting is in that
// setting once the device is configured, so the request is not sent there.
#include "InterfaceSetting.h"

namespace marvik::board {

bool SelectsOnlySetting() noexcept
{
    return false;
}

} // namespace marvik::board
