#include "ChildProgram.h"

#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace marvik::virtualboard {

namespace {

using namespace std::chrono_literals;

constexpr auto TerminateGrace = 5s; // then the child is killed

} // namespace

ChildProgram::ChildProgram(QObject* parent) : QObject(parent)
{
    process_.setChildProcessModifier([] {
        // Should this tool die without ending the child, the child goes too.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    connect(&process_, &QProcess::started, this, &ChildProgram::started);
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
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

ChildProgram::~ChildProgram()
{
    if (Running()) {
        process_.kill();
        process_.waitForFinished();
    }
}

void ChildProgram::Start(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment, bool stdoutToStderr)
{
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
