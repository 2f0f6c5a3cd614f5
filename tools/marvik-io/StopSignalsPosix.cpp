#include "StopSignals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace marvik::io {

namespace {

constexpr std::array StopSignalNumbers{SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t stopRequested = 0;
// The write end is read by the handler; it is set before the handlers are
// installed and reset after they are gone.
volatile sig_atomic_t wakeWriteEnd = -1;
int wakeReadEnd = -1;
std::array<struct sigaction, StopSignalNumbers.size()> previous{};
bool installed = false;

extern "C" void NoteStop(int)
{
    const int savedErrno = errno;
    stopRequested = 1;
    // The byte wakes a wait in poll(); a full pipe already does.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWriteEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals()
{
    int ends[2];
    if (installed || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    wakeReadEnd = ends[0];
    wakeWriteEnd = ends[1];
    stopRequested = 0;
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    // A transfer's wait that the signal interrupts goes on (the board link
    // takes EINTR in its stride); the exchange runs to its end.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < StopSignalNumbers.size(); ++i) {
        sigaction(StopSignalNumbers[i], &action, &previous[i]);
    }
    installed = true;
}

StopSignals::~StopSignals()
{
    if (!installed) {
        return;
    }
    for (std::size_t i = 0; i < StopSignalNumbers.size(); ++i) {
        sigaction(StopSignalNumbers[i], &previous[i], nullptr);
    }
    ::close(wakeReadEnd);
    ::close(static_cast<int>(wakeWriteEnd));
    wakeReadEnd = -1;
    wakeWriteEnd = -1;
    installed = false;
}

bool StopSignals::Requested() const
{
    return stopRequested != 0;
}

bool StopSignals::WaitUntil(std::chrono::steady_clock::time_point deadline) const
{
    using namespace std::chrono;
    // One clock reading per wait: ppoll's time-out ends no earlier than asked.
    while (!Requested()) {
        const auto left = deadline - steady_clock::now();
        if (left <= nanoseconds::zero()) {
            return false;
        }
        const auto secondsLeft = duration_cast<seconds>(left);
        const timespec timeout{
            static_cast<time_t>(secondsLeft.count()),
            static_cast<long>(duration_cast<nanoseconds>(left - secondsLeft).count())};
        if (wakeReadEnd < 0) {
            // No pipe: the signals end the process themselves.
            nanosleep(&timeout, nullptr);
            return false;
        }
        pollfd wake{wakeReadEnd, POLLIN, 0};
        if (::ppoll(&wake, 1, &timeout, nullptr) == 0) {
            return Requested();
        }
    }
    return true;
}

} // namespace marvik::io
