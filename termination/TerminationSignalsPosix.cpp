// The POSIX unit of TerminationSignals: SIGTERM, SIGINT and SIGHUP. The
// handler only sets the stop flag and writes a byte into a pipe (the
// self-pipe pattern); the pipe's read end is the wake.
#include "TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace marvik::termination {
namespace {

// The signals that ask for an end.
constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t requested = 0;
// The pipe's ends; -1 while no object exists. The handler reads only the
// write end, which is set before the handlers are installed and reset after
// they have been taken away again.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;
struct sigaction previous[std::size(Signals)]{};
// The output whose reader's going is a request (WatchReader); -1: none.
int watchedOutput = -1;
bool readerGone = false;
// Whether a TEndRequestHold holds the requests on the thread that starts the
// program: until its release they stay blocked there.
bool holdInPlace = false;

// The signals above as a set.
sigset_t SignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : Signals)
        sigaddset(&set, number);
    return set;
}

// Lets the requests through on the calling thread. A signal mask survives
// exec: a program started from a thread that blocks these signals would
// otherwise never see them.
void UnblockRequests()
{
    const sigset_t set = SignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Notes the watched output's hang-up, if it has come; true if so.
bool NoteReaderGone()
{
    if (!readerGone && watchedOutput != -1 && ReaderGone(watchedOutput))
        readerGone = true;
    return readerGone;
}

extern "C" void NoteSignal(int)
{
    // Only async-signal-safe calls, and errno as the interrupted code had it.
    const int savedErrno = errno;
    requested = 1;
    const unsigned char byte = 1;
    // A full pipe already holds a wake; this one adds nothing.
    [[maybe_unused]] const ssize_t written = write(writeEnd, &byte, 1);
    errno = savedErrno;
}

extern "C" void IgnoreSignal(int) {}

} // namespace

void FailWritesToGoneReader()
{
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

TerminationSignals::TerminationSignals()
{
    int ends[2];
    if (readEnd != -1 || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = ends[0];
    writeEnd = ends[1];
    requested = 0;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    // A blocking call that the signal interrupts (a poll for the board, a
    // transfer's wait) goes on; an exchange under way runs to its end.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &action, &previous[i]);
    // This thread handles them now, unless a hold keeps them until its release.
    if (!holdInPlace)
        UnblockRequests();
}

TerminationSignals::~TerminationSignals()
{
    if (!IsActive())
        return;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &previous[i], nullptr);
    close(readEnd);
    close(static_cast<int>(writeEnd));
    readEnd = -1;
    writeEnd = -1;
    watchedOutput = -1;
    readerGone = false;
}

bool TerminationSignals::IsActive() const
{
    return readEnd != -1;
}

bool TerminationSignals::Requested() const
{
    return requested != 0 || NoteReaderGone();
}

void TerminationSignals::WatchReader(int output)
{
    if (IsActive() && ReaderHangupHandle(output) != -1)
        watchedOutput = output;
}

std::intptr_t ReaderHangupHandle(int output)
{
    struct stat status {};
    if (output < 0 || fstat(output, &status) != 0 || !S_ISFIFO(status.st_mode))
        return -1;
    // A descriptor that also reads would be readable for data, not only for
    // the hang-up.
    const int flags = fcntl(output, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) == O_WRONLY ? output : -1;
}

bool ReaderGone(int output)
{
    // No events asked: POLLERR and POLLHUP come unasked.
    pollfd hangup{output, 0, 0};
    return poll(&hangup, 1, 0) == 1 && (hangup.revents & (POLLERR | POLLHUP)) != 0;
}

bool TerminationSignals::TakeWake() const
{
    unsigned char bytes[16];
    bool taken = false;
    while (readEnd != -1 && read(readEnd, bytes, sizeof bytes) > 0)
        taken = true;
    return taken;
}

std::intptr_t TerminationSignals::WakeHandle() const
{
    return readEnd;
}

bool TerminationSignals::WaitUntil(std::chrono::steady_clock::time_point deadline) const
{
    using namespace std::chrono;
    // One clock reading per wait: ppoll's time-out ends no earlier than asked.
    while (!Requested()) {
        const auto left = deadline - steady_clock::now();
        if (left <= nanoseconds::zero())
            return false;
        const auto secondsLeft = duration_cast<seconds>(left);
        const timespec timeout{
            static_cast<time_t>(secondsLeft.count()),
            static_cast<long>(duration_cast<nanoseconds>(left - secondsLeft).count())};
        if (readEnd == -1) {
            // No pipe: the signals end the process themselves.
            nanosleep(&timeout, nullptr);
            return false;
        }
        pollfd waits[] = {{readEnd, POLLIN, 0}, {watchedOutput, 0, 0}};
        // A negative descriptor is left out by poll.
        if (ppoll(waits, std::size(waits), &timeout, nullptr) == 0)
            return Requested();
    }
    return true;
}

// The signals are blocked: one that comes waits, pending, and is delivered to
// the handler in place once they are unblocked. Threads started meanwhile
// keep them blocked, so that they reach the thread that handles them.
struct TEndRequestHold::Private {
    sigset_t previous{};
    bool held = false;
};

TEndRequestHold::TEndRequestHold() noexcept : d_(new (std::nothrow) Private)
{
    if (!d_)
        return;
    const sigset_t held = SignalSet();
    d_->held = pthread_sigmask(SIG_BLOCK, &held, &d_->previous) == 0;
    holdInPlace = d_->held;
}

TEndRequestHold::~TEndRequestHold()
{
    Release();
}

void TEndRequestHold::Release() noexcept
{
    if (d_ && d_->held) {
        d_->held = false;
        holdInPlace = false;
        // The mask from before, but with the requests let through even where
        // the program was started with them blocked.
        pthread_sigmask(SIG_SETMASK, &d_->previous, nullptr);
        UnblockRequests();
    }
}

} // namespace marvik::termination
