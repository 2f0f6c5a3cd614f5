#include "BoardLog.h"

#include "BoardLink.h"
#include "DiagnosticOutput.h"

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

// Exchanges in a row that make a state steady, and the span within which
// three changes of state make the exchanges unsteady: ten seconds at the
// poll cycle's 100 ms.
constexpr long SteadyExchanges = 100;
// Before any change: far enough back never to count as recent.
constexpr long LongAgo = -SteadyExchanges;

// What the log last told of the exchanges: they answer, they fail alike
// (the same step with the same status), or they change between answering
// and failing (or between failures) so often that a line per change would
// be a line per cycle.
enum class State { Answering, Failing, Unsteady };

// One exchange's outcome: success, or the step and status that failed.
struct Outcome {
    bool success = true;
    std::string step;
    board::UsbStatus status = board::UsbSuccess;

    bool operator==(const Outcome&) const = default;
};

// GUI thread only.
struct ExchangeRecord {
    State state = State::Answering;
    Outcome failure;     // Failing: the failure it fails with
    long exchanges = 0;  // since the open
    long failures = 0;   // Failing: since the last success; Unsteady: since it began
    long unsteadyAt = 0; // the exchange with which the unsteady spell began
    long changedAt[2] = {LongAgo, LongAgo}; // the two changes logged last, older first
    Outcome last; // the outcome of the exchange before, and how often in a row
    long run = 0;
};
ExchangeRecord record;

void Opened(const board::LinkEvent& event)
{
    record = {};
    qCInfo(lcBoard, "opened the board: %s", event.device.c_str());
}

void NoteChange()
{
    record.changedAt[0] = record.changedAt[1];
    record.changedAt[1] = record.exchanges;
}

// The unsteady spell ends when the exchanges have come out alike
// SteadyExchanges times in a row: answering, or failing alike.
void WhileUnsteady(const board::LinkEvent& event, const Outcome& outcome)
{
    if (record.run < SteadyExchanges)
        return;
    const long spell = record.exchanges - record.unsteadyAt + 1;
    if (outcome.success) {
        qCInfo(lcBoard,
               "the board answers steadily again: %ld of %ld exchanges failed while they were "
               "unsteady",
               record.failures, spell);
        record.state = State::Answering;
        record.failures = 0;
    } else {
        qCWarning(lcBoard,
                  "%s; it failed so %ld times in a row after an unsteady spell (%ld of %ld "
                  "exchanges failed); the exchanges that fail alike after it are not logged",
                  board::ExchangeLine(event, false).c_str(), SteadyExchanges, record.failures,
                  spell);
        record.state = State::Failing;
        record.failure = outcome;
        record.failures = SteadyExchanges;
    }
    NoteChange();
}

// A third change of state within SteadyExchanges: one line for the spell.
void BecomeUnsteady(const board::LinkEvent& event, const Outcome& outcome, bool afterSuccess)
{
    const long span = record.exchanges - record.changedAt[0] + 1;
    const std::string last = outcome.success
                                 ? std::string("it answered last")
                                 : "the last " + board::ExchangeLine(event, afterSuccess);
    qCWarning(lcBoard,
              "the exchanges are unsteady: they changed between answering and failing 3 times "
              "in %ld exchanges; %s; no line per change until they come out alike %ld times "
              "in a row",
              span, last.c_str(), SteadyExchanges);
    record.state = State::Unsteady;
    record.unsteadyAt = record.exchanges;
    record.failures = outcome.success ? 0 : 1;
    NoteChange();
}

// Logs each change of state: the first failure after answers, a failure
// unlike the one before (a silent board that is then unplugged), the first
// answer after failures, and, where such changes come three within
// SteadyExchanges exchanges, one line for the unsteady spell instead of a
// line per cycle.
void Exchanged(const board::LinkEvent& event)
{
    Outcome outcome;
    if (event.step != nullptr)
        outcome = {false, event.step, event.status};
    const bool afterSuccess = record.last.success;
    record.run = outcome == record.last ? record.run + 1 : 1;
    record.last = outcome;
    ++record.exchanges;

    if (record.state == State::Unsteady) {
        record.failures += outcome.success ? 0 : 1;
        WhileUnsteady(event, outcome);
        return;
    }
    const bool unchanged =
        record.state == State::Answering ? outcome.success : outcome == record.failure;
    if (unchanged) {
        record.failures += outcome.success ? 0 : 1;
        return;
    }
    if (record.exchanges - record.changedAt[0] < SteadyExchanges) {
        BecomeUnsteady(event, outcome, afterSuccess);
        return;
    }
    if (outcome.success) {
        qCInfo(lcBoard, "the board answers again, after %ld failed exchanges", record.failures);
        record.state = State::Answering;
        record.failures = 0;
    } else {
        qCWarning(lcBoard, "%s; the exchanges that fail alike after it are not logged",
                  board::ExchangeLine(event, afterSuccess).c_str());
        record.failures = record.state == State::Failing ? record.failures + 1 : 1;
        record.state = State::Failing;
        record.failure = outcome;
    }
    NoteChange();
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
