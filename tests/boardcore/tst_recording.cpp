// Recordings of marvik-io read back as a board plays them, and the replay
// that plays them: what each line of either format gives, which texts are
// refused, when each sample is due, and what the board does in turn.
#include "BoardState.h"
#include "IoRecord.h"
#include "Recording.h"
#include "ReplayPlayer.h"

#include <QSignalSpy>
#include <QTest>

using namespace marvik::boardcore;
using namespace std::chrono_literals;
using marvik::boardcore::Event;

Q_DECLARE_METATYPE(marvik::io::Format)

namespace {

constexpr int ReplayDeadlineMs = 1000; // a few tens of ms of recording, played

Inputs In(bool d1, bool d2, bool d3, int a1, int a2, int a3)
{
    return {{d1, d2, d3}, {std::uint8_t(a1), std::uint8_t(a2), std::uint8_t(a3)}};
}

// A board that plays nothing itself: the replay's changes stay in its state.
class StateOnly : public BoardState {
public:
    bool HasBoard() const override { return true; }
    // The board received an output report at `time`.
    void Receive(marvik::boardcore::Clock::time_point time)
    {
        Event e;
        e.kind = Event::Kind::OutReport;
        e.time = time;
        e.data.assign(8, 0);
        Record(e);
    }

protected:
    void ApplyFault(Fault, int) override {}
    void ApplyUnplug() override {}
    void ApplyPlug() override {}
};

} // namespace

class TestRecording : public QObject {
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void readsWhatMarvikIoWrites_data();
    void readsWhatMarvikIoWrites();
    void refuses_data();
    void refuses();
    void schedule_data();
    void schedule();
    void playsAfterTheFirstOutput_data();
    void playsAfterTheFirstOutput();
    void leavesAFaultItDidNotSet();
};

void TestRecording::reads_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Recording>("expected");
    const Recording two{{0ms, In(1, 0, 1, 10, 20, 30)}, {100ms, std::nullopt}};
    QTest::newRow("csv") << QByteArray("time_s,digital1,digital2,digital3,analog1,analog2,"
                                       "analog3,ok\n0.000,1,0,1,10,20,30,1\n0.100,,,,,,,0\n")
                         << two;
    QTest::newRow("csv with utc, CRLF, a blank line")
        << QByteArray("time_s,utc,digital1,digital2,digital3,analog1,analog2,analog3,ok\r\n"
                      "5.250,2026-12-19T00:00:05.250Z,1,0,1,10,20,30,1\r\n\r\n"
                      "5.350,2026-12-19T00:00:05.350Z,,,,,,,0\r\n")
        << two;
    QTest::newRow("json") << QByteArray("{\"time_s\":0.000,\"digital\":[1,0,1],\"analog\":[10,20,"
                                        "30],\"ok\":true}\n{\"time_s\":0.1,\"digital\":null,"
                                        "\"analog\":null,\"ok\":false}\n")
                          << two;
    QTest::newRow("json with utc, no last newline")
        << QByteArray("{\"time_s\":1.5,\"utc\":\"x\",\"digital\":[1,0,1],\"analog\":[10,20,30],"
                      "\"ok\":true}\n{\"time_s\":1.6,\"ok\":false}")
        << two;
    QTest::newRow("equal times, the limits")
        << QByteArray("time_s,digital1,digital2,digital3,analog1,analog2,analog3,ok\n"
                      "0.010,0,0,0,0,0,0,1\n0.010,1,1,1,255,255,255,1\n")
        << Recording{{0ms, In(0, 0, 0, 0, 0, 0)}, {0ms, In(1, 1, 1, 255, 255, 255)}};
}

void TestRecording::reads()
{
    QFETCH(QByteArray, text);
    QFETCH(Recording, expected);
    Recording recording;
    QString error;
    QVERIFY2(ParseRecording(text, recording, error), qPrintable(error));
    QVERIFY(recording == expected);
}

void TestRecording::readsWhatMarvikIoWrites_data()
{
    QTest::addColumn<marvik::io::Format>("format");
    QTest::addColumn<bool>("utc");
    for (const auto& [name, format] :
         {std::pair{"csv", marvik::io::Format::Csv}, {"json", marvik::io::Format::Json}})
        for (const bool utc : {false, true})
            QTest::addRow("%s%s", name, utc ? " --utc" : "") << format << utc;
}

// Every line marvik-io writes, in either format, reads back as its sample.
void TestRecording::readsWhatMarvikIoWrites()
{
    QFETCH(marvik::io::Format, format);
    QFETCH(bool, utc);
    Recording expected;
    std::string text = marvik::io::HeaderLine(format, utc);
    for (int i = 0; i < 40; ++i) {
        marvik::io::Sample sample;
        sample.sinceFirst = std::chrono::microseconds(i * 100'250 + 3);
        sample.wallClock = std::chrono::system_clock::now();
        const bool ok = i % 7 != 3;
        if (ok)
            sample.input = marvik::board::IoReportBuffer{std::uint8_t(i & 1),
                                                         std::uint8_t(i % 3 == 0 ? 5 : 0),
                                                         std::uint8_t(i & 4),
                                                         std::uint8_t(i * 6),
                                                         std::uint8_t(255 - i),
                                                         std::uint8_t(i * 37),
                                                         1,
                                                         2};
        text += marvik::io::SampleLine(sample, format, utc);
        const auto at = std::chrono::milliseconds((i * 100'250 + 3 + 500) / 1000);
        expected.push_back(
            {at, ok ? std::optional(In(i & 1, i % 3 == 0, i & 4, i * 6, 255 - i, (i * 37) & 0xFF))
                    : std::nullopt});
    }
    Recording recording;
    QString error;
    QVERIFY2(ParseRecording(QByteArray::fromStdString(text), recording, error), qPrintable(error));
    QCOMPARE(recording.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        QVERIFY2(recording[i] == expected[i], qPrintable(QString::number(i)));
}

void TestRecording::refuses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // a part of the message
    const QByteArray header = "time_s,digital1,digital2,digital3,analog1,analog2,analog3,ok\n";
    QTest::newRow("empty") << QByteArray() << "no exchange";
    QTest::newRow("only a header") << header << "no exchange";
    QTest::newRow("marvik-io's text format")
        << QByteArray("0.000 digital 1 0 1 analog 1 2 3 ok\n") << "line 1: not a recording";
    QTest::newRow("a header without ok")
        << QByteArray("time_s,digital1,digital2,digital3,analog1,analog2,analog3\n")
        << "line 1: not a recording";
    QTest::newRow("a short row") << header + "0.0,1,0,1,1,2\n"
                                 << "line 2: 6 fields";
    QTest::newRow("digital 2") << header + "0.0,2,0,1,1,2,3,1\n"
                               << "line 2: the inputs";
    QTest::newRow("analog 256") << header + "0.0,1,0,1,1,2,256,1\n"
                                << "line 2: the inputs";
    QTest::newRow("ok with no inputs") << header + "0.0,,,,,,,1\n"
                                       << "line 2: the inputs";
    QTest::newRow("ok neither 1 nor 0") << header + "0.0,1,0,1,1,2,3,yes\n"
                                        << "line 2: no time";
    QTest::newRow("a negative time") << header + "-1,1,0,1,1,2,3,1\n"
                                     << "line 2: no time";
    QTest::newRow("time going back") << header + "0.5,1,0,1,1,2,3,1\n0.4,1,0,1,1,2,3,1\n"
                                     << "line 3: its time is before";
    QTest::newRow("json broken") << QByteArray("{\"time_s\":0,\"ok\":true,\n") << "line 1: not an";
    QTest::newRow("json without ok") << QByteArray("{\"time_s\":0}\n") << "line 1: not an";
    QTest::newRow("json time as text")
        << QByteArray("{\"time_s\":\"0\",\"ok\":false}\n") << "line 1: not an";
    QTest::newRow("json two digital")
        << QByteArray("{\"time_s\":0,\"digital\":[1,0],\"analog\":[1,2,3],\"ok\":true}\n")
        << "line 1: digital";
    QTest::newRow("json analog fraction")
        << QByteArray("{\"time_s\":0,\"digital\":[1,0,1],\"analog\":[1,2.5,3],\"ok\":true}\n")
        << "line 1: digital";
    QTest::newRow("json then csv")
        << QByteArray("{\"time_s\":0,\"ok\":false}\n0.1,1,0,1,1,2,3,1\n") << "line 2: not an";
}

void TestRecording::refuses()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    Recording recording{{5ms, std::nullopt}};
    QString message;
    QVERIFY(!ParseRecording(text, recording, message));
    QVERIFY2(message.contains(error), qPrintable(message));
    QCOMPARE(recording.size(), std::size_t{1}); // untouched
}

void TestRecording::schedule_data()
{
    QTest::addColumn<QList<int>>("times"); // ms of the samples
    QTest::addColumn<bool>("loop");
    QTest::addColumn<QList<int>>("due"); // steps 0, 1, ...; -1: none
    QTest::newRow("once") << QList<int>{0, 100, 250} << false << QList<int>{0, 100, 250, -1, -1};
    // A repeat lasts 250 + 125 ms, the mean interval after the last.
    QTest::newRow("loop") << QList<int>{0, 100, 250} << true
                          << QList<int>{0, 100, 250, 375, 475, 625, 750};
    QTest::newRow("one sample, loop") << QList<int>{0} << true << QList<int>{0, 100, 200};
    QTest::newRow("one sample, once") << QList<int>{0} << false << QList<int>{0, -1};
    QTest::newRow("all at once, loop") << QList<int>{0, 0} << true << QList<int>{0, 0, 1, 1, 2};
}

void TestRecording::schedule()
{
    QFETCH(QList<int>, times);
    QFETCH(bool, loop);
    QFETCH(QList<int>, due);
    Recording recording;
    for (const int t : times)
        recording.push_back({std::chrono::milliseconds(t), std::nullopt});
    const ReplaySchedule schedule{recording, loop};
    for (int step = 0; step < due.size(); ++step) {
        const auto at = schedule.DueAt(std::size_t(step));
        QCOMPARE(at ? int(at->count()) : -1, due[step]);
    }
}

void TestRecording::playsAfterTheFirstOutput_data()
{
    QTest::addColumn<bool>("loop");
    QTest::newRow("once") << false;
    QTest::newRow("loop") << true;
}

// The first sample's inputs at once; nothing more until the first output
// report; then every sample in its order, a failed one as silence, and the
// recording's first sample again where it loops.
void TestRecording::playsAfterTheFirstOutput()
{
    QFETCH(bool, loop);
    const Inputs a = In(1, 0, 0, 1, 2, 3);
    const Inputs b = In(0, 1, 0, 4, 5, 6);
    const Inputs c = In(0, 0, 1, 7, 8, 9);
    StateOnly board;
    QSignalSpy inputs(&board, &BoardState::inputsChanged);
    QSignalSpy faults(&board, &BoardState::faultChanged);
    ReplayPlayer player(board, {{0ms, a}, {20ms, b}, {40ms, std::nullopt}, {60ms, c}}, loop);
    QSignalSpy finished(&player, &ReplayPlayer::finished);
    QVERIFY(board.CurrentInputs() == a);
    QTest::qWait(100);
    QCOMPARE(inputs.size(), 1);
    QVERIFY(!player.Started());

    board.Receive(marvik::boardcore::Clock::now());
    QVERIFY(player.Started());
    const qsizetype played = loop ? 5 : 3; // b, c, and in a loop a and b again
    QTRY_VERIFY_WITH_TIMEOUT(inputs.size() >= played, ReplayDeadlineMs);
    QList<Inputs> order;
    for (const QList<QVariant>& s : inputs)
        order << s.at(0).value<Inputs>();
    QList<Inputs> expected{a, b, c};
    if (loop)
        expected << a << b;
    QCOMPARE(order.mid(0, expected.size()), expected);
    QVERIFY(faults.size() >= 2);
    QCOMPARE(faults.at(0).at(0).value<Fault>(), Fault::Silent);
    QCOMPARE(faults.at(1).at(0).value<Fault>(), Fault::Answer);
    QCOMPARE(finished.size(), loop ? 0 : 1);
    QCOMPARE(player.Finished(), !loop);
}

// A fault that someone else set is not the replay's to lift, nor to hide.
void TestRecording::leavesAFaultItDidNotSet()
{
    StateOnly board;
    board.SetFault(Fault::Stall);
    const Inputs a = In(1, 1, 1, 9, 9, 9);
    ReplayPlayer player(board, {{0ms, std::nullopt}, {10ms, a}}, false);
    QSignalSpy finished(&player, &ReplayPlayer::finished);
    board.Receive(marvik::boardcore::Clock::now());
    QVERIFY(finished.wait(ReplayDeadlineMs));
    QCOMPARE(board.CurrentFault(), Fault::Stall);
    QVERIFY(board.CurrentInputs() == a);
}

QTEST_GUILESS_MAIN(TestRecording)
#include "tst_recording.moc"
