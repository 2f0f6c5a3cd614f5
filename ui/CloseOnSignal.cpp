#include "CloseOnSignal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace marvik::ui {
namespace {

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

TCloseOnSignal::TCloseOnSignal(std::function<void()> requestClose, QObject* parent)
    : QObject(parent), requestClose_(std::move(requestClose))
{
    int ends[2];
    if (readEnd != -1 || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = ends[0];
    writeEnd = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TCloseOnSignal::Drain);

    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    // A blocking call that the signal interrupts (a poll for the board) goes on.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &action, &previous_[i]);
}

TCloseOnSignal::~TCloseOnSignal()
{
    if (!notifier_)
        return;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &previous_[i], nullptr);
    notifier_.reset();
    close(readEnd);
    close(writeEnd);
    readEnd = -1;
    writeEnd = -1;
}

void TCloseOnSignal::Drain()
{
    // Several signals before the loop came round are one request.
    unsigned char bytes[16];
    bool requested = false;
    while (read(readEnd, bytes, sizeof bytes) > 0)
        requested = true;
    if (requested && requestClose_)
        requestClose_();
}

} // namespace marvik::ui
