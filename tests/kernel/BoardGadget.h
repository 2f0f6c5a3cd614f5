// The board gadget as a test fixture: marvik-board-gadget started in the
// guest, plugged into the dummy device controller, driven by commands on its
// standard input, and read back from its JSON-lines event log. Header only;
// the kernel tests run inside the guest of tests/kernel/guest.sh, as root.
#pragma once

#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <optional>
#include <vector>

namespace marvik::kerneltest {

// Under TCG an exec and the gadget's set-up take seconds, and the host side
// enumerates the device after that; the wait only ends that early when the
// gadget is up, so a generous bound costs nothing on a good run.
constexpr int GadgetReadyTimeoutMs = 60000;
constexpr int GadgetQuitTimeoutMs = 20000;

// One line of the gadget's event log.
struct GadgetEvent {
    double time = 0; // seconds since the gadget started
    QString kind;    // "out", "in", "unplug", "plug", "status", "ready", ...
    std::vector<std::uint8_t> data;
    QJsonObject fields;
};

class BoardGadget {
public:
    BoardGadget() = default;
    BoardGadget(const BoardGadget&) = delete;
    BoardGadget& operator=(const BoardGadget&) = delete;
    ~BoardGadget() { Quit(); }

    // Starts the gadget with `options` (e.g. --fault silent) and waits until
    // it says that the host side has enumerated it. False when it does not
    // come up; its standard error then goes to the test's output.
    bool Start(const QStringList& options = {})
    {
        logFile_ = dir_.filePath(QStringLiteral("gadget.jsonl"));
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setReadChannel(QProcess::StandardOutput);
        process_.start(QStringLiteral(MARVIK_BOARD_GADGET),
                       QStringList{QStringLiteral("--log"), logFile_} + options);
        if (!process_.waitForStarted(GadgetReadyTimeoutMs)) {
            qWarning("cannot start the gadget: %s", qPrintable(process_.errorString()));
            return false;
        }
        const bool ready = QTest::qWaitFor(
            [&] {
                while (process_.canReadLine()) {
                    const QByteArray line = process_.readLine().trimmed();
                    if (line == "ready" || line.contains("\"ready\"")) {
                        return true;
                    }
                }
                return process_.state() == QProcess::NotRunning;
            },
            GadgetReadyTimeoutMs);
        if (!ready || process_.state() != QProcess::Running) {
            qWarning("the gadget did not come up: %s", process_.readAllStandardError().constData());
            return false;
        }
        return true;
    }

    // One command line as the headless virtual board takes it.
    void Command(const QByteArray& line)
    {
        process_.write(line + '\n');
        process_.waitForBytesWritten(GadgetQuitTimeoutMs);
    }

    // Waits until the log holds an event of `kind` after the first `from`
    // events; the event, or nothing.
    std::optional<GadgetEvent> WaitFor(const QString& kind, std::size_t from, int timeoutMs)
    {
        std::optional<GadgetEvent> found;
        const bool seen = QTest::qWaitFor(
            [&] {
                const auto events = Log();
                for (std::size_t i = from; i < events.size(); ++i) {
                    if (events[i].kind == kind) {
                        found = events[i];
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return seen ? found : std::nullopt;
    }

    // Ends the gadget with "quit": it unbinds and takes its configfs gadget
    // down. True when it ended by itself with status 0.
    bool Quit()
    {
        if (process_.state() == QProcess::NotRunning) {
            return exitedCleanly_;
        }
        Command("quit");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(GadgetQuitTimeoutMs)) {
            qWarning("the gadget did not end on quit");
            process_.kill();
            process_.waitForFinished();
            exitedCleanly_ = false;
            return false;
        }
        exitedCleanly_ = process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
        return exitedCleanly_;
    }

    std::vector<GadgetEvent> Log() const
    {
        std::vector<GadgetEvent> events;
        for (const QJsonObject& o : testtools::ReadJsonLines(logFile_)) {
            GadgetEvent e;
            e.time = o.value(QStringLiteral("time")).toDouble();
            e.kind = o.value(QStringLiteral("kind")).toString();
            for (const QJsonValue v : o.value(QStringLiteral("data")).toArray()) {
                e.data.push_back(static_cast<std::uint8_t>(v.toInt()));
            }
            e.fields = o;
            events.push_back(std::move(e));
        }
        return events;
    }

    // The output reports that reached the gadget, in order.
    std::vector<GadgetEvent> OutReports() const
    {
        std::vector<GadgetEvent> out;
        for (GadgetEvent& e : Log()) {
            if (e.kind == QLatin1String("out")) {
                out.push_back(std::move(e));
            }
        }
        return out;
    }

private:
    QTemporaryDir dir_;
    QString logFile_;
    QProcess process_;
    bool exitedCleanly_ = true;
};

// The board as the host's kernel sees it: its folder in sysfs, found by the
// vendor and product ID; empty when it is not there.
inline QString DeviceSysfsPath(std::uint16_t vendorId, std::uint16_t productId)
{
    const QDir devices(QStringLiteral("/sys/bus/usb/devices"));
    const auto read = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    };
    const QByteArray vid = QByteArray::number(vendorId, 16).rightJustified(4, '0');
    const QByteArray pid = QByteArray::number(productId, 16).rightJustified(4, '0');
    for (const QString& name : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = devices.filePath(name);
        if (read(dir + QStringLiteral("/idVendor")) == vid &&
            read(dir + QStringLiteral("/idProduct")) == pid) {
            return dir;
        }
    }
    return {};
}

inline QByteArray ReadSysfs(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

} // namespace marvik::kerneltest
