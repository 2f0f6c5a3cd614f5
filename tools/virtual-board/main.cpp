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
// Here the parts are only wired together: the command line
// (VirtualBoardCommandLine), the board (PlayedBoard: VirtualBoard or
// GadgetBoard) with its log (EventLog), the panel or the tools' runner
// (ToolRunner) for the command lines on standard input, and the child
// (ChildProgram).
#include "BoardPanel.h"
#include "ChildProgram.h"
#include "EventLog.h"
#include "PlayedBoard.h"
#include "ToolRunner.h"
#include "UsbEmulator.h"
#include "VirtualBoardCommandLine.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace marvik::boardcore;
using namespace marvik::virtualboard;

constexpr char ToolName[] = "marvik-virtual-board";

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
    std::fprintf(stderr, "%s: cannot start again under %s: %s\n", ToolName,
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

// Logs the child's start and end, shows its state on the panel (if any) and
// ends the tool with the child's exit code.
void FollowChild(ChildProgram& child, const CommandLine& options, PlayedBoard& made, EventLog& log,
                 BoardPanel* panel)
{
    QObject::connect(&child, &ChildProgram::failedToStart, &child, [&child, &options, &log] {
        std::fprintf(stderr, "%s: cannot start %s: %s\n", ToolName, qPrintable(options.program),
                     qPrintable(child.ErrorString()));
        log.Write(QStringLiteral("error"), {{QStringLiteral("message"), child.ErrorString()},
                                            {QStringLiteral("program"), options.program}});
        // Queued: a start fails before the event loop runs, where an exit
        // asked for at once would do nothing.
        QTimer::singleShot(0, &child,
                           [code = child.CannotStartCode()] { QCoreApplication::exit(code); });
    });
    QObject::connect(
        &child, &ChildProgram::started, &child, [&child, &options, &made, &log, panel] {
            log.Write(QStringLiteral("start"),
                      {{QStringLiteral("program"), options.program},
                       {QStringLiteral("arguments"),
                        QJsonArray::fromStringList(options.programArguments)},
                       {QStringLiteral("pid"), child.ProcessId()},
                       {QStringLiteral("board"), made.State().HasBoard()},
                       {QStringLiteral("vendor_id"), options.shared.vendorId},
                       {QStringLiteral("product_id"), options.shared.productId}});
            if (panel) {
                panel->SetProgramState(QCoreApplication::translate("main", "Running %1 (pid %2)")
                                           .arg(QFileInfo(options.program).fileName())
                                           .arg(child.ProcessId()));
            }
        });
    QObject::connect(&child, &ChildProgram::finished, &child,
                     [&made, &log](int exitCode, int signal) {
                         // Log what the program did right up to its end, the closing of its
                         // file descriptors included.
                         made.Settle();
                         QJsonObject fields{{QStringLiteral("code"), exitCode}};
                         if (signal >= 0) {
                             fields.insert(QStringLiteral("signal"), signal);
                         }
                         log.Write(QStringLiteral("exit"), fields);
                         QCoreApplication::exit(exitCode);
                     });
}

} // namespace

int main(int argc, char** argv)
{
    CommandLine options;
    if (const std::optional<int> exitCode =
            ParseCommandLine(marvik::boardcore::ToolArguments(argc, argv), options)) {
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
    QCoreApplication::setApplicationName(QString::fromLatin1(ToolName));
    if (options.program.isEmpty()) {
        options.program = DefaultProgram();
    }

    const std::unique_ptr<PlayedBoard> made = PlayedBoard::Make(options);
    if (!made) {
        return ExitNoGadget;
    }
    EventLog log(made->Origin());
    if (!options.shared.logFile.isEmpty() && !OpenToolLog(ToolName, log, options.shared.logFile)) {
        return ExitUsage;
    }
    made->Follow(log);
    options.shared.StartWith(made->State());

    // Driven by command lines on standard input in headless mode, else by
    // the panel beside marvik's window.
    ChildProgram child;
    ToolRunner runner(ToolName, made->State(), log, [&child] { EndChild(child); });
    std::unique_ptr<BoardPanel> panel;
    if (options.headless) {
        runner.ReadCommands();
    } else {
        panel = std::make_unique<BoardPanel>(made->State());
        QObject::connect(panel.get(), &BoardPanel::closeRequested, panel.get(),
                         [&child] { EndChild(child); });
        panel->ShowBesideMainWindow();
    }
    FollowChild(child, options, *made, log, panel.get());
    if (QString error; !made->StartChild(child, options, log, error)) {
        std::fprintf(stderr, "%s: --gadget: %s\n", ToolName, qPrintable(error));
        return ExitNoGadget;
    }
    return QCoreApplication::exec();
}
