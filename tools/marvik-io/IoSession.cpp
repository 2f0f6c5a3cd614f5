#include "IoSession.h"

#include "BoardLink.h"
#include "IoRecord.h"
#include "Report.h"

#include <cerrno>
#include <string>
#include <vector>

namespace marvik::io {

namespace {

using Clock = std::chrono::steady_clock;

// The open's diagnostics, one entry per line the board link gave.
struct Diagnostic {
    std::string line;
    bool busy = false; // another program holds the interface
};
std::vector<Diagnostic>* collected = nullptr;

void Collect(const char* step, board::UsbStatus status, board::UsbStatus systemReason,
             const std::string& reason)
{
    if (collected == nullptr) {
        return;
    }
    collected->push_back({board::DiagnosticLine(step, status, systemReason, reason),
                          status == EBUSY || systemReason == EBUSY});
}

// The three USB objects, closed again when this goes.
struct BoardConnection {
    board::CUsbIo device;
    board::CUsbIoPipe inPipe;  // endpoint 0x81
    board::CUsbIoPipe outPipe; // endpoint 0x02
    ~BoardConnection() { board::CloseBoard(device, inPipe, outPipe); }
};

// Opens the board; on failure prints why and gives the exit status.
std::optional<int> Open(BoardConnection& board, std::FILE* err)
{
    std::vector<Diagnostic> diagnostics;
    collected = &diagnostics;
    board::SetDiagnosticSink(&Collect);
    const bool opened = board::OpenBoard(board.device, board.inPipe, board.outPipe);
    board::SetDiagnosticSink(nullptr);
    collected = nullptr;
    if (opened) {
        return std::nullopt;
    }
    bool busy = false;
    for (const Diagnostic& d : diagnostics) {
        std::fprintf(err, "marvik-io: %s\n", d.line.c_str());
        busy = busy || d.busy;
    }
    if (busy) {
        std::fputs("marvik-io: the board is in use by another program; close that program and "
                   "try again\n",
                   err);
        return ExitBoardInUse;
    }
    std::fputs("marvik-io: the board could not be opened\n", err);
    return ExitCannotOpen;
}

bool Write(std::FILE* out, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

} // namespace

std::chrono::steady_clock::time_point NextDue(std::chrono::steady_clock::time_point due,
                                              std::chrono::steady_clock::time_point start,
                                              std::chrono::milliseconds period)
{
    return (start - due >= period ? start : due) + period;
}

int RunSession(const IoOptions& options, const marvik::termination::TerminationSignals& stop,
               std::FILE* out, std::FILE* err)
{
    BoardConnection board;
    if (const std::optional<int> status = Open(board, err)) {
        return *status;
    }
    Summary summary;
    const std::chrono::milliseconds period(options.periodMs);
    bool writable = Write(out, HeaderLine(options.format, options.utc));
    // The buffer lives across exchanges as the window's does: bytes 3 to 7
    // go out as the last exchange left them.
    board::IoReportBuffer report{};
    Clock::time_point first{};
    Clock::time_point due{};
    // Two clock readings per exchange: the wait's, and the start's.
    while (writable && (options.watch || summary.exchanges < options.count)) {
        if (summary.exchanges > 0 && stop.WaitUntil(due)) {
            break;
        }
        if (stop.Requested()) {
            break;
        }
        const Clock::time_point start = Clock::now();
        if (summary.exchanges == 0) {
            first = start;
            due = start;
        }
        Sample sample;
        sample.sinceFirst = std::chrono::duration_cast<std::chrono::microseconds>(start - first);
        if (options.utc) {
            sample.wallClock = std::chrono::system_clock::now();
        }
        board::SetDigitalOutputs(report, options.outputs);
        const bool ok = board::ExchangeReports(board.outPipe, board.inPipe, report);
        if (ok) {
            sample.input = report;
        }
        ++summary.exchanges;
        summary.failed += ok ? 0 : 1;
        writable = Write(out, SampleLine(sample, options.format, options.utc));
        if (!ok && !options.keepGoing) {
            break;
        }
        due = NextDue(due, start, period);
    }
    if (summary.exchanges > 0) {
        summary.elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - first);
    }
    summary.interrupted = stop.Requested();
    std::fputs(SummaryLine(summary).c_str(), err);
    return summary.failed > 0 ? ExitExchangeFailed : ExitOk;
}

} // namespace marvik::io
