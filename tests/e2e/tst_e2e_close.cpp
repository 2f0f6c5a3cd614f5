// End-to-end: the window closed by the window manager's request or a signal, also while a cycle
// waits for a silent board. The desktop it runs on is tests/common/DesktopSession.h.
#include "DesktopSession.h"

#include <QTest>
#include <csignal>
#include <memory>

using namespace marvik;
using namespace marvik::testtools::desktop;

class TestDesktopClose : public QObject {
    Q_OBJECT

private slots:
    // An X server of its own for each test.
    void init() { QVERIFY2(desktop_.Start(), "no X server"); }
    void cleanup() { desktop_.Stop(); }

    void closeRequest();
    void closeDuringWaitingCycle_data();
    void closeDuringWaitingCycle();

private:
    PerTestDesktop desktop_;
};

void TestDesktopClose::closeRequest()
{
    const auto s = desktop_.Connected();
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

void TestDesktopClose::closeDuringWaitingCycle_data()
{
    QTest::addColumn<int>("signal"); // 0: the window manager's close request
    QTest::newRow("WM_DELETE_WINDOW") << 0;
    QTest::newRow("SIGTERM") << int{SIGTERM};
    QTest::newRow("SIGINT") << int{SIGINT};
    QTest::newRow("SIGHUP") << int{SIGHUP};
}

// A close requested while a cycle waits for a silent board's answer takes
// effect when that read has timed out: no report after the request, the
// board closed, exit code 0. The close is timed to the board's release, the
// last thing the program does that a user or the board notices: under the
// sanitizers the process's end follows only after LeakSanitizer has looked
// through its memory (0.2 s on an idle machine, 0.7 s on a loaded one).
void TestDesktopClose::closeDuringWaitingCycle()
{
    QFETCH(int, signal);
    // The read's time-out, a cancel and the window's end; a second cycle
    // would add another full time-out.
    constexpr double ReleasedWithinS = (TransferTimeoutMs + 500) / 1000.0;
    constexpr int InsideTheReadMs = 200;
    const auto s = desktop_.Connected();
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
    const LogEvent* release = nullptr;
    for (const LogEvent& e : log) {
        QVERIFY2(
            e.kind != QLatin1String("out") || e.time <= out->time,
            qPrintable(
                QStringLiteral("a report %1 s after the close request").arg(e.time - out->time)));
        if (e.kind == QLatin1String("release"))
            release = &e;
    }
    QVERIFY2(release, "the board was not released");
    QVERIFY2(release->time - out->time < ReleasedWithinS,
             qPrintable(QString::number(release->time - out->time)));
}

QTEST_GUILESS_MAIN(TestDesktopClose)
#include "tst_e2e_close.moc"
