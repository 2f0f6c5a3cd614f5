// A run of marvik-io against the board: open it as the window does, exchange
// reports at the period asked for, print each exchange, close it again.
#pragma once

#include "IoOptions.h"
#include "StopSignals.h"

#include <cstdio>

namespace marvik::io {

// Runs the exchanges that `options` ask for, lines to `out`, the open's
// diagnostics and the summary to `err`, until they are done, one failed
// (without keepGoing), writing to `out` failed or `stop` was requested.
// The board is closed again in every case. The exit status.
int RunSession(const IoOptions& options, const StopSignals& stop, std::FILE* out, std::FILE* err);

} // namespace marvik::io
