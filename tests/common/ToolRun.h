// Running the desktop's command-line tools (xdotool, xprop, import, udevadm)
// from the end-to-end and kernel tests, and reading the JSON-lines event logs
// that the virtual board and the board gadget write, from a file or as the
// tool writes them.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>
#include <optional>
#include <vector>

namespace marvik::testtools {

// Runs a short-lived command to its end, for at most `timeoutMs`; its
// standard output, or nothing when it did not finish or failed.
inline std::optional<QByteArray> RunTool(const QString& program, const QStringList& arguments,
                                         const QProcessEnvironment& env, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        qWarning("%s did not finish", qPrintable(program));
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

// The complete lines of a JSON-lines log, each as its object. A last line
// without its newline is still being written and is left for the next read.
inline std::vector<QJsonObject> ReadJsonLines(const QString& path)
{
    std::vector<QJsonObject> objects;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return objects;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!line.endsWith('\n')) {
            break;
        }
        objects.push_back(QJsonDocument::fromJson(line).object());
    }
    return objects;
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
