// The descriptor-shortage check on Linux: the file descriptors in use against
// the process's RLIMIT_NOFILE.
#include "DescriptorShortage.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>

namespace marvik::board {
namespace {

// What libusb's enumeration needs at once beyond the descriptors the process
// holds for good (the udev context, a sysfs folder and a file in it), and
// what opening a device takes (its node).
constexpr rlim_t EnumerationDescriptors = 4;
// Above this limit the process is taken to have room; scanning a larger
// table costs more than it tells.
constexpr rlim_t DescriptorScanLimit = 4096;

} // namespace

// libusb reports a process without free file descriptors (EMFILE) only as an
// I/O error, or not at all when its enumeration skips what it cannot open.
// True when fewer than EnumerationDescriptors are left under the process's
// limit now.
bool ShortOfFileDescriptors() noexcept
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > DescriptorScanLimit) {
        return false;
    }
    rlim_t used = 0;
    for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            ++used;
        }
    }
    return limit.rlim_cur - std::min(used, limit.rlim_cur) < EnumerationDescriptors;
}

} // namespace marvik::board
