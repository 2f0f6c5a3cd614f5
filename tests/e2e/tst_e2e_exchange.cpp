// End-to-end: what goes between the window and the board: no board, the report period, the keys
// that reach the board, and the inputs shown. The desktop it runs on is
// tests/common/DesktopSession.h.
#include "DesktopSession.h"
#include "Statistics.h"

#include <QTest>
#include <algorithm>
#include <memory>

using namespace marvik;
using namespace marvik::testtools::desktop;
using marvik::statistics::Median;

// Drives the program on a private X server and checks both directions of its traffic with the
// board: the reports it sends, read back from the session's time-stamped log, and the inputs it
// draws, read from screenshots. Each test opens a session on the shared desktop, changes
// something, then waits for a log event or a screen that matches. Tests with a _data partner run
// once per row of its table. A session is local to its test, so it ends before the X server stops.
class TestDesktopExchange : public QObject {
    Q_OBJECT

private slots:
    // An X server of its own for each test.
    void init() { QVERIFY2(desktop_.Start(), "no X server"); }
    // Qt Test calls this after each data row, also when the row failed, so no row inherits the X
    // server of the one before.
    void cleanup() { desktop_.Stop(); }

    void noBoard();
    void reportsEvery100Ms();
    void keysReachBoard_data();
    void keysReachBoard();
    void quickPresses_data();
    void quickPresses();
    void inputsShown_data();
    void inputsShown();

private:
    PerTestDesktop desktop_;
};

void TestDesktopExchange::noBoard()
{
    Session s(desktop_.X());
    QVERIFY(s.Start({QStringLiteral("--no-board")}));
    // The failure text is up once the window shows something in its status line.
    QVERIFY(
        s.WaitForScreen([](const QImage& shot) { return testtools::StatusTextWidth(shot) > 0; }));
    // A few report periods later: still nothing has been sent, nothing shows.
    QTest::qWait(10 * ReportPeriodMs);
    // One picture serves all six checks, so they describe the same moment.
    const QImage shot = s.Screenshot();
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(LedOff(shot, i), qPrintable(QStringLiteral("LED%1").arg(i + 1)));
        QVERIFY2(GaugeShows(shot, i, 0), qPrintable(QStringLiteral("Analog%1").arg(i + 1)));
    }
    // Neither an opened board nor a sent report may appear anywhere in the session's log.
    for (const LogEvent& e : s.Log()) {
        QVERIFY2(e.kind != QLatin1String("open") && e.kind != QLatin1String("out"),
                 qPrintable(e.kind));
    }
    QCOMPARE(s.Tool().state(), QProcess::Running);
}

void TestDesktopExchange::reportsEvery100Ms()
{
    const auto s = desktop_.Connected(QStringLiteral("0 0 0 10 20 30"));
    QVERIFY(s);
    constexpr int Periods = 20;
    // More than 21 reports means at least 22, hence at least 21 gaps. The limit leaves room for
    // each period to last a full transfer time-out.
    QVERIFY(QTest::qWaitFor([&] { return s->Reports().size() > Periods + 1; },
                            ConditionTimeoutMs + Periods * TransferTimeoutMs));
    const std::vector<LogEvent> outs = s->Reports();
    std::vector<double> periods;
    for (std::size_t i = 1; i < outs.size(); ++i) {
        // Log times are in seconds: reports at 2.0 and 2.1 give a period of 100 ms.
        periods.push_back(1000 * (outs[i].time - outs[i - 1].time));
    }
    // The median ignores a few late reports on a loaded machine, which would pull a mean out of
    // the range.
    const double median = Median(periods);
    QVERIFY2(median > 90 && median < 110, qPrintable(QString::number(median)));

    // Bytes 3 to 7 go out as the buffer holds them: zeros first, then what
    // the board's last answer left there.
    QCOMPARE(outs.front().Data(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0}));
    QCOMPARE(outs.back().Data(), (std::vector<int>{0, 0, 0, 10, 20, 30, 0, 0}));
}

void TestDesktopExchange::keysReachBoard_data()
{
    QTest::addColumn<QString>("keys");
    // Counts from 0 and is the index of the report byte: key 3 switches byte 2.
    QTest::addColumn<int>("output");
    QTest::newRow("1") << QStringLiteral("1") << 0;
    QTest::newRow("2") << QStringLiteral("2") << 1;
    QTest::newRow("3") << QStringLiteral("3") << 2;
    QTest::newRow("Alt+1") << QStringLiteral("alt+1") << 0;
    QTest::newRow("Alt+2") << QStringLiteral("alt+2") << 1;
    QTest::newRow("Alt+3") << QStringLiteral("alt+3") << 2;
}

void TestDesktopExchange::keysReachBoard()
{
    QFETCH(QString, keys);
    QFETCH(int, output);
    const auto s = desktop_.Connected();
    QVERIFY(s);
    std::vector<int> expected(3, 0);
    // For "alt+2", output is 1 and the expected bytes are 0 1 0.
    expected[output] = 1;
    const auto firstThree = [](const LogEvent& e) {
        const std::vector<int> data = e.Data();
        // A report shorter than three bytes yields a shorter vector, which equals neither pattern,
        // so the comparison fails instead of reading past the end.
        return std::vector<int>(data.begin(), data.begin() + std::min<std::size_t>(3, data.size()));
    };

    // The key toggles its check box on, and the next reports carry it...
    double before = s->Now();
    QVERIFY(s->Key(keys));
    // Waits for any output to switch on, not for the expected one, so that a wrong output shows up
    // in the comparison below instead of as a time-out.
    const auto on = s->WaitForEvent(QStringLiteral("out"), before, [&](const LogEvent& e) {
        return firstThree(e) != std::vector<int>(3, 0);
    });
    QVERIFY(on);
    QCOMPARE(firstThree(*on), expected);

    // ...and pressed again, off.
    before = on->time;
    QVERIFY(s->Key(keys));
    // Reports that still carry the pressed state are passed over; the first one that differs must
    // have all three outputs off.
    const auto off = s->WaitForEvent(QStringLiteral("out"), before,
                                     [&](const LogEvent& e) { return firstThree(e) != expected; });
    QVERIFY(off);
    QCOMPARE(firstThree(*off), std::vector<int>(3, 0));
}

void TestDesktopExchange::quickPresses_data()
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
void TestDesktopExchange::quickPresses()
{
    QFETCH(QString, key);
    QFETCH(int, presses);
    QFETCH(int, output);
    // Shorter than the report period of about 100 ms: three presses span some 80 ms, so several
    // toggles can fall between two reports.
    constexpr int PressGapMs = 40;
    constexpr int SteadyReports = 3;
    const auto s = desktop_.Connected();
    QVERIFY(s);
    std::vector<int> expected(3, 0);
    // 2 presses give 0, 3 give 1.
    expected[output] = presses % 2;

    QVERIFY(s->Keys(QStringList(presses, key), PressGapMs));
    // Taken after the last press, since reports sent between the presses may rightly carry an
    // intermediate state.
    const double after = s->Now();
    QVERIFY(QTest::qWaitFor(
        [&] { return s->Reports(QStringLiteral("out"), after).size() >= SteadyReports; },
        ConditionTimeoutMs));
    // The log is read afresh, so more than three reports may be checked; one with another state
    // fails the test.
    for (const LogEvent& e : s->Reports(QStringLiteral("out"), after)) {
        const std::vector<int> data = e.Data();
        QCOMPARE(std::vector<int>(data.begin(), data.begin() + 3), expected);
    }
}

void TestDesktopExchange::inputsShown_data()
{
    // Three digital inputs, then three analog ones, in the order in which the LEDs and gauges are
    // numbered.
    QTest::addColumn<QString>("inputs");
    QTest::addColumn<QList<bool>>("leds");
    QTest::addColumn<QList<int>>("gauges");
    QTest::newRow("all low") << QStringLiteral("0 0 0 0 0 0") << QList<bool>{false, false, false}
                             << QList<int>{0, 0, 0};
    // The percentages are of 256: 64 is 25 %, 128 is 50 %, 192 is 75 %. The three values differ
    // within a row, so swapped gauges are noticed.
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

void TestDesktopExchange::inputsShown()
{
    QFETCH(QString, inputs);
    QFETCH(QList<bool>, leds);
    QFETCH(QList<int>, gauges);
    const auto s = desktop_.Connected(inputs);
    QVERIFY(s);
    QVERIFY(s->WaitForScreen([&](const QImage& shot) {
        for (int i = 0; i < 3; ++i) {
            // An input that is low needs LedOff to hold, not merely LedOn to fail. One mismatch
            // rejects the whole picture, so all six must be right at once.
            if (!(leds[i] ? LedOn(shot, i) : LedOff(shot, i)) || !GaugeShows(shot, i, gauges[i])) {
                return false;
            }
        }
        return true;
    }));
}

// The test process needs no GUI application of its own, as the window belongs to the program it
// starts.
QTEST_GUILESS_MAIN(TestDesktopExchange)
#include "tst_e2e_exchange.moc"
