// The ways a headless tool (the virtual board, the board gadget) is ended
// from outside, each of which must end it as its quit command does, and the
// wait for a line of its event log on its standard output.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTest>
#include <csignal>

namespace marvik::testtools {

// Rows of Qt Test data: "signal" (0: none) and "closedOutput" (the log's
// reader goes after the first line, as `TOOL | head -1` does).
inline void AddToolEndingRows()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("closedOutput");
    QTest::newRow("quit") << 0 << false;
    QTest::newRow("SIGTERM") << int{SIGTERM} << false;
    QTest::newRow("SIGINT") << int{SIGINT} << false;
    QTest::newRow("SIGHUP") << int{SIGHUP} << false;
    QTest::newRow("closed output") << 0 << true;
}

// Waits, up to `timeoutMs`, until the tool's standard output holds a log
// line of `kind`; `log` collects the output. False when the tool ended or
// the time ran out first.
inline bool WaitForLogLine(QProcess& tool, QByteArray& log, const QByteArray& kind, int timeoutMs)
{
    const QByteArray line = "\"kind\":\"" + kind + "\"";
    return QTest::qWaitFor(
               [&] {
                   log += tool.readAllStandardOutput();
                   return log.contains(line) || tool.state() == QProcess::NotRunning;
               },
               timeoutMs) &&
           log.contains(line);
}

} // namespace marvik::testtools
