// marvik-board-gadget: the test board played through this machine's USB
// device controller, for a host on the real USB stack: this machine through
// dummy_hcd, or another through a cable to a device-mode port. Headless:
// commands on standard input as the virtual board's headless mode takes
// them, its event log as JSON lines.
//
// Here the parts are only wired together: the command line
// (GadgetCommandLine), the board (GadgetBoard) with its log (EventLog), and
// the tools' runner (ToolRunner) for the command lines and the signals.
#include "EventLog.h"
#include "GadgetBoard.h"
#include "GadgetCommandLine.h"
#include "ToolRunner.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

using namespace marvik::gadget;
using marvik::boardcore::EventLog;

constexpr char ToolName[] = "marvik-board-gadget";

// The log follows the board and what it notes about the bus; the board
// starts with the inputs and fault of the command line.
void Wire(GadgetBoard& board, const CommandLine& options, EventLog& log)
{
    board.LogTo(log);
    const bool logOnStdout = options.shared.logFile == QLatin1String("-");
    QObject::connect(&board, &GadgetBoard::ready, &board,
                     [&log, logOnStdout](const QJsonObject& fields) {
                         log.Write(QStringLiteral("ready"), fields);
                         if (!logOnStdout) {
                             // For a script that waits on standard output.
                             std::puts("ready");
                             std::fflush(stdout);
                         }
                     });
    options.shared.StartWith(board);
    if (options.fault) {
        board.Apply(*options.fault);
    }
}

} // namespace

int main(int argc, char** argv)
{
    CommandLine options;
    if (const std::optional<int> exitCode =
            ParseCommandLine(marvik::boardcore::ToolArguments(argc, argv), options)) {
        return *exitCode;
    }
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ToolName));

    EventLog log(marvik::boardcore::Clock::now());
    if (!marvik::boardcore::OpenToolLog(ToolName, log, options.shared.logFile)) {
        return ExitUsage;
    }
    QString error;
    std::unique_ptr<GadgetBoard> board = GadgetBoard::Create(options.shared, error);
    if (!board) {
        return marvik::boardcore::ToolFailure(ToolName, log, error);
    }
    Wire(*board, options, log);

    marvik::boardcore::ToolRunner runner(ToolName, *board, log, [] { QCoreApplication::quit(); });
    runner.ReadCommands();

    log.Write(QStringLiteral("start"), {{QStringLiteral("udc"), board->Udc()},
                                        {QStringLiteral("vendor_id"), options.shared.vendorId},
                                        {QStringLiteral("product_id"), options.shared.productId},
                                        {QStringLiteral("arming"), board->ArmingName()}});
    if (!board->Start(error)) {
        return runner.Fail(error);
    }
    const int exitCode = QCoreApplication::exec();
    // The gadget down (unbound, unmounted, out of configfs) before the last line.
    board.reset();
    log.Write(QStringLiteral("exit"), {{QStringLiteral("code"), exitCode}});
    return exitCode;
}
