// End-to-end: the real marvik binary, started by marvik-virtual-board
// (headless) against the virtual board, on an X server of its own. Keys go
// in through xdotool (XTEST), the window is read back from screenshots at the
// pixel, and what reached the board is read from the virtual board's event
// log. There is no window manager: the test focuses the window itself and
// delivers the close request as a window manager would.
//
// Waits are generous and poll for their condition, so that a slow machine
// only makes the test slower.
#include "AppIcon.h"
#include "Statistics.h"
#include "StatusLine.h"
#include "ToolRun.h"
#include "XServer.h"
#include "XcbClose.h"
#include "XcbConfigureWatch.h"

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
#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace {

using namespace std::chrono_literals;
using marvik::statistics::Median;

constexpr int StartTimeoutMs = 60000;     // the X server, the tool and marvik up
constexpr int ConditionTimeoutMs = 20000; // a change to show on screen or at the board
constexpr int ToolTimeoutMs = 15000;      // one run of xdotool, xprop, import
constexpr int ReportPeriodMs = 100;
constexpr int TransferTimeoutMs = 1000; // the program's per-transfer time-out

// Places in the window's client area (pixels, top-left corners).
constexpr QPoint LedCorners[3] = {{32, 32}, {32, 72}, {32, 112}};
constexpr QPoint GaugeCorners[3] = {{16, 176}, {120, 176}, {224, 176}};

// In the LED pictures this pixel is bright green (0, 255, 0) in the on picture
// and dark green (0, 127, 0) in the off picture.
constexpr QPoint LedProbe(7, 7);

// The needle runs from (48, 51) of the 97 by 52 gauge; these points lie on
// it at 25 %, 50 % and 75 %, clear of the percentage text and the dial's
// outline, and on no other needle.
struct NeedleProbe {
    int percent;
    QPoint point;
};
constexpr NeedleProbe NeedleProbes[] = {{25, {24, 25}}, {50, {48, 10}}, {75, {71, 25}}};

int Percent(int value)
{
    return 100 * value / 255;
}

QString ArtifactDir()
{
    return QStringLiteral(E2E_ARTIFACT_DIR);
}

// Runs a short-lived command to its end; its standard output, or nothing when
// it failed.
std::optional<QByteArray> Run(const QString& program, const QStringList& arguments,
                              const QProcessEnvironment& env)
{
    return marvik::testtools::RunTool(program, arguments, env, ToolTimeoutMs);
}

using marvik::testtools::XServer;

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
                marvik::testtools::StopProcess(tool_);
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
        for (const QJsonObject& o : marvik::testtools::ReadJsonLines(logFile_)) {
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
        const bool ok = !xcb_connection_has_error(c) &&
                        marvik::testtools::SendDeleteWindow(c, window_.toUInt());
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

bool IsDark(QRgb c)
{
    return qGray(c) < 96;
}
bool IsLight(QRgb c)
{
    return qGray(c) > 160;
}

bool LedOn(const QImage& shot, int led)
{
    const QColor c = shot.pixelColor(LedCorners[led] + LedProbe);
    return c.green() > 200 && c.red() < 60 && c.blue() < 60;
}

bool LedOff(const QImage& shot, int led)
{
    const QColor c = shot.pixelColor(LedCorners[led] + LedProbe);
    return c.green() > 90 && c.green() < 170 && c.red() < 60 && c.blue() < 60;
}

// Whether the needle passes through the 3 by 3 pixels around `point`.
bool NeedleAt(const QImage& shot, int gauge, QPoint point)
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

bool AllLight(const QImage& shot, int gauge, QPoint point)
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
bool GaugeShows(const QImage& shot, int gauge, int value)
{
    for (const NeedleProbe& probe : NeedleProbes) {
        const bool expected = Percent(value) == probe.percent;
        if (expected ? !NeedleAt(shot, gauge, probe.point) : !AllLight(shot, gauge, probe.point)) {
            return false;
        }
    }
    return true;
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    // An X server for each test but those that start the program where
    // there is no desktop session.
    void init()
    {
        if (qstrcmp(QTest::currentTestFunction(), "noDesktopSession") == 0)
            return;
        x_ = std::make_unique<XServer>();
        QVERIFY2(x_->Start(), "no X server");
    }
    void cleanup() { x_.reset(); }

    void titleBar();
    void keepsItsSize_data();
    void keepsItsSize();
    void noBoard();
    void reportsEvery100Ms();
    void keysReachBoard_data();
    void keysReachBoard();
    void quickPresses_data();
    void quickPresses();
    void inputsShown_data();
    void inputsShown();
    void statusTexts();
    void silentBoard();
    void closeRequest();
    void closeDuringWaitingCycle_data();
    void closeDuringWaitingCycle();
    void noDesktopSession_data();
    void noDesktopSession();
    void reachableBesideUnreachable();

private:
    // A session with a board that answers with `inputs`, running until the
    // first input report reached the window.
    std::unique_ptr<Session> Connected(const QString& inputs = QStringLiteral("0 0 0 0 0 0"))
    {
        auto s = std::make_unique<Session>(*x_);
        if (!s->Start({QStringLiteral("--inputs"), inputs})) {
            return nullptr;
        }
        if (!s->WaitForEvent(QStringLiteral("in"), -1, [](const LogEvent&) { return true; })) {
            return nullptr;
        }
        return s;
    }

    std::unique_ptr<XServer> x_;
};

void TestEndToEnd::titleBar()
{
    const auto s = Connected();
    QVERIFY(s);
    QCOMPARE(s->Property(QStringLiteral("_NET_WM_NAME")).value_or(QString()),
             QStringLiteral("Marvik (USB)"));
    QCOMPARE(s->Property(QStringLiteral("WM_NAME")).value_or(QString()),
             QStringLiteral("Marvik (USB)"));
    const QImage shot = s->Screenshot();
    QCOMPARE(shot.size(), marvik::testtools::ClientSize);
    // The icon in every size the program gives the desktop, 32 among them.
    const std::vector<QSize> icons = s->IconSizes();
    QVERIFY(std::find(icons.begin(), icons.end(), QSize(32, 32)) != icons.end());
    for (const int size : marvik::ui::MainIconSizes) {
        QVERIFY2(std::find(icons.begin(), icons.end(), QSize(size, size)) != icons.end(),
                 qPrintable(QString::number(size)));
    }
}

void TestEndToEnd::keepsItsSize_data()
{
    QTest::addColumn<QSize>("asked");
    QTest::newRow("larger") << QSize(600, 500);
    QTest::newRow("smaller") << QSize(200, 150);
    QTest::newRow("one pixel wider") << marvik::testtools::ClientSize + QSize(1, 0);
}

// Where nothing holds the window to its size limits (here no window manager
// runs; Weston's on XWayland ignores them too), a resize is undone and the
// form shows whole again.
void TestEndToEnd::keepsItsSize()
{
    QFETCH(QSize, asked);
    const auto s = Connected();
    QVERIFY(s);
    QVERIFY(s->WaitForScreen(
        [](const QImage& shot) { return marvik::testtools::StatusTextWidth(shot) > 0; }));
    // The window system's resize, then the program's answer to it, each as
    // the X server tells it; then the form as it stays.
    marvik::testtools::ConfigureWatch sizes(x_->Display(), s->Window().toUInt());
    QVERIFY(sizes.IsValid());
    QVERIFY(s->Resize(asked));
    QVERIFY2(sizes.WaitForSize(asked, ConditionTimeoutMs), "the resize did not reach the window");
    QVERIFY2(sizes.WaitForSize(marvik::testtools::ClientSize, ConditionTimeoutMs),
             "the resize was not undone");
    const QImage shot = s->Screenshot();
    QCOMPARE(shot.size(), marvik::testtools::ClientSize);
    QVERIFY(marvik::testtools::StatusTextWidth(shot) > 0);
}

void TestEndToEnd::noBoard()
{
    Session s(*x_);
    QVERIFY(s.Start({QStringLiteral("--no-board")}));
    // The failure text is up once the window shows something in its status line.
    QVERIFY(s.WaitForScreen(
        [](const QImage& shot) { return marvik::testtools::StatusTextWidth(shot) > 0; }));
    // A few report periods later: still nothing has been sent, nothing shows.
    QTest::qWait(10 * ReportPeriodMs);
    const QImage shot = s.Screenshot();
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(LedOff(shot, i), qPrintable(QStringLiteral("LED%1").arg(i + 1)));
        QVERIFY2(GaugeShows(shot, i, 0), qPrintable(QStringLiteral("Analog%1").arg(i + 1)));
    }
    for (const LogEvent& e : s.Log()) {
        QVERIFY2(e.kind != QLatin1String("open") && e.kind != QLatin1String("out"),
                 qPrintable(e.kind));
    }
    QCOMPARE(s.Tool().state(), QProcess::Running);
}

void TestEndToEnd::reportsEvery100Ms()
{
    const auto s = Connected(QStringLiteral("0 0 0 10 20 30"));
    QVERIFY(s);
    constexpr int Periods = 20;
    QVERIFY(QTest::qWaitFor([&] { return s->Reports().size() > Periods + 1; },
                            ConditionTimeoutMs + Periods * TransferTimeoutMs));
    const std::vector<LogEvent> outs = s->Reports();
    std::vector<double> periods;
    for (std::size_t i = 1; i < outs.size(); ++i) {
        periods.push_back(1000 * (outs[i].time - outs[i - 1].time));
    }
    const double median = Median(periods);
    QVERIFY2(median > 90 && median < 110, qPrintable(QString::number(median)));

    // Bytes 3 to 7 go out as the buffer holds them: zeros first, then what
    // the board's last answer left there.
    QCOMPARE(outs.front().Data(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0}));
    QCOMPARE(outs.back().Data(), (std::vector<int>{0, 0, 0, 10, 20, 30, 0, 0}));
}

void TestEndToEnd::keysReachBoard_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("output");
    QTest::newRow("1") << QStringLiteral("1") << 0;
    QTest::newRow("2") << QStringLiteral("2") << 1;
    QTest::newRow("3") << QStringLiteral("3") << 2;
    QTest::newRow("Alt+1") << QStringLiteral("alt+1") << 0;
    QTest::newRow("Alt+2") << QStringLiteral("alt+2") << 1;
    QTest::newRow("Alt+3") << QStringLiteral("alt+3") << 2;
}

void TestEndToEnd::keysReachBoard()
{
    QFETCH(QString, keys);
    QFETCH(int, output);
    const auto s = Connected();
    QVERIFY(s);
    std::vector<int> expected(3, 0);
    expected[output] = 1;
    const auto firstThree = [](const LogEvent& e) {
        const std::vector<int> data = e.Data();
        return std::vector<int>(data.begin(), data.begin() + std::min<std::size_t>(3, data.size()));
    };

    // The key toggles its check box on, and the next reports carry it...
    double before = s->Now();
    QVERIFY(s->Key(keys));
    const auto on = s->WaitForEvent(QStringLiteral("out"), before, [&](const LogEvent& e) {
        return firstThree(e) != std::vector<int>(3, 0);
    });
    QVERIFY(on);
    QCOMPARE(firstThree(*on), expected);

    // ...and pressed again, off.
    before = on->time;
    QVERIFY(s->Key(keys));
    const auto off = s->WaitForEvent(QStringLiteral("out"), before,
                                     [&](const LogEvent& e) { return firstThree(e) != expected; });
    QVERIFY(off);
    QCOMPARE(firstThree(*off), std::vector<int>(3, 0));
}

void TestEndToEnd::quickPresses_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("output");
    for (const int presses : {2, 3}) {
        QTest::addRow("1, %d times", presses) << QStringLiteral("1") << presses << 0;
        QTest::addRow("Alt+3, %d times", presses) << QStringLiteral("alt+3") << presses << 2;
    }
}

// Presses tens of milliseconds apart each toggle: an even number leaves the
// output off, an odd one on.
void TestEndToEnd::quickPresses()
{
    QFETCH(QString, key);
    QFETCH(int, presses);
    QFETCH(int, output);
    constexpr int PressGapMs = 40;
    constexpr int SteadyReports = 3;
    const auto s = Connected();
    QVERIFY(s);
    std::vector<int> expected(3, 0);
    expected[output] = presses % 2;

    QVERIFY(s->Keys(QStringList(presses, key), PressGapMs));
    const double after = s->Now();
    QVERIFY(QTest::qWaitFor(
        [&] { return s->Reports(QStringLiteral("out"), after).size() >= SteadyReports; },
        ConditionTimeoutMs));
    for (const LogEvent& e : s->Reports(QStringLiteral("out"), after)) {
        const std::vector<int> data = e.Data();
        QCOMPARE(std::vector<int>(data.begin(), data.begin() + 3), expected);
    }
}

void TestEndToEnd::inputsShown_data()
{
    QTest::addColumn<QString>("inputs");
    QTest::addColumn<QList<bool>>("leds");
    QTest::addColumn<QList<int>>("gauges");
    QTest::newRow("all low") << QStringLiteral("0 0 0 0 0 0") << QList<bool>{false, false, false}
                             << QList<int>{0, 0, 0};
    QTest::newRow("input 1, 25/50/75 %")
        << QStringLiteral("1 0 0 64 128 192") << QList<bool>{true, false, false}
        << QList<int>{64, 128, 192};
    QTest::newRow("input 2, 75/25/50 %")
        << QStringLiteral("0 1 0 192 64 128") << QList<bool>{false, true, false}
        << QList<int>{192, 64, 128};
    QTest::newRow("inputs 1 and 3, 50/75/25 %")
        << QStringLiteral("1 0 1 128 192 64") << QList<bool>{true, false, true}
        << QList<int>{128, 192, 64};
}

void TestEndToEnd::inputsShown()
{
    QFETCH(QString, inputs);
    QFETCH(QList<bool>, leds);
    QFETCH(QList<int>, gauges);
    const auto s = Connected(inputs);
    QVERIFY(s);
    QVERIFY(s->WaitForScreen([&](const QImage& shot) {
        for (int i = 0; i < 3; ++i) {
            if (!(leds[i] ? LedOn(shot, i) : LedOff(shot, i)) || !GaugeShows(shot, i, gauges[i])) {
                return false;
            }
        }
        return true;
    }));
}

void TestEndToEnd::statusTexts()
{
    // The three texts differ in length: "Quenta Hardware found." is the
    // shortest, "Couldn't open port! Please restart application to retry!"
    // the longest. Their widths tell which one the status line shows.
    int failure = 0;
    {
        Session s(*x_);
        QVERIFY(s.Start({QStringLiteral("--no-board")}));
        QVERIFY(s.WaitForScreen([&](const QImage& shot) {
            failure = marvik::testtools::StatusTextWidth(shot);
            return failure > 0;
        }));
    }
    const auto s = Connected();
    QVERIFY(s);
    int found = 0;
    QVERIFY(s->WaitForScreen([&](const QImage& shot) {
        found = marvik::testtools::StatusTextWidth(shot);
        return found > 0;
    }));
    s->Command("fault silent");
    int error = 0;
    QVERIFY(s->WaitForScreen([&](const QImage& shot) {
        error = marvik::testtools::StatusTextWidth(shot);
        return error > found;
    }));
    QVERIFY2(found < error && error < failure,
             qPrintable(QStringLiteral("found %1, error %2, failure %3 pixels")
                            .arg(found)
                            .arg(error)
                            .arg(failure)));
    // Answering again brings the first text back.
    s->Command("fault answer");
    QVERIFY(s->WaitForScreen(
        [&](const QImage& shot) { return marvik::testtools::StatusTextWidth(shot) == found; }));
}

void TestEndToEnd::silentBoard()
{
    const auto s = Connected(QStringLiteral("1 0 0 128 0 0"));
    QVERIFY(s);
    const auto shows = [](const QImage& shot) {
        return LedOn(shot, 0) && LedOff(shot, 1) && GaugeShows(shot, 0, 128) &&
               GaugeShows(shot, 1, 0);
    };
    QVERIFY(s->WaitForScreen(shows));

    // Silent: each cycle's write goes through, its read times out and is
    // cancelled, and the next cycle starts only then: one report per time-out.
    const double silentFrom = s->Now();
    s->Command("fault silent");
    constexpr int SilentCycles = 4;
    QVERIFY(QTest::qWaitFor(
        [&] { return s->Reports(QStringLiteral("cancel"), silentFrom).size() >= SilentCycles; },
        ConditionTimeoutMs + SilentCycles * 2 * TransferTimeoutMs));
    const std::vector<LogEvent> cancels = s->Reports(QStringLiteral("cancel"), silentFrom);
    const double silentTo = cancels.back().time;
    for (std::size_t i = 1; i < cancels.size(); ++i) {
        const double gapMs = 1000 * (cancels[i].time - cancels[i - 1].time);
        QVERIFY2(gapMs > 0.9 * TransferTimeoutMs, qPrintable(QString::number(gapMs)));
        // Exactly one report went out in each cycle, and none came back.
        int outs = 0;
        for (const LogEvent& e : s->Reports(QStringLiteral("out"), cancels[i - 1].time)) {
            outs += e.time < cancels[i].time ? 1 : 0;
        }
        QCOMPARE(outs, 1);
        for (const LogEvent& e : s->Reports(QStringLiteral("in"), cancels[i - 1].time)) {
            QVERIFY(e.time > silentTo);
        }
    }
    // The window keeps the last good values.
    QVERIFY(shows(s->Screenshot()));

    // Answering again: back to one report per period, no burst of the ticks
    // that fell due meanwhile.
    s->Command("fault answer");
    const auto firstAnswer =
        s->WaitForEvent(QStringLiteral("in"), silentTo, [](const LogEvent&) { return true; });
    QVERIFY(firstAnswer);
    const double windowEnd = firstAnswer->time + 1.0;
    QVERIFY(QTest::qWaitFor([&] { return s->Now() > windowEnd + 0.2; }, ConditionTimeoutMs));
    int inFirstSecond = 0;
    for (const LogEvent& e : s->Reports(QStringLiteral("out"), firstAnswer->time)) {
        inFirstSecond += e.time <= windowEnd ? 1 : 0;
    }
    QVERIFY2(inFirstSecond <= 1000 / ReportPeriodMs + 2,
             qPrintable(QString::number(inFirstSecond)));
    QVERIFY(inFirstSecond >= 1);
}

void TestEndToEnd::closeRequest()
{
    const auto s = Connected();
    QVERIFY(s);
    QVERIFY(s->RequestClose());
    QVERIFY(s->Tool().waitForFinished(ConditionTimeoutMs));
    QCOMPARE(s->Tool().exitStatus(), QProcess::NormalExit);
    QCOMPARE(s->Tool().exitCode(), 0); // marvik's, passed on

    // The board was released and closed, and nothing was sent after that.
    const std::vector<LogEvent> log = s->Log();
    const auto last = [&](const QString& kind) {
        double t = -1;
        for (const LogEvent& e : log) {
            if (e.kind == kind) {
                t = e.time;
            }
        }
        return t;
    };
    QVERIFY(last(QStringLiteral("release")) > 0);
    QVERIFY(last(QStringLiteral("close")) >= last(QStringLiteral("release")));
    QVERIFY(last(QStringLiteral("out")) < last(QStringLiteral("release")));
    QCOMPARE(log.back().kind, QStringLiteral("exit"));
    QCOMPARE(log.back().fields.value(QStringLiteral("code")).toInt(), 0);
}

void TestEndToEnd::closeDuringWaitingCycle_data()
{
    QTest::addColumn<int>("signal"); // 0: the window manager's close request
    QTest::newRow("WM_DELETE_WINDOW") << 0;
    QTest::newRow("SIGTERM") << int{SIGTERM};
    QTest::newRow("SIGINT") << int{SIGINT};
    QTest::newRow("SIGHUP") << int{SIGHUP};
}

// A close requested while a cycle waits for a silent board's answer takes
// effect when that read has timed out: no report after the request, the
// board closed, exit code 0.
void TestEndToEnd::closeDuringWaitingCycle()
{
    QFETCH(int, signal);
    // The read's time-out, a cancel and the program's end; a second cycle
    // would add another full time-out.
    constexpr double ExitWithinS = (TransferTimeoutMs + 500) / 1000.0;
    constexpr int InsideTheReadMs = 200;
    const auto s = Connected();
    QVERIFY(s);
    const qint64 pid = s->ProgramPid();
    QVERIFY(pid > 0);

    const double silentFrom = s->Now();
    s->Command("fault silent");
    // A report after the fault: its cycle's read now waits on the board.
    const auto waiting =
        s->WaitForEvent(QStringLiteral("cancel"), silentFrom, [](const LogEvent&) { return true; });
    QVERIFY(waiting);
    const auto out =
        s->WaitForEvent(QStringLiteral("out"), waiting->time, [](const LogEvent&) { return true; });
    QVERIFY(out);
    QTest::qWait(InsideTheReadMs);
    if (signal != 0) {
        QCOMPARE(kill(static_cast<pid_t>(pid), signal), 0);
    } else {
        QVERIFY(s->RequestClose());
    }
    QVERIFY(s->Tool().waitForFinished(ConditionTimeoutMs));
    QCOMPARE(s->Tool().exitStatus(), QProcess::NormalExit);
    QCOMPARE(s->Tool().exitCode(), 0); // marvik's, passed on

    const std::vector<LogEvent> log = s->Log();
    QVERIFY(!log.empty());
    QCOMPARE(log.back().kind, QStringLiteral("exit"));
    QCOMPARE(log.back().fields.value(QStringLiteral("code")).toInt(), 0);
    QVERIFY2(log.back().time - out->time < ExitWithinS,
             qPrintable(QString::number(log.back().time - out->time)));
    bool released = false;
    for (const LogEvent& e : log) {
        QVERIFY2(
            e.kind != QLatin1String("out") || e.time <= out->time,
            qPrintable(
                QStringLiteral("a report %1 s after the close request").arg(e.time - out->time)));
        released = released || e.kind == QLatin1String("release");
    }
    QVERIFY(released);
}

void TestEndToEnd::noDesktopSession_data()
{
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: unset
    QTest::addColumn<QString>("display");  // DISPLAY; empty: unset
    QTest::addColumn<QString>("wayland");  // WAYLAND_DISPLAY; empty: unset
    QTest::addColumn<QString>("said");     // what the line says is wrong
    // A display number on which nothing listens, and a Wayland socket that
    // does not exist in the runtime folder.
    const QString noServer = QStringLiteral(":77");
    const QString noSocket = QStringLiteral("marvik-no-compositor");
    QTest::newRow("Qt's choice, nothing set")
        << QString() << QString() << QString()
        << QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    QTest::newRow("X11, DISPLAY unset")
        << QStringLiteral("xcb") << QString() << QString() << QStringLiteral("DISPLAY is not set");
    QTest::newRow("Wayland, WAYLAND_DISPLAY unset")
        << QStringLiteral("wayland") << QString() << QString()
        << QStringLiteral("WAYLAND_DISPLAY is not set");
    QTest::newRow("X11, no server on the display")
        << QStringLiteral("xcb") << noServer << QString()
        << QStringLiteral("the display :77 that DISPLAY names cannot be reached");
    QTest::newRow("X11, no server on the display over TCP")
        << QStringLiteral("xcb") << QStringLiteral("localhost:77") << QString()
        << QStringLiteral("the display localhost:77 that DISPLAY names cannot be reached");
    // Names that the X library cannot read: no display number, one that is
    // not a number, no ":" at all (a path), a screen that is not a number.
    for (const char* name : {":abc", ":", "/tmp/marvik-no-x-socket", "no such:x.y"}) {
        const QString malformed = QString::fromLatin1(name);
        QTest::addRow("X11, malformed display \"%s\"", name)
            << QStringLiteral("xcb") << malformed << QString()
            << QStringLiteral("the display %1 that DISPLAY names cannot be reached").arg(malformed);
    }
    QTest::newRow("Wayland, no such socket")
        << QStringLiteral("wayland") << QString() << noSocket
        << QStringLiteral("the display marvik-no-compositor that WAYLAND_DISPLAY names "
                          "cannot be reached");
    QTest::newRow("Qt's choice, X11 unreachable, Wayland unset")
        << QString() << noServer << QString()
        << QStringLiteral("the display :77 that DISPLAY names cannot be reached");
    QTest::newRow("Qt's choice, both unreachable")
        << QString() << noServer << noSocket
        << QStringLiteral("neither the display :77 that DISPLAY names nor the display "
                          "marvik-no-compositor that WAYLAND_DISPLAY names can be reached");
    QTest::newRow("Wayland first, then X11, both unreachable")
        << QStringLiteral("wayland;xcb") << noServer << noSocket
        << QStringLiteral("neither the display marvik-no-compositor that WAYLAND_DISPLAY "
                          "names nor the display :77 that DISPLAY names can be reached");
}

// Started where there is no desktop session, or where the one named cannot
// be reached: one line that says which variable is missing or which display
// cannot be reached, exit status 1 (no abort, no core), nothing else.
void TestEndToEnd::noDesktopSession()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, said);
    QTemporaryDir runtimeDir; // where a Wayland socket would be; none is
    QVERIFY(runtimeDir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const std::pair<QString, QString> variables[] = {{QStringLiteral("QT_QPA_PLATFORM"), platform},
                                                     {QStringLiteral("DISPLAY"), display},
                                                     {QStringLiteral("WAYLAND_DISPLAY"), wayland}};
    for (const auto& [name, value] : variables) {
        env.remove(name);
        if (!value.isEmpty()) {
            env.insert(name, value);
        }
    }
    env.remove(QStringLiteral("WAYLAND_SOCKET"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    QProcess marvik;
    marvik.setProcessEnvironment(env);
    marvik.start(QStringLiteral(MARVIK_PROGRAM), {});
    QVERIFY(marvik.waitForFinished(ToolTimeoutMs));
    QCOMPARE(marvik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(marvik.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(marvik.readAllStandardError());
    QCOMPARE(
        err,
        QStringLiteral("marvik: Marvik needs a graphical desktop session, but %1.\n").arg(said));
}

// Qt's own choice of window system, with the X display reachable and the
// Wayland one not: the window opens on X.
void TestEndToEnd::reachableBesideUnreachable()
{
    auto s = std::make_unique<Session>(*x_);
    QVERIFY(s->Start({}, [](QProcessEnvironment& env) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("marvik-no-compositor"));
    }));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
