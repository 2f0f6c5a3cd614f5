// The POSIX unit of TCloseOnSignal: SIGTERM, SIGINT and SIGHUP. The handler
// only writes the signal's number into a pipe (the self-pipe pattern); a
// QSocketNotifier on its other end makes the request on the object's thread.
#include "CloseOnSignal.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <pthread.h>
#include <unistd.h>

namespace marvik::ui {
namespace {

// The signals that ask for a close.
constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's ends; -1 while no TCloseOnSignal exists. The handler reads only
// the write end, which is set before the handlers are installed and reset
// after they have been taken away again.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;

extern "C" void NoteSignal(int number)
{
    // Only async-signal-safe calls, and errno as the interrupted code had it.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    // A full pipe already holds a request; this one adds nothing.
    [[maybe_unused]] const ssize_t written = write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

struct TCloseOnSignal::Private {
    std::function<void()> requestClose;
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction previous[std::size(Signals)]{};

    void Drain()
    {
        // Several signals before the loop came round are one request.
        unsigned char bytes[16];
        bool requested = false;
        while (read(readEnd, bytes, sizeof bytes) > 0)
            requested = true;
        if (requested && requestClose)
            requestClose();
    }
};

TCloseOnSignal::TCloseOnSignal(std::function<void()> requestClose, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>())
{
    d_->requestClose = std::move(requestClose);
    int ends[2];
    if (readEnd != -1 || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = ends[0];
    writeEnd = ends[1];
    d_->notifier = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    connect(d_->notifier.get(), &QSocketNotifier::activated, this, [this] { d_->Drain(); });

    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    // A blocking call that the signal interrupts (a poll for the board) goes on.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &action, &d_->previous[i]);
}

TCloseOnSignal::~TCloseOnSignal()
{
    if (!d_->notifier)
        return;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &d_->previous[i], nullptr);
    d_->notifier.reset();
    close(readEnd);
    close(writeEnd);
    readEnd = -1;
    writeEnd = -1;
}

bool TCloseOnSignal::IsActive() const
{
    return d_->notifier != nullptr;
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
    sigset_t held;
    sigemptyset(&held);
    for (const int number : Signals)
        sigaddset(&held, number);
    d_->held = pthread_sigmask(SIG_BLOCK, &held, &d_->previous) == 0;
}

TEndRequestHold::~TEndRequestHold()
{
    Release();
}

void TEndRequestHold::Release() noexcept
{
    if (d_ && d_->held) {
        d_->held = false;
        pthread_sigmask(SIG_SETMASK, &d_->previous, nullptr);
    }
}

} // namespace marvik::ui
