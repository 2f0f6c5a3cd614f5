/*
 * Ties a board and its event log to the ways a tool is told what to do and when to end. Lines from
 * the LineReader go to RunCommand, which offers each command to the board first and deals with
 * what the board leaves. The quit command, a request from outside and a failed log write all end
 * in the same quit_ callback.
 */
#include "ToolRunner.h"

#include "ToolCommandLine.h"

#include <cstdio>

namespace marvik::boardcore {

ToolRunner::ToolRunner(const char* tool, BoardState& board, EventLog& log,
                       std::function<void()> quit)
    : tool_(tool), board_(board), log_(log), quit_(std::move(quit)),
      closeOnSignal_([this] { quit_(); })
{
    termination::FailWritesToGoneReader();
    log_.OnWriteFailed([this] { quit_(); });
    if (log_.IsOpen()) {
        closeOnSignal_.WatchReader(log_.Descriptor());
    }
}

void ToolRunner::ReadCommands()
{
    reader_ = std::make_unique<LineReader>([this](const QString& line) { RunCommand(line); });
}

void ToolRunner::RunCommand(const QString& line)
{
    const Command command = ParseCommand(line);
    // True means the board has carried the command out, so the switch sees only what it declined.
    if (board_.Apply(command)) {
        return;
    }
    switch (command.kind) {
    case Command::Kind::Invalid:
        Fail(command.error, {{QStringLiteral("line"), line}});
        break;
    case Command::Kind::Status:
        log_.Write(QStringLiteral("status"), board_.Status());
        break;
    case Command::Kind::Quit:
        quit_();
        break;
    default:
        break;
    }
}

bool OpenToolLog(const char* tool, EventLog& log, const QString& fileName)
{
    QString error;
    if (log.Open(fileName, error)) {
        return true;
    }
    std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, qPrintable(fileName),
                 qPrintable(error));
    return false;
}

int ToolFailure(const char* tool, EventLog& log, const QString& message, QJsonObject fields)
{
    std::fprintf(stderr, "%s: %s\n", tool, qPrintable(message));
    // insert replaces an existing key, so a "message" among the caller's fields gives way to this
    // one.
    fields.insert(QStringLiteral("message"), message);
    log.Write(QStringLiteral("error"), fields);
    return ExitNoGadget;
}

} // namespace marvik::boardcore
