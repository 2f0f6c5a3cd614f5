// End-to-end: the status line as the board answers, falls silent and answers again.
// The desktop it runs on is tests/common/DesktopSession.h.
#include "DesktopSession.h"

#include <QTest>
#include <memory>

using namespace marvik;
using namespace marvik::testtools::desktop;

class TestDesktopStatus : public QObject {
    Q_OBJECT

private slots:
    // An X server of its own for each test.
    void init() { QVERIFY2(desktop_.Start(), "no X server"); }
    void cleanup() { desktop_.Stop(); }

    void statusTexts();
    void silentBoard();

private:
    PerTestDesktop desktop_;
};

void TestDesktopStatus::statusTexts()
{
    // The three texts differ in length: "Quenta Hardware found." is the
    // shortest, "Couldn't open port! Please restart application to retry!"
    // the longest. Their widths tell which one the status line shows.
    int failure = 0;
    {
        Session s(desktop_.X());
        QVERIFY(s.Start({QStringLiteral("--no-board")}));
        QVERIFY(s.WaitForScreen([&](const QImage& shot) {
            failure = testtools::StatusTextWidth(shot);
            return failure > 0;
        }));
    }
    const auto s = desktop_.Connected();
    QVERIFY(s);
    int found = 0;
    QVERIFY(s->WaitForScreen([&](const QImage& shot) {
        found = testtools::StatusTextWidth(shot);
        return found > 0;
    }));
    s->Command("fault silent");
    int error = 0;
    QVERIFY(s->WaitForScreen([&](const QImage& shot) {
        error = testtools::StatusTextWidth(shot);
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
        [&](const QImage& shot) { return testtools::StatusTextWidth(shot) == found; }));
}

void TestDesktopStatus::silentBoard()
{
    const auto s = desktop_.Connected(QStringLiteral("1 0 0 128 0 0"));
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

QTEST_GUILESS_MAIN(TestDesktopStatus)
#include "tst_e2e_status.moc"
