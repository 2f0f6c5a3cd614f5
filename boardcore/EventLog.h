// The event log: one JSON object a line, written and flushed as it happens,
// so that a script can follow it while the program runs. Every line has
// "time" (seconds since the tool started, steady clock) and "kind".
//
// Kinds from the board: open, close, control (with "request" and "setup"),
// set-configuration, claim, release, set-interface, clear-halt, out and in
// (with "data", the report bytes), cancel, unplug, plug. Kinds from the tool:
// start, inputs, animate, fault, status, error, exit.
#pragma once

#include "BoardCommands.h"
#include "BoardEvent.h"

#include <QFile>
#include <QJsonObject>
#include <QString>
#include <functional>

namespace marvik::boardcore {

// The JSON object of one board event, its time counted from `origin`.
QJsonObject EventToJson(const Event& event, Clock::time_point origin);

class BoardState;

// {"digital": [D1, D2, D3], "analog": [A1, A2, A3]}, digital as 1 or 0.
QJsonObject InputsJson(const Inputs& inputs);
// The fields of a "status" line: the inputs, and "board", "plugged",
// "fault", "animate", "reports", "answered", with "period_ms" and
// "last_output" once there are any.
QJsonObject StatusJson(const BoardState& board);

class EventLog {
public:
    // fileName "-": standard output.
    explicit EventLog(Clock::time_point origin);
    bool Open(const QString& fileName, QString& error);
    bool IsOpen() const { return file_.isOpen(); }
    // The descriptor the log writes to; -1 while it is not open.
    int Descriptor() const { return file_.handle(); }
    // Called once when a line cannot be written (its reader has gone: a
    // pipe closed at the other end, say); the log writes nothing from then on.
    void OnWriteFailed(std::function<void()> onFailed) { onWriteFailed_ = std::move(onFailed); }

    // Logs from now on the board's events and its changes of inputs (not
    // those of a sweep: its start and end are logged), sweep and fault. The
    // log must outlive the board.
    void Follow(const BoardState& board);

    void Write(const Event& event);
    // A line of the tool's own: `fields` with "time" (now) and "kind" added.
    void Write(const QString& kind, QJsonObject fields = {});

private:
    void WriteLine(const QJsonObject& object);

    Clock::time_point origin_;
    QFile file_;
    std::function<void()> onWriteFailed_;
};

} // namespace marvik::boardcore
