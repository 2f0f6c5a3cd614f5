#include "BoardLog.h"

#include "BoardLink.h"

namespace marvik::ui {

// Only critical messages pass by default; the board link writes warnings.
Q_LOGGING_CATEGORY(lcBoard, "marvik.board", QtCriticalMsg)

namespace {

void ToCategory(const char* step, board::UsbStatus status, board::UsbStatus systemReason,
                const std::string& reason)
{
    qCWarning(lcBoard, "%s", board::DiagnosticLine(step, status, systemReason, reason).c_str());
}

} // namespace

void InstallBoardDiagnostics()
{
    board::SetDiagnosticSink(lcBoard().isWarningEnabled() ? &ToCategory : nullptr);
}

} // namespace marvik::ui
