// marvik-board-gadget: the test board played through this machine's USB
// device controller, for a host on the real USB stack: this machine through
// dummy_hcd, or another through a cable to a device-mode port. Headless:
// commands on standard input as the virtual board's headless mode takes
// them, its event log as JSON lines.
//
// Here the parts are only wired together: the command line
// (GadgetCommandLine), the board (GadgetBoard) with its log (EventLog), and
// the command lines on standard input (LineReader).
#include "EventLog.h"
#include "GadgetBoard.h"
#include "GadgetCommandLine.h"
#include "LineReader.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

using namespace marvik::gadget;
using marvik::virtualboard::Command;
using marvik::virtualboard::EventLog;

// A command line from standard input: the board's commands go to the board,
// the rest is the tool's.
void RunCommand(const QString& line, GadgetBoard& board, EventLog& log)
{
    const Command command = marvik::virtualboard::ParseCommand(line);
    if (board.Apply(command)) {
        return;
    }
    switch (command.kind) {
    case Command::Kind::Invalid:
        std::fprintf(stderr, "marvik-board-gadget: %s\n", qPrintable(command.error));
        log.Write(QStringLiteral("error"),
                  {{QStringLiteral("message"), command.error}, {QStringLiteral("line"), line}});
        break;
    case Command::Kind::Status:
        log.Write(QStringLiteral("status"), board.Status());
        break;
    case Command::Kind::Quit:
        QCoreApplication::quit();
        break;
    default:
        break;
    }
}

// The log follows the board and what it notes about the bus; the board
// starts with the inputs and fault of the command line.
void Wire(GadgetBoard& board, const CommandLine& options, EventLog& log)
{
    log.Follow(board);
    QObject::connect(
        &board, &GadgetBoard::noted, &board,
        [&log](const QString& kind, const QJsonObject& fields) { log.Write(kind, fields); });
    const bool logOnStdout = options.logFile == QLatin1String("-");
    QObject::connect(&board, &GadgetBoard::ready, &board,
                     [&log, logOnStdout](const QJsonObject& fields) {
                         log.Write(QStringLiteral("ready"), fields);
                         if (!logOnStdout) {
                             // For a script that waits on standard output.
                             std::puts("ready");
                             std::fflush(stdout);
                         }
                     });
    options.board.StartWith(board);
    if (options.fault) {
        board.Apply(*options.fault);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    CommandLine options;
    if (const std::optional<int> exitCode = ParseCommandLine(arguments, options)) {
        return *exitCode;
    }
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("marvik-board-gadget"));

    EventLog log(marvik::emulator::Clock::now());
    if (QString error; !log.Open(options.logFile, error)) {
        std::fprintf(stderr, "marvik-board-gadget: cannot write %s: %s\n",
                     qPrintable(options.logFile), qPrintable(error));
        return ExitUsage;
    }
    const auto failed = [&log](const QString& message) {
        std::fprintf(stderr, "marvik-board-gadget: %s\n", qPrintable(message));
        log.Write(QStringLiteral("error"), {{QStringLiteral("message"), message}});
        return ExitNoGadget;
    };
    QString error;
    std::unique_ptr<GadgetBoard> board = GadgetBoard::Create(options.gadget, options.arming, error);
    if (!board) {
        return failed(error);
    }
    Wire(*board, options, log);

    marvik::virtualboard::LineReader reader(
        [&board, &log](const QString& line) { RunCommand(line, *board, log); });
    marvik::virtualboard::OnTerminationSignals(&app, [] { QCoreApplication::quit(); });

    log.Write(QStringLiteral("start"), {{QStringLiteral("udc"), board->Udc()},
                                        {QStringLiteral("vendor_id"), options.gadget.vendorId},
                                        {QStringLiteral("product_id"), options.gadget.productId},
                                        {QStringLiteral("arming"), board->ArmingName()}});
    if (!board->Start(error)) {
        return failed(error);
    }
    const int exitCode = QCoreApplication::exec();
    // The gadget down (unbound, unmounted, out of configfs) before the last line.
    board.reset();
    log.Write(QStringLiteral("exit"), {{QStringLiteral("code"), exitCode}});
    return exitCode;
}
