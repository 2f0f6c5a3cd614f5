#include "ChildProgram.h"

#include <QTimer>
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
    process_.start();
    process_.closeWriteChannel();
}

void ChildProgram::End()
{
    if (ending_ || !Running()) {
        return;
    }
    ending_ = true;
    process_.terminate();
    QTimer::singleShot(TerminateGrace, this, [this] { process_.kill(); });
}

} // namespace marvik::virtualboard
