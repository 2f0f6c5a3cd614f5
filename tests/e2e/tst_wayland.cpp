// End-to-end on Wayland: the real marvik, started by marvik-virtual-board
// (headless) against the virtual board, as a client of Weston. Weston runs
// nested on an X server of the test's own (its x11 backend), so that
// xdotool can move the pointer, click the title bar that Qt draws for the
// window, and press Weston's own shortcut for maximising the window under
// the pointer (Super+Shift+M). The window is found and measured on
// screenshots of the X server; what reached the board is read from the
// virtual board's event log.
#include "ToolRun.h"
#include "XServer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

namespace {

constexpr int StartTimeoutMs = 60000;     // the X server, Weston, the tool and marvik up
constexpr int ConditionTimeoutMs = 20000; // a change to show or to reach the board
constexpr int ToolTimeoutMs = 15000;      // one run of xdotool or import
constexpr int SettleMs = 1500;            // for a maximise and its undoing to run their course
constexpr QSize OutputSize(800, 600);     // Weston's screen, inside the X server's
// Weston's desktop, one colour, so that the window stands out on it.
constexpr QRgb Background = 0xff204060;
constexpr int WindowMinimumSide = 200; // pixels; the pointer is far smaller
// Qt's title bar on Wayland: the maximise and close buttons, centred this far
// from the frame's right edge, halfway down the title bar.
constexpr int MaximiseFromRight = 40;
constexpr int CloseFromRight = 17;
constexpr int ButtonsFromTop = 15;

std::optional<QByteArray> Run(const QString& program, const QStringList& arguments,
                              const QProcessEnvironment& env)
{
    return marvik::testtools::RunTool(program, arguments, env, ToolTimeoutMs);
}

using marvik::testtools::StopProcess;

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void maximiseLeavesTheWindowAsItIs();

private:
    QProcessEnvironment X() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        return env;
    }
    bool Pointer(const QStringList& steps) const
    {
        return Run(QStringLiteral("xdotool"), steps, X()).has_value();
    }
    // Moves the pointer into Weston's window from outside, so that Weston
    // sees it enter, and on to `to`.
    bool PointerTo(QPoint to) const
    {
        const QString outside = QString::number(OutputSize.width() + 50);
        return Pointer({QStringLiteral("mousemove"), outside, outside, QStringLiteral("sleep"),
                        QStringLiteral("0.2"), QStringLiteral("mousemove"), QStringLiteral("400"),
                        QStringLiteral("300"), QStringLiteral("sleep"), QStringLiteral("0.2"),
                        QStringLiteral("mousemove"), QString::number(to.x()),
                        QString::number(to.y()), QStringLiteral("sleep"), QStringLiteral("0.2")});
    }
    bool Click(QPoint at) const
    {
        return PointerTo(at) && Pointer({QStringLiteral("click"), QStringLiteral("1")});
    }
    // The window's frame on Weston's screen: the rows and columns that hold
    // more than WindowMinimumSide pixels of something other than the desktop.
    std::optional<QRect> Frame() const
    {
        const auto png = Run(QStringLiteral("import"),
                             {QStringLiteral("-silent"), QStringLiteral("-window"),
                              QStringLiteral("root"), QStringLiteral("png:-")},
                             X());
        if (!png) {
            return std::nullopt;
        }
        const QImage shot = QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32);
        if (shot.width() < OutputSize.width() || shot.height() < OutputSize.height()) {
            return std::nullopt;
        }
        const auto counts = [&](bool rows, int i) {
            int n = 0;
            const int length = rows ? OutputSize.width() : OutputSize.height();
            for (int j = 0; j < length; ++j) {
                n += (rows ? shot.pixel(j, i) : shot.pixel(i, j)) != Background ? 1 : 0;
            }
            return n;
        };
        int top = -1, bottom = -1, left = -1, right = -1;
        for (int y = 0; y < OutputSize.height(); ++y) {
            if (counts(true, y) > WindowMinimumSide) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
        for (int x = 0; x < OutputSize.width(); ++x) {
            if (counts(false, x) > WindowMinimumSide) {
                left = left < 0 ? x : left;
                right = x;
            }
        }
        if (top < 0 || left < 0) {
            return std::nullopt;
        }
        return QRect(QPoint(left, top), QPoint(right, bottom));
    }
    int Reports() const
    {
        int n = 0;
        QFile file(logFile_);
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.atEnd()) {
                const QByteArray line = file.readLine();
                n += line.contains("\"kind\":\"out\"") ? 1 : 0;
            }
        }
        return n;
    }
    bool PollsOn() const
    {
        const int before = Reports();
        return QTest::qWaitFor([&] { return Reports() >= before + 3; }, ConditionTimeoutMs);
    }

    QTemporaryDir dir_;
    std::unique_ptr<marvik::testtools::XServer> xvfb_;
    QProcess weston_;
    QProcess tool_;
    QString display_;
    QString logFile_;
};

void TestWayland::init()
{
    QVERIFY(dir_.isValid());
    // The compositor's socket and Qt's runtime files: private to the user.
    QVERIFY(QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner));
    xvfb_ = std::make_unique<marvik::testtools::XServer>();
    QVERIFY2(xvfb_->Start(QStringLiteral("1024x768x24"), {}), "no X server");
    display_ = xvfb_->Display();

    const QString config = dir_.filePath(QStringLiteral("weston.ini"));
    QFile ini(config);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[core]\nidle-time=0\n[shell]\nbackground-color=0xff204060\n"
              "panel-position=none\nlocking=false\nanimation=none\nstartup-animation=none\n");
    ini.close();
    QProcessEnvironment env = X();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    weston_.setProcessEnvironment(env);
    weston_.start(QStringLiteral("weston"),
                  {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--config=") + config,
                   QStringLiteral("--socket=marvik-test"),
                   QStringLiteral("--width=%1").arg(OutputSize.width()),
                   QStringLiteral("--height=%1").arg(OutputSize.height())});
    QVERIFY2(weston_.waitForStarted(StartTimeoutMs), "cannot start weston (scripts/setup.sh)");
    QVERIFY(
        QTest::qWaitFor([&] { return QFile::exists(dir_.filePath(QStringLiteral("marvik-test"))); },
                        StartTimeoutMs));

    logFile_ = dir_.filePath(QStringLiteral("board.jsonl"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("marvik-test"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.remove(QStringLiteral("DISPLAY")); // Wayland or nothing
    tool_.setProcessEnvironment(env);
    tool_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool_.start(QStringLiteral(MARVIK_VIRTUAL_BOARD),
                {QStringLiteral("--headless"), QStringLiteral("--log"), logFile_,
                 QStringLiteral(MARVIK_PROGRAM)});
    QVERIFY(tool_.waitForStarted(StartTimeoutMs));
    QVERIFY(QTest::qWaitFor([&] { return Reports() >= 3; }, StartTimeoutMs));
}

void TestWayland::cleanup()
{
    StopProcess(tool_);
    StopProcess(weston_);
    xvfb_.reset();
}

// The maximise button of the title bar and the compositor's own request:
// the window stays, at its size, and polls on; its close button ends it
// with exit code 0.
void TestWayland::maximiseLeavesTheWindowAsItIs()
{
    std::optional<QRect> frame;
    QVERIFY(QTest::qWaitFor([&] { return (frame = Frame()).has_value(); }, ConditionTimeoutMs));
    const QSize size = frame->size();
    QVERIFY2(size.width() < OutputSize.width() && size.height() < OutputSize.height(),
             qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));

    const auto stillAsItWas = [&](const char* after) {
        QTest::qWait(SettleMs);
        QVERIFY2(tool_.state() == QProcess::Running, after);
        QVERIFY2(PollsOn(), after);
        frame = Frame();
        QVERIFY2(frame && frame->size() == size, after);
    };

    QVERIFY(Click(QPoint(frame->right() - MaximiseFromRight, frame->top() + ButtonsFromTop)));
    stillAsItWas("the maximise button");
    if (QTest::currentTestFailed()) {
        return;
    }

    // Keyboard focus by a click on the status line, then Weston's shortcut.
    QVERIFY(Click(QPoint(frame->center().x(), frame->bottom() - 8)));
    QVERIFY(Pointer({QStringLiteral("key"), QStringLiteral("super+shift+m")}));
    stillAsItWas("Weston's maximise");
    if (QTest::currentTestFailed()) {
        return;
    }

    QVERIFY(Click(QPoint(frame->right() - CloseFromRight, frame->top() + ButtonsFromTop)));
    QVERIFY(tool_.waitForFinished(ConditionTimeoutMs));
    QCOMPARE(tool_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool_.exitCode(), 0); // marvik's, passed on
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
