// On Linux usbfs sends SET_INTERFACE and the kernel resets the interface's
// endpoints with it (their data toggles start again at DATA0). Where the
// device stalls the request on an interface with one setting, the kernel
// takes the stall as success, so the request costs nothing and is sent.
#include "InterfaceSetting.h"

namespace marvik::board {

bool SelectsOnlySetting() noexcept
{
    return true;
}

} // namespace marvik::board
