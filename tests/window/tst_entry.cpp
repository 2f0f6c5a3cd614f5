// The program's entry, run in this process as main() runs it: start-up with
// and without the board, the error box for a failure that escapes start-up,
// and the exit code. Each case makes and ends its own application object.
#include "Application.h"
#include "BoardIdentity.h"
#include "Polling.h"
#include "TimerStart.h"
#include "Unit1.h"
#include "UsbEmulator.h"
#include "WindowFixture.h"

#include <QFile>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QTest>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iterator>
#include <pthread.h>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace marvik;
using emulator::DeviceSpec;
using emulator::Event;

namespace {

// The signals that ask the program to end, by name.
constexpr std::pair<const char*, int> EndSignals[] = {
    {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

// What a case does once the entry has made the application object.
std::function<void()> onStart;
void CallOnStart()
{
    if (onStart)
        onStart();
}

// What the window showed when it first stood on the screen.
struct SeenWindow {
    QString title;
    QString status;
    QString applicationName;
    QString version;
    bool timerActive = false;
};

// Once the main window is shown, notes it, waits until `ready` holds and
// closes the window as the user would.
void CloseWhenShown(
    SeenWindow& seen, std::function<bool()> ready = [] { return true; })
{
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, ready] {
        if (!ui::MainForm || !ui::MainForm->isVisible() || !ready())
            return;
        seen = {ui::MainForm->windowTitle(), ui::MainForm->StatusBar->currentMessage(),
                QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                ui::MainForm->Timer1.isActive()};
        ui::MainForm->close();
        poll->stop();
    });
    poll->start(10);
}

int RunEntry(const QByteArrayList& arguments = {})
{
    QByteArrayList words{QByteArray("marvik")};
    words += arguments;
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    return ui::RunEntry(argc, argv.data());
}

// What `run` wrote to standard output, through a file that stands in for it.
QByteArray StandardOutputOf(const std::function<void()>& run)
{
    QTemporaryFile file;
    if (!file.open())
        return "(no file for standard output)";
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    run();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    file.seek(0);
    return file.readAll();
}

bool NoTimers(QTimer&)
{
    return false;
}

// The boards of the close cases.
enum { AnsweringBoard, SilentBoard, BoardPulledOut };

// Notes the status line as the main window receives its close event.
class StatusAtClose : public QObject {
public:
    StatusAtClose(QString& status, QObject* application) : QObject(application), status_(status)
    {
        application->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && ui::MainForm && watched == ui::MainForm)
            status_ = ui::MainForm->StatusBar->currentMessage();
        return false;
    }

private:
    QString& status_;
};

} // namespace

// Whether process `pid` catches SIGTERM (SigCgt in /proc/PID/status, bit 14).
bool TakesSigterm(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    }
    return false;
}

// A handler that fails: the main window's filter throws on one event of its
// own, as a handler of the toolkit's would.
class FailOnce : public QObject {
public:
    static constexpr QEvent::Type Kind = QEvent::User;
    bool posted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == Kind)
            throw std::runtime_error("Canvas does not allow drawing");
        return false;
    }
};

class TestEntry : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qAddPreRoutine(CallOnStart); }
    void cleanup() { onStart = nullptr; }

    void noBoard()
    {
        emulator::UsbEmulator emulator;
        SeenWindow seen;
        onStart = [&] {
            CloseWhenShown(seen);
        };
        QCOMPARE(RunEntry(), 0);
        QCOMPARE(seen.title, QStringLiteral("Marvik (USB)"));
        QCOMPARE(seen.status, QString::fromLatin1(ui::OpenFailedText));
        QCOMPARE(seen.applicationName, QStringLiteral("Marvik"));
        QCOMPARE(seen.version, QStringLiteral("2.1.0.0"));
        QVERIFY(!seen.timerActive);
        QVERIFY(ui::MainForm == nullptr);
    }

    void connected()
    {
        emulator::UsbEmulator emulator;
        auto& board =
            emulator.AddDevice(DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
        SeenWindow seen;
        onStart = [&] {
            CloseWhenShown(seen, [&] { return board.Count(Event::Kind::OutReport) >= 2; });
        };
        QCOMPARE(RunEntry(), 0);
        QCOMPARE(seen.title, QStringLiteral("Marvik (USB)"));
        QCOMPARE(seen.status, QString::fromLatin1(ui::HardwareFoundText));
        QVERIFY(seen.timerActive);
        QCOMPARE(board.Count(Event::Kind::Release), 1);
        QVERIFY(board.WaitUntilAllClosed());
        QVERIFY(ui::MainForm == nullptr);
    }

    // A close request during a poll cycle, from the window's own queue or as
    // a signal, on a board that answers, one that is silent (the close comes
    // while the read waits) and one pulled out during that wait: it takes
    // effect once that cycle has ended, no report follows it, the entry
    // returns 0 within the cycle's wait, and the board is closed.
    void closeDuringCycle_data()
    {
        QTest::addColumn<int>("signal"); // 0: a queued close()
        QTest::addColumn<int>("board");
        std::vector<std::pair<const char*, int>> closes{{"close()", 0}};
        closes.insert(closes.end(), std::begin(EndSignals), std::end(EndSignals));
        const std::pair<const char*, int> boards[] = {{"answering board", AnsweringBoard},
                                                      {"silent board", SilentBoard},
                                                      {"board pulled out", BoardPulledOut}};
        for (const auto& [boardName, board] : boards) {
            for (const auto& [closeName, signal] : closes)
                QTest::addRow("%s, %s", closeName, boardName) << signal << board;
        }
    }
    void closeDuringCycle()
    {
        QFETCH(int, signal);
        QFETCH(int, board);
        using Clock = std::chrono::steady_clock;
        using namespace std::chrono_literals;
        constexpr auto TransferTimeout = 1000ms;
        // What a person would not notice beyond the cycle's own wait.
        constexpr auto Allowance = 500ms;
        constexpr auto SeenWithin = 10s; // only catches a hang
        const bool waits = board != AnsweringBoard;

        emulator::UsbEmulator emulator;
        auto& device =
            emulator.AddDevice(DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
        if (waits)
            device.SetBehaviour(emulator::Behaviour::Silent);

        int reportsBefore = -1;
        Clock::time_point requestedAt;
        QString statusAtClose;
        std::thread requester;
        onStart = [&] {
            new StatusAtClose(statusAtClose, QCoreApplication::instance());
            requester = std::thread([&] {
                // A few cycles in; on a silent board while the read waits.
                const bool ready =
                    waits ? testtools::WaitUntil([&] { return windowtest::ReadPending(device); },
                                                 SeenWithin)
                          : device.WaitFor(Event::Kind::OutReport, 3, SeenWithin);
                if (!ready)
                    return;
                if (board == SilentBoard)
                    std::this_thread::sleep_for(100ms);
                if (board == BoardPulledOut)
                    device.Unplug();
                reportsBefore = device.Count(Event::Kind::OutReport);
                requestedAt = Clock::now();
                if (signal != 0)
                    kill(getpid(), signal);
                else
                    QMetaObject::invokeMethod(ui::MainForm, "close", Qt::QueuedConnection);
            });
        };
        const int exitCode = RunEntry();
        const auto endedAt = Clock::now();
        requester.join();
        QVERIFY2(reportsBefore > 0, "no poll cycle reached the board");
        QCOMPARE(exitCode, 0);
        QVERIFY(ui::MainForm == nullptr);
        QCOMPARE(device.Count(Event::Kind::OutReport), reportsBefore);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - requestedAt);
        QVERIFY2(took < (waits ? TransferTimeout : 0ms) + Allowance,
                 qPrintable(QStringLiteral("%1 ms").arg(took.count())));
        // The close was handled once the cycle had ended.
        QCOMPARE(statusAtClose,
                 QString::fromLatin1(waits ? ui::HardwareErrorText : ui::HardwareFoundText));
        if (board == SilentBoard) {
            // The read was cancelled, not left behind.
            QVERIFY(device.Count(Event::Kind::Cancel) >= 1);
        }
        if (board != BoardPulledOut)
            QCOMPARE(device.Count(Event::Kind::Release), 1);
        QVERIFY(device.WaitUntilAllClosed());
        QCOMPARE(device.PendingUrbs(), 0);
    }

    // A request to end that comes before the window is shown, while the
    // toolkit starts or while the search waits for a slow board: the program
    // ends as a close does, once the search is over, with exit status 0.
    void signalDuringStart_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("duringSearch"); // else while the toolkit starts
        for (const auto& [name, signal] : EndSignals) {
            QTest::addRow("%s while the toolkit starts", name) << signal << false;
            QTest::addRow("%s during the search", name) << signal << true;
        }
    }
    void signalDuringStart()
    {
        QFETCH(int, signal);
        QFETCH(bool, duringSearch);
        using namespace std::chrono_literals;
        constexpr auto SeenWithin = 10s; // only catches a hang
        // A board within the standard, but slow to send its descriptor.
        constexpr auto DescriptorAnswer = 700ms;

        emulator::UsbEmulator emulator;
        DeviceSpec spec = DeviceSpec::Board(board::BoardVendorId, board::BoardProductId);
        spec.descriptorDelay = DescriptorAnswer;
        auto& device = emulator.AddDevice(spec);

        bool searched = false; // the search was still to come, or under way
        std::thread requester;
        onStart = [&] {
            if (!duringSearch) {
                // To this thread: in the program it is the only one while the
                // toolkit starts; here the test's own threads would take it.
                searched = device.Events().empty();
                pthread_kill(pthread_self(), signal);
                return;
            }
            requester = std::thread([&] {
                if (!device.WaitFor(Event::Kind::Control, 1, SeenWithin))
                    return;
                searched = device.Count(Event::Kind::Claim) == 0;
                kill(getpid(), signal);
            });
        };
        const int exitCode = RunEntry();
        if (requester.joinable())
            requester.join();
        QVERIFY2(searched, "the signal came too late to test the start");
        QCOMPARE(exitCode, 0);
        QVERIFY(ui::MainForm == nullptr);
        // The search ran to its end: the board was opened, and closed again.
        QVERIFY(device.Count(Event::Kind::Claim) >= 1);
        QCOMPARE(device.Count(Event::Kind::Release), 1);
        QVERIFY(device.WaitUntilAllClosed());
    }

    // The options a Linux user types by habit: the usage or the version on
    // standard output and exit status 0, with no application object made, so
    // no window, and the board untouched (a first report would switch its
    // outputs off).
    void options_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<QByteArrayList>("expected"); // lines of the output, in order
        const QByteArrayList usage{"Usage: marvik [--help | --version]", "MC68HC08",
                                   "QT_LOGGING_RULES=marvik.board=true", "marvik(1)"};
        QTest::newRow("--help") << QByteArrayList{"--help"} << usage;
        QTest::newRow("--version")
            << QByteArrayList{"--version"} << QByteArrayList{"marvik 2.1.0.0"};
        QTest::newRow("--help after another word") << QByteArrayList{"extra", "--help"} << usage;
        QTest::newRow("--help wins over --version")
            << QByteArrayList{"--version", "--help"} << usage;
    }
    void options()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(QByteArrayList, expected);
        emulator::UsbEmulator emulator;
        auto& board =
            emulator.AddDevice(DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
        bool applicationMade = false;
        onStart = [&] {
            applicationMade = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        };
        int exitCode = -1;
        const QByteArray out = StandardOutputOf([&] { exitCode = RunEntry(arguments); });
        QCOMPARE(exitCode, 0);
        QVERIFY(!applicationMade);
        QVERIFY(ui::MainForm == nullptr);
        qsizetype at = 0;
        for (const QByteArray& line : expected) {
            at = out.indexOf(line, at);
            QVERIFY2(at >= 0,
                     qPrintable(QStringLiteral("no \"%1\" in the output, in order:\n%2")
                                    .arg(QString::fromUtf8(line), QString::fromUtf8(out))));
        }
        QVERIFY(out.endsWith('\n'));
        if (expected.size() == 1)
            QCOMPARE(out, expected.first() + '\n');
        QCOMPARE(board.Events().size(), std::size_t{0});
    }

    // Any other word on the command line changes nothing: the window opens.
    void otherArgumentsIgnored()
    {
        emulator::UsbEmulator emulator;
        SeenWindow seen;
        onStart = [&] {
            CloseWhenShown(seen);
        };
        QCOMPARE(RunEntry({"--helpful", "-v", "version"}), 0);
        QCOMPARE(seen.title, QStringLiteral("Marvik (USB)"));
        QCOMPARE(seen.status, QString::fromLatin1(ui::OpenFailedText));
    }

    // The timer cannot be had: the board is closed again, the error box shows
    // the failure, and the entry still returns 0.
    void timerUnavailable()
    {
        const auto startTimer = ui::StartTimer1;
        ui::StartTimer1 = NoTimers;
        emulator::UsbEmulator emulator;
        auto& board =
            emulator.AddDevice(DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
        std::vector<windowtest::SeenBox> seen;
        onStart = [&] {
            new windowtest::BoxDismisser(seen, QCoreApplication::instance());
        };
        const int exitCode = RunEntry();
        ui::StartTimer1 = startTimer;
        QCOMPARE(exitCode, 0);
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].caption, QStringLiteral("Marvik"));
        QCOMPARE(seen[0].icon, QMessageBox::Critical);
        QCOMPARE(seen[0].text, QString::fromLatin1(ui::NoTimerText));
        QVERIFY(board.Count(Event::Kind::Claim) >= 1);
        QVERIFY(board.WaitUntilAllClosed());
        QVERIFY(ui::MainForm == nullptr);
    }

    // A limit on open files below what the window needs: a soft one is
    // raised, and the program runs and ends on SIGTERM with 0 as it does
    // without a limit; a hard one ends it at once with one line that names
    // the limit, instead of the toolkit aborting or a request to end killing
    // it halfway through its start.
    void descriptorLimit_data()
    {
        QTest::addColumn<bool>("hard"); // else the soft limit only
        QTest::newRow("ulimit -Sn 6") << false;
        QTest::newRow("ulimit -n 6") << true;
    }
    void descriptorLimit()
    {
        QFETCH(bool, hard);
        constexpr rlim_t Limit = 6;
        constexpr int SeenWithinMs = 10000; // only catches a hang
        QProcess program;
        program.setChildProcessModifier([hard] {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = Limit;
            if (hard)
                limit.rlim_max = Limit;
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        program.start(QStringLiteral(MARVIK_PROGRAM), QStringList());
        QVERIFY2(program.waitForStarted(SeenWithinMs), qPrintable(program.errorString()));
        if (!hard) {
            // Once its handler is in place, SIGTERM is a close.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return TakesSigterm(program.processId()) ||
                           program.state() == QProcess::NotRunning;
                },
                SeenWithinMs));
            QCOMPARE(kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
        }
        QVERIFY(program.waitForFinished(SeenWithinMs));
        const QByteArray errors = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), hard ? ui::TooFewDescriptorsExitCode : 0);
        QCOMPARE(errors.contains("marvik: too few file descriptors: the limit on open files is 6"),
                 hard);
    }

    // Started from a thread that blocks the requests to end (a mask survives
    // exec), the program still ends on one as a close does, with status 0.
    // The request comes at once: blocked, it waits for the handler.
    void startedWithRequestsBlocked_data()
    {
        QTest::addColumn<int>("signal");
        for (const auto& [name, signal] : EndSignals)
            QTest::newRow(name) << signal;
    }
    void startedWithRequestsBlocked()
    {
        QFETCH(int, signal);
        constexpr int SeenWithinMs = 10000; // only catches a hang
        QProcess program;
        program.setChildProcessModifier([] {
            sigset_t blocked;
            sigemptyset(&blocked);
            for (const auto& [name, number] : EndSignals)
                sigaddset(&blocked, number);
            pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        });
        program.start(QStringLiteral(MARVIK_PROGRAM), QStringList());
        QVERIFY2(program.waitForStarted(SeenWithinMs), qPrintable(program.errorString()));
        QCOMPARE(kill(static_cast<pid_t>(program.processId()), signal), 0);
        const bool ended = program.waitForFinished(SeenWithinMs);
        if (!ended)
            program.kill();
        QVERIFY2(ended, "the request was never taken");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // A request to end while an error box is up, for a failure in a handler
    // while the program runs (it would go on) and for one that escaped
    // start-up (it would end): the box goes as its OK button would, and the
    // program ends as a close does, at once, with the board closed and exit
    // status 0, instead of waiting for a user to dismiss the box.
    void signalWhileErrorBoxUp_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("atStart"); // else in a handler while the program runs
        for (const auto& [name, signal] : EndSignals) {
            QTest::addRow("%s, failure in a handler", name) << signal << false;
            QTest::addRow("%s, failure at start-up", name) << signal << true;
        }
    }
    void signalWhileErrorBoxUp()
    {
        QFETCH(int, signal);
        QFETCH(bool, atStart);
        using Clock = std::chrono::steady_clock;
        using namespace std::chrono_literals;
        constexpr auto EndsWithin = 1000ms; // a log-out's patience, and more than a person's
        const auto startTimer = ui::StartTimer1;
        if (atStart)
            ui::StartTimer1 = NoTimers;
        emulator::UsbEmulator emulator;
        auto& board =
            emulator.AddDevice(DeviceSpec::Board(board::BoardVendorId, board::BoardProductId));
        QString boxText;
        Clock::time_point requestedAt;
        FailOnce failure;
        onStart = [&] {
            auto* poll = new QTimer(QCoreApplication::instance());
            QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
                if (!atStart && ui::MainForm && ui::MainForm->isVisible() && !failure.posted) {
                    failure.posted = true;
                    ui::MainForm->installEventFilter(&failure);
                    QCoreApplication::postEvent(ui::MainForm, new QEvent(FailOnce::Kind));
                }
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible())
                    return;
                boxText = box->text();
                poll->stop();
                requestedAt = Clock::now();
                kill(getpid(), signal);
            });
            poll->start(10);
        };
        const int exitCode = RunEntry();
        const auto took = Clock::now() - requestedAt;
        ui::StartTimer1 = startTimer;
        QCOMPARE(boxText,
                 QString::fromLatin1(atStart ? ui::NoTimerText : "Canvas does not allow drawing"));
        QVERIFY2(took < EndsWithin,
                 qPrintable(QStringLiteral("%1 ms").arg(
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
        QCOMPARE(exitCode, 0);
        QVERIFY(ui::MainForm == nullptr);
        QCOMPARE(board.Count(Event::Kind::Release), 1);
        QVERIFY(board.WaitUntilAllClosed());
    }
};

QTEST_APPLESS_MAIN(TestEntry)

#include "tst_entry.moc"
