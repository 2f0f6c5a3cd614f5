// The program that the virtual board tool starts and watches: started with
// the virtual bus in its environment, ended on request (politely first), and
// its end told as an exit code the way a shell tells it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <vector>

namespace marvik::virtualboard {

// As a shell says for a program it cannot run: 127 when none of that name is
// found, 126 when one is found but cannot be run (not executable, a folder).
inline constexpr int ExitNotFound = 127;
inline constexpr int ExitNotRunnable = 126;
inline constexpr int ExitSignalBase = 128; // a child ended by signal N: 128 + N, as a shell says

class ChildProgram : public QObject {
    Q_OBJECT

public:
    explicit ChildProgram(QObject* parent = nullptr);
    // A child still running is killed and waited for.
    ~ChildProgram() override;

    // stdoutToStderr: the tool's standard output carries the event log, so
    // the child's goes to standard error.
    void Start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment, bool stdoutToStderr);
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    qint64 ProcessId() const { return process_.processId(); }
    // Why the start failed: a want of file descriptors by its name (found
    // before the start, or after a start that failed for it, where QProcess
    // leaves a stale reason), else QProcess's.
    QString ErrorString() const { return error_.isEmpty() ? process_.errorString() : error_; }
    // After failedToStart: the exit code a shell gives for it, ExitNotFound
    // or ExitNotRunnable.
    int CannotStartCode() const;

    // Asks the child to end (SIGTERM), and kills it if it has not after a
    // grace period. A child that has only just started and does not yet
    // take SIGTERM (neither catches nor holds it) is asked once it does, or
    // once StartGrace has passed since its start, so that a program that
    // handles the request is not killed by it before its handler is in
    // place. Asking again does nothing more.
    void End();

signals:
    void started();
    void failedToStart();
    // exitCode: the child's own, or ExitSignalBase + N after signal N (then
    // `signal` is N, else -1).
    void finished(int exitCode, int signal);

private:
    // Descriptors held back from the start on, and given up when the child
    // cannot start for want of them: the tool still has what its own end
    // needs (GLib's and Qt's wake-ups, the testbed's removal).
    void GiveUpReserve();
    // Sends SIGTERM now, or later while the child is still starting.
    void AskToEnd();

    QProcess process_;
    QString error_;
    std::vector<int> reserve_;
    bool ending_ = false;
    QElapsedTimer sinceStart_;
};

} // namespace marvik::virtualboard
