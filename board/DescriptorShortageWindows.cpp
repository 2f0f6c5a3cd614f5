// The descriptor-shortage check on Windows. libusb reaches devices through
// kernel handles there, and a process's handle table has no small limit that
// a user sets, as RLIMIT_NOFILE is on Linux: its bound (about 16 million
// handles) is far beyond what a program reaches short of running out of
// memory. So the check never finds a shortage.
#include "DescriptorShortage.h"

namespace marvik::board {

bool ShortOfFileDescriptors() noexcept
{
    return false;
}

} // namespace marvik::board
