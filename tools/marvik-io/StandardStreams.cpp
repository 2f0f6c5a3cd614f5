#include "StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

namespace marvik::io {

namespace {

// True when `fd` was closed; /dev/null is then open on it (open takes the
// lowest free number, and the lower ones are open by then).
bool Hold(int fd) noexcept
{
    if (fcntl(fd, F_GETFD) != -1) {
        return false;
    }
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
    }
    return true;
}

} // namespace

ClosedStreams HoldStandardStreams() noexcept
{
    ClosedStreams closed;
    closed.input = Hold(STDIN_FILENO);
    closed.output = Hold(STDOUT_FILENO);
    closed.error = Hold(STDERR_FILENO);
    return closed;
}

} // namespace marvik::io
