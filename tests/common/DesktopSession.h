// The desktop that the end-to-end tests run the real program on: marvik
// started by marvik-virtual-board (headless) against the virtual board, on an
// X server of the test's own. Keys go in through xdotool (XTEST), the window
// is read back from screenshots at the pixel, and what reached the board is
// read from the virtual board's event log. There is no window manager: a
// test focuses the window itself and delivers the close request as a window
// manager would.
//
// Waits are generous and poll for their condition, so that a slow machine
// only makes a test slower. The including target defines MARVIK_PROGRAM,
// MARVIK_VIRTUAL_BOARD and E2E_ARTIFACT_DIR, and links QtGui, QtTest and xcb.
#pragma once

#include "StatusLine.h"
#include "ToolRun.h"
#include "XServer.h"
#include "XcbClose.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace marvik::testtools::desktop {

using namespace std::chrono_literals;

inline constexpr int StartTimeoutMs = 60000;     // the X server, the tool and marvik up
inline constexpr int ConditionTimeoutMs = 20000; // a change to show on screen or at the board
inline constexpr int ToolTimeoutMs = 15000;      // one run of xdotool, xprop, import
inline constexpr int ReportPeriodMs = 100;
inline constexpr int TransferTimeoutMs = 1000; // the program's per-transfer time-out

// Places in the window's client area (pixels, top-left corners).
inline constexpr QPoint LedCorners[3] = {{32, 32}, {32, 72}, {32, 112}};
inline constexpr QPoint GaugeCorners[3] = {{16, 176}, {120, 176}, {224, 176}};

// In the LED pictures this pixel is bright green (0, 255, 0) in the on picture
// and dark green (0, 127, 0) in the off picture.
inline constexpr QPoint LedProbe(7, 7);

// The needle runs from (48, 51) of the 97 by 52 gauge; these points lie on
// it at 25 %, 50 % and 75 %, clear of the percentage text and the dial's
// outline, and on no other needle.
struct NeedleProbe {
    int percent;
    QPoint point;
};
inline constexpr NeedleProbe NeedleProbes[] = {{25, {24, 25}}, {50, {48, 10}}, {75, {71, 25}}};

inline int Percent(int value)
{
    return 100 * value / 255;
}

inline QString ArtifactDir()
{
    return QStringLiteral(E2E_ARTIFACT_DIR);
}

// Runs a short-lived command to its end; its standard output, or nothing when
// it failed.
inline std::optional<QByteArray> Run(const QString& program, const QStringList& arguments,
                                     const QProcessEnvironment& env)
{
    return testtools::RunTool(program, arguments, env, ToolTimeoutMs);
}

using testtools::XServer;

// One line of the virtual board's log.
struct LogEvent {
    double time = 0;
    QString kind;
    QJsonObject fields;

    std::vector<int> Data() const
    {
        std::vector<int> bytes;
        for (const QJsonValue& v : fields.value(QStringLiteral("data")).toArray()) {
            bytes.push_back(v.toInt());
        }
        return bytes;
    }
};

// marvik under the virtual board, on the test's X server.
class Session {
public:
    explicit Session(const XServer& x) : x_(x) {}

    ~Session()
    {
        if (tool_.state() != QProcess::NotRunning) {
            tool_.write("quit\n");
            if (!tool_.waitForFinished(ToolTimeoutMs)) {
                testtools::StopProcess(tool_);
            }
        }
    }

    // `amend` changes the environment of the tool and marvik beyond the X
    // server's.
    bool Start(const QStringList& options,
               const std::function<void(QProcessEnvironment&)>& amend = nullptr)
    {
        if (!dir_.isValid()) {
            return false;
        }
        logFile_ = dir_.filePath(QStringLiteral("board.jsonl"));
        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--log"), logFile_};
        arguments << options << QStringLiteral(MARVIK_PROGRAM);
        QProcessEnvironment env = x_.Environment();
        if (!env.contains(QStringLiteral("XDG_RUNTIME_DIR"))) {
            // Qt wants one, private to the user; the session's folder is.
            QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
        }
        if (amend) {
            amend(env);
        }
        tool_.setProcessEnvironment(env);
        tool_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool_.start(QStringLiteral(MARVIK_VIRTUAL_BOARD), arguments);
        if (!tool_.waitForStarted(StartTimeoutMs)) {
            qWarning("cannot start the virtual board: %s", qPrintable(tool_.errorString()));
            return false;
        }
        // The main window: mapped, and named by the program.
        const bool found = QTest::qWaitFor(
            [&] {
                const auto out =
                    Run(QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--name"), QStringLiteral("^Marvik \\(USB\\)$")},
                        x_.Environment());
                if (out && !out->trimmed().isEmpty()) {
                    window_ = QString::fromLatin1(out->trimmed().split('\n').first());
                }
                return !window_.isEmpty() || tool_.state() == QProcess::NotRunning;
            },
            StartTimeoutMs);
        return found && !window_.isEmpty();
    }

    const QString& Window() const { return window_; }
    QProcess& Tool() { return tool_; }

    void Command(const QByteArray& line) { tool_.write(line + '\n'); }

    std::vector<LogEvent> Log() const
    {
        std::vector<LogEvent> events;
        for (const QJsonObject& o : testtools::ReadJsonLines(logFile_)) {
            events.push_back({o.value(QStringLiteral("time")).toDouble(),
                              o.value(QStringLiteral("kind")).toString(), o});
        }
        return events;
    }

    std::vector<LogEvent> Reports(const QString& kind = QStringLiteral("out"),
                                  double after = -1) const
    {
        std::vector<LogEvent> reports;
        for (const LogEvent& e : Log()) {
            if (e.kind == kind && e.time > after) {
                reports.push_back(e);
            }
        }
        return reports;
    }

    // Waits for an event of `kind` after `after` that `match` accepts.
    std::optional<LogEvent> WaitForEvent(const QString& kind, double after,
                                         const std::function<bool(const LogEvent&)>& match,
                                         int timeoutMs = ConditionTimeoutMs) const
    {
        std::optional<LogEvent> found;
        [[maybe_unused]] const bool ok = QTest::qWaitFor(
            [&] {
                for (const LogEvent& e : Reports(kind, after)) {
                    if (match(e)) {
                        found = e;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    // The time of the newest line so far: "after now" for WaitForEvent.
    double Now() const
    {
        const auto log = Log();
        return log.empty() ? 0 : log.back().time;
    }

    bool Key(const QString& keys) const { return Keys({keys}, 0); }

    // The keys one after the other, `delayMs` apart, as a person types them.
    bool Keys(const QStringList& keys, int delayMs) const
    {
        const QProcessEnvironment env = x_.Environment();
        return Run(QStringLiteral("xdotool"),
                   {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window_}, env) &&
               Run(QStringLiteral("xdotool"),
                   QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                               QString::number(delayMs)} +
                       keys,
                   env);
    }

    // The program's process id, as the virtual board logged it at the start.
    qint64 ProgramPid() const
    {
        for (const LogEvent& e : Log()) {
            if (e.kind == QLatin1String("start")) {
                return e.fields.value(QStringLiteral("pid")).toInteger();
            }
        }
        return 0;
    }

    std::optional<QString> Property(const QString& name) const
    {
        const auto out =
            Run(QStringLiteral("xprop"), {QStringLiteral("-id"), window_, name}, x_.Environment());
        if (!out) {
            return std::nullopt;
        }
        // _NET_WM_NAME(UTF8_STRING) = "Marvik (USB)"
        static const QRegularExpression value(QStringLiteral("= \"(.*)\"\\s*$"));
        const QRegularExpressionMatch m = value.match(QString::fromUtf8(*out));
        if (!m.hasMatch()) {
            return std::nullopt;
        }
        return m.captured(1);
    }

    // The window's client area as the X server has it.
    QImage Screenshot() const
    {
        const auto png = Run(QStringLiteral("import"),
                             {QStringLiteral("-silent"), QStringLiteral("-window"), window_,
                              QStringLiteral("png:-")},
                             x_.Environment());
        return png ? QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32) : QImage();
    }

    // Polls screenshots until `check` accepts one; the last one is kept in
    // the artefact folder when none does.
    bool WaitForScreen(const std::function<bool(const QImage&)>& check,
                       int timeoutMs = ConditionTimeoutMs) const
    {
        QImage last;
        const bool ok = QTest::qWaitFor(
            [&] {
                last = Screenshot();
                return !last.isNull() && check(last);
            },
            timeoutMs);
        if (!ok) {
            QDir().mkpath(ArtifactDir());
            QString name =
                QStringLiteral("%1-%2").arg(QString::fromLatin1(QTest::currentTestFunction()),
                                            QString::fromLatin1(QTest::currentDataTag()));
            static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]+"));
            name.replace(unsafe, QStringLiteral("_"));
            const QString file = ArtifactDir() + QLatin1Char('/') + name + QStringLiteral(".png");
            last.save(file);
            qWarning("screen not as expected; last screenshot: %s", qPrintable(file));
        }
        return ok;
    }

    // The pictures of _NET_WM_ICON, as (width, height) each, in order.
    std::vector<QSize> IconSizes() const
    {
        std::vector<QSize> sizes;
        xcb_connection_t* c = xcb_connect(qPrintable(x_.Display()), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return sizes;
        }
        const char name[] = "_NET_WM_ICON";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
        if (atom != nullptr) {
            // The property is width, height and width * height pixels, per picture.
            constexpr std::uint32_t MaxLongs = 1u << 20;
            xcb_get_property_reply_t* reply =
                xcb_get_property_reply(c,
                                       xcb_get_property(c, 0, window_.toUInt(), atom->atom,
                                                        XCB_ATOM_CARDINAL, 0, MaxLongs),
                                       nullptr);
            if (reply != nullptr && reply->format == 32) {
                const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
                const int length = xcb_get_property_value_length(reply) / 4;
                for (int at = 0; at + 2 <= length;) {
                    const QSize size(static_cast<int>(data[at]), static_cast<int>(data[at + 1]));
                    sizes.push_back(size);
                    at += 2 + size.width() * size.height();
                }
            }
            free(reply);
        }
        free(atom);
        xcb_disconnect(c);
        return sizes;
    }

    // Sends WM_DELETE_WINDOW as a window manager does for the close button.
    // Resizes the window as a window manager or another client may, past
    // its size limits.
    bool Resize(QSize size) const
    {
        return Run(QStringLiteral("xdotool"),
                   {QStringLiteral("windowsize"), window_, QString::number(size.width()),
                    QString::number(size.height())},
                   x_.Environment())
            .has_value();
    }

    bool RequestClose() const
    {
        xcb_connection_t* c = xcb_connect(qPrintable(x_.Display()), nullptr);
        const bool ok =
            !xcb_connection_has_error(c) && testtools::SendDeleteWindow(c, window_.toUInt());
        xcb_disconnect(c);
        return ok;
    }

private:
    const XServer& x_;
    QTemporaryDir dir_;
    QString logFile_;
    QProcess tool_;
    QString window_;
};

inline bool IsDark(QRgb c)
{
    return qGray(c) < 96;
}
inline bool IsLight(QRgb c)
{
    return qGray(c) > 160;
}

inline bool LedOn(const QImage& shot, int led)
{
    const QColor c = shot.pixelColor(LedCorners[led] + LedProbe);
    return c.green() > 200 && c.red() < 60 && c.blue() < 60;
}

inline bool LedOff(const QImage& shot, int led)
{
    const QColor c = shot.pixelColor(LedCorners[led] + LedProbe);
    return c.green() > 90 && c.green() < 170 && c.red() < 60 && c.blue() < 60;
}

// Whether the needle passes through the 3 by 3 pixels around `point`.
inline bool NeedleAt(const QImage& shot, int gauge, QPoint point)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (IsDark(shot.pixel(GaugeCorners[gauge] + point + QPoint(dx, dy)))) {
                return true;
            }
        }
    }
    return false;
}

inline bool AllLight(const QImage& shot, int gauge, QPoint point)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (!IsLight(shot.pixel(GaugeCorners[gauge] + point + QPoint(dx, dy)))) {
                return false;
            }
        }
    }
    return true;
}

// The gauge shows the needle for `value` and no other of the probed ones.
inline bool GaugeShows(const QImage& shot, int gauge, int value)
{
    for (const NeedleProbe& probe : NeedleProbes) {
        const bool expected = Percent(value) == probe.percent;
        if (expected ? !NeedleAt(shot, gauge, probe.point) : !AllLight(shot, gauge, probe.point)) {
            return false;
        }
    }
    return true;
}

// A session with a board that answers with `inputs`, running until the
// first input report reached the window; null when it did not get there.
inline std::unique_ptr<Session> Connected(const XServer& x,
                                          const QString& inputs = QStringLiteral("0 0 0 0 0 0"))
{
    auto s = std::make_unique<Session>(x);
    if (!s->Start({QStringLiteral("--inputs"), inputs})) {
        return nullptr;
    }
    if (!s->WaitForEvent(QStringLiteral("in"), -1, [](const LogEvent&) { return true; })) {
        return nullptr;
    }
    return s;
}

// What each end-to-end test runs on: an X server of its own, started from
// the test class's init() and ended from its cleanup(), and the sessions
// started on it.
class PerTestDesktop {
public:
    bool Start()
    {
        x_ = std::make_unique<XServer>();
        return x_->Start();
    }
    void Stop() { x_.reset(); }
    const XServer& X() const { return *x_; }
    std::unique_ptr<Session> Connected(const QString& inputs = QStringLiteral("0 0 0 0 0 0")) const
    {
        return desktop::Connected(*x_, inputs);
    }

private:
    std::unique_ptr<XServer> x_;
};

} // namespace marvik::testtools::desktop
