// What the virtual board and the board gadget do alike around the board they
// play: the command lines on standard input (the board's commands go to the
// board; status, quit and a wrong line are the tool's), the requests to end
// from outside (TCloseOnSignal) and an event log whose reader has gone taken
// as quit, and a failure said both on standard error and in the event log.
#pragma once

#include "BoardState.h"
#include "CloseOnSignal.h"
#include "EventLog.h"
#include "LineReader.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>

namespace marvik::boardcore {

// Opens `log` on `fileName` ("-": standard output); false with "TOOL: cannot
// write FILE: REASON" on standard error.
bool OpenToolLog(const char* tool, EventLog& log, const QString& fileName);

// Says "TOOL: MESSAGE" on standard error and logs it as an "error" line with
// `fields`; ExitNoGadget, for the tool to end with.
int ToolFailure(const char* tool, EventLog& log, const QString& message, QJsonObject fields = {});

class ToolRunner {
public:
    // `quit` ends the tool as its quit command does; from now on a request
    // to end from outside calls it too, and so does the going of the log's
    // reader: seen at once, idle or not, when the log is a pipe (an open
    // log's), else at the first line that cannot be written (a write to a
    // pipe whose reader has gone fails instead of ending the process).
    // `board` and `log` must outlive the runner.
    ToolRunner(const char* tool, BoardState& board, EventLog& log, std::function<void()> quit);

    // Reads command lines from standard input from now on (headless).
    void ReadCommands();
    // Carries out one command line.
    void RunCommand(const QString& line);

    // ToolFailure under the tool's name, into its log.
    int Fail(const QString& message, QJsonObject fields = {})
    {
        return ToolFailure(tool_, log_, message, std::move(fields));
    }

private:
    const char* tool_;
    BoardState& board_;
    EventLog& log_;
    std::function<void()> quit_;
    std::unique_ptr<LineReader> reader_;
    termination::TCloseOnSignal closeOnSignal_;
};

} // namespace marvik::boardcore
