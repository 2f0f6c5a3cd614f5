// marvik-virtual-board as a process, headless: every way to end it (quit,
// at once or later, the signals, a log whose reader has gone while all is
// idle) ends the child as a request to end does and leaves no testbed
// behind; plugging the board out and in again and again holds no more file
// descriptors; a child that cannot start is named with its real cause and
// ends the tool at once with the status a shell gives. These endings are
// boardcore's runner's, the same for the board gadget (its take-down is
// tested in the kernel tier).
#include "ToolRun.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

namespace {

using marvik::testtools::WaitForLogLine;

constexpr int StartTimeoutMs = 5000;
constexpr int EndTimeoutMs = 5000;
constexpr int SettleTimeoutMs = 2000;
constexpr int Cycles = 50; // of unplug and plug
constexpr int ExitUsage = 2;
constexpr int ExitNotRunnable = 126; // found, but not a program to run
constexpr int ExitNotFound = 127;
constexpr int ExitChildTerminated = 128 + SIGTERM; // the child ended by SIGTERM

// How the tool is told to end.
enum class Ending { Quit, QuitAtOnce, Signal, ReaderGone };

// The tool with `arguments`, its temporary files (the testbed) in `tmp`.
void StartTool(QProcess& tool, const QTemporaryDir& tmp, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(MARVIK_VIRTUAL_BOARD), arguments);
}

// What is left in the tool's temporary folder.
QStringList Left(const QTemporaryDir& tmp)
{
    return QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

int OpenDescriptors(qint64 pid)
{
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                .size());
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestVirtualBoardTool : public QObject {
    Q_OBJECT

private slots:
    void endsAsQuitDoes_data();
    void endsAsQuitDoes();
    void plugCyclesHoldNoMoreDescriptors();
    void childThatCannotStart_data();
    void childThatCannotStart();
};

void TestVirtualBoardTool::endsAsQuitDoes_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("signal");
    // The child: marvik-io, which ends with 0 on a request to end, or a
    // program that takes no request and is ended by it.
    QTest::addColumn<bool>("childTakesRequests");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("quit") << Ending::Quit << 0 << true << 0;
    // `echo quit | marvik-virtual-board --headless marvik-io --watch`: the
    // request waits until the child's handler is in place.
    QTest::newRow("quit at once") << Ending::QuitAtOnce << 0 << true << 0;
    QTest::newRow("SIGTERM") << Ending::Signal << int{SIGTERM} << true << 0;
    QTest::newRow("SIGINT") << Ending::Signal << int{SIGINT} << true << 0;
    QTest::newRow("SIGHUP") << Ending::Signal << int{SIGHUP} << true << 0;
    // `marvik-virtual-board --headless ... | head -n 1`, with nothing more to
    // log: the end comes with the reader's, not with a later line.
    QTest::newRow("reader gone, idle") << Ending::ReaderGone << 0 << true << 0;
    QTest::newRow("quit at once, a child that takes no request")
        << Ending::QuitAtOnce << 0 << false << ExitChildTerminated;
}

void TestVirtualBoardTool::endsAsQuitDoes()
{
    QFETCH(Ending, ending);
    QFETCH(int, signal);
    QFETCH(bool, childTakesRequests);
    QFETCH(int, exitCode);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess tool;
    QProcess head;
    if (ending == Ending::ReaderGone) {
        tool.setStandardOutputProcess(&head);
        head.start(QStringLiteral("head"), {QStringLiteral("-n"), QStringLiteral("1")});
        QVERIFY2(head.waitForStarted(StartTimeoutMs), qPrintable(head.errorString()));
    }
    const QStringList child =
        childTakesRequests
            ? QStringList{QStringLiteral(MARVIK_IO_PROGRAM), QStringLiteral("--watch")}
            : QStringList{QStringLiteral("sleep"), QStringLiteral("60")};
    StartTool(tool, tmp, QStringList{QStringLiteral("--headless")} + child);
    QByteArray output;
    switch (ending) {
    case Ending::QuitAtOnce:
        tool.write("quit\n");
        break;
    case Ending::ReaderGone:
        // The first line taken, the reader gone.
        QVERIFY(head.waitForFinished(StartTimeoutMs));
        break;
    case Ending::Quit:
    case Ending::Signal:
        QVERIFY2(WaitForLogLine(tool, output, "start", StartTimeoutMs), output.constData());
        QVERIFY(!Left(tmp).isEmpty()); // the testbed
        if (ending == Ending::Quit) {
            tool.write("quit\n");
        } else {
            QCOMPARE(::kill(static_cast<pid_t>(tool.processId()), signal), 0);
        }
        break;
    }
    QVERIFY(tool.waitForFinished(EndTimeoutMs));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // The child ended first, and the tool with its status.
    QCOMPARE(tool.exitCode(), exitCode);
    QCOMPARE(Left(tmp), QStringList());
}

void TestVirtualBoardTool::plugCyclesHoldNoMoreDescriptors()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess tool;
    StartTool(tool, tmp,
              {QStringLiteral("--headless"), QStringLiteral("sleep"), QStringLiteral("60")});
    QByteArray output;
    QVERIFY2(WaitForLogLine(tool, output, "start", StartTimeoutMs), output.constData());
    // Cycles, then a status line to know that the tool has done them.
    int statuses = 0;
    const auto cycle = [&](int times) {
        for (int i = 0; i < times; ++i) {
            tool.write("fault unplug\nfault plug\n");
        }
        tool.write("status\n");
        ++statuses;
        return QTest::qWaitFor(
            [&] {
                output += tool.readAllStandardOutput();
                return output.count("\"kind\":\"status\"") >= statuses;
            },
            StartTimeoutMs);
    };
    QVERIFY(cycle(10));
    const int settled = OpenDescriptors(tool.processId());
    QVERIFY(settled > 0);
    QVERIFY(cycle(Cycles));
    // Each cycle gives the last appearance's FIFO and socket back: a leak
    // of either adds 50 for good. umockdev closes a detached handler's
    // socket on its own thread, and under a heavy load some stay open a
    // while longer: up to one for every other cycle is let pass.
    int after = 0;
    const bool back = QTest::qWaitFor(
        [&] {
            after = OpenDescriptors(tool.processId());
            return after - settled < Cycles / 2;
        },
        SettleTimeoutMs);
    QVERIFY2(back, qPrintable(QStringLiteral("%1 open, %2 before").arg(after).arg(settled)));
    tool.write("quit\n");
    QVERIFY(tool.waitForFinished(EndTimeoutMs));
    QCOMPARE(Left(tmp), QStringList());
}

void TestVirtualBoardTool::childThatCannotStart_data()
{
    QTest::addColumn<QString>("program"); // "FILE": a plain file, not executable
    // The limit on open files: 0 the usual; -1 what the tool holds while
    // its child runs, too few for the tool and a child's start.
    QTest::addColumn<int>("descriptors");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("cause"); // on the line that names the program
    QTest::newRow("no such program") << QStringLiteral("/nonexistent/marvik") << 0 << ExitNotFound
                                     << QStringLiteral("No such file or directory");
    QTest::newRow("no such program on the path")
        << QStringLiteral("marvik-no-such-program") << 0 << ExitNotFound << QString();
    QTest::newRow("not executable")
        << QStringLiteral("FILE") << 0 << ExitNotRunnable << QStringLiteral("Permission denied");
    QTest::newRow("a folder") << QStringLiteral("/") << 0 << ExitNotRunnable << QString();
    QTest::newRow("out of descriptors") << QStringLiteral("sleep") << -1 << ExitNotRunnable
                                        << QStringLiteral("Too many open files");
    QTest::newRow("empty name") << QString() << 0 << ExitUsage << QString();
}

void TestVirtualBoardTool::childThatCannotStart()
{
    QFETCH(QString, program);
    QFETCH(int, descriptors);
    QFETCH(int, exitCode);
    QFETCH(QString, cause);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QTemporaryDir files;
    if (program == QLatin1String("FILE")) {
        program = files.filePath(QStringLiteral("program"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    if (descriptors < 0) {
        QProcess running;
        StartTool(running, tmp,
                  {QStringLiteral("--headless"), QStringLiteral("sleep"), QStringLiteral("60")});
        QByteArray output;
        QVERIFY2(WaitForLogLine(running, output, "start", StartTimeoutMs), output.constData());
        descriptors = OpenDescriptors(running.processId());
        running.write("quit\n");
        QVERIFY(running.waitForFinished(EndTimeoutMs));
    }
    QProcess tool;
    if (descriptors > 0) {
        tool.setChildProcessModifier([descriptors] {
            const rlimit limit{static_cast<rlim_t>(descriptors), static_cast<rlim_t>(descriptors)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    }
    StartTool(tool, tmp, {QStringLiteral("--headless"), program, QStringLiteral("60")});
    // At once, with standard input left open: nothing else ends it.
    QVERIFY(tool.waitForFinished(EndTimeoutMs));
    const QString errors = QString::fromLocal8Bit(tool.readAllStandardError());
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit, qPrintable(errors));
    QCOMPARE(tool.exitCode(), exitCode);
    if (exitCode == ExitUsage) {
        QVERIFY2(errors.contains(QStringLiteral("PROGRAM is empty")), qPrintable(errors));
        return;
    }
    // The cause on the line that names the program.
    const QRegularExpression line(
        QStringLiteral("cannot start %1: [^\n]*%2")
            .arg(QRegularExpression::escape(program), QRegularExpression::escape(cause)));
    QVERIFY2(line.match(errors).hasMatch(), qPrintable(errors));
    QCOMPARE(Left(tmp), QStringList());
}

QTEST_GUILESS_MAIN(TestVirtualBoardTool)
#include "tst_virtualboardtool.moc"
