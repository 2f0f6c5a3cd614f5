#include "ChildProgram.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace marvik::virtualboard {

namespace {

using namespace std::chrono_literals;

constexpr auto TerminateGrace = 5s; // then the child is killed
// How long after its start a child may take to put a SIGTERM handler in
// place (or hold the signal) before a request to end is sent regardless: a
// Qt program's start on a busy machine, with room. A program that never
// takes the signal is ended by it after this at the latest.
constexpr auto StartGrace = 2s;
constexpr auto StartPoll = 10ms; // how often a starting child is looked at
// Held back for the tool's own end. Reserve and probe are eventfds: no path
// that umockdev's preload library would look at.
constexpr int ReservedDescriptors = 4;
// The file descriptors a start needs at once: a pipe for each of the three
// channels and one for the child's report of its start, two ends each.
constexpr int StartDescriptors = 8;

// The reason a start cannot have the descriptors it needs (EMFILE, ENFILE);
// empty when it can.
QString DescriptorShortage()
{
    int fds[StartDescriptors];
    int opened = 0;
    int error = 0;
    for (; opened < StartDescriptors; ++opened) {
        fds[opened] = ::eventfd(0, EFD_CLOEXEC);
        if (fds[opened] < 0) {
            error = errno;
            break;
        }
    }
    for (int i = 0; i < opened; ++i) {
        ::close(fds[i]);
    }
    return error == EMFILE || error == ENFILE ? QString::fromLocal8Bit(std::strerror(error))
                                              : QString();
}

// Whether signal `number` is in a mask line of /proc/PID/status ("SigCgt:",
// "SigBlk:"; hexadecimal, bit N-1 for signal N).
bool InMask(const QByteArray& status, const QByteArray& field, int number)
{
    const qsizetype at = status.indexOf("\n" + field);
    if (at < 0) {
        return false;
    }
    const qsizetype start = at + 1 + field.size();
    const qsizetype end = status.indexOf('\n', start);
    bool ok = false;
    const qulonglong mask = status.mid(start, end - start).trimmed().toULongLong(&ok, 16);
    return ok && (mask >> (number - 1) & 1) != 0;
}

// Whether process `pid` takes SIGTERM: catches it with a handler of its own,
// or holds it blocked until its handler is in place. True too when that
// cannot be read (the process gone, say): nothing is gained by waiting.
bool TakesTermination(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray status = "\n" + file.readAll();
    return InMask(status, "SigCgt:", SIGTERM) || InMask(status, "SigBlk:", SIGTERM);
}

// Whether a program of this name exists where it would be looked for (the
// path itself, or for a bare name the folders of PATH) but cannot be run:
// what a shell's 126 says, where 127 says that none was found.
bool FoundButNotRunnable(const QString& program)
{
    QStringList candidates;
    if (program.contains(QLatin1Char('/'))) {
        candidates << program;
    } else {
        for (const QString& folder : qEnvironmentVariable("PATH").split(QLatin1Char(':'))) {
            candidates << (folder.isEmpty() ? QStringLiteral(".") : folder) + QLatin1Char('/') +
                              program;
        }
    }
    return std::any_of(candidates.begin(), candidates.end(),
                       [](const QString& path) { return QFileInfo::exists(path); });
}

} // namespace

ChildProgram::ChildProgram(QObject* parent) : QObject(parent)
{
    for (int i = 0; i < ReservedDescriptors; ++i) {
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd >= 0) {
            reserve_.push_back(fd);
        }
    }
    process_.setChildProcessModifier([] {
        // Should this tool die without ending the child, the child goes too.
        // (Its SIGPIPE comes back to the default at the exec by itself:
        // termination::FailWritesToGoneReader.)
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    connect(&process_, &QProcess::started, this, &ChildProgram::started);
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            error_ = DescriptorShortage();
            GiveUpReserve();
            emit failedToStart();
        }
    });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit) {
            emit finished(code, -1);
        } else {
            emit finished(ExitSignalBase + code, code);
        }
    });
}

void ChildProgram::GiveUpReserve()
{
    for (const int fd : reserve_) {
        ::close(fd);
    }
    reserve_.clear();
}

ChildProgram::~ChildProgram()
{
    GiveUpReserve();
    if (Running()) {
        process_.kill();
        process_.waitForFinished();
    }
}

void ChildProgram::Start(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment, bool stdoutToStderr)
{
    // Without the descriptors a start needs the child is not even forked:
    // its start would fail half-way, with a stale reason.
    if (error_ = DescriptorShortage(); !error_.isEmpty()) {
        GiveUpReserve();
        emit failedToStart();
        return;
    }
    process_.setProgram(program);
    process_.setArguments(arguments);
    process_.setProcessEnvironment(environment);
    if (stdoutToStderr) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&process_, &QProcess::readyReadStandardOutput, this, [this] {
            const QByteArray out = process_.readAllStandardOutput();
            std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stderr);
        });
    } else {
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    sinceStart_.start();
    process_.start();
    process_.closeWriteChannel();
}

int ChildProgram::CannotStartCode() const
{
    return FoundButNotRunnable(process_.program()) ? ExitNotRunnable : ExitNotFound;
}

void ChildProgram::End()
{
    if (ending_ || !Running()) {
        return;
    }
    ending_ = true;
    AskToEnd();
}

void ChildProgram::AskToEnd()
{
    if (!Running()) {
        return;
    }
    // Before `started` the child is still the tool's copy, with the tool's
    // handlers: its exec has not yet come.
    const bool starting =
        sinceStart_.isValid() &&
        sinceStart_.elapsed() < std::chrono::milliseconds(StartGrace).count() &&
        (process_.state() == QProcess::Starting || !TakesTermination(process_.processId()));
    if (starting) {
        QTimer::singleShot(StartPoll, this, &ChildProgram::AskToEnd);
        return;
    }
    process_.terminate();
    QTimer::singleShot(TerminateGrace, this, [this] { process_.kill(); });
}

} // namespace marvik::virtualboard
