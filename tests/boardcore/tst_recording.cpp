// Recordings of marvik-io read back as a board plays them, and the replay
// that plays them: what each line of either format gives, which texts are
// refused, when each sample is due, and what the board does in turn.
#include "BoardState.h"
#include "IoRecord.h"
#include "Recording.h"
#include "ReplayPlayer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace marvik::boardcore;
using namespace std::chrono_literals;
using marvik::boardcore::Event;

// Two parts are tested: ParseRecording, which turns CSV or JSON text into timed samples, and the
// schedule and player that play such samples. A sample holds its time in milliseconds since the
// first one and its inputs, or no inputs where the exchange failed. The reader is given texts
// written by hand and texts from marvik-io's own writer functions. The player acts on a StateOnly
// board: it sets the first inputs when built, waits for an output report, then changes inputs and
// faults as the event loop runs, which signal spies record.
Q_DECLARE_METATYPE(marvik::io::Format)

namespace {

constexpr int ReplayDeadlineMs = 1000; // a few tens of ms of recording, played
constexpr int LoadDeadlineMs = 2000;   // a read of a few bytes, or a refusal

// Takes int so that tests can pass plain numbers and expressions; the casts are needed because
// braces do not allow narrowing to a byte.
Inputs In(bool d1, bool d2, bool d3, int a1, int a2, int a3)
{
    return {{d1, d2, d3}, {std::uint8_t(a1), std::uint8_t(a2), std::uint8_t(a3)}};
}

// Failed exchanges (no inputs) at `times`, in ms: a recording whose
// schedule alone matters.
Recording FailuresAt(const QList<int>& times)
{
    Recording recording;
    for (const int t : times)
        recording.push_back({std::chrono::milliseconds(t), std::nullopt});
    return recording;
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
    // The hooks do nothing, so a fault set by a test or by the replay can be seen in the board's
    // state and signals alone.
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
    void loads_data();
    void loads();
    void schedule_data();
    void schedule();
    void failureKind_data();
    void failureKind();
    void meetsItsOwnSample_data();
    void meetsItsOwnSample();
    void playsAFailureAsItFailed_data();
    void playsAFailureAsItFailed();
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
    QTest::newRow("the longest gap a timer waits")
        << QByteArray("time_s,digital1,digital2,digital3,analog1,analog2,analog3,ok\n"
                      "1.000,0,0,0,0,0,0,1\n2147484.646,,,,,,,0\n")
        << Recording{{0ms, In(0, 0, 0, 0, 0, 0)}, {2147483646ms, std::nullopt}};
    QTest::newRow("the longest line")
        << QByteArray("time_s,digital1,digital2,digital3,analog1,analog2,analog3,ok\n0.000") +
               QByteArray(RecordingMaxLineBytes - 19, '0') + ",1,0,0,0,0,0,1\n"
        << Recording{{0ms, In(1, 0, 0, 0, 0, 0)}};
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
    // The header line is put in front for JSON too, so whatever HeaderLine gives for either format
    // must be readable.
    std::string text = marvik::io::HeaderLine(format, utc);
    for (int i = 0; i < 40; ++i) {
        marvik::io::Sample sample;
        // Steps of 100.25 ms make the writer round. The extra 3 µs keep times off an exact half:
        // without them sample 2 would lie at 200.500 ms, where the result would depend on how ties
        // are rounded.
        sample.sinceFirst = std::chrono::microseconds(i * 100'250 + 3);
        sample.wallClock = std::chrono::system_clock::now();
        // Samples 3, 10, 17 and so on have no input, so failed exchanges are mixed in among good
        // ones.
        const bool ok = i % 7 != 3;
        // Digital bytes are 0, 1, 4 or 5, and any nonzero one must read back as on. The last two
        // bytes, 1 and 2, are not inputs and must leave no trace in the result.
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
        // Rounds microseconds to the nearest millisecond: sample 1 at 100253 gives 100, sample 2
        // at 200503 gives 201. The first sample rounds to 0, so these times are already relative
        // to it.
        const auto at = std::chrono::milliseconds((i * 100'250 + 3 + 500) / 1000);
        // The mask repeats the narrowing of the byte above: for sample 7, 7 * 37 = 259 becomes 3
        // in both.
        expected.push_back(
            {at, ok ? std::optional(In(i & 1, i % 3 == 0, i & 4, i * 6, 255 - i, (i * 37) & 0xFF))
                    : std::nullopt});
    }
    Recording recording;
    QString error;
    QVERIFY2(ParseRecording(QByteArray::fromStdString(text), recording, error), qPrintable(error));
    // Sizes come first because the loop below indexes the recording by the expected length.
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
    // A timer cannot wait 2^31 ms: such a sample would never be played.
    QTest::newRow("a gap of 2^31 ms")
        << header + "1.000,1,0,1,1,2,3,1\n2147484.648,1,0,1,1,2,3,1\n"
        << "line 3: 2147483.648 s after the line before it; a replay waits less than "
           "2147483.647 s";
    QTest::newRow("a gap of 2^31 ms in json")
        << QByteArray("{\"time_s\":0,\"ok\":false}\n{\"time_s\":4294967.3,\"ok\":false}\n")
        << "line 2: 4294967.300 s after";
    QTest::newRow("a line past the longest")
        << header + "0.000" + QByteArray(RecordingMaxLineBytes - 18, '0') + ",1,0,0,0,0,0,1\n"
        << "line 2: longer than 1024 bytes";
    QTest::newRow("a header past the longest")
        << QByteArray(RecordingMaxLineBytes + 1, ' ') + "\n" + header << "line 1: longer than";
    // Bytes with no newline at all are one line.
    QTest::newRow("zeros") << QByteArray(RecordingMaxLineBytes * 4, '\0') << "line 1: longer than";
}

void TestRecording::refuses()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    // Starts with one sample, so that the size check at the end can tell a recording left alone
    // from one that was cleared or added to.
    Recording recording{{5ms, std::nullopt}};
    QString message;
    QVERIFY(!ParseRecording(text, recording, message));
    QVERIFY2(message.contains(error), qPrintable(message));
    QCOMPARE(recording.size(), std::size_t{1}); // untouched
}

void TestRecording::loads_data()
{
    QTest::addColumn<QString>("path");  // in the test's folder, but for /dev/zero
    QTest::addColumn<QString>("error"); // a part of the message; empty: it loads
    QTest::newRow("a file") << "valid.csv" << QString();
    QTest::newRow("a link to a file") << "link.csv" << QString();
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "not a regular file";
    QTest::newRow("a FIFO with no writer") << "fifo"
                                           << "not a regular file";
    QTest::newRow("a folder") << "."
                              << "not a regular file";
    QTest::newRow("past the largest") << "large.csv"
                                      << "larger than 64 MiB";
    QTest::newRow("no such file") << "missing.csv"
                                  << "No such file";
}

// Only a regular file of a bounded size is read, and the read never waits
// for a writer. Were it to block, the watch opens the FIFO's other end once
// its deadline has passed (which ends the wait) and the test fails.
void TestRecording::loads()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile valid(dir.filePath(QStringLiteral("valid.csv")));
    QVERIFY(valid.open(QIODevice::WriteOnly));
    valid.write(
        "time_s,digital1,digital2,digital3,analog1,analog2,analog3,ok\n0.0,1,0,1,1,2,3,1\n");
    valid.close();
    QVERIFY(QFile::link(valid.fileName(), dir.filePath(QStringLiteral("link.csv"))));
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600) ==
            0);
    QFile large(dir.filePath(QStringLiteral("large.csv")));
    QVERIFY(large.open(QIODevice::WriteOnly));
    QVERIFY(large.resize(RecordingMaxBytes + 1)); // sparse: no disk, no memory
    large.close();

    const QString file = path.startsWith(QLatin1Char('/')) ? path : dir.filePath(path);
    std::mutex mutex;
    std::condition_variable ended;
    bool loaded = false;
    bool blocked = false;
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, std::chrono::milliseconds(LoadDeadlineMs),
                            [&] { return loaded; })) {
            blocked = true;
            const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    Recording recording;
    QString message;
    const bool read = LoadRecording(file, recording, message);
    {
        std::lock_guard lock(mutex);
        loaded = true;
    }
    ended.notify_all();
    watch.join();
    QVERIFY2(!blocked, "the read waited for a writer");
    QVERIFY2(read == error.isEmpty(), qPrintable(message));
    QVERIFY2(message.contains(error), qPrintable(message));
    if (read)
        QVERIFY((recording == Recording{{0ms, In(1, 0, 1, 1, 2, 3)}}));
}

void TestRecording::schedule_data()
{
    QTest::addColumn<QList<int>>("times"); // ms of the samples
    QTest::addColumn<bool>("loop");
    QTest::addColumn<QList<int>>("recorded"); // steps 0, 1, ...; -1: none
    QTest::addColumn<QList<int>>("due");      // each halfway from the one before
    QTest::newRow("once") << QList<int>{0, 100, 250} << false << QList<int>{0, 100, 250, -1}
                          << QList<int>{0, 50, 175, -1};
    // A repeat lasts 250 + 125 ms, the mean interval after the last.
    QTest::newRow("loop") << QList<int>{0, 100, 250} << true
                          << QList<int>{0, 100, 250, 375, 475, 625, 750}
                          << QList<int>{0, 50, 175, 312, 425, 550, 687};
    QTest::newRow("one sample, loop")
        << QList<int>{0} << true << QList<int>{0, 100, 200} << QList<int>{0, 50, 150};
    QTest::newRow("one sample, once")
        << QList<int>{0} << false << QList<int>{0, -1} << QList<int>{0, -1};
    // Equal times, or times closer than the least step, cannot make a loop
    // repeat at once: a repeat lasts at least 10 ms per sample.
    QTest::newRow("all at once, loop")
        << QList<int>{0, 0, 0} << true << QList<int>{0, 0, 0, 30, 30, 30, 60}
        << QList<int>{0, 0, 0, 15, 30, 30, 45};
    QTest::newRow("closer than the least step, loop")
        << QList<int>{0, 4, 8} << true << QList<int>{0, 4, 8, 30, 34}
        << QList<int>{0, 2, 6, 19, 32};
}

void TestRecording::schedule()
{
    QFETCH(QList<int>, times);
    QFETCH(bool, loop);
    QFETCH(QList<int>, recorded);
    QFETCH(QList<int>, due);
    const Recording recording = FailuresAt(times);
    const ReplaySchedule schedule{recording, loop};
    QList<int> recordedAt;
    QList<int> dueAt;
    for (int step = 0; step < due.size(); ++step) {
        const auto r = schedule.RecordedAt(std::size_t(step));
        const auto d = schedule.DueAt(std::size_t(step));
        recordedAt << (r ? int(r->count()) : -1);
        dueAt << (d ? int(d->count()) : -1);
    }
    QCOMPARE(recordedAt, recorded);
    QCOMPARE(dueAt, due);
}

void TestRecording::failureKind_data()
{
    QTest::addColumn<QList<int>>("times"); // ms of the samples
    QTest::addColumn<bool>("loop");
    QTest::addColumn<QList<bool>>("waitedOut"); // of each step, failed or not
    QTest::newRow("went on at once") << QList<int>{0, 100} << false << QList<bool>{false, true};
    QTest::newRow("went on after a time-out")
        << QList<int>{0, 1000, 1100} << false << QList<bool>{true, false, true};
    QTest::newRow("just within a time-out")
        << QList<int>{0, 999} << false << QList<bool>{false, true};
    // Looped, the last sample is followed by the first at the mean interval.
    QTest::newRow("loop") << QList<int>{0, 100} << true << QList<bool>{false, false, false};
    QTest::newRow("loop, slow") << QList<int>{0, 1500} << true << QList<bool>{true, true, true};
}

void TestRecording::failureKind()
{
    QFETCH(QList<int>, times);
    QFETCH(bool, loop);
    QFETCH(QList<bool>, waitedOut);
    const Recording recording = FailuresAt(times);
    const ReplaySchedule schedule{recording, loop};
    QList<bool> waited;
    for (int step = 0; step < waitedOut.size(); ++step)
        waited << schedule.WaitedOut(std::size_t(step));
    QCOMPARE(waited, waitedOut);
}

void TestRecording::meetsItsOwnSample_data()
{
    QTest::addColumn<int>("exchangeMs"); // after the first exchange
    QTest::addColumn<int>("sample");     // that the exchange meets
    QTest::newRow("the first") << 0 << 0;
    QTest::newRow("early for the second") << 600 << 1;
    QTest::newRow("on time for the second") << 1000 << 1;
    QTest::newRow("late for the second") << 1400 << 1;
    QTest::newRow("early for the third") << 1600 << 2;
    QTest::newRow("on time for the fourth") << 3000 << 3;
}

// An exchange made at about the recorded time of sample k, counted from the
// program's first, finds sample k in place, and a replay behind time plays
// only the latest sample due. The first output report came `exchangeMs`
// ago, so that the player starts as if it had run since.
void TestRecording::meetsItsOwnSample()
{
    QFETCH(int, exchangeMs);
    QFETCH(int, sample);
    const QList<Inputs> samples{In(1, 0, 0, 1, 2, 3), In(0, 1, 0, 4, 5, 6), In(0, 0, 1, 7, 8, 9),
                                In(1, 1, 1, 10, 11, 12)};
    Recording recording;
    for (qsizetype i = 0; i < samples.size(); ++i)
        recording.push_back({std::chrono::milliseconds(i * 1000), samples[i]});
    StateOnly board;
    QSignalSpy inputs(&board, &BoardState::inputsChanged);
    ReplayPlayer player(board, recording, false);
    board.Receive(marvik::boardcore::Clock::now() - std::chrono::milliseconds(exchangeMs));
    QVERIFY(board.CurrentInputs() == samples[sample]);
    QCOMPARE(inputs.size(), sample == 0 ? 1 : 2);
    QCOMPARE(player.Finished(), sample == samples.size() - 1);
}

void TestRecording::playsAFailureAsItFailed_data()
{
    QTest::addColumn<Recording>("recording"); // its second sample failed
    QTest::addColumn<bool>("loop");
    QTest::addColumn<Fault>("fault");
    const Inputs a = In(1, 0, 0, 1, 2, 3);
    QTest::newRow("went on at once")
        << Recording{{0ms, a}, {100ms, std::nullopt}, {600ms, a}} << false << Fault::Short;
    QTest::newRow("went on after a time-out")
        << Recording{{0ms, a}, {100ms, std::nullopt}, {1100ms, a}} << false << Fault::Silent;
    QTest::newRow("the last, once")
        << Recording{{0ms, a}, {100ms, std::nullopt}} << false << Fault::Silent;
    QTest::newRow("the last, looped at once")
        << Recording{{0ms, a}, {100ms, std::nullopt}} << true << Fault::Short;
}

// A failed exchange comes back failing as it did: at once (an empty
// report), or after the time-out (no answer). The player starts 60 ms
// after the first output report, with the failed sample due.
void TestRecording::playsAFailureAsItFailed()
{
    QFETCH(Recording, recording);
    QFETCH(bool, loop);
    QFETCH(Fault, fault);
    StateOnly board;
    ReplayPlayer player(board, recording, loop);
    QCOMPARE(board.CurrentFault(), Fault::Answer);
    board.Receive(marvik::boardcore::Clock::now() - 60ms);
    QCOMPARE(board.CurrentFault(), fault);
    QCOMPARE(board.ShortLength(), 0);
}

void TestRecording::playsAfterTheFirstOutput_data()
{
    QTest::addColumn<bool>("loop");
    QTest::newRow("once") << false;
    QTest::newRow("loop") << true;
}

// The first sample's inputs at once; nothing more until the first output
// report; then every sample in its order, a failed one (which the recording
// went on from at once) as an empty report, and the recording's first sample
// again where it loops.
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
    QCOMPARE(faults.at(0).at(0).value<Fault>(), Fault::Short);
    QCOMPARE(faults.at(0).at(1).toInt(), 0);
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

// Creates a QCoreApplication without a GUI; the waits above need its event loop for timers to
// fire.
QTEST_GUILESS_MAIN(TestRecording)
#include "tst_recording.moc"
