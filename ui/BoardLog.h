// The board link's diagnostics as a Qt logging category, "marvik.board". It
// is off by default, so that a normal run logs nothing; switch it on with
// QT_LOGGING_RULES="marvik.board=true" to see at which step the board's open
// failed, with the status code and the system's reason.
#pragma once

#include <QLoggingCategory>

namespace marvik::ui {

Q_DECLARE_LOGGING_CATEGORY(lcBoard)

// Routes the board link's diagnostics into lcBoard. Cheap while the category
// is off: the board link then hands over nothing.
void InstallBoardDiagnostics();

} // namespace marvik::ui
