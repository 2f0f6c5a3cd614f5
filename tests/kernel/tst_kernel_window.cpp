// The unchanged marvik against the board gadget through the real kernel, and
// the device node's access as udev and the package's rule set it. Runs
// inside the guest of tests/kernel/guest.sh with the host's systemd-udevd
// (--udev), as root; marvik runs as an ordinary user (nobody), on an X server
// of its own for the window and offscreen where only the diagnostics count.
//
// The guest has no logind and so no seat: what logind does for the seat's
// user on a device tagged "uaccess" (an ACL entry on the node) the test does
// itself with setfacl, after checking that udev tagged the device.
//
// Qt under TCG is 25 to 30 times slower than on the host: the start-up waits
// are long, and end as soon as their condition holds.
#include "BoardGadget.h"
#include "BoardIdentity.h"
#include "Statistics.h"
#include "StatusLine.h"
#include "XServer.h"
#include "XcbClose.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <xcb/xcb.h>

using marvik::board::BoardProductId;
using marvik::board::BoardVendorId;
using marvik::kerneltest::BoardGadget;
using marvik::kerneltest::DeviceSysfsPath;
using marvik::kerneltest::ReadSysfs;

namespace {

constexpr int ToolTimeoutMs = 30000;      // one run of a helper program under TCG
constexpr int StartTimeoutMs = 120000;    // marvik up and its window shown
constexpr int ConditionTimeoutMs = 30000; // a change to show on screen
constexpr int QuitTimeoutMs = 30000;      // marvik gone after the close request
constexpr int PollPeriodMs = 100;
constexpr double PeriodMedianToleranceMs = 5.0;
constexpr int MinPeriods = 20;
constexpr int OrdinaryUid = 65534; // nobody
const char* const OrdinaryUser = "nobody";

const QString RuleName = QStringLiteral("60-marvik-board.rules");

struct Result {
    int exitCode = -1;
    QByteArray out;
};

Result Run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    Result r;
    if (!p.waitForFinished(ToolTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        qWarning("%s did not finish", qPrintable(program));
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAll();
    return r;
}

// The board's device node, from the kernel's numbers for it.
QString DeviceNode(const QString& sysfs)
{
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(ReadSysfs(sysfs + QStringLiteral("/busnum")).toInt(), 3, 10, QLatin1Char('0'))
        .arg(ReadSysfs(sysfs + QStringLiteral("/devnum")).toInt(), 3, 10, QLatin1Char('0'));
}

// Marvik as the ordinary user, with the board link's diagnostics on.
class Marvik {
public:
    explicit Marvik(const QString& platform)
    {
        runtime_.setAutoRemove(true);
        // Qt wants a runtime folder private to the user.
        if (chown(runtime_.path().toLocal8Bit().constData(), OrdinaryUid, OrdinaryUid) != 0) {
            qWarning("cannot give %s to the ordinary user", qPrintable(runtime_.path()));
        }
        chmod(runtime_.path().toLocal8Bit().constData(), 0700);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(qgetenv("DISPLAY")));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("marvik.board=true"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env.insert(QStringLiteral("HOME"), runtime_.path());
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("setpriv"),
                       {QStringLiteral("--reuid=%1").arg(OrdinaryUid),
                        QStringLiteral("--regid=%1").arg(OrdinaryUid),
                        QStringLiteral("--clear-groups"), QStringLiteral("--"),
                        QStringLiteral(MARVIK_PROGRAM)});
    }
    ~Marvik()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    // Waits until the output holds `pattern`; all of the output so far.
    std::optional<QString> WaitForOutput(const QRegularExpression& pattern, int timeoutMs)
    {
        const bool seen = QTest::qWaitFor(
            [&] {
                output_ += process_.readAll();
                return pattern.match(QString::fromUtf8(output_)).hasMatch() ||
                       process_.state() == QProcess::NotRunning;
            },
            timeoutMs);
        output_ += process_.readAll();
        if (!seen || !pattern.match(QString::fromUtf8(output_)).hasMatch()) {
            qWarning("marvik said: %s", output_.constData());
            return std::nullopt;
        }
        return QString::fromUtf8(output_);
    }

    QProcess& Process() { return process_; }

private:
    QTemporaryDir runtime_;
    QProcess process_;
    QByteArray output_;
};

// The window's client area as the X server has it.
QImage Screenshot(xcb_connection_t* c, xcb_window_t window)
{
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!geometry) {
        return {};
    }
    const int w = geometry->width;
    const int h = geometry->height;
    free(geometry);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(h), ~0u),
        nullptr);
    if (!reply) {
        return {};
    }
    // Xvfb's default screen: depth 24 in 32-bit pixels, as QImage's RGB32.
    const QImage image(xcb_get_image_data(reply), w, h, w * 4, QImage::Format_RGB32);
    QImage copy = image.copy();
    free(reply);
    return copy;
}

} // namespace

class TestKernelWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void noRuleNodeRefused();
    void ruleTagsTheBoard();
    void marvikOnTheBoardThroughTheKernel();

private:
    void InstallRule(bool installed);
    // Xvfb on a display of its own, named in DISPLAY for the X tools the
    // test runs and for marvik, and a connection to it; null when it does
    // not come up.
    xcb_connection_t* StartXServer();
    // marvik's window once it shows; 0 when marvik ended first.
    static xcb_window_t WaitForWindow(Marvik& marvik);
    // The periods between the output reports that reached the gadget from
    // its log's entry `from` on, in milliseconds.
    std::vector<double> OutputPeriodsMs(std::size_t from) const;

    BoardGadget gadget_;
    QString device_; // the board's folder in sysfs
    marvik::testtools::XServer x_;
};

void TestKernelWindow::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("MARVIK_GUEST")) {
        QSKIP("runs in the guest of tests/kernel/guest.sh");
    }
    // The host may have the rule installed; the guest's root is its own.
    InstallRule(false);
    QVERIFY(gadget_.Start({QStringLiteral("--inputs"), QStringLiteral("1 0 1 16 128 255")}));
    QCOMPARE(Run(QStringLiteral("udevadm"), {QStringLiteral("settle")}).exitCode, 0);
    device_ = DeviceSysfsPath(BoardVendorId, BoardProductId);
    QVERIFY(!device_.isEmpty());
}

void TestKernelWindow::cleanupTestCase()
{
    marvik::testtools::StopProcess(x_.Process());
    QVERIFY(gadget_.Quit());
}

void TestKernelWindow::InstallRule(bool installed)
{
    const QString etc = QStringLiteral("/etc/udev/rules.d/") + RuleName;
    for (const QString& dir :
         {QStringLiteral("/lib/udev/rules.d/"), QStringLiteral("/usr/lib/udev/rules.d/"),
          QStringLiteral("/etc/udev/rules.d/")}) {
        QFile::remove(dir + RuleName);
    }
    if (installed) {
        QVERIFY(QFile::copy(QStringLiteral(MARVIK_UDEV_RULE), etc));
    }
    QCOMPARE(Run(QStringLiteral("udevadm"), {QStringLiteral("control"), QStringLiteral("--reload")})
                 .exitCode,
             0);
}

void TestKernelWindow::noRuleNodeRefused()
{
    // udev's defaults leave the node to root: others may not write.
    const QString node = DeviceNode(device_);
    struct stat st {};
    QCOMPARE(stat(node.toLocal8Bit().constData(), &st), 0);
    QCOMPARE(st.st_uid, 0u);
    QVERIFY2((st.st_mode & S_IWOTH) == 0, qPrintable(QString::number(st.st_mode, 8)));
    QVERIFY(
        !Run(QStringLiteral("getfacl"), {QStringLiteral("-c"), node}).out.contains(OrdinaryUser));

    // Marvik as an ordinary user: refused, and its diagnostics say why.
    Marvik marvik(QStringLiteral("offscreen"));
    const auto said = marvik.WaitForOutput(
        QRegularExpression(QStringLiteral("open failed at \\w+: status 0x[0-9A-F]+: .*")),
        StartTimeoutMs);
    QVERIFY(said);
    QVERIFY2(said->contains(QStringLiteral("Permission denied")), qPrintable(*said));
    QVERIFY2(said->contains(QStringLiteral("udev rule")), qPrintable(*said));
}

void TestKernelWindow::ruleTagsTheBoard()
{
    InstallRule(true);
    // udevadm test runs the rules on the device as an add event would, and
    // prints what they did.
    const Result test = Run(QStringLiteral("udevadm"), {QStringLiteral("test"), device_});
    QCOMPARE(test.exitCode, 0);
    QVERIFY2(test.out.contains(RuleName.toLatin1()), test.out.right(2000).constData());
    static const QRegularExpression tags(QStringLiteral("^TAGS=.*:uaccess:"),
                                         QRegularExpression::MultilineOption);
    QVERIFY2(tags.match(QString::fromUtf8(test.out)).hasMatch(), test.out.right(2000).constData());

    // And on the device itself: plugged in again after the rule was
    // installed, as the README tells the user to do, the board comes with
    // the tag.
    const std::size_t logged = gadget_.Log().size();
    gadget_.Command("fault unplug");
    QVERIFY(gadget_.WaitFor(QStringLiteral("unplug"), logged, ToolTimeoutMs));
    QVERIFY(QTest::qWaitFor([] { return DeviceSysfsPath(BoardVendorId, BoardProductId).isEmpty(); },
                            ToolTimeoutMs));
    gadget_.Command("fault plug");
    QVERIFY(gadget_.WaitFor(QStringLiteral("plug"), logged, ToolTimeoutMs));
    QVERIFY(QTest::qWaitFor(
        [&] {
            device_ = DeviceSysfsPath(BoardVendorId, BoardProductId);
            return !device_.isEmpty();
        },
        ToolTimeoutMs));
    QCOMPARE(Run(QStringLiteral("udevadm"), {QStringLiteral("settle")}).exitCode, 0);
    const Result info = Run(QStringLiteral("udevadm"), {QStringLiteral("info"), device_});
    static const QRegularExpression current(QStringLiteral("^E: CURRENT_TAGS=.*:uaccess:"),
                                            QRegularExpression::MultilineOption);
    QVERIFY2(current.match(QString::fromUtf8(info.out)).hasMatch(), info.out.constData());
}

xcb_connection_t* TestKernelWindow::StartXServer()
{
    // -ac: marvik runs as the ordinary user.
    if (!x_.Start(QStringLiteral("640x480x24"), {QStringLiteral("-ac")})) {
        return nullptr;
    }
    // The X tools that the test runs find the server, as marvik does.
    qputenv("DISPLAY", x_.Display().toLocal8Bit());
    xcb_connection_t* c = xcb_connect(qPrintable(x_.Display()), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

xcb_window_t TestKernelWindow::WaitForWindow(Marvik& marvik)
{
    xcb_window_t window = 0;
    // Ends with the window, or with marvik's end; `window` tells which.
    (void)QTest::qWaitFor(
        [&] {
            const Result found =
                Run(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^Marvik \\(USB\\)$")});
            window = found.out.trimmed().split('\n').first().toUInt();
            return window != 0 || marvik.Process().state() == QProcess::NotRunning;
        },
        StartTimeoutMs);
    return window;
}

std::vector<double> TestKernelWindow::OutputPeriodsMs(std::size_t from) const
{
    std::vector<double> periods;
    double last = -1;
    const auto events = gadget_.Log();
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].kind == QLatin1String("out")) {
            if (last >= 0) {
                periods.push_back(1000 * (events[i].time - last));
            }
            last = events[i].time;
        }
    }
    return periods;
}

void TestKernelWindow::marvikOnTheBoardThroughTheKernel()
{
    // What logind does for the seat's user on a node tagged "uaccess".
    const QString node = DeviceNode(device_);
    QCOMPARE(Run(QStringLiteral("setfacl"),
                 {QStringLiteral("-m"), QStringLiteral("u:%1:rw").arg(OrdinaryUser), node})
                 .exitCode,
             0);

    xcb_connection_t* const c = StartXServer();
    QVERIFY(c);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(c,
                                                                                    xcb_disconnect);

    Marvik marvik(QStringLiteral("xcb"));
    const xcb_window_t window = WaitForWindow(marvik);
    QVERIFY2(window != 0, marvik.Process().readAll().constData());

    // The found text, and the board answered every cycle meanwhile.
    int found = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            found = marvik::testtools::StatusTextWidth(Screenshot(c, window));
            return found > 0;
        },
        ConditionTimeoutMs));
    // The texts' lengths tell them apart: the error text is the longer one.
    gadget_.Command("fault silent");
    int error = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            error = marvik::testtools::StatusTextWidth(Screenshot(c, window));
            return error > found;
        },
        ConditionTimeoutMs));
    const std::size_t beforeAnswer = gadget_.Log().size();
    gadget_.Command("fault answer");
    QVERIFY(gadget_.WaitFor(QStringLiteral("fault"), beforeAnswer, ConditionTimeoutMs));
    QVERIFY(QTest::qWaitFor(
        [&] { return marvik::testtools::StatusTextWidth(Screenshot(c, window)) == found; },
        ConditionTimeoutMs));
    qInfo("status text widths: found %d px, error %d px", found, error);

    // The period at the board, over the answered stretch that follows.
    const std::size_t from = gadget_.Log().size();
    std::vector<double> periods;
    const bool enough = QTest::qWaitFor(
        [&] {
            periods = OutputPeriodsMs(from);
            return static_cast<int>(periods.size()) >= MinPeriods;
        },
        ConditionTimeoutMs);
    QVERIFY2(enough, qPrintable(QString::number(periods.size())));
    const double median = marvik::statistics::Median(periods);
    qInfo("period at the board under marvik: median %.2f ms over %zu periods", median,
          periods.size());
    QVERIFY2(std::abs(median - PollPeriodMs) <= PeriodMedianToleranceMs,
             qPrintable(QString::number(median)));

    // The close: marvik ends with status 0 and lets go of the board.
    QVERIFY(marvik::testtools::SendDeleteWindow(c, window));
    QVERIFY(marvik.Process().waitForFinished(QuitTimeoutMs));
    QCOMPARE(marvik.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(marvik.Process().exitCode(), 0);
    const std::size_t afterClose = gadget_.OutReports().size();
    QTest::qWait(5 * PollPeriodMs);
    QCOMPARE(gadget_.OutReports().size(), afterClose);
    QVERIFY2(!QFileInfo::exists(device_ + QStringLiteral(":1.0/driver")),
             "the interface is still claimed after marvik ended");
}

QTEST_GUILESS_MAIN(TestKernelWindow)
#include "tst_kernel_window.moc"
