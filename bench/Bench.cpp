// marvik_bench: every benchmark of the program against the emulated board, in
// one run, as ratios to floors measured in the same run (absolute times drift
// on a shared machine). Prints one table row per figure:
//   figure | measured | goal | ok?
//
// The emulated board lives in this process; everything measured runs in a
// child process (the program, the bare Qt panel, the bare libusb exchange,
// the board link's exchange), so that the emulator's own work never counts:
// a child's CPU time and peak memory come from wait4().
//
//   marvik_bench [--quick] [--seconds S] [--exchanges N] [--rounds R]
//                [--startups K] [--program PATH] [--only exchange|startup|program|io]
//                [--no-callgrind] [--attached]
//
// --attached measures against a board that is already attached, through the
// system's own USB stack (the kernel tier's guest, with the board gadget on
// the dummy controller): no emulator is made, and the rows that need the
// emulator's record of the transfers (the period, the redraws against the
// inputs read) are left out; the kernel tests measure the period at the
// gadget.
//
// --quick runs every part once with tiny amounts and judges no goal; it keeps
// the benchmark from rotting and is what ctest runs. Exit status: 0 when every
// goal is met (or --quick), 1 when a goal is missed, 2 when a part could not
// be measured.
#include "BenchClock.h"
#include "BenchInput.h"
#include "BoardIdentity.h"
#include "Statistics.h"
#include "UsbEmulator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using marvik::bench::MonotonicNs;
using marvik::statistics::Median;
using marvik::statistics::Percentile;

namespace emu = marvik::emulator;
using marvik::bench::GaugePercent;
using marvik::bench::InputReportForCycle;

// Goals.
constexpr double ExchangeCpuGoal = 1.05;   // board link / bare libusb, per exchange
constexpr double ProgramCpuGoal = 1.10;    // program / (bare panel + bare exchange at 10/s)
constexpr double StartUpGoal = 1.05;       // first frame, program / panel that opens the board
constexpr double PeakMemoryGoal = 1.05;    // peak resident memory, program / bare panel
constexpr double PeriodMedianGoalMs = 100; // poll period at the board
constexpr double PeriodToleranceMs = 1;
constexpr double PeriodP99GoalMs = 110;
constexpr int MinPeriodSamples = 300;
// marvik-io --watch: its CPU per exchange at 100 ms against the bare
// exchange at 10/s over the same time (the same tolerance as the board
// link's against bare libusb), and its period at 10 ms.
constexpr double IoCpuGoal = 1.05;
constexpr double IoPeriodGoalMs = 10;
constexpr double IoPeriodToleranceMs = 0.1;
constexpr double IoPeriodP99GoalMs = 11;
constexpr int IoPeriodRunMs = 5000; // 500 periods

struct Options {
    bool quick = false;
    int seconds = 32; // connected run; 32 s give more than 300 periods
    long exchanges = 3000;
    int rounds = 5;
    int startups = 5;
    std::string program = MARVIK_PROGRAM;
    std::string only;      // one part: exchange, startup or program; empty: all
    bool callgrind = true; // also count the exchange's instructions with callgrind
    long callgrindExchanges = 300;
    bool attached = false; // a board through the system's USB stack, no emulator
};

// The board the children talk to: the emulated one, whose record of the
// transfers some figures read, or one attached to the system (no record).
class BoardSide {
public:
    explicit BoardSide(emu::EmulatedDevice* emulated) : emulated_(emulated) {}
    bool Emulated() const { return emulated_ != nullptr; }
    void ClearEvents()
    {
        if (emulated_) {
            emulated_->ClearEvents();
        }
    }
    std::vector<emu::Event> Events() const
    {
        return emulated_ ? emulated_->Events() : std::vector<emu::Event>{};
    }

private:
    emu::EmulatedDevice* emulated_;
};

using KeyValues = std::map<std::string, std::string>;

KeyValues ReadKeyValues(const std::filesystem::path& path)
{
    KeyValues kv;
    std::ifstream in(path);
    std::string key;
    std::string value;
    while (in >> key >> value) {
        kv[key] = value;
    }
    return kv;
}

long long Number(const KeyValues& kv, const std::string& key)
{
    const auto it = kv.find(key);
    if (it == kv.end()) {
        throw std::runtime_error("no '" + key + "' in a child's output");
    }
    return std::stoll(it->second);
}

struct ChildRun {
    long long spawnNs = 0;
    double cpuSeconds = 0;
    long peakRssKb = 0;
    KeyValues out; // what it printed on stdout
};

// A null-terminated array of C strings that owns them, as posix_spawn takes
// its arguments and environment.
class CStringArray {
public:
    explicit CStringArray(std::vector<std::string> strings) : strings_(std::move(strings))
    {
        for (auto& s : strings_) {
            pointers_.push_back(s.data());
        }
        pointers_.push_back(nullptr);
    }
    // The pointers point into strings_, which neither copying nor moving keeps.
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;

    char* const* Data() const { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

class Children {
public:
    Children(const std::vector<std::pair<std::string, std::string>>& boardEnvironment,
             std::filesystem::path dir)
        : dir_(std::move(dir))
    {
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const auto eq = entry.find('=');
            env_[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
        }
        for (const auto& [key, value] : boardEnvironment) {
            env_[key] = value;
        }
        env_.emplace("QT_QPA_PLATFORM", "offscreen");
        // Both Qt sides find a runtime directory instead of warning about it.
        if (!env_.contains("XDG_RUNTIME_DIR")) {
            const auto runtime = dir_ / "runtime";
            std::filesystem::create_directories(runtime);
            std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
            env_["XDG_RUNTIME_DIR"] = runtime;
        }
    }

    // Runs `argv` to its end. `probeRunMs` >= 0 preloads the frame probe,
    // which closes the windows that long after the first frame;
    // `interruptAfterMs` >= 0 sends SIGINT that long after the start.
    ChildRun Run(const std::vector<std::string>& argv, int probeRunMs = -1,
                 int interruptAfterMs = -1)
    {
        auto env = env_;
        const auto stdoutPath = dir_ / "stdout";
        const auto probePath = dir_ / "probe";
        std::filesystem::remove(probePath);
        if (probeRunMs >= 0) {
            env["LD_PRELOAD"] += std::string(env["LD_PRELOAD"].empty() ? "" : ":") + MARVIK_PROBE;
            env["MARVIK_PROBE_OUT"] = probePath;
            env["MARVIK_PROBE_RUN_MS"] = std::to_string(probeRunMs);
        }
        std::vector<std::string> envStrings;
        for (const auto& [key, value] : env) {
            envStrings.push_back(key + "=" + value);
        }
        CStringArray envp(std::move(envStrings));
        CStringArray argp(argv);
        const std::string& program = argv[0];

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ChildRun run;
        run.spawnNs = MonotonicNs();
        pid_t pid = 0;
        const int rc =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.Data(), envp.Data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
        }
        if (interruptAfterMs >= 0) {
            const timespec pause{interruptAfterMs / 1000, (interruptAfterMs % 1000) * 1000000L};
            nanosleep(&pause, nullptr);
            kill(pid, SIGINT);
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid) {
            throw std::runtime_error("wait4 failed for " + program);
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error(program + " ended with status " + std::to_string(status));
        }
        run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        run.peakRssKb = usage.ru_maxrss;
        run.out = ReadKeyValues(stdoutPath);
        if (probeRunMs >= 0) {
            const KeyValues probe = ReadKeyValues(probePath);
            run.out.insert(probe.begin(), probe.end());
            if (Number(run.out, "first_frame_ns") == 0) {
                throw std::runtime_error(program + " drew no frame");
            }
        }
        return run;
    }

    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::map<std::string, std::string> env_;
};

class Table {
public:
    explicit Table(bool judge) : judge_(judge)
    {
        std::printf("%-52s | %-28s | %-14s | %s\n", "figure", "measured", "goal", "ok?");
        std::printf("%s\n", std::string(106, '-').c_str());
    }
    void Row(const std::string& figure, const std::string& measured, const std::string& goal,
             bool ok)
    {
        std::printf("%-52s | %-28s | %-14s | %s\n", figure.c_str(), measured.c_str(), goal.c_str(),
                    judge_ ? (ok ? "yes" : "NO") : "-");
        std::fflush(stdout);
        missed_ = missed_ || !ok;
    }
    void Note(const std::string& text)
    {
        std::printf("  %s\n", text.c_str());
        std::fflush(stdout);
    }
    bool Missed() const { return judge_ && missed_; }

private:
    bool judge_;
    bool missed_ = false;
};

std::string Format(const char* format, double a, double b = 0, double c = 0)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::runtime_error(a + " needs a value");
            }
            return argv[++i];
        };
        if (a == "--quick") {
            o.quick = true;
            o.seconds = 2;
            o.exchanges = 100;
            o.rounds = 1;
            o.startups = 1;
            o.callgrindExchanges = 20;
        } else if (a == "--seconds") {
            o.seconds = std::stoi(next());
        } else if (a == "--exchanges") {
            o.exchanges = std::stol(next());
        } else if (a == "--rounds") {
            o.rounds = std::stoi(next());
        } else if (a == "--startups") {
            o.startups = std::stoi(next());
        } else if (a == "--program") {
            o.program = next();
        } else if (a == "--only") {
            o.only = next();
        } else if (a == "--no-callgrind") {
            o.callgrind = false;
        } else if (a == "--attached") {
            o.attached = true;
        } else {
            throw std::runtime_error("unknown option " + a);
        }
    }
    return o;
}

// The full path of `name` on PATH; throws when it is not there.
std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const auto candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error(name + " is not installed");
}

// The instructions that a callgrind output file counts in all.
double CallgrindTotal(const std::filesystem::path& out)
{
    std::ifstream in(out);
    std::string line;
    double total = -1;
    while (std::getline(in, line)) {
        for (const char* key : {"totals: ", "summary: "}) {
            if (line.rfind(key, 0) == 0) {
                total = std::stod(line.substr(std::strlen(key)));
            }
        }
    }
    if (total < 0) {
        throw std::runtime_error("no instruction count from callgrind in " + out.string());
    }
    return total;
}

// Instructions of the measured loop alone, as callgrind counts them: the
// same on every run, where CPU time drifts with the machine's load.
// Instructions in the kernel are not counted; the CPU-time row covers them.
double InstructionsPerExchange(Children& children, const std::string& child, const Options& o)
{
    const auto out = children.Dir() / "callgrind.out";
    children.Run({FindProgram("valgrind"), "-q", "--tool=callgrind",
                  "--toggle-collect=*MeasuredExchanges*", "--callgrind-out-file=" + out.string(),
                  child, "count", std::to_string(o.callgrindExchanges)});
    return CallgrindTotal(out) / static_cast<double>(o.callgrindExchanges);
}

void MeasureExchangeInstructions(Children& children, BoardSide& board, const Options& o,
                                 Table& table)
{
    board.ClearEvents();
    double bare = 0;
    double link = 0;
    try {
        bare = InstructionsPerExchange(children, MARVIK_BENCH_BARE, o);
        link = InstructionsPerExchange(children, MARVIK_BENCH_LINK, o);
    } catch (const std::exception& e) {
        table.Note(std::string("callgrind: not measured (") + e.what() + ")");
        return;
    }
    const double ratio = link / bare;
    table.Row("instructions per ExchangeReports / bare (callgrind)",
              Format("%.3fx (%.0f / %.0f)", ratio, link, bare), Format("<= %.2fx", ExchangeCpuGoal),
              ratio <= ExchangeCpuGoal);
}

// The CPU cost of one exchange: the board link against bare libusb, in
// alternating rounds so that drift hits both alike.
void MeasureExchange(Children& children, BoardSide& board, const Options& o, Table& table)
{
    std::vector<double> bare;
    std::vector<double> link;
    std::vector<double> bareOpen;
    std::vector<double> linkOpen;
    const std::string n = std::to_string(o.exchanges);
    for (int r = 0; r < o.rounds; ++r) {
        for (const bool viaLink : {false, true}) {
            board.ClearEvents();
            const ChildRun run =
                children.Run({viaLink ? MARVIK_BENCH_LINK : MARVIK_BENCH_BARE, "count", n});
            if (const long long failed = Number(run.out, "failed"); failed != 0) {
                throw std::runtime_error(std::to_string(failed) + " of " + n +
                                         " exchanges failed in the exchange benchmark, " +
                                         (viaLink ? "board link" : "bare libusb"));
            }
            (viaLink ? link : bare)
                .push_back(static_cast<double>(Number(run.out, "cpu_ns")) /
                           static_cast<double>(o.exchanges) / 1000.0);
            (viaLink ? linkOpen : bareOpen)
                .push_back(static_cast<double>(Number(run.out, "open_ns")) / 1e6);
        }
    }
    const double ratio = Median(link) / Median(bare);
    table.Row("CPU per ExchangeReports / bare libusb exchange",
              Format("%.3fx (%.1f / %.1f us)", ratio, Median(link), Median(bare)),
              Format("<= %.2fx", ExchangeCpuGoal), ratio <= ExchangeCpuGoal);
    table.Note(Format("opening the board (wall): OpenBoard %.1f ms, bare libusb %.1f ms",
                      Median(linkOpen), Median(bareOpen)));
    if (o.callgrind) {
        MeasureExchangeInstructions(children, board, o, table);
    }
}

struct ConnectedRun {
    ChildRun run;
    std::vector<emu::Event> events;
};

ConnectedRun RunConnected(Children& children, BoardSide& board,
                          const std::vector<std::string>& argv, const Options& o)
{
    board.ClearEvents();
    ConnectedRun c;
    c.run = children.Run(argv, o.seconds * 1000);
    c.events = board.Events();
    board.ClearEvents();
    return c;
}

// The program's CPU against the two floors it is built from, and its peak
// memory against the bare panel's.
void ReportCpuAndMemory(const ChildRun& program, const ChildRun& panel, const ChildRun& bare,
                        const Options& o, Table& table)
{
    const double floor = panel.cpuSeconds + bare.cpuSeconds;
    const double cpuRatio = program.cpuSeconds / floor;
    table.Row(Format("program CPU over %.0f s / (bare panel + bare exchange)", o.seconds),
              Format("%.3fx (%.2f / %.2f s)", cpuRatio, program.cpuSeconds, floor),
              Format("<= %.2fx", ProgramCpuGoal), cpuRatio <= ProgramCpuGoal);
    table.Note(Format("floors: bare panel %.2f s, bare exchange at 10/s %.2f s", panel.cpuSeconds,
                      bare.cpuSeconds));

    const double memRatio =
        static_cast<double>(program.peakRssKb) / static_cast<double>(panel.peakRssKb);
    table.Row("peak resident memory / bare panel",
              Format("%.3fx (%.0f / %.0f KiB)", memRatio, static_cast<double>(program.peakRssKb),
                     static_cast<double>(panel.peakRssKb)),
              Format("<= %.2fx", PeakMemoryGoal), memRatio <= PeakMemoryGoal);
}

// The periods between consecutive output reports at the board, in ms.
std::vector<double> OutReportPeriods(const std::vector<emu::Event>& events)
{
    std::vector<double> periods;
    emu::Clock::time_point last{};
    for (const emu::Event& e : events) {
        if (e.kind != emu::Event::Kind::OutReport) {
            continue;
        }
        if (last != emu::Clock::time_point{}) {
            periods.push_back(std::chrono::duration<double, std::milli>(e.time - last).count());
        }
        last = e.time;
    }
    return periods;
}

// The poll period at the board: between consecutive output reports.
void ReportPollPeriod(const std::vector<emu::Event>& events, const Options& o, Table& table)
{
    const std::vector<double> periods = OutReportPeriods(events);
    const double median = Median(periods);
    const double p99 = Percentile(periods, 0.99);
    const bool enough = static_cast<int>(periods.size()) >= MinPeriodSamples || o.quick;
    table.Row(Format("poll period median over %.0f cycles", static_cast<double>(periods.size())),
              Format("%.2f ms", median),
              Format("%.0f +- %.0f ms", PeriodMedianGoalMs, PeriodToleranceMs),
              enough && std::abs(median - PeriodMedianGoalMs) <= PeriodToleranceMs);
    table.Row("poll period 99th percentile", Format("%.2f ms", p99),
              Format("<= %.0f ms", PeriodP99GoalMs), enough && p99 <= PeriodP99GoalMs);
}

// Redraws in the steady state, as the probe counted them: each gauge
// against the changes of its percentage among the input reports that the
// program read meanwhile. A tick may still run between the close and the
// end of the loop; it draws nothing on a closed window and is left out.
void ReportRedraws(const ConnectedRun& program, Table& table)
{
    const emu::Clock::time_point countFrom{
        std::chrono::nanoseconds(Number(program.run.out, "count_from_ns"))};
    const emu::Clock::time_point closed{
        std::chrono::nanoseconds(Number(program.run.out, "closed_ns"))};
    std::array<int, 3> percent{};
    std::array<long, 3> changes{};
    long cycles = 0;
    for (const emu::Event& e : program.events) {
        if (e.kind != emu::Event::Kind::InReport || e.data.size() != 8) {
            continue;
        }
        const bool counted = e.time > countFrom && e.time < closed;
        cycles += counted ? 1 : 0;
        for (int i = 0; i < 3; ++i) {
            const int p = GaugePercent(e.data[3 + i]);
            changes[i] += counted && p != percent[i] ? 1 : 0;
            percent[i] = p;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const long paints = Number(program.run.out, "gauge" + std::to_string(i + 1) + "_paints");
        table.Row(
            Format("Analog%.0f repaints / percentage changes", i + 1.0),
            Format("%.0f / %.0f", static_cast<double>(paints), static_cast<double>(changes[i])),
            "equal", paints == changes[i]);
    }
    const long same = Number(program.run.out, "status_paints_same_text");
    table.Row("status-bar repaints on an unchanged text",
              Format("%.0f (of %.0f repaints)", static_cast<double>(same),
                     static_cast<double>(Number(program.run.out, "status_paints"))),
              "0", same == 0);
    table.Note(Format("%.0f cycles counted for the redraws; LED1 repaints %.0f",
                      static_cast<double>(cycles),
                      static_cast<double>(Number(program.run.out, "led1_paints"))));
}

void MeasureProgram(Children& children, BoardSide& board, const Options& o, Table& table)
{
    const ConnectedRun program = RunConnected(children, board, {o.program}, o);
    const ConnectedRun panel = RunConnected(children, board, {MARVIK_BENCH_PANEL}, o);
    board.ClearEvents();
    const ChildRun bare = children.Run({MARVIK_BENCH_BARE, "paced", std::to_string(o.seconds)});
    ReportCpuAndMemory(program.run, panel.run, bare, o, table);

    if (!board.Emulated()) {
        table.Note("attached board: its inputs are its own (the floors change every input on "
                   "every cycle); no period or redraw rows without the emulator's record");
        return;
    }
    ReportPollPeriod(program.events, o, table);
    ReportRedraws(program, table);
}

// The instructions from a child's start to its first frame, as callgrind
// counts them (user space, the dynamic linker included): the frame probe's
// first-frame note is where callgrind writes its first part.
double InstructionsToFirstFrame(Children& children, const std::string& child)
{
    const auto out = children.Dir() / "startup.callgrind";
    const auto firstPart = std::filesystem::path(out.string() + ".1");
    std::filesystem::remove(firstPart);
    children.Run({FindProgram("valgrind"), "-q", "--tool=callgrind",
                  "--dump-before=*FirstFrameDone*", "--callgrind-out-file=" + out.string(), child},
                 0);
    return CallgrindTotal(firstPart);
}

// Start-up to the first frame: the program against the fair floor, the bare
// panel that first opens the board (bench_open_panel), in wall-clock
// medians of alternating runs and in callgrind's instruction counts; the
// bare panel, which opens nothing, beside them.
void MeasureStartUp(Children& children, BoardSide& board, const Options& o, Table& table)
{
    const std::vector<std::string> sides{o.program, MARVIK_BENCH_OPEN_PANEL, MARVIK_BENCH_PANEL};
    std::vector<std::vector<double>> ms(sides.size());
    for (int r = 0; r < o.startups; ++r) {
        for (std::size_t side = 0; side < sides.size(); ++side) {
            board.ClearEvents();
            const ChildRun run = children.Run({sides[side]}, 0);
            ms[side].push_back(
                static_cast<double>(Number(run.out, "first_frame_ns") - run.spawnNs) / 1e6);
        }
    }
    const double program = Median(ms[0]);
    const double openPanel = Median(ms[1]);
    const double panel = Median(ms[2]);
    const double ratio = program / openPanel;
    table.Row("start-up to first frame / panel opening the board",
              Format("%.3fx (%.1f / %.1f ms)", ratio, program, openPanel),
              Format("<= %.2fx", StartUpGoal), ratio <= StartUpGoal);
    table.Note(Format("bare panel, no board: %.1f ms (program %.3fx)", panel, program / panel));
    if (!o.callgrind) {
        return;
    }
    try {
        board.ClearEvents();
        const double programInstructions = InstructionsToFirstFrame(children, o.program);
        board.ClearEvents();
        const double floorInstructions =
            InstructionsToFirstFrame(children, MARVIK_BENCH_OPEN_PANEL);
        const double counted = programInstructions / floorInstructions;
        table.Row("instructions to first frame / panel opening the board",
                  Format("%.3fx (%.1f / %.1f M)", counted, programInstructions / 1e6,
                         floorInstructions / 1e6),
                  Format("<= %.2fx", StartUpGoal), counted <= StartUpGoal);
    } catch (const std::exception& e) {
        table.Note(std::string("callgrind: start-up not counted (") + e.what() + ")");
    }
}

// The times (ms since the first exchange) of the lines that marvik-io wrote
// in CSV, its header row left out.
std::vector<double> PrintedTimesMs(const std::filesystem::path& csv)
{
    std::vector<double> times;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        times.push_back(std::stod(line.substr(0, line.find(','))) * 1000.0);
    }
    return times;
}

// The periods between consecutive output reports at the board, or where
// there is no record of them (an attached board), between the times that
// marvik-io printed (to the millisecond).
std::vector<double> IoPeriods(const BoardSide& board, const std::filesystem::path& csv)
{
    std::vector<double> periods;
    if (!board.Emulated()) {
        const std::vector<double> times = PrintedTimesMs(csv);
        for (std::size_t i = 1; i < times.size(); ++i) {
            periods.push_back(times[i] - times[i - 1]);
        }
        return periods;
    }
    return OutReportPeriods(board.Events());
}

// marvik-io as a bench script runs it: --watch at 100 ms for the connected
// run's time, its CPU per exchange against the bare exchange's at 10/s for
// the same time; then --watch at 10 ms, its period. Per exchange is what
// the exchanges add to a run that only starts, opens the board and ends
// (marvik-io --count 1, the bare exchange paced for 0 s), so that the
// board link's fuller open does not count as the exchanges' cost.
void MeasureIo(Children& children, BoardSide& board, const Options& o, Table& table)
{
    const std::vector<std::string> watch{MARVIK_IO_PROGRAM, "--watch", "--format", "csv",
                                         "--period"};
    const auto csv = children.Dir() / "stdout";
    board.ClearEvents();
    const ChildRun ioStart = children.Run({MARVIK_IO_PROGRAM, "--count", "1"});
    board.ClearEvents();
    const ChildRun bareStart = children.Run({MARVIK_BENCH_BARE, "paced", "0"});
    std::vector<std::string> argv = watch;
    argv.push_back("100");
    // Alternating rounds, so that drift hits both alike.
    const int runSeconds = std::max(1, o.seconds / 2);
    std::vector<double> ioPerExchange;
    std::vector<double> barePerExchange;
    double ioExchanges = 0;
    double bareExchanges = 0;
    for (int r = 0; r < o.rounds; ++r) {
        board.ClearEvents();
        const ChildRun io = children.Run(argv, -1, runSeconds * 1000);
        ioExchanges = static_cast<double>(PrintedTimesMs(csv).size());
        board.ClearEvents();
        const ChildRun bare =
            children.Run({MARVIK_BENCH_BARE, "paced", std::to_string(runSeconds)});
        bareExchanges = static_cast<double>(Number(bare.out, "exchanges"));
        if (ioExchanges < 2 || bareExchanges < 1) {
            throw std::runtime_error("too few exchanges in the marvik-io benchmark");
        }
        ioPerExchange.push_back((io.cpuSeconds - ioStart.cpuSeconds) / (ioExchanges - 1) * 1e6);
        barePerExchange.push_back((bare.cpuSeconds - bareStart.cpuSeconds) / bareExchanges * 1e6);
    }
    const double ioUs = Median(ioPerExchange);
    const double bareUs = Median(barePerExchange);
    table.Row("marvik-io --watch -p 100 CPU per exchange / bare",
              Format("%.3fx (%.1f / %.1f us)", ioUs / bareUs, ioUs, bareUs),
              Format("<= %.2fx", IoCpuGoal), ioUs / bareUs <= IoCpuGoal);
    table.Note(Format("medians of %.0f alternating rounds of %.0f s, %.0f exchanges a round",
                      o.rounds, runSeconds, std::min(ioExchanges, bareExchanges)));
    table.Note(Format("start, open and end alone (CPU): marvik-io %.1f ms, bare libusb %.1f ms",
                      ioStart.cpuSeconds * 1e3, bareStart.cpuSeconds * 1e3));

    board.ClearEvents();
    argv = watch;
    argv.push_back("10");
    children.Run(argv, -1, o.quick ? IoPeriodRunMs / 10 : IoPeriodRunMs);
    const std::vector<double> periods = IoPeriods(board, csv);
    board.ClearEvents();
    const double median = Median(periods);
    const double p99 = Percentile(periods, 0.99);
    const bool enough = static_cast<int>(periods.size()) >= MinPeriodSamples || o.quick;
    table.Row(
        Format("marvik-io -p 10 period median over %.0f", static_cast<double>(periods.size())),
        Format("%.2f ms", median), Format("%.0f +- %.1f ms", IoPeriodGoalMs, IoPeriodToleranceMs),
        enough && std::abs(median - IoPeriodGoalMs) <= IoPeriodToleranceMs);
    table.Row("marvik-io -p 10 period 99th percentile", Format("%.2f ms", p99),
              Format("<= %.0f ms", IoPeriodP99GoalMs), enough && p99 <= IoPeriodP99GoalMs);
    if (!board.Emulated()) {
        table.Note("attached board: the period from the times marvik-io printed (1 ms steps)");
    }
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options o = Parse(argc, argv);
        const auto dir =
            std::filesystem::temp_directory_path() / ("marvik-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);

        int status = 0;
        {
            // The emulator only where no board is attached: made first and
            // ended last, so that every child is gone before it.
            std::optional<emu::UsbEmulator> emulator;
            emu::EmulatedDevice* emulated = nullptr;
            if (!o.attached) {
                emulator.emplace();
                emulated = &emulator->AddDevice(emu::DeviceSpec::Board(
                    marvik::board::BoardVendorId, marvik::board::BoardProductId));
                // Every input changes on every read.
                auto cycle = std::make_shared<std::atomic<unsigned long long>>(0);
                emulated->SetResponder([cycle](const emu::IoReportBuffer&) {
                    return InputReportForCycle((*cycle)++);
                });
            }
            BoardSide board(emulated);
            Children children(emulator ? emulator->ChildEnvironment()
                                       : std::vector<std::pair<std::string, std::string>>{},
                              dir);
            Table table(!o.quick);
            if (o.only.empty() || o.only == "exchange") {
                MeasureExchange(children, board, o, table);
            }
            if (o.only.empty() || o.only == "startup") {
                MeasureStartUp(children, board, o, table);
            }
            if (o.only.empty() || o.only == "program") {
                MeasureProgram(children, board, o, table);
            }
            if (o.only.empty() || o.only == "io") {
                MeasureIo(children, board, o, table);
            }
            status = table.Missed() ? 1 : 0;
        }
        std::filesystem::remove_all(dir);
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "marvik_bench: %s\n", e.what());
        return 2;
    }
}
