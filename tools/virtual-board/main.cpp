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
//
// With --gadget the board is played through this machine's USB device
// controller instead (GadgetBoard, on FunctionFS): the child then finds a
// real device on the real bus, needs no preload, and is started once the
// host has configured the board, since it looks for the board only once.
//
// Here the parts are only wired together: the options (Options), the board
// (VirtualBoard or GadgetBoard) with its log (EventLog), the panel or the
// command lines on standard input, and the child (ChildProgram).
#include "BoardPanel.h"
#include "ChildProgram.h"
#include "EventLog.h"
#include "GadgetBoard.h"
#include "LineReader.h"
#include "Options.h"
#include "Unit1.h"
#include "UsbEmulator.h"
#include "VirtualBoard.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace marvik::virtualboard;
using marvik::gadget::GadgetBoard;
using namespace std::chrono_literals;

constexpr int ExitNoGadget = 1; // the gadget could not be set up or plugged in

constexpr auto ReleaseTimeout = 2s; // for the emulator to see the child's fds closed
// The panel opens to the right of marvik's window, this far from it.
constexpr int PanelGapPixels = 40;

// Starts this program again under umockdev's preload library unless it
// already runs under it. Returns only when that is not possible.
void RunUnderPreload(char** argv)
{
    const char* current = std::getenv("LD_PRELOAD");
    const std::string preload = marvik::emulator::PreloadList(current != nullptr ? current : "");
    if (current != nullptr && preload == current) {
        return;
    }
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "marvik-virtual-board: cannot start again under %s: %s\n",
                 marvik::emulator::PreloadLibrary, std::strerror(errno));
    ::unsetenv("LD_PRELOAD");
}

// Ends the child, and with it the tool; the tool alone when no child runs.
void EndChild(ChildProgram& child)
{
    if (child.Running()) {
        child.End();
    } else {
        QCoreApplication::exit(0);
    }
}

// A headless command line: the board's commands go to the board, the rest
// is the tool's.
void RunCommand(const QString& line, BoardState& board, const GadgetBoard* gadget, EventLog& log,
                ChildProgram& child)
{
    const Command command = ParseCommand(line);
    if (board.Apply(command)) {
        return;
    }
    switch (command.kind) {
    case Command::Kind::Invalid:
        std::fprintf(stderr, "marvik-virtual-board: %s\n", qPrintable(command.error));
        log.Write(QStringLiteral("error"),
                  {{QStringLiteral("message"), command.error}, {QStringLiteral("line"), line}});
        break;
    case Command::Kind::Status:
        log.Write(QStringLiteral("status"), gadget ? gadget->Status() : StatusJson(board));
        break;
    case Command::Kind::Quit:
        EndChild(child);
        break;
    default:
        break;
    }
}

// Logs the child's start and end, shows its state on the panel (if any) and
// ends the tool with the child's exit code.
void FollowChild(ChildProgram& child, const Options& options, BoardState& board,
                 VirtualBoard* emulated, EventLog& log, BoardPanel* panel)
{
    QObject::connect(&child, &ChildProgram::failedToStart, &child, [&child, &options, &log] {
        std::fprintf(stderr, "marvik-virtual-board: cannot start %s: %s\n",
                     qPrintable(options.program), qPrintable(child.ErrorString()));
        log.Write(QStringLiteral("error"), {{QStringLiteral("message"), child.ErrorString()},
                                            {QStringLiteral("program"), options.program}});
        QCoreApplication::exit(ExitCannotStart);
    });
    QObject::connect(
        &child, &ChildProgram::started, &child, [&child, &options, &board, &log, panel] {
            log.Write(QStringLiteral("start"),
                      {{QStringLiteral("program"), options.program},
                       {QStringLiteral("arguments"),
                        QJsonArray::fromStringList(options.programArguments)},
                       {QStringLiteral("pid"), child.ProcessId()},
                       {QStringLiteral("board"), board.HasBoard()},
                       {QStringLiteral("vendor_id"), options.board.vendorId},
                       {QStringLiteral("product_id"), options.board.productId}});
            if (panel) {
                panel->SetProgramState(QCoreApplication::translate("main", "Running %1 (pid %2)")
                                           .arg(QFileInfo(options.program).fileName())
                                           .arg(child.ProcessId()));
            }
        });
    QObject::connect(&child, &ChildProgram::finished, &child,
                     [emulated, &log](int exitCode, int signal) {
                         // Log what the program did right up to its end, the closing of its
                         // file descriptors included.
                         if (emulated) {
                             emulated->WaitUntilReleased(ReleaseTimeout);
                             emulated->CollectEvents();
                         }
                         QJsonObject fields{{QStringLiteral("code"), exitCode}};
                         if (signal >= 0) {
                             fields.insert(QStringLiteral("signal"), signal);
                         }
                         log.Write(QStringLiteral("exit"), fields);
                         QCoreApplication::exit(exitCode);
                     });
}

// The board that the options ask for: the emulated one, or the gadget (null
// with a message when it cannot be set up).
struct Board {
    std::unique_ptr<VirtualBoard> emulated;
    std::unique_ptr<GadgetBoard> gadget;
    BoardState& State() { return gadget ? static_cast<BoardState&>(*gadget) : *emulated; }
};

bool MakeBoard(const Options& options, Board& board)
{
    if (!options.gadget) {
        board.emulated = std::make_unique<VirtualBoard>(options.withBoard, options.board.vendorId,
                                                        options.board.productId);
        return true;
    }
    QString error;
    board.gadget = GadgetBoard::Create(
        {options.udc.toStdString(), options.board.vendorId, options.board.productId},
        options.armAhead ? marvik::gadget::Arming::Ahead : marvik::gadget::Arming::PerRequest,
        error);
    if (!board.gadget) {
        std::fprintf(stderr, "marvik-virtual-board: --gadget: %s\n", qPrintable(error));
    }
    return board.gadget != nullptr;
}

// The log opened where the options say, following the board's changes and,
// for the gadget, what it notes about the bus. False with a message when the
// file cannot be written.
bool OpenLog(const Options& options, Board& made, EventLog& log)
{
    if (QString error; !options.logFile.isEmpty() && !log.Open(options.logFile, error)) {
        std::fprintf(stderr, "marvik-virtual-board: cannot write %s: %s\n",
                     qPrintable(options.logFile), qPrintable(error));
        return false;
    }
    log.Follow(made.State());
    if (made.gadget) {
        QObject::connect(
            made.gadget.get(), &GadgetBoard::noted, made.gadget.get(),
            [&log](const QString& kind, const QJsonObject& fields) { log.Write(kind, fields); });
    }
    return true;
}

// How the board is driven: the panel beside marvik's window, or command
// lines on standard input in headless mode.
struct Controls {
    std::unique_ptr<BoardPanel> panel;
    std::unique_ptr<LineReader> reader;
};

Controls MakeControls(const Options& options, Board& made, EventLog& log, ChildProgram& child)
{
    Controls controls;
    if (options.headless) {
        controls.reader = std::make_unique<LineReader>([&](const QString& line) {
            RunCommand(line, made.State(), made.gadget.get(), log, child);
        });
        return controls;
    }
    controls.panel = std::make_unique<BoardPanel>(made.State());
    using marvik::ui::FormClientSize, marvik::ui::FormPosition;
    controls.panel->move(FormPosition.x() + FormClientSize.width() + PanelGapPixels,
                         FormPosition.y());
    QObject::connect(controls.panel.get(), &BoardPanel::closeRequested, controls.panel.get(),
                     [&child] { EndChild(child); });
    controls.panel->show();
    return controls;
}

// Starts the child against the board and runs the event loop; the child's
// exit code, or ExitNoGadget when the gadget cannot be plugged in.
int RunWithChild(const Options& options, Board& made, EventLog& log, ChildProgram& child)
{
    const bool logOnStdout = options.logFile == QLatin1String("-");
    if (made.emulated) {
        child.Start(options.program, options.programArguments, made.emulated->ChildEnvironment(),
                    logOnStdout);
        return QCoreApplication::exec();
    }
    // The program looks for the board once, at its start: it starts when the
    // host has configured the board, and a later plug-in is the board's alone.
    QObject::connect(made.gadget.get(), &GadgetBoard::ready, made.gadget.get(),
                     [&, started = false](const QJsonObject& fields) mutable {
                         log.Write(QStringLiteral("ready"), fields);
                         if (!started) {
                             started = true;
                             child.Start(options.program, options.programArguments,
                                         QProcessEnvironment::systemEnvironment(), logOnStdout);
                         }
                     });
    if (QString error; !made.gadget->Start(error)) {
        std::fprintf(stderr, "marvik-virtual-board: --gadget: %s\n", qPrintable(error));
        return ExitNoGadget;
    }
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    Options options;
    if (const std::optional<int> exitCode = ParseOptions(arguments, options)) {
        return *exitCode;
    }
    // The gadget is on the real bus: nothing to redirect.
    if (!options.gadget) {
        RunUnderPreload(argv);
    }
    // The application sees only our own name: Qt would otherwise take options
    // such as -style or -geometry that are meant for the child.
    int appArgc = 1;
    const std::unique_ptr<QCoreApplication> app =
        options.headless ? std::make_unique<QCoreApplication>(appArgc, argv)
                         : std::make_unique<QApplication>(appArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("marvik-virtual-board"));
    if (options.program.isEmpty()) {
        options.program = DefaultProgram();
    }

    Board made;
    if (!MakeBoard(options, made)) {
        return ExitNoGadget;
    }
    BoardState& board = made.State();
    EventLog log(made.emulated ? made.emulated->Origin() : marvik::emulator::Clock::now());
    if (!OpenLog(options, made, log)) {
        return ExitUsage;
    }
    options.board.StartWith(board);

    ChildProgram child;
    const Controls controls = MakeControls(options, made, log, child);
    OnTerminationSignals(app.get(), [&child] { EndChild(child); });
    FollowChild(child, options, board, made.emulated.get(), log, controls.panel.get());
    return RunWithChild(options, made, log, child);
}
