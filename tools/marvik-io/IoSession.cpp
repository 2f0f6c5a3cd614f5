#include "IoSession.h"

#include "BoardLink.h"
#include "IoRecord.h"
#include "Report.h"
#include "SigrokSession.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace marvik::io {

namespace {

using Clock = std::chrono::steady_clock;

// The open's diagnostics, one entry per line the board link gave.
struct Diagnostic {
    std::string line;
    bool busy = false;   // another program holds the interface
    bool noPort = false; // no device with the board's IDs at the port asked for
};
// The sink is a plain function without a context argument, so Open hands it the list through this
// pointer, which is null again once the open is over.
std::vector<Diagnostic>* collected = nullptr;

void Collect(const char* step, board::UsbStatus status, board::UsbStatus systemReason,
             const std::string& reason)
{
    if (collected == nullptr) {
        return;
    }
    collected->push_back({board::DiagnosticLine(step, status, systemReason, reason),
                          status == EBUSY || systemReason == EBUSY,
                          std::strcmp(step, "FindPort") == 0});
}

// The three USB objects, closed again when this goes.
struct BoardConnection {
    board::CUsbIo device;
    board::CUsbIoPipe inPipe;  // endpoint 0x81
    board::CUsbIoPipe outPipe; // endpoint 0x02
    // Runs after a failed open too, since RunSession holds the object before it calls Open.
    ~BoardConnection() { board::CloseBoard(device, inPipe, outPipe); }
};

// Collects the board link's diagnostic lines while it lives.
class Collecting {
public:
    Collecting()
    {
        collected = &diagnostics;
        board::SetDiagnosticSink(&Collect);
    }
    ~Collecting()
    {
        board::SetDiagnosticSink(nullptr);
        collected = nullptr;
    }
    Collecting(const Collecting&) = delete;
    Collecting& operator=(const Collecting&) = delete;
    std::vector<Diagnostic> diagnostics;
};

// Opens the board (at options.port, if given); on failure prints why and
// gives the exit status.
std::optional<int> Open(const IoOptions& options, BoardConnection& board, std::FILE* err)
{
    Collecting collecting;
    const bool opened =
        options.port.empty()
            ? board::OpenBoard(board.device, board.inPipe, board.outPipe)
            : board::OpenBoardAt(options.port, board.device, board.inPipe, board.outPipe);
    if (opened) {
        return std::nullopt;
    }
    bool busy = false;
    bool noPort = false;
    for (const Diagnostic& d : collecting.diagnostics) {
        std::fprintf(err, "marvik-io: %s\n", d.line.c_str());
        busy = busy || d.busy;
        noPort = noPort || d.noPort;
    }
    if (noPort) {
        std::fprintf(err, "marvik-io: no board at port %s (marvik-io --list names the ports)\n",
                     options.port.c_str());
        return ExitNoBoardAtPort;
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

// Writes `text` and flushes it; false with `error` set (an errno value) if
// not all of it went out.
bool Write(std::FILE* out, const std::string& text, int& error)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) {
        return true;
    }
    error = errno != 0 ? errno : EIO;
    return false;
}

// Where the samples go: lines in the format asked for, or a sigrok session
// file. Error() is the errno value of the first write that failed, or 0.
class Recorder {
public:
    Recorder(const IoOptions& options, std::FILE* out) : options_(options), out_(out)
    {
        if (options.format == Format::Sigrok) {
            session_ = std::make_unique<SigrokSessionWriter>(out, options.periodMs,
                                                             std::chrono::system_clock::now());
        }
    }
    bool Begin()
    {
        return session_ || Write(out_, HeaderLine(options_.format, options_.utc), error_);
    }
    bool Add(const Sample& sample)
    {
        if (session_) {
            return session_->Add(sample);
        }
        return Write(out_, SampleLine(sample, options_.format, options_.utc), error_);
    }
    bool End() { return !session_ || session_->Finish(); }
    int Error() const { return session_ ? session_->Error() : error_; }

private:
    const IoOptions& options_;
    std::FILE* out_;
    std::unique_ptr<SigrokSessionWriter> session_;
    int error_ = 0;
};

// The file named by --output, closed when this goes unless Close() came first.
struct OutputFile {
    std::FILE* file = nullptr;
    ~OutputFile()
    {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    // The errno value of a failed close (the last buffered bytes not
    // written), or 0.
    int Close()
    {
        errno = 0;
        const int result = std::fclose(std::exchange(file, nullptr));
        return result == 0 ? 0 : (errno != 0 ? errno : EIO);
    }
};

// Says that the output could not be written, and why; the exit status.
int OutputFailed(const IoOptions& options, int error, std::FILE* err)
{
    std::fprintf(err, "marvik-io: cannot write %s: %s\n",
                 options.output.empty() ? "standard output" : options.output.c_str(),
                 std::strerror(error));
    return ExitOutputFailed;
}

// Opens the file of options.output, if there is one, in place of `out`;
// the exit status when it cannot be made.
std::optional<int> OpenOutput(const IoOptions& options, OutputFile& file, std::FILE*& out,
                              std::FILE* err)
{
    if (options.output.empty()) {
        return std::nullopt;
    }
    file.file = std::fopen(options.output.c_str(), "wb");
    if (file.file == nullptr) {
        return OutputFailed(options, errno, err);
    }
    out = file.file;
    return std::nullopt;
}

// The exit status of a run whose output ended with `error` (0: all of it
// written, and the file closed): a reader of standard output that went
// away ends the run as a signal does; any other write error is the run's
// failure.
int Ended(const IoOptions& options, OutputFile& file, int error, int status, std::FILE* err)
{
    if (error == 0 && file.file != nullptr) {
        error = file.Close();
    }
    if (error != 0 && !(error == EPIPE && options.output.empty())) {
        return OutputFailed(options, error, err);
    }
    return status;
}

} // namespace

// Counts from the due time, so small delays don't add up: with a period of 100 ms, due at 200 and
// started at 230, the next is due at 300. A start that is a whole period late, as 310 for 200,
// restarts the schedule and gives 410, instead of a burst of exchanges to catch up.
std::chrono::steady_clock::time_point NextDue(std::chrono::steady_clock::time_point due,
                                              std::chrono::steady_clock::time_point start,
                                              std::chrono::milliseconds period)
{
    return (start - due >= period ? start : due) + period;
}

namespace {

// The exchanges of a run, recorded by `recorder`; the exit status as the
// exchanges make it (a write error is the caller's to report).
int Exchange(const IoOptions& options, const marvik::termination::TerminationSignals& stop,
             BoardConnection& board, Recorder& recorder, std::FILE* err)
{
    Summary summary;
    const std::chrono::milliseconds period(options.periodMs);
    bool writable = recorder.Begin();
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
        writable = recorder.Add(sample);
        if (!ok && !options.keepGoing) {
            break;
        }
        due = NextDue(due, start, period);
    }
    if (writable) {
        recorder.End();
    }
    if (summary.exchanges > 0) {
        summary.elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - first);
    }
    summary.interrupted = stop.Requested();
    std::fputs(SummaryLine(summary).c_str(), err);
    return summary.failed > 0 ? ExitExchangeFailed : ExitOk;
}

} // namespace

int RunSession(const IoOptions& options, const marvik::termination::TerminationSignals& stop,
               std::FILE* out, std::FILE* err)
{
    if (options.list) {
        return ListSession(options, out, err);
    }
    // The file first: a name that cannot be written to ends the run before
    // the board is touched.
    OutputFile file;
    if (const std::optional<int> status = OpenOutput(options, file, out, err)) {
        return *status;
    }
    BoardConnection board;
    if (const std::optional<int> status = Open(options, board, err)) {
        return *status;
    }
    Recorder recorder(options, out);
    const int status = Exchange(options, stop, board, recorder, err);
    return Ended(options, file, recorder.Error(), status, err);
}

int ListSession(const IoOptions& options, std::FILE* out, std::FILE* err)
{
    OutputFile file;
    if (const std::optional<int> status = OpenOutput(options, file, out, err)) {
        return *status;
    }
    std::vector<board::BoardListing> listings;
    std::vector<Diagnostic> diagnostics;
    {
        Collecting collecting;
        listings = board::ListBoards();
        diagnostics = std::move(collecting.diagnostics);
    }
    if (!diagnostics.empty()) {
        // No list could be made: the system could not be asked.
        for (const Diagnostic& d : diagnostics) {
            std::fprintf(err, "marvik-io: %s\n", d.line.c_str());
        }
        return ExitCannotOpen;
    }
    int error = 0;
    bool written = Write(out, ListingHeader(options.format), error);
    for (std::size_t i = 0; written && i < listings.size(); ++i) {
        written = Write(out, ListingLine(listings[i], options.format), error);
    }
    if (listings.empty()) {
        std::fputs("marvik-io: no device with the board's IDs is attached\n", err);
    }
    return Ended(options, file, error, ExitOk, err);
}
} // namespace marvik::io
