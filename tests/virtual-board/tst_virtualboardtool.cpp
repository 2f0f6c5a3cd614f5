// marvik-virtual-board as a process, headless, with a child that only waits:
// every way to end it (quit, the signals, a log whose reader has gone) ends
// the child and leaves no testbed behind; plugging the board out and in
// again and again holds no more file descriptors; a child that cannot start
// is named with its real cause and ends the tool at once.
#include "ToolEnding.h"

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
constexpr int ExitCannotStart = 127;
constexpr int ExitChildTerminated = 128 + SIGTERM; // the child ended by SIGTERM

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
    marvik::testtools::AddToolEndingRows();
}

void TestVirtualBoardTool::endsAsQuitDoes()
{
    QFETCH(int, signal);
    QFETCH(bool, closedOutput);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess tool;
    QProcess head;
    if (closedOutput) {
        tool.setStandardOutputProcess(&head);
        head.start(QStringLiteral("head"), {QStringLiteral("-n"), QStringLiteral("1")});
        QVERIFY2(head.waitForStarted(StartTimeoutMs), qPrintable(head.errorString()));
    }
    StartTool(tool, tmp,
              {QStringLiteral("--headless"), QStringLiteral("sleep"), QStringLiteral("60")});
    if (closedOutput) {
        // The first line taken, the reader gone: the next line finds the
        // pipe closed.
        QVERIFY(head.waitForFinished(StartTimeoutMs));
        tool.write("status\n");
    } else {
        QByteArray output;
        QVERIFY2(WaitForLogLine(tool, output, "start", StartTimeoutMs), output.constData());
        QVERIFY(!Left(tmp).isEmpty()); // the testbed
        if (signal == 0) {
            tool.write("quit\n");
        } else {
            QCOMPARE(::kill(static_cast<pid_t>(tool.processId()), signal), 0);
        }
    }
    QVERIFY(tool.waitForFinished(EndTimeoutMs));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // The child ended first, and the tool with its status.
    QCOMPARE(tool.exitCode(), ExitChildTerminated);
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
    QTest::addColumn<QString>("program");
    // The limit on open files: 0 the usual; -1 what the tool holds while
    // its child runs, too few for the tool and a child's start.
    QTest::addColumn<int>("descriptors");
    QTest::addColumn<QString>("cause");
    QTest::newRow("no such program") << QStringLiteral("/nonexistent/marvik") << 0
                                     << QStringLiteral("No such file or directory");
    QTest::newRow("out of descriptors")
        << QStringLiteral("sleep") << -1 << QStringLiteral("Too many open files");
}

void TestVirtualBoardTool::childThatCannotStart()
{
    QFETCH(QString, program);
    QFETCH(int, descriptors);
    QFETCH(QString, cause);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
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
    QCOMPARE(tool.exitCode(), ExitCannotStart);
    // The cause on the line that names the program.
    const QRegularExpression line(
        QStringLiteral("cannot start %1: [^\n]*%2")
            .arg(QRegularExpression::escape(program), QRegularExpression::escape(cause)));
    QVERIFY2(line.match(errors).hasMatch(), qPrintable(errors));
    QCOMPARE(Left(tmp), QStringList());
}

QTEST_GUILESS_MAIN(TestVirtualBoardTool)
#include "tst_virtualboardtool.moc"
