// The board link's diagnostics as a Qt logging category, "marvik.board". It
// is off by default, so that a normal run logs nothing; switch it on with
// QT_LOGGING_RULES="marvik.board=true" to see at which step the board's open
// failed, with the status code and the system's reason, which device was
// opened, and when the exchanges with the board start failing and when they
// succeed again: one line per change of state, never one per cycle. The
// states are "answering", "failing alike" (one step with one status) and
// "unsteady": three changes within 100 exchanges (ten seconds of polling)
// make one line for the spell, which ends with a line once the exchanges
// have come out alike 100 times in a row.
#pragma once

#include <QLoggingCategory>

namespace marvik::ui {

Q_DECLARE_LOGGING_CATEGORY(lcBoard)

// Routes the board link's diagnostics into lcBoard, and starts a new record
// of the exchanges (the next failure is the first). Cheap while the category
// is off: the board link then hands over nothing.
void InstallBoardDiagnostics();

} // namespace marvik::ui
