// TerminationSignals: the one place where the requests to end that reach a
// process from outside are taken from the system. On Linux these are SIGTERM
// (a session that logs out, kill), SIGINT (Ctrl+C in the terminal) and
// SIGHUP (that terminal gone); on Windows the console control events of a
// program that has a console (Ctrl+C, Ctrl+Break, the console closed,
// log-off, shut-down). While an object exists, a request only notes itself:
// a stop flag that stays set, and a wake that an event loop watches
// (TCloseOnSignal) or a blocking program waits on (marvik-io) until it is
// taken. A blocking call that a request interrupts goes on (SA_RESTART).
//
// Nothing here includes from another room of the program; the window, the
// tools and marvik-io take it. No Qt: the platform's unit (TerminationSignalsPosix.cpp,
// TerminationSignalsWindows.cpp) is chosen by the build. One object at a time
// per process; should the platform's means not be had, the requests keep
// their default effect.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace marvik::termination {

class TerminationSignals {
public:
    // From now on the requests note themselves instead of ending the process.
    // On POSIX they are also let through on the calling thread where the
    // program was started with them blocked (a mask survives exec), unless
    // a TEndRequestHold still holds them.
    TerminationSignals();
    // The previous handling comes back; a request not yet taken is dropped.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Whether the handlers are in place.
    bool IsActive() const;
    // Whether a request came since the object was made.
    bool Requested() const;
    // Whether requests came since the last take; the wake is cleared, so
    // that several that came meanwhile are one.
    bool TakeWake() const;
    // What becomes ready while a request is untaken: on POSIX a descriptor
    // that is readable, on Windows an event object's handle that is set.
    // -1 (POSIX) or 0 (Windows) when not active.
    std::intptr_t WakeHandle() const;
    // Waits until `deadline` or a request, whichever comes first; true when
    // a request came.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

    // From now on the going of the reader of `output` (a descriptor the
    // program writes to) is a request too: seen by WaitUntil at once, and by
    // Requested, instead of at the next write. Only an output that
    // ReaderHangupHandle can watch is watched.
    void WatchReader(int output);
};

// What becomes ready once the reader of `output` has gone, for an event
// loop to watch (see ReaderGone); -1 when its going cannot be watched. On
// POSIX `output` itself, when it is a pipe or FIFO open for writing only:
// the system reports a write end without readers as POLLERR. Every other
// output, and every output on Windows, shows a gone reader only as a failed
// write.
std::intptr_t ReaderHangupHandle(int output);
// Whether the reader of `output`, a pipe's write end, has gone; does not
// wait.
bool ReaderGone(int output);

// Holds the requests to end from its making until Release (or its end): one
// that comes meanwhile, while the toolkit starts and no event loop exists
// yet, waits instead of having its default effect, and is noted by the
// TerminationSignals in place at the release (a TCloseOnSignal's). A program makes it first thing,
// and releases it once its TCloseOnSignal is made. One at a time, on the
// thread that starts the program, before it starts others.
class TEndRequestHold {
public:
    TEndRequestHold() noexcept;
    ~TEndRequestHold();
    TEndRequestHold(const TEndRequestHold&) = delete;
    TEndRequestHold& operator=(const TEndRequestHold&) = delete;

    // The requests held so far are handled now, and later ones as they come,
    // also where the program was started with them blocked.
    void Release() noexcept;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

// From now on a write to a pipe or socket whose reader has gone fails (EPIPE)
// instead of ending the process (SIGPIPE), so that the program ends as it
// ends on its own, with what it holds closed. Set by a handler that does
// nothing rather than by ignoring the signal: a program started from this one
// begins with the default again, as a shell gives it. Nothing to do on
// Windows, where a broken pipe is only a failed write. Once per process,
// before the first write.
void FailWritesToGoneReader();

} // namespace marvik::termination
