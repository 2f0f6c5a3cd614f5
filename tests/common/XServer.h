// The desktop's pieces that the tests of the real program start and end
// themselves: an X server of their own on a display it chooses, and the one
// way a test ends a process it started.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

namespace marvik::testtools {

// How long a process is given after SIGTERM before it is killed.
constexpr int StopWithinMs = 15000;

// Ends `process`: SIGTERM, a wait of at most `withinMs` for its end, then
// SIGKILL and a wait for that; the process is reaped either way. True when
// it ended on the SIGTERM (or had ended already).
inline bool StopProcess(QProcess& process, int withinMs = StopWithinMs)
{
    if (process.state() == QProcess::NotRunning) {
        return true;
    }
    process.terminate();
    if (process.waitForFinished(withinMs)) {
        return true;
    }
    qWarning("%s did not end on SIGTERM within %d ms; killed", qPrintable(process.program()),
             withinMs);
    process.kill();
    process.waitForFinished(-1);
    return false;
}

// Xvfb on the first free display, which it chooses and names on a pipe
// once it accepts clients (-displayfd), so that tests running side by side
// never race for a fixed display. A start that fails is reported with what
// Xvfb said; no test guesses at a delay for it.
class XServer {
public:
    // How long Xvfb may take to accept clients on a loaded machine.
    static constexpr int StartTimeoutMs = 60000;

    XServer() = default;
    ~XServer() { StopProcess(process_); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // `screen` is Xvfb's -screen 0 argument; `extra` are more of its
    // options. False, with Xvfb's log as a warning, when it did not come up.
    bool Start(const QString& screen = QStringLiteral("1024x768x24"),
               const QStringList& extra = {QStringLiteral("-dpi"), QStringLiteral("96")})
    {
        process_.setProgram(QStringLiteral("Xvfb"));
        process_.setArguments(QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                          QStringLiteral("-screen"), QStringLiteral("0"), screen,
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                          QStringLiteral("-noreset")} +
                              extra);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(StartTimeoutMs)) {
            qWarning("cannot start Xvfb (scripts/setup.sh installs it): %s",
                     qPrintable(process_.errorString()));
            return false;
        }
        QByteArray out;
        const bool named = QTest::qWaitFor(
            [&] {
                out += process_.readAllStandardOutput();
                return out.contains('\n') || process_.state() == QProcess::NotRunning;
            },
            StartTimeoutMs);
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!named || !ok || process_.state() != QProcess::Running) {
            qWarning("Xvfb gave no display; its log:\n%s",
                     process_.readAllStandardError().constData());
            StopProcess(process_);
            return false;
        }
        display_ = QStringLiteral(":%1").arg(number);
        return true;
    }

    // ":N", once started.
    const QString& Display() const { return display_; }
    QProcess& Process() { return process_; }

    // The environment for a Qt program on this display, on X11.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

private:
    QProcess process_;
    QString display_;
};

} // namespace marvik::testtools
