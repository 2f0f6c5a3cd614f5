// The signals that end a run of marvik-io: SIGINT (Ctrl+C), SIGTERM and
// SIGHUP (the terminal gone). The handler only notes the request; an
// exchange under way runs to its end, and the wait for the next one ends at
// once.
#pragma once

#include <chrono>

namespace marvik::io {

class StopSignals {
public:
    // From now on the signals note a stop request instead of ending the
    // process. One object at a time per process; should the handlers not be
    // had, the signals keep their default action.
    StopSignals();
    // The signals' previous actions come back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a stop was requested.
    bool Requested() const;
    // Waits until `deadline` or a stop request, whichever comes first; true
    // when a stop was requested.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;
};

} // namespace marvik::io
