// marvik-virtual-board: runs an emulated test board in this process and
// starts a program (by default the marvik built beside this tool) as its
// child, so that the unchanged program finds the virtual board as it would a
// real one. The exit code is the child's.
//
// How the child sees the board: umockdev's preload library, loaded into the
// child through LD_PRELOAD, redirects its view of /sys and /dev into the
// emulator's testbed (UMOCKDEV_DIR). This tool runs under the same library
// too, because umockdev sends the testbed's uevents from inside the process
// that owns the testbed; when it was started without it, it starts itself
// again with LD_PRELOAD set, as umockdev-run would.
#include "BoardCommands.h"
#include "BoardIdentity.h"
#include "BoardPanel.h"
#include "EventLog.h"
#include "VirtualBoard.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace marvik::virtualboard;
using namespace std::chrono_literals;

constexpr int ExitCannotStart = 127; // as a shell says for a program it cannot run
constexpr int ExitUsage = 2;
constexpr int ExitSignalBase = 128; // a child ended by signal N: 128 + N, as a shell says
constexpr auto TerminateGrace = 5s; // then the child is killed
constexpr auto ReleaseTimeout = 2s; // for the emulator to see the child's fds closed
// Where the panel opens: to the right of marvik's window, which opens with its
// outer top-left corner at 286, 146 and a client area 338 pixels wide.
constexpr int PanelLeft = 286 + 338 + 40;
constexpr int PanelTop = 146;

struct Options {
    bool headless = false;
    bool withBoard = true;
    QString logFile;
    std::optional<Inputs> inputs;
    bool animate = false;
    std::uint16_t vendorId = marvik::board::BoardVendorId;
    std::uint16_t productId = marvik::board::BoardProductId;
    QString program;
    QStringList programArguments;
};

bool ParseId(const QString& text, std::uint16_t& out)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 0);
    if (!ok || value > 0xFFFF) {
        return false;
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

// Parses the command line; on --help, or on an error, prints and gives an
// exit code.
std::optional<int> ParseOptions(const QStringList& arguments, Options& options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs a virtual test board and starts PROGRAM (by default the marvik built "
                       "beside this tool) so that it finds the virtual board as a real one. The "
                       "exit code is PROGRAM's.\n\n") +
        CommandHelp());
    // Everything from PROGRAM on belongs to PROGRAM.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("No window: commands on standard input, the event log on standard output "
                       "unless --log says otherwise."));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Write the event log (JSON lines) to FILE; - is "
                                                "standard output."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption noBoard(
        QStringLiteral("no-board"),
        QStringLiteral("Start PROGRAM with no board on the bus at all."));
    const QCommandLineOption inputs(
        QStringLiteral("inputs"),
        QStringLiteral("The inputs to answer with from the start: \"D1 D2 D3 A1 A2 A3\", digital "
                       "0/1, analog 0..255."),
        QStringLiteral("VALUES"));
    const QCommandLineOption animate(QStringLiteral("animate"),
                                     QStringLiteral("Sweep the analog inputs from the start."));
    const QCommandLineOption vendorId(
        QStringLiteral("vendor-id"),
        QStringLiteral("The vendor ID the board reports (default: the build's, 0x%1).")
            .arg(marvik::board::BoardVendorId, 4, 16, QLatin1Char('0')),
        QStringLiteral("ID"));
    const QCommandLineOption productId(
        QStringLiteral("product-id"),
        QStringLiteral("The product ID the board reports (default: 0x%1).")
            .arg(marvik::board::BoardProductId, 4, 16, QLatin1Char('0')),
        QStringLiteral("ID"));
    parser.addOptions({help, headless, log, noBoard, inputs, animate, vendorId, productId});
    parser.addPositionalArgument(QStringLiteral("PROGRAM"),
                                 QStringLiteral("The program to start (default: marvik)."),
                                 QStringLiteral("[PROGRAM [ARGS...]]"));

    const auto fail = [](const QString& message) {
        std::fprintf(stderr, "marvik-virtual-board: %s\nTry --help.\n", qPrintable(message));
        return std::optional<int>(ExitUsage);
    };
    if (!parser.parse(arguments)) {
        return fail(parser.errorText());
    }
    if (parser.isSet(help)) {
        // No application object exists yet to name the program in the usage line.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("marvik-virtual-board"));
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    options.headless = parser.isSet(headless);
    options.withBoard = !parser.isSet(noBoard);
    options.logFile = parser.value(log);
    if (options.headless && options.logFile.isEmpty()) {
        options.logFile = QStringLiteral("-");
    }
    if (parser.isSet(inputs)) {
        Inputs values;
        QString error;
        if (!ParseInputs(parser.value(inputs), values, error)) {
            return fail(QStringLiteral("--inputs: ") + error);
        }
        options.inputs = values;
    }
    options.animate = parser.isSet(animate);
    if (parser.isSet(vendorId) && !ParseId(parser.value(vendorId), options.vendorId)) {
        return fail(QStringLiteral("--vendor-id takes a 16-bit number such as 0x1234"));
    }
    if (parser.isSet(productId) && !ParseId(parser.value(productId), options.productId)) {
        return fail(QStringLiteral("--product-id takes a 16-bit number such as 0x0000"));
    }
    QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        options.program = positional.takeFirst();
        options.programArguments = positional;
    }
    return std::nullopt;
}

QString DefaultProgram()
{
    // Installed, marvik lies beside this tool; in the build tree it lies in
    // its own target's directory.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/marvik");
    if (QFileInfo(beside).isExecutable()) {
        return beside;
    }
    return QStringLiteral(MARVIK_BUILD_PROGRAM);
}

QJsonObject InputsJson(const Inputs& inputs)
{
    QJsonArray digital;
    QJsonArray analog;
    for (int i = 0; i < InputCount; ++i) {
        digital.append(inputs.digital[i] ? 1 : 0);
        analog.append(inputs.analog[i]);
    }
    return {{QStringLiteral("digital"), digital}, {QStringLiteral("analog"), analog}};
}

QJsonObject StatusJson(const VirtualBoard& board)
{
    QJsonObject status = InputsJson(board.CurrentInputs());
    status.insert(QStringLiteral("board"), board.HasBoard());
    status.insert(QStringLiteral("plugged"), board.Plugged());
    status.insert(QStringLiteral("fault"), FaultName(board.CurrentFault()));
    status.insert(QStringLiteral("animate"), board.Animating());
    status.insert(QStringLiteral("reports"), board.ReportsReceived());
    status.insert(QStringLiteral("answered"), board.ReportsAnswered());
    if (const auto period = board.PeriodMs()) {
        status.insert(QStringLiteral("period_ms"), *period);
    }
    if (const auto output = board.LastOutput()) {
        QJsonArray bytes;
        for (const auto byte : *output) {
            bytes.append(static_cast<int>(byte));
        }
        status.insert(QStringLiteral("last_output"), bytes);
    }
    return status;
}

// SIGINT and SIGTERM end the child first, so that this process can still
// take down the testbed; the handler only wakes the event loop.
int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Headless commands, read from standard input a line at a time without
// blocking the event loop.
class CommandReader : public QObject {
public:
    CommandReader(std::function<void(const QString&)> onLine, QObject* parent)
        : QObject(parent), onLine_(std::move(onLine)),
          notifier_(STDIN_FILENO, QSocketNotifier::Read, this)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, &CommandReader::ReadSome);
    }

private:
    void ReadSome()
    {
        std::array<char, 4096> chunk{};
        const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n <= 0) {
            // End of input: no more commands; the program decides when to end.
            notifier_.setEnabled(false);
            if (!pending_.isEmpty()) {
                onLine_(QString::fromUtf8(pending_));
                pending_.clear();
            }
            return;
        }
        pending_.append(chunk.data(), n);
        qsizetype end = 0;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            onLine_(QString::fromUtf8(line));
        }
    }

    std::function<void(const QString&)> onLine_;
    QSocketNotifier notifier_;
    QByteArray pending_;
};

} // namespace

// Starts this program again under umockdev's preload library unless it
// already runs under it. Returns only when that is not possible.
void RunUnderPreload(char** argv)
{
    constexpr const char* Preload = "libumockdev-preload.so.0";
    const char* current = std::getenv("LD_PRELOAD");
    if (current != nullptr && std::strstr(current, "libumockdev-preload") != nullptr) {
        return;
    }
    // An ASan build keeps its runtime first in the list.
    const std::string preload = current != nullptr && *current != '\0'
                                    ? std::string(current) + ":" + Preload
                                    : std::string(Preload);
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "marvik-virtual-board: cannot start again under %s: %s\n", Preload,
                 std::strerror(errno));
    ::unsetenv("LD_PRELOAD");
}

int main(int argc, char** argv)
{
    RunUnderPreload(argv);

    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    Options options;
    if (const std::optional<int> exitCode = ParseOptions(arguments, options)) {
        return *exitCode;
    }

    // The application sees only our own name: Qt would otherwise take options
    // such as -style or -geometry that are meant for the child.
    int appArgc = 1;
    std::unique_ptr<QCoreApplication> app;
    if (options.headless) {
        app = std::make_unique<QCoreApplication>(appArgc, argv);
    } else {
        app = std::make_unique<QApplication>(appArgc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("marvik-virtual-board"));
    if (options.program.isEmpty()) {
        options.program = DefaultProgram();
    }

    VirtualBoard board(options.withBoard, options.vendorId, options.productId);
    EventLog log(board.Origin());
    if (!options.logFile.isEmpty()) {
        QString error;
        if (!log.Open(options.logFile, error)) {
            std::fprintf(stderr, "marvik-virtual-board: cannot write %s: %s\n",
                         qPrintable(options.logFile), qPrintable(error));
            return ExitUsage;
        }
    }
    QObject::connect(&board, &VirtualBoard::eventRecorded, &board,
                     [&log](const marvik::emulator::Event& event) { log.Write(event); });
    QObject::connect(&board, &VirtualBoard::inputsChanged, &board, [&](const Inputs& inputs) {
        // A sweep changes the inputs twenty times a second; its start and end are logged.
        if (!board.Animating()) {
            log.Write(QStringLiteral("inputs"), InputsJson(inputs));
        }
    });
    QObject::connect(&board, &VirtualBoard::animateChanged, &board, [&log](bool on) {
        log.Write(QStringLiteral("animate"), {{QStringLiteral("on"), on}});
    });
    QObject::connect(&board, &VirtualBoard::faultChanged, &board, [&log](Fault fault, int length) {
        QJsonObject fields{{QStringLiteral("fault"), FaultName(fault)}};
        if (fault == Fault::Short) {
            fields.insert(QStringLiteral("length"), length);
        }
        log.Write(QStringLiteral("fault"), fields);
    });
    if (options.inputs) {
        board.SetInputs(*options.inputs);
    }
    board.SetAnimate(options.animate);

    QProcess child;
    bool ending = false;
    const auto endChild = [&] {
        if (child.state() == QProcess::NotRunning) {
            QCoreApplication::exit(0);
            return;
        }
        if (!ending) {
            ending = true;
            child.terminate();
            QTimer::singleShot(TerminateGrace, &child, [&child] { child.kill(); });
        }
    };

    std::unique_ptr<BoardPanel> panel;
    if (!options.headless) {
        panel = std::make_unique<BoardPanel>(board);
        panel->move(PanelLeft, PanelTop);
        QObject::connect(panel.get(), &BoardPanel::closeRequested, panel.get(), endChild);
        panel->show();
    }
    const auto programState = [&](const QString& text) {
        if (panel) {
            panel->SetProgramState(text);
        }
    };

    std::unique_ptr<CommandReader> reader;
    if (options.headless) {
        reader = std::make_unique<CommandReader>(
            [&](const QString& line) {
                const Command command = ParseCommand(line);
                switch (command.kind) {
                case Command::Kind::Empty:
                    break;
                case Command::Kind::Invalid:
                    std::fprintf(stderr, "marvik-virtual-board: %s\n", qPrintable(command.error));
                    log.Write(QStringLiteral("error"), {{QStringLiteral("message"), command.error},
                                                        {QStringLiteral("line"), line}});
                    break;
                case Command::Kind::SetInputs:
                    board.SetAnimate(false);
                    board.SetInputs(command.inputs);
                    break;
                case Command::Kind::Animate:
                    board.SetAnimate(command.on);
                    break;
                case Command::Kind::SetFault:
                    board.SetFault(command.fault, command.shortLength);
                    break;
                case Command::Kind::Unplug:
                    board.Unplug();
                    break;
                case Command::Kind::Plug:
                    board.Plug();
                    break;
                case Command::Kind::Status:
                    log.Write(QStringLiteral("status"), StatusJson(board));
                    break;
                case Command::Kind::Quit:
                    endChild();
                    break;
                }
            },
            nullptr);
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app.get());
        QObject::connect(notifier, &QSocketNotifier::activated, app.get(), [&] {
            char byte = 0;
            [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
            endChild();
        });
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
    }

    child.setProgram(options.program);
    child.setArguments(options.programArguments);
    child.setProcessEnvironment(board.ChildEnvironment());
    child.setChildProcessModifier([] {
        // Should this tool die without ending the child, the child goes too.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    if (options.logFile == QLatin1String("-")) {
        // Standard output carries the log: the child's output goes to standard error.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&child, &QProcess::readyReadStandardOutput, &child, [&child] {
            const QByteArray out = child.readAllStandardOutput();
            std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stderr);
        });
    } else {
        child.setProcessChannelMode(QProcess::ForwardedChannels);
    }

    int exitCode = 0;
    QObject::connect(&child, &QProcess::errorOccurred, &child, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            std::fprintf(stderr, "marvik-virtual-board: cannot start %s: %s\n",
                         qPrintable(options.program), qPrintable(child.errorString()));
            log.Write(QStringLiteral("error"), {{QStringLiteral("message"), child.errorString()},
                                                {QStringLiteral("program"), options.program}});
            QCoreApplication::exit(ExitCannotStart);
        }
    });
    QObject::connect(&child, &QProcess::started, &child, [&] {
        log.Write(
            QStringLiteral("start"),
            {{QStringLiteral("program"), options.program},
             {QStringLiteral("arguments"), QJsonArray::fromStringList(options.programArguments)},
             {QStringLiteral("pid"), static_cast<qint64>(child.processId())},
             {QStringLiteral("board"), board.HasBoard()},
             {QStringLiteral("vendor_id"), options.vendorId},
             {QStringLiteral("product_id"), options.productId}});
        programState(QCoreApplication::translate("main", "Running %1 (pid %2)")
                         .arg(QFileInfo(options.program).fileName())
                         .arg(child.processId()));
    });
    QObject::connect(&child, &QProcess::finished, &child,
                     [&](int code, QProcess::ExitStatus status) {
                         // Log what the program did right up to its end,
                         // the closing of its file descriptors included.
                         board.WaitUntilReleased(ReleaseTimeout);
                         board.CollectEvents();
                         exitCode = status == QProcess::NormalExit ? code : ExitSignalBase + code;
                         QJsonObject fields{{QStringLiteral("code"), exitCode}};
                         if (status != QProcess::NormalExit) {
                             fields.insert(QStringLiteral("signal"), code);
                         }
                         log.Write(QStringLiteral("exit"), fields);
                         QCoreApplication::exit(exitCode);
                     });
    child.start();
    child.closeWriteChannel();

    const int result = QCoreApplication::exec();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    return result;
}
