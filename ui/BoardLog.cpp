#include "BoardLog.h"

#include "BoardLink.h"
#include "DiagnosticOutput.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace marvik::ui {

// Only critical messages pass by default; the board link writes warnings.
Q_LOGGING_CATEGORY(lcBoard, "marvik.board", QtCriticalMsg)

namespace {

void ToCategory(const char* step, board::UsbStatus status, board::UsbStatus systemReason,
                const std::string& reason)
{
    qCWarning(lcBoard, "%s", board::DiagnosticLine(step, status, systemReason, reason).c_str());
}

// What a person at the bench can make of a failed exchange.
const char* ExchangeHint(board::UsbStatus status)
{
    switch (status) {
    case board::UsbErrTimeout:
        return "the board did not answer in time";
    case ENODEV:
        return "the board was unplugged; Marvik does not open it again: start it anew";
    case EPIPE:
        return "the endpoint stalled and stays halted: only starting Marvik anew clears it";
    case board::UsbSuccess:
        return "a short transfer";
    default:
        return nullptr;
    }
}

// The exchanges as the log last told of them. GUI thread only.
struct ExchangeRecord {
    std::string step;                            // of the failure last logged
    board::UsbStatus status = board::UsbSuccess; // of the failure last logged
    long failures = 0;                           // since the last success
};
ExchangeRecord record;

void Opened(const board::LinkEvent& event)
{
    record = {};
    qCInfo(lcBoard, "opened the board: %s", event.device.c_str());
}

// Logs the first failure after a success, a failure unlike the one before
// (another step or status: a silent board that is then unplugged), and the
// first success after failures.
void Exchanged(const board::LinkEvent& event)
{
    if (event.step == nullptr) {
        if (record.failures > 0)
            qCInfo(lcBoard, "the board answers again, after %ld failed exchanges", record.failures);
        record = {};
        return;
    }
    const bool failingBefore = record.failures++ > 0;
    if (failingBefore && record.step == event.step && record.status == event.status)
        return;
    record.step = event.step;
    record.status = event.status;
    const char* hint = ExchangeHint(event.status);
    qCWarning(lcBoard,
              "exchange failed at %s: status 0x%08" PRIX32 ": %s (%" PRIu32 " of %zu bytes)%s%s; "
              "the exchanges that fail alike after it are not logged",
              event.step, event.status, board::DescribeStatus(event.status).c_str(), event.count,
              board::IoReportSize, hint ? "; " : "", hint ? hint : "");
}

void ToRecord(const board::LinkEvent& event)
{
    if (event.kind == board::LinkEvent::Kind::Opened)
        Opened(event);
    else
        Exchanged(event);
}

} // namespace

void InstallBoardDiagnostics()
{
    record = {};
    const bool on = lcBoard().isWarningEnabled();
    ShowDiagnostics(on);
    board::SetDiagnosticSink(on ? &ToCategory : nullptr);
    board::SetLinkEventSink(on ? &ToRecord : nullptr);
}

} // namespace marvik::ui
