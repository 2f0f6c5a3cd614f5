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
// With options.output the lines (or the sigrok session file) go to that
// file instead of `out`; with options.list it is ListSession. The board is
// closed again in every case. The exit status: ExitOutputFailed when the
// output could not be written in full (a reader of `out` that went away,
// EPIPE, ends the run as a signal does instead).
int RunSession(const IoOptions& options, const marvik::termination::TerminationSignals& stop,
               std::FILE* out, std::FILE* err);

// Lists every device with the board's IDs (ListBoards) to `out`, or to
// options.output, in options.format; a line on `err` when there is none.
// The exit status: ExitOk, ExitCannotOpen when no list could be made,
// ExitOutputFailed when the list could not be written.
int ListSession(const IoOptions& options, std::FILE* out, std::FILE* err);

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
