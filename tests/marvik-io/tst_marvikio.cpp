// marvik-io against the emulated board: it runs as a child process, as a
// person runs it, and what it did is read from the board's record of events
// and from what it printed.
#include "BoardIdentity.h"
#include "BoardLink.h"
#include "UsbEmulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace marvik;
using board::IoReportBuffer;
using emulator::Behaviour;
using emulator::DeviceSpec;
using emulator::EmulatedDevice;
using emulator::Event;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(marvik::emulator::Behaviour)

namespace {

// The exit statuses marvik-io documents (marvik-io(1)).
constexpr int ExitOk = 0;
constexpr int ExitExchangeFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitCannotOpen = 3;
constexpr int ExitBoardInUse = 4;
constexpr int ExitNoBoardAtPort = 5;
constexpr int ExitOutputFailed = 6;

constexpr int StartMarginMs = 3000; // the process up, libusb started, the board opened
constexpr int TransferTimeoutMs = 1000;
constexpr auto EventTimeout = 3000ms;
constexpr auto ReleaseTimeout = 1000ms;
// With this delay per transfer, a read is under way for a while after its
// write was recorded: time enough to send a signal in the middle of it.
constexpr auto SlowTransfer = 300ms;

struct IoResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QList<QByteArray> Lines() const
    {
        QList<QByteArray> lines = out.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

// The inputs of one printed line (text, CSV or JSON) as the 6 bytes of the
// input report they stand for, digital as 0/1; empty when the line says the
// exchange failed.
QList<int> InputsOf(const QByteArray& line, const QString& format)
{
    QList<int> values;
    if (format == QLatin1String("json")) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.value(QLatin1String("ok")).toBool())
            return values;
        for (const char* key : {"digital", "analog"})
            for (const QJsonValue v : o.value(QLatin1String(key)).toArray())
                values << v.toInt(-1);
        return values;
    }
    const QList<QByteArray> fields =
        format == QLatin1String("csv") ? line.split(',') : line.simplified().split(' ');
    if (fields.last() != "ok" && fields.last() != "1")
        return values;
    const int skip = format == QLatin1String("csv") ? 0 : 1; // the "digital" word
    const int first = int(fields.size()) - 1 - 6 - 2 * skip;
    for (int i = first; i < fields.size() - 1; ++i)
        if (fields[i] != "digital" && fields[i] != "analog")
            values << fields[i].toInt();
    return values;
}

QList<int> Expected(const emulator::Bytes& inReport)
{
    QList<int> values;
    for (int i = 0; i < 3; ++i)
        values << (inReport[i] != 0 ? 1 : 0);
    for (int i = 3; i < 6; ++i)
        values << inReport[i];
    return values;
}

std::vector<Event> Completed(const EmulatedDevice& device, Event::Kind kind)
{
    std::vector<Event> events;
    for (const Event& e : device.Events())
        if (e.kind == kind && e.result == 0)
            events.push_back(e);
    return events;
}

} // namespace

class TestMarvikIo : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void outputsReachTheBoard_data();
    void outputsReachTheBoard();
    void inputsPrintedAsSent_data();
    void inputsPrintedAsSent();
    void exitStatus_data();
    void exitStatus();
    void signalEndsAfterTheExchange_data();
    void signalEndsAfterTheExchange();
    void signalEndsTheWaitAtOnce();
    void readerGoneEndsTheRun();
    void boardInUse_data();
    void boardInUse();
    void noBoard_data();
    void noBoard();
    void helpAndVersion();

    void listNamesEveryBoard_data();
    void listNamesEveryBoard();
    void twoAtOnceEachAtItsPort();
    void noBoardAtThePort();
    void listWithoutBoards_data();
    void listWithoutBoards();
    void writeErrors_data();
    void writeErrors();
    void sigrokSessionFile();

private:
    void AddBoard(const DeviceSpec& spec = DeviceSpec::Board(board::BoardVendorId));
    QProcessEnvironment Environment() const;
    void Start(QProcess& process, const QStringList& arguments) const;
    void StartWithoutOutput(QProcess& process, const QStringList& arguments) const;
    IoResult Run(const QStringList& arguments, int runMs);
    static IoResult Finish(QProcess& process, int deadlineMs);

    std::unique_ptr<emulator::UsbEmulator> emulator_;
    EmulatedDevice* device_ = nullptr;
};

void TestMarvikIo::init()
{
    emulator_ = std::make_unique<emulator::UsbEmulator>();
    device_ = nullptr;
}

void TestMarvikIo::cleanup()
{
    device_ = nullptr;
    emulator_.reset();
}

void TestMarvikIo::AddBoard(const DeviceSpec& spec)
{
    device_ = &emulator_->AddDevice(spec);
}

QProcessEnvironment TestMarvikIo::Environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : emulator_->ChildEnvironment())
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    return env;
}

void TestMarvikIo::Start(QProcess& process, const QStringList& arguments) const
{
    process.setProcessEnvironment(Environment());
    process.start(QStringLiteral(MARVIK_IO_PROGRAM), arguments);
    QVERIFY2(process.waitForStarted(StartMarginMs), qPrintable(process.errorString()));
}

IoResult TestMarvikIo::Finish(QProcess& process, int deadlineMs)
{
    IoResult result;
    if (!process.waitForFinished(deadlineMs)) {
        process.kill();
        process.waitForFinished();
        qWarning("marvik-io did not end within %d ms", deadlineMs);
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

// Runs marvik-io to its end; `runMs` is how long its exchanges take at most.
IoResult TestMarvikIo::Run(const QStringList& arguments, int runMs)
{
    QProcess process;
    Start(process, arguments);
    return Finish(process, StartMarginMs + runMs);
}

void TestMarvikIo::outputsReachTheBoard_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("outputs"); // bytes 0 to 2 at the board
    QTest::newRow("default: off") << QStringList{} << QList<int>{0, 0, 0};
    QTest::newRow("101") << QStringList{"--outputs", "101"} << QList<int>{1, 0, 1};
    QTest::newRow("0 1 1") << QStringList{"--outputs", "0 1 1"} << QList<int>{0, 1, 1};
    QTest::newRow("-o 1,1,1") << QStringList{"-o", "1,1,1"} << QList<int>{1, 1, 1};
    QTest::newRow("100 in json") << QStringList{"--outputs=100", "--format", "json"}
                                 << QList<int>{1, 0, 0};
}

// Every exchange sends the outputs in bytes 0 to 2; bytes 3 to 7 are zeros
// at first and then what the last input report left there.
void TestMarvikIo::outputsReachTheBoard()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, outputs);
    AddBoard();
    const IoReportBuffer input{1, 1, 0, 10, 20, 30, 0x66, 0x77};
    device_->SetInputReport(input);
    constexpr int Count = 3;
    const IoResult result =
        Run(arguments + QStringList{"--count", QString::number(Count), "--period", "10"}, 500);
    QCOMPARE(result.exitCode, ExitOk);
    QCOMPARE(result.Lines().size(), Count);

    const std::vector<IoReportBuffer> sent = device_->OutputReports();
    QCOMPARE(int(sent.size()), Count);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        IoReportBuffer expected{};
        if (i > 0)
            expected = input;
        for (int b = 0; b < 3; ++b)
            expected[b] = std::uint8_t(outputs[b]);
        QCOMPARE(sent[i], expected);
    }
    QVERIFY(device_->WaitUntilAllClosed(ReleaseTimeout));
}

void TestMarvikIo::inputsPrintedAsSent_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("utc");
    for (const char* format : {"text", "csv", "json"})
        for (const bool utc : {false, true})
            QTest::addRow("%s%s", format, utc ? " --utc" : "")
                << QString::fromLatin1(format) << utc;
}

// Each exchange's line holds the input report that the board answered that
// exchange with, in the order they came; times count from the first.
void TestMarvikIo::inputsPrintedAsSent()
{
    QFETCH(QString, format);
    QFETCH(bool, utc);
    AddBoard();
    // A new answer every exchange: digital inputs counting, analog inputs
    // stepping by a prime so that every value differs.
    device_->SetResponder([exchange = 0](const IoReportBuffer&) mutable {
        const int n = exchange++;
        return IoReportBuffer{std::uint8_t(n & 1),
                              std::uint8_t((n >> 1) & 1 ? 7 : 0),
                              std::uint8_t(n & 4),
                              std::uint8_t(n * 37),
                              std::uint8_t(255 - n),
                              std::uint8_t(n * 101),
                              0xEE,
                              0xFF};
    });
    constexpr int Count = 8;
    QStringList arguments{"--count", QString::number(Count), "--period", "20", "--format", format};
    if (utc)
        arguments << QStringLiteral("--utc");
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const IoResult result = Run(arguments, Count * 20 + 500);
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    QCOMPARE(result.exitCode, ExitOk);

    QList<QByteArray> lines = result.Lines();
    if (format == QLatin1String("csv")) {
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.takeFirst(), QByteArray(utc ? "time_s,utc,digital1,digital2,digital3,"
                                                     "analog1,analog2,analog3,ok"
                                                   : "time_s,digital1,digital2,digital3,"
                                                     "analog1,analog2,analog3,ok"));
    }
    const std::vector<Event> answers = Completed(*device_, Event::Kind::InReport);
    QCOMPARE(lines.size(), Count);
    QCOMPARE(int(answers.size()), Count);
    double lastTime = -1;
    for (int i = 0; i < Count; ++i) {
        QCOMPARE(InputsOf(lines[i], format), Expected(answers[std::size_t(i)].data));
        // The time, first in every format, and with --utc the wall clock.
        const QByteArray first =
            format == QLatin1String("json")
                ? QByteArray::number(QJsonDocument::fromJson(lines[i])
                                         .object()
                                         .value(QLatin1String("time_s"))
                                         .toDouble())
                : lines[i].split(format == QLatin1String("csv") ? ',' : ' ').first();
        bool isNumber = false;
        const double time = first.toDouble(&isNumber);
        QVERIFY2(isNumber, lines[i].constData());
        if (i == 0)
            QCOMPARE(time, 0.0);
        QVERIFY2(time > lastTime, lines[i].constData());
        lastTime = time;
        const QRegularExpression wall(
            QStringLiteral(R"("?(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z))"));
        const QRegularExpressionMatch match = wall.match(QString::fromUtf8(lines[i]));
        QCOMPARE(match.hasMatch(), utc);
        if (utc) {
            const QDateTime at = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
            QVERIFY2(at >= before && at <= after, lines[i].constData());
        }
    }
    QVERIFY(result.err.contains("8 exchanges, 8 ok, 0 failed"));
}

void TestMarvikIo::exitStatus_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<int>("shortLength");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("runMs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("okLines");
    QTest::addColumn<int>("failedLines");

    QTest::newRow("answers") << Behaviour::Answer << 0 << QStringList{"-n", "4", "-p", "10"} << 500
                             << ExitOk << 4 << 0;
    QTest::newRow("silent: stops at the first")
        << Behaviour::Silent << 0 << QStringList{"-n", "3", "-p", "10"} << TransferTimeoutMs + 500
        << ExitExchangeFailed << 0 << 1;
    QTest::newRow("silent, keep going")
        << Behaviour::Silent << 0 << QStringList{"-n", "2", "-p", "10", "--keep-going"}
        << 2 * TransferTimeoutMs + 500 << ExitExchangeFailed << 0 << 2;
    QTest::newRow("short answer, keep going")
        << Behaviour::Short << 5 << QStringList{"-n", "3", "-p", "10", "-k"} << 500
        << ExitExchangeFailed << 0 << 3;
    QTest::newRow("failed write") << Behaviour::FailWrite << 0 << QStringList{"-n", "3", "-p", "10"}
                                  << 500 << ExitExchangeFailed << 0 << 1;
    QTest::newRow("stall") << Behaviour::Stall << 0 << QStringList{"-n", "3", "-p", "10"} << 500
                           << ExitExchangeFailed << 0 << 1;
    QTest::newRow("usage: no exchange")
        << Behaviour::Answer << 0 << QStringList{"-n", "0"} << 0 << ExitUsage << 0 << 0;
    QTest::newRow("usage: period below the floor")
        << Behaviour::Answer << 0 << QStringList{"--period", "5"} << 0 << ExitUsage << 0 << 0;
}

// The exit status and the lines: one per exchange made, ok or failed; a
// failed exchange ends the run unless --keep-going; a wrong command line
// touches no board.
void TestMarvikIo::exitStatus()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(int, shortLength);
    QFETCH(QStringList, arguments);
    QFETCH(int, runMs);
    QFETCH(int, exitCode);
    QFETCH(int, okLines);
    QFETCH(int, failedLines);
    AddBoard();
    device_->SetInputReport({0, 1, 0, 1, 2, 3, 0, 0});
    device_->SetBehaviour(behaviour, shortLength);
    const IoResult result = Run(arguments, runMs);
    QCOMPARE(result.exitCode, exitCode);
    int ok = 0;
    int failed = 0;
    for (const QByteArray& line : result.Lines()) {
        ok += line.endsWith(" ok") ? 1 : 0;
        failed += line.endsWith(" failed") ? 1 : 0;
    }
    QCOMPARE(ok, okLines);
    QCOMPARE(failed, failedLines);
    QCOMPARE(result.Lines().size(), ok + failed);
    if (exitCode == ExitUsage) {
        QVERIFY2(result.err.startsWith("marvik-io: ") && result.err.contains("Try"),
                 result.err.constData());
        QCOMPARE(device_->Count(Event::Kind::Open), 0);
        return;
    }
    QCOMPARE(device_->Count(Event::Kind::OutReport), ok + failed);
    const QByteArray summary = QByteArray::number(ok + failed) + " exchange";
    QVERIFY2(result.err.contains(summary), result.err.constData());
    QVERIFY(device_->WaitUntilAllClosed(ReleaseTimeout));
}

void TestMarvikIo::signalEndsAfterTheExchange_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// A signal while a read waits on the board: that exchange ends as it would
// have, its line is printed, no further one starts, the interface is
// released and the summary says the run was interrupted.
void TestMarvikIo::signalEndsAfterTheExchange()
{
    QFETCH(int, signal);
    DeviceSpec spec = DeviceSpec::Board(board::BoardVendorId);
    spec.transferDelay = SlowTransfer;
    AddBoard(spec);
    device_->SetInputReport({1, 0, 1, 40, 50, 60, 0, 0});
    QProcess process;
    Start(process, {"--watch", "--period", "10"});
    // The second exchange's write is through: its read is under way.
    QVERIFY(device_->WaitFor(Event::Kind::OutReport, 2, EventTimeout));
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    const IoResult result = Finish(process, int(SlowTransfer.count()) + 1000);
    QCOMPARE(result.exitCode, ExitOk);
    QCOMPARE(result.Lines().size(), 2);
    for (const QByteArray& line : result.Lines())
        QVERIFY2(line.endsWith("digital 1 0 1 analog 40 50 60 ok"), line.constData());
    QCOMPARE(device_->Count(Event::Kind::OutReport), 2);
    QCOMPARE(int(Completed(*device_, Event::Kind::InReport).size()), 2);
    QVERIFY2(result.err.contains("2 exchanges, 2 ok, 0 failed") &&
                 result.err.contains("interrupted"),
             result.err.constData());
    QVERIFY(device_->WaitUntilAllClosed(ReleaseTimeout));
    QCOMPARE(device_->Count(Event::Kind::Release), device_->Count(Event::Kind::Claim));
    QCOMPARE(device_->PendingUrbs(), 0);
}

// Between exchanges a signal ends the run at once, not after the period.
void TestMarvikIo::signalEndsTheWaitAtOnce()
{
    AddBoard();
    QProcess process;
    Start(process, {"--watch", "--period", "60000"});
    QVERIFY(device_->WaitFor(Event::Kind::InReport, 1, EventTimeout));
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine() || process.waitForReadyRead(50), 1000);
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    const IoResult result = Finish(process, 1000);
    QCOMPARE(result.exitCode, ExitOk);
    QCOMPARE(device_->Count(Event::Kind::OutReport), 1);
    QVERIFY(result.err.contains("1 exchange, 1 ok, 0 failed"));
    QVERIFY(device_->WaitUntilAllClosed(ReleaseTimeout));
}

// A reader that goes away (marvik-io --watch | head -n 1) ends the run with
// the board closed, as a signal does.
void TestMarvikIo::readerGoneEndsTheRun()
{
    AddBoard();
    QProcess process;
    QProcess head;
    process.setStandardOutputProcess(&head);
    head.start(QStringLiteral("head"), {"-n", "1"});
    QVERIFY2(head.waitForStarted(StartMarginMs), qPrintable(head.errorString()));
    Start(process, {"--watch", "--period", "10"});
    QVERIFY(head.waitForFinished(StartMarginMs));
    QCOMPARE(head.readAllStandardOutput().count('\n'), 1);
    const IoResult result = Finish(process, 1000);
    QCOMPARE(result.exitCode, ExitOk);
    QVERIFY2(result.err.contains(" ok, 0 failed"), result.err.constData());
    QVERIFY(device_->WaitUntilAllClosed(ReleaseTimeout));
    QCOMPARE(device_->Count(Event::Kind::Release), device_->Count(Event::Kind::Claim));
}

// Another program holds the board: marvik-io says so, touches no report,
// and leaves that program's hold as it was.
void TestMarvikIo::boardInUse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("the first board") << QStringList{"--count", "1"};
    QTest::newRow("the board at its port") << QStringList{"--port", "1-1", "--count", "1"};
}

void TestMarvikIo::boardInUse()
{
    QFETCH(QStringList, arguments);
    AddBoard();
    board::CUsbIo usbDevice;
    board::CUsbIoPipe inPipe;
    board::CUsbIoPipe outPipe;
    QVERIFY(board::OpenBoard(usbDevice, inPipe, outPipe));
    const IoResult result = Run(arguments, 0);
    QCOMPARE(result.exitCode, ExitBoardInUse);
    QVERIFY2(result.err.contains("in use by another program"), result.err.constData());
    QVERIFY2(result.err.contains("interface busy: another program holds the board"),
             result.err.constData());
    QVERIFY(result.out.isEmpty());
    QCOMPARE(device_->Count(Event::Kind::OutReport), 0);
    // Ours still works.
    board::IoReportBuffer report{};
    QVERIFY(board::ExchangeReports(outPipe, inPipe, report));
    board::CloseBoard(usbDevice, inPipe, outPipe);
}

void TestMarvikIo::noBoard_data()
{
    // A device listed with the board's IDs that answers with others, and is
    // passed over.
    QTest::addColumn<bool>("impostor");
    QTest::newRow("empty bus") << false;
    QTest::newRow("a device passed over") << true;
}

// No board: exit status 3, and on standard error the lines that marvik's
// board log gives for the same bus, each the same.
void TestMarvikIo::noBoard()
{
    QFETCH(bool, impostor);
    if (impostor) {
        AddBoard(DeviceSpec::Board(board::BoardVendorId).WithLiveIds(0x4242, 0x0001));
    }
    const IoResult result = Run({"--count", "1"}, 0);
    QCOMPARE(result.exitCode, ExitCannotOpen);
    QVERIFY(result.out.isEmpty());
    QList<QByteArray> diagnostics;
    for (const QByteArray& line : result.err.split('\n'))
        if (line.startsWith("marvik-io: open failed at "))
            diagnostics << line.mid(int(qstrlen("marvik-io: ")));
    QCOMPARE(diagnostics.size(), impostor ? 2 : 1);
    QVERIFY(diagnostics.last().contains(
        impostor ? "listed but passed over" : "no board with the expected vendor and product ID"));

    // marvik, with its board log on, on the same bus.
    QProcess marvik;
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("marvik.board=true"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    marvik.setProcessEnvironment(env);
    marvik.start(QStringLiteral(MARVIK_PROGRAM), {});
    QVERIFY2(marvik.waitForStarted(StartMarginMs), qPrintable(marvik.errorString()));
    QByteArray logged;
    QTRY_VERIFY_WITH_TIMEOUT(
        (logged += marvik.readAllStandardError(), logged.count('\n') >= diagnostics.size()),
        StartMarginMs);
    ::kill(pid_t(marvik.processId()), SIGTERM);
    QVERIFY(marvik.waitForFinished(StartMarginMs));
    logged += marvik.readAllStandardError();
    QList<QByteArray> windowLines;
    for (const QByteArray& line : logged.split('\n'))
        if (line.startsWith("marvik.board: "))
            windowLines << line.mid(int(qstrlen("marvik.board: ")));
    QCOMPARE(diagnostics, windowLines);
}

void TestMarvikIo::helpAndVersion()
{
    const IoResult version = Run({"--version"}, 0);
    QCOMPARE(version.exitCode, ExitOk);
    QCOMPARE(version.out, QByteArray("marvik-io " MARVIK_VERSION "\n"));
    const IoResult help = Run({"--help"}, 0);
    QCOMPARE(help.exitCode, ExitOk);
    QVERIFY(help.out.startsWith("Usage: marvik-io"));
    QVERIFY(help.err.isEmpty());
}

// Starts marvik-io with its standard output closed, as `marvik-io >&-`.
void TestMarvikIo::StartWithoutOutput(QProcess& process, const QStringList& arguments) const
{
    process.setProcessEnvironment(Environment());
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{"-c", "exec \"$0\" \"$@\" >&-", QStringLiteral(MARVIK_IO_PROGRAM)} +
                      arguments);
    QVERIFY2(process.waitForStarted(StartMarginMs), qPrintable(process.errorString()));
}

void TestMarvikIo::listNamesEveryBoard_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("text") << "text";
    QTest::newRow("csv") << "csv";
    QTest::newRow("json") << "json";
}

// Three devices with the board's IDs at three ports: one free, one that
// another program holds, one that answers with other IDs. Each is listed
// with its port, bus, address and IDs, whether it opens and why not; the
// free one is closed again, and the held one keeps working.
void TestMarvikIo::listNamesEveryBoard()
{
    QFETCH(QString, format);
    EmulatedDevice& free = emulator_->AddDevice(DeviceSpec::Board(board::BoardVendorId));
    EmulatedDevice& held = emulator_->AddDevice(DeviceSpec::Board(board::BoardVendorId));
    emulator_->AddDevice(DeviceSpec::Board(board::BoardVendorId).WithLiveIds(0x4242, 0x0001));
    board::CUsbIo usbDevice;
    board::CUsbIoPipe inPipe;
    board::CUsbIoPipe outPipe;
    QVERIFY(board::OpenBoardAt("1-2", usbDevice, inPipe, outPipe));

    const IoResult result = Run({"--list", "--format", format}, 0);
    QCOMPARE(result.exitCode, ExitOk);
    QList<QByteArray> lines = result.Lines();
    if (format == QLatin1String("csv")) {
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.takeFirst(),
                 QByteArray("port,bus,address,vendor_id,product_id,openable,reason"));
    }
    QCOMPARE(lines.size(), 3);
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", board::BoardVendorId, board::BoardProductId);
    const QList<bool> openable{true, false, false};
    const QList<QByteArray> reasons{"", "interface busy", "open failed at CheckIdentity"};
    for (int i = 0; i < lines.size(); ++i) {
        // Port, bus, address, "vvvv:pppp", openable, reason: from any format.
        QByteArray port, id, reason;
        int bus = 0, address = 0;
        bool opens = false;
        if (format == QLatin1String("json")) {
            const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
            port = o.value(QLatin1String("port")).toString().toLatin1();
            bus = o.value(QLatin1String("bus")).toInt();
            address = o.value(QLatin1String("address")).toInt();
            id = (o.value(QLatin1String("vendor_id")).toString() + u':' +
                  o.value(QLatin1String("product_id")).toString())
                     .toLatin1();
            opens = o.value(QLatin1String("openable")).toBool();
            reason = o.value(QLatin1String("reason")).toString().toLatin1();
        } else if (format == QLatin1String("csv")) {
            const QList<QByteArray> f = lines[i].split(',');
            port = f[0];
            bus = f[1].toInt();
            address = f[2].toInt();
            id = f[3] + ':' + f[4];
            opens = f[5] == "1";
            reason = f.mid(6).join(',');
        } else {
            const QList<QByteArray> f = lines[i].split(' ');
            port = f[0];
            bus = f[2].toInt();
            address = f[4].toInt();
            id = f[6];
            opens = f[7] == "openable";
            reason = opens ? QByteArray() : lines[i].mid(lines[i].indexOf(": ") + 2);
        }
        QCOMPARE(port, "1-" + QByteArray::number(i + 1));
        QCOMPARE(bus, 1);
        QCOMPARE(address, i + 1);
        QCOMPARE(id, QByteArray(ids));
        QCOMPARE(opens, openable[i]);
        QVERIFY2(opens ? reason.isEmpty() : reason.contains(reasons[i]), lines[i].constData());
    }
    QVERIFY(result.err.isEmpty());
    QVERIFY(free.WaitUntilAllClosed(ReleaseTimeout));
    QCOMPARE(free.Count(Event::Kind::Release), free.Count(Event::Kind::Claim));
    QCOMPARE(free.Count(Event::Kind::OutReport), 0);
    board::IoReportBuffer report{};
    QVERIFY(board::ExchangeReports(outPipe, inPipe, report));
    QCOMPARE(held.Count(Event::Kind::OutReport), 1);
    board::CloseBoard(usbDevice, inPipe, outPipe);
}

// Two marvik-io at once, each with --port: each drives its own board, its
// outputs reach that board only and it prints that board's inputs.
void TestMarvikIo::twoAtOnceEachAtItsPort()
{
    EmulatedDevice& first = emulator_->AddDevice(DeviceSpec::Board(board::BoardVendorId));
    EmulatedDevice& second = emulator_->AddDevice(DeviceSpec::Board(board::BoardVendorId));
    first.SetInputReport({1, 0, 0, 11, 12, 13, 0, 0});
    second.SetInputReport({0, 1, 1, 21, 22, 23, 0, 0});
    // The one at the second port runs until told to stop; the other starts
    // while it holds its board.
    QProcess watching;
    Start(watching, {"--port", "1-2", "--watch", "--period", "10", "--outputs", "011"});
    QVERIFY(second.WaitFor(Event::Kind::InReport, 1, EventTimeout));
    const IoResult counted = Run({"--port", "1-1", "-n", "5", "-p", "10", "-o", "100"}, 500);
    QCOMPARE(::kill(pid_t(watching.processId()), SIGINT), 0);
    const IoResult watched = Finish(watching, 2000);
    QCOMPARE(counted.exitCode, ExitOk);
    QCOMPARE(watched.exitCode, ExitOk);

    QCOMPARE(counted.Lines().size(), 5);
    for (const QByteArray& line : counted.Lines())
        QVERIFY2(line.endsWith("digital 1 0 0 analog 11 12 13 ok"), line.constData());
    QVERIFY(!watched.Lines().isEmpty());
    for (const QByteArray& line : watched.Lines())
        QVERIFY2(line.endsWith("digital 0 1 1 analog 21 22 23 ok"), line.constData());
    for (const auto& [device, outputs] :
         {std::pair{&first, QList<int>{1, 0, 0}}, std::pair{&second, QList<int>{0, 1, 1}}}) {
        QVERIFY(!device->OutputReports().empty());
        for (const board::IoReportBuffer& sent : device->OutputReports())
            QCOMPARE((QList<int>{sent[0], sent[1], sent[2]}), outputs);
        QVERIFY(device->WaitUntilAllClosed(ReleaseTimeout));
    }
    QCOMPARE(int(first.OutputReports().size()), 5);
}

// A port without a board: its own exit status, the ports there are, and no
// board touched.
void TestMarvikIo::noBoardAtThePort()
{
    AddBoard();
    const IoResult result = Run({"--port", "1-2", "-n", "1"}, 0);
    QCOMPARE(result.exitCode, ExitNoBoardAtPort);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.contains("open failed at FindPort") && result.err.contains("listed: 1-1") &&
                 result.err.contains("no board at port 1-2"),
             result.err.constData());
    QCOMPARE(device_->Count(Event::Kind::Open), 0);
}

void TestMarvikIo::writeErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("standardOutput"); // a file, or "closed"
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("boardOpened");
    QTest::newRow("standard output full") << QStringList{"-n", "3", "-p", "10"} << "/dev/full"
                                          << "standard output: No space left on device" << true;
    QTest::newRow("standard output full, json")
        << QStringList{"-n", "3", "-p", "10", "-f", "json"} << "/dev/full"
        << "standard output: No space left on device" << true;
    QTest::newRow("the list to a full standard output")
        << QStringList{"--list"} << "/dev/full"
        << "standard output: No space left on device" << true;
    QTest::newRow("standard output closed") << QStringList{"-n", "3", "-p", "10"} << "closed"
                                            << "standard output: it is closed" << false;
    QTest::newRow("--output full")
        << QStringList{"-n", "3", "-p", "10", "--output", "/dev/full"} << ""
        << "/dev/full: No space left on device" << true;
    QTest::newRow("a session file on a full device")
        << QStringList{"-n", "3", "-p", "10", "-f", "sr", "--output", "/dev/full"} << ""
        << "/dev/full: No space left on device" << true;
    QTest::newRow("--output in no folder")
        << QStringList{"-n", "3", "--output", "/nonexistent/run.csv"} << ""
        << "/nonexistent/run.csv: No such file or directory" << false;
}

void TestMarvikIo::listWithoutBoards_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("text") << "text" << QByteArray();
    QTest::newRow("csv: the header alone")
        << "csv" << QByteArray("port,bus,address,vendor_id,product_id,openable,reason\n");
    QTest::newRow("json") << "json" << QByteArray();
}

// No device with the board's IDs: an empty list is still a list (status 0),
// and standard error says that none is attached.
void TestMarvikIo::listWithoutBoards()
{
    QFETCH(QString, format);
    emulator_->AddDevice(DeviceSpec::Other(0x4242, 0x0001));
    const IoResult result = Run({"--list", "--format", format}, 0);
    QCOMPARE(result.exitCode, ExitOk);
    QTEST(result.out, "out");
    QCOMPARE(result.err, QByteArray("marvik-io: no device with the board's IDs is attached\n"));
}

// Output that cannot be written ends the run with its own exit status and
// the system's reason, never as a success; the board is closed again, and
// one that cannot be written to at all is not touched.
void TestMarvikIo::writeErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, standardOutput);
    QFETCH(QString, message);
    QFETCH(bool, boardOpened);
    AddBoard();
    QProcess process;
    if (standardOutput == QLatin1String("closed")) {
        StartWithoutOutput(process, arguments);
    } else {
        if (!standardOutput.isEmpty())
            process.setStandardOutputFile(standardOutput);
        Start(process, arguments);
    }
    const IoResult result = Finish(process, StartMarginMs + 500);
    QCOMPARE(result.exitCode, ExitOutputFailed);
    QVERIFY2(result.err.contains("marvik-io: cannot write " + message.toUtf8()),
             result.err.constData());
    QCOMPARE(device_->Count(Event::Kind::Open) > 0, boardOpened);
    QVERIFY(device_->WaitUntilAllClosed(ReleaseTimeout));
    QCOMPARE(device_->Count(Event::Kind::Release), device_->Count(Event::Kind::Claim));
}

// --format sr --output FILE: a whole zip archive, its entries in place, and
// nothing on standard output.
void TestMarvikIo::sigrokSessionFile()
{
    AddBoard();
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.sr"));
    const IoResult result = Run({"-n", "4", "-p", "10", "-f", "sr", "--output", file}, 500);
    QCOMPARE(result.exitCode, ExitOk);
    QVERIFY(result.out.isEmpty());
    QFile archive(file);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QByteArray bytes = archive.readAll();
    QVERIFY(bytes.startsWith("PK\x03\x04"));
    // The end of the central directory, with no comment: the last 22 bytes.
    QCOMPARE(bytes.mid(bytes.size() - 22, 4), QByteArray("PK\x05\x06"));
    // Each entry's name twice: in its local header and in the directory.
    for (const char* entry : {"metadata", "logic-1-1", "analog-1-5-1", "analog-1-7-1"})
        QVERIFY2(bytes.count(entry) == 2, entry);
    QCOMPARE(device_->Count(Event::Kind::OutReport), 4);
}

QTEST_GUILESS_MAIN(TestMarvikIo)
#include "tst_marvikio.moc"
