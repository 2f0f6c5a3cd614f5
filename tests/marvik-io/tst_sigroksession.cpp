// The zip writer and the sigrok session file, without a board: the archive's
// fields as unzip reads them, and a recording as sigrok-cli reads it back.
#include "SigrokSession.h"
#include "ZipArchive.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

using namespace marvik::io;
using namespace std::chrono_literals;

namespace {

constexpr int ToolDeadlineMs =
    30000; // sigrok-cli on a loaded machine, tens of thousands of samples

// 2026-12-19T00:12:34.567Z
const std::chrono::system_clock::time_point SomeWallClock =
    std::chrono::system_clock::time_point(1797639154s) + 567ms;

// Debian 12's sigrok-cli (0.7.2) ends every "-O analog" run, its own demo
// device's too, with this glib message and status 1 after it has printed
// all samples.
constexpr char SigrokAnalogTeardown[] = "g_atomic_ref_count_dec: assertion 'old_value > 0' failed";

bool OnlyTeardownMessage(const QByteArray& err)
{
    const QByteArray rest = QByteArray(err).replace(SigrokAnalogTeardown, "").trimmed();
    return rest.isEmpty() && err.contains(SigrokAnalogTeardown);
}

QByteArray RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished =
        process.waitForFinished(ToolDeadlineMs) && process.exitStatus() == QProcess::NormalExit;
    const QByteArray err = process.readAllStandardError();
    if (!finished || (process.exitCode() != 0 && !OnlyTeardownMessage(err))) {
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(u' ')),
                 err.constData());
        return {};
    }
    return process.readAllStandardOutput();
}

// What the exchange `n` of a recording brought: a new input report each
// time, none for every fifth.
std::optional<marvik::board::IoReportBuffer> InputOf(int n)
{
    if (n % 5 == 4) {
        return std::nullopt;
    }
    return marvik::board::IoReportBuffer{std::uint8_t(n & 1),
                                         std::uint8_t((n >> 1) & 1),
                                         std::uint8_t((n >> 2) & 1),
                                         std::uint8_t(n % 256),
                                         std::uint8_t(255 - n % 256),
                                         std::uint8_t((n * 7) % 256),
                                         0x55,
                                         0xAA};
}

// The channels as sigrok-cli prints them, by name: bits as '0'/'1', analog
// values as numbers.
struct ReadBack {
    QStringList channels; // "D1: logic", in the file's order
    QMap<QByteArray, QByteArray> bits;
    QMap<QByteArray, QList<double>> analog;
};

ReadBack ReadSession(const QString& file)
{
    ReadBack read;
    for (const QByteArray& line :
         RunTool(QStringLiteral(SIGROK_CLI), {"-i", file, "--show"}).split('\n'))
        if (line.startsWith("- "))
            read.channels << QString::fromLatin1(line.mid(2));
    const QRegularExpression bitsLine(QStringLiteral(R"(^(D\d|failed):([01 ]+)$)"));
    for (const QByteArray& line :
         RunTool(QStringLiteral(SIGROK_CLI), {"-i", file, "-O", "bits"}).split('\n')) {
        const auto match = bitsLine.match(QString::fromLatin1(line));
        if (match.hasMatch())
            read.bits[match.captured(1).toLatin1()] += match.captured(2).remove(u' ').toLatin1();
    }
    const QRegularExpression analogLine(QStringLiteral(R"(^(A\d): (-?[0-9.]+) V DC$)"));
    for (const QByteArray& line :
         RunTool(QStringLiteral(SIGROK_CLI), {"-i", file, "-O", "analog"}).split('\n')) {
        const auto match = analogLine.match(QString::fromLatin1(line));
        if (match.hasMatch())
            read.analog[match.captured(1).toLatin1()] << match.captured(2).toDouble();
    }
    return read;
}

} // namespace

class TestSigrokSession : public QObject {
    Q_OBJECT

private slots:
    void crc32_data();
    void crc32();
    void dosDateTime_data();
    void dosDateTime();
    void zipReadsBack();
    void zipWriteError();

    void timing_data();
    void timing();
    void metadataNamesTheChannels();
    void sessionReadsBack_data();
    void sessionReadsBack();
    void sessionWriteError();

private:
    QTemporaryDir dir_;
};

void TestSigrokSession::crc32_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<uint>("crc");
    // The check value of CRC-32/ISO-HDLC, and others from zip's own tools.
    QTest::newRow("empty") << QByteArray() << 0x00000000U;
    QTest::newRow("a") << QByteArray("a") << 0xE8B7BE43U;
    QTest::newRow("check value") << QByteArray("123456789") << 0xCBF43926U;
    QTest::newRow("a zero byte") << QByteArray(1, '\0') << 0xD202EF8DU;
}

void TestSigrokSession::crc32()
{
    QFETCH(QByteArray, data);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    QTEST(uint(Crc32(bytes, std::size_t(data.size()))), "crc");
    // Continued in two parts, the same.
    const std::size_t half = std::size_t(data.size()) / 2;
    QTEST(uint(Crc32(bytes + half, std::size_t(data.size()) - half, Crc32(bytes, half))), "crc");
}

void TestSigrokSession::dosDateTime_data()
{
    QTest::addColumn<qlonglong>("secondsSinceEpoch");
    QTest::addColumn<uint>("dos"); // date << 16 | time
    // 2026-12-19 00:12:34: year 46 from 1980, month 12, day 19; 0 h, 12 min, 34 / 2 s.
    QTest::newRow("a day in 2026")
        << 1797639154LL << ((46U << 9 | 12U << 5 | 19U) << 16 | (12U << 5 | 17U));
    QTest::newRow("odd seconds round down")
        << 1797639155LL << ((46U << 9 | 12U << 5 | 19U) << 16 | (12U << 5 | 17U));
    QTest::newRow("the last second of a day")
        << 1797724799LL << ((46U << 9 | 12U << 5 | 19U) << 16 | (23U << 11 | 59U << 5 | 29U));
    QTest::newRow("before 1980: its first day") << 0LL << ((1U << 5 | 1U) << 16);
}

void TestSigrokSession::dosDateTime()
{
    QFETCH(qlonglong, secondsSinceEpoch);
    QTEST(uint(DosDateTime(
              std::chrono::system_clock::time_point(std::chrono::seconds(secondsSinceEpoch)))),
          "dos");
}

// Entries of every kind of content come back from unzip byte for byte, with
// their CRCs checked and their time as written.
void TestSigrokSession::zipReadsBack()
{
    const QString file = dir_.filePath(QStringLiteral("entries.zip"));
    QByteArray binary;
    for (int i = 0; i < 70000; ++i)
        binary += char(i * 31 % 256);
    const QList<QPair<QString, QByteArray>> entries{
        {QStringLiteral("version"), QByteArray("2")},
        {QStringLiteral("empty"), QByteArray()},
        {QStringLiteral("binary"), binary},
    };
    std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
    QVERIFY(out != nullptr);
    {
        ZipWriter zip(out, SomeWallClock);
        for (const auto& [name, data] : entries)
            QVERIFY(zip.Add(name.toStdString(),
                            reinterpret_cast<const std::uint8_t*>(data.constData()),
                            std::size_t(data.size())));
        QVERIFY(zip.Finish());
        QCOMPARE(zip.Error(), 0);
    }
    QCOMPARE(std::fclose(out), 0);

    const QByteArray test = RunTool(QStringLiteral(UNZIP), {"-t", file});
    QVERIFY2(test.contains("No errors detected"), test.constData());
    for (const auto& [name, data] : entries)
        QCOMPARE(RunTool(QStringLiteral(UNZIP), {"-p", file, name}), data);
    // zipinfo's listing: stored, and the time to two seconds.
    const QByteArray listing = RunTool(QStringLiteral(UNZIP), {"-Z", "-T", file, "version"});
    QVERIFY2(listing.contains("stor") && listing.contains("20261219.001234"), listing.constData());
}

// A full device: the write that fails is reported with the system's reason,
// and nothing after it claims success.
void TestSigrokSession::zipWriteError()
{
    std::FILE* full = std::fopen("/dev/full", "wb");
    QVERIFY(full != nullptr);
    ZipWriter zip(full, SomeWallClock);
    const std::string data(100000, 'x'); // more than the stream's buffer: the write itself fails
    QVERIFY(!zip.Add("data", reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    QCOMPARE(zip.Error(), ENOSPC);
    QVERIFY(!zip.Add("more", "x"));
    QVERIFY(!zip.Finish());
    QCOMPARE(zip.Error(), ENOSPC);
    std::fclose(full);
}

void TestSigrokSession::timing_data()
{
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<qulonglong>("rateHz");
    QTest::addColumn<int>("repeats");
    QTest::addColumn<QString>("rateText");
    QTest::newRow("the window's 100 ms") << 100 << 10ULL << 1 << "10 Hz";
    QTest::newRow("the floor, 10 ms") << 10 << 100ULL << 1 << "100 Hz";
    QTest::newRow("250 ms") << 250 << 4ULL << 1 << "4 Hz";
    QTest::newRow("a second") << 1000 << 1ULL << 1 << "1 Hz";
    QTest::newRow("30 ms: 100 Hz, 3 each") << 30 << 100ULL << 3 << "100 Hz";
    QTest::newRow("7 ms: 1 kHz, 7 each") << 7 << 1000ULL << 7 << "1 kHz";
    QTest::newRow("2.5 s: 2 Hz, 5 each") << 2500 << 2ULL << 5 << "2 Hz";
    QTest::newRow("an hour: 1 Hz") << 3600000 << 1ULL << 3600 << "1 Hz";
}

void TestSigrokSession::timing()
{
    QFETCH(int, periodMs);
    const SessionTiming timing = TimingForPeriod(periodMs);
    QTEST(qulonglong(timing.rateHz), "rateHz");
    QTEST(timing.repeats, "repeats");
    QTEST(QString::fromStdString(RateText(timing.rateHz)), "rateText");
    // The samples of one exchange span its period exactly.
    QCOMPARE(qulonglong(timing.repeats) * 1000ULL, qulonglong(periodMs) * timing.rateHz);
}

void TestSigrokSession::metadataNamesTheChannels()
{
    const QString metadata = QString::fromStdString(SessionMetadata(TimingForPeriod(100)));
    for (const char* line :
         {"[global]", "[device 1]", "capturefile=logic-1", "total probes=4", "samplerate=10 Hz",
          "total analog=3", "probe1=D1", "probe2=D2", "probe3=D3", "probe4=failed", "analog5=A1",
          "analog6=A2", "analog7=A3", "unitsize=1"})
        QVERIFY2(metadata.split(u'\n').contains(QString::fromLatin1(line)), line);
}

void TestSigrokSession::sessionReadsBack_data()
{
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<int>("exchanges");
    QTest::newRow("a few, 100 ms") << 100 << 12;
    QTest::newRow("past one chunk") << 10 << int(SigrokSessionWriter::ChunkSamples) + 3;
    // 5462 exchanges of 3 samples: the chunk ends inside an exchange's samples.
    QTest::newRow("30 ms, a chunk's end among the repeats") << 30 << 5462;
    QTest::newRow("no exchange") << 100 << 0;
}

// sigrok-cli reads back every sample as recorded: the digital inputs as
// logic channels, a failed exchange marked and carrying the inputs before
// it, the analog inputs as they came, each exchange as many samples as its
// period spans.
void TestSigrokSession::sessionReadsBack()
{
    QFETCH(int, periodMs);
    QFETCH(int, exchanges);
    const QString file =
        dir_.filePath(QStringLiteral("recording-%1-%2.sr").arg(periodMs).arg(exchanges));
    std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
    QVERIFY(out != nullptr);
    {
        SigrokSessionWriter session(out, periodMs, SomeWallClock);
        for (int n = 0; n < exchanges; ++n) {
            Sample sample;
            sample.input = InputOf(n);
            QVERIFY(session.Add(sample));
        }
        QVERIFY(session.Finish());
    }
    QCOMPARE(std::fclose(out), 0);

    const int repeats = TimingForPeriod(periodMs).repeats;
    ReadBack expected;
    marvik::board::IoReportBuffer held{};
    for (int n = 0; n < exchanges; ++n) {
        const auto input = InputOf(n);
        if (input)
            held = *input;
        for (int r = 0; r < repeats; ++r) {
            for (int c = 0; c < 3; ++c) {
                expected.bits["D" + QByteArray::number(c + 1)] += held[std::size_t(c)] ? '1' : '0';
                expected.analog["A" + QByteArray::number(c + 1)]
                    << double(held[std::size_t(3 + c)]);
            }
            expected.bits["failed"] += input ? '0' : '1';
        }
    }
    const ReadBack read = ReadSession(file);
    QCOMPARE(read.channels, QStringList({"D1: logic", "D2: logic", "D3: logic", "failed: logic",
                                         "A1: analog", "A2: analog", "A3: analog"}));
    QCOMPARE(read.bits.keys(), expected.bits.keys());
    for (auto it = expected.bits.cbegin(); it != expected.bits.cend(); ++it)
        QVERIFY2(read.bits.value(it.key()) == it.value(), it.key().constData());
    QCOMPARE(read.analog.keys(), expected.analog.keys());
    for (auto it = expected.analog.cbegin(); it != expected.analog.cend(); ++it)
        QVERIFY2(read.analog.value(it.key()) == it.value(), it.key().constData());
}

// A full device: the session says so, with the system's reason.
void TestSigrokSession::sessionWriteError()
{
    std::FILE* full = std::fopen("/dev/full", "wb");
    QVERIFY(full != nullptr);
    SigrokSessionWriter session(full, 10, SomeWallClock);
    Sample sample;
    sample.input = InputOf(0);
    bool added = true;
    // Enough samples for a chunk to go out past the stream's buffer.
    for (std::size_t n = 0; added && n <= SigrokSessionWriter::ChunkSamples; ++n)
        added = session.Add(sample);
    QVERIFY(!added || !session.Finish());
    QCOMPARE(session.Error(), ENOSPC);
    std::fclose(full);
}

QTEST_GUILESS_MAIN(TestSigrokSession)
#include "tst_sigroksession.moc"
