// The board hints on Linux: access comes through the udev rule, and file
// descriptors are limited per process.
#include "BoardHints.h"

#include <cerrno>

namespace marvik::board {

const char* PlatformHint(UsbStatus status)
{
    switch (status) {
    case EACCES:
    case EPERM:
        return "access denied: the udev rule for the board is missing, or the board was "
               "plugged in before it was installed (plug it in again)";
    case EMFILE:
    case ENFILE:
        return "the process ran out of file descriptors (raise its limit, ulimit -n), so the "
               "devices could not all be listed or opened";
    default:
        return nullptr;
    }
}

} // namespace marvik::board
