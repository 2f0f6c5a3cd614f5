// A run of marvik-io against the board: open it as the window does, exchange
// reports at the period asked for, print each exchange, close it again.
#pragma once

#include "IoOptions.h"
#include "TerminationSignals.h"

#include <chrono>
#include <cstdio>

namespace marvik::io {

// Runs the exchanges that `options` ask for, lines to `out`, the open's
// diagnostics and the summary to `err`, until they are done, one failed
// (without keepGoing), writing to `out` failed or `stop` was requested.
// The board is closed again in every case. The exit status.
int RunSession(const IoOptions& options, const marvik::termination::TerminationSignals& stop,
               std::FILE* out, std::FILE* err);

// When the exchange after the one due at `due` and started at `start` is
// due: one period after `due`. An exchange that started a whole period or
// more late (its predecessor waited on the board) is the one that the ticks
// falling due meanwhile merge into: the next follows one period after its
// start. A wake-up only a little late moves nothing, so that the periods do
// not drift.
std::chrono::steady_clock::time_point NextDue(std::chrono::steady_clock::time_point due,
                                              std::chrono::steady_clock::time_point start,
                                              std::chrono::milliseconds period);

} // namespace marvik::io
