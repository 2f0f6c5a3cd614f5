// marvik-io: the test board from the command line. It finds and opens the
// board as marvik does, exchanges reports with it at a period and prints
// each exchange as text, CSV or JSON lines. See HelpText and marvik-io(1).
#include "IoOptions.h"
#include "IoSession.h"
#include "StandardStreams.h"
#include "TerminationSignals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Prints `text` to standard output; the exit status.
int Print(const std::string& text)
{
    errno = 0;
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "marvik-io: cannot write standard output: %s\n",
                     std::strerror(errno != 0 ? errno : EIO));
        return marvik::io::ExitOutputFailed;
    }
    return marvik::io::ExitOk;
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace marvik::io;
    const ClosedStreams closed = HoldStandardStreams();
    const Parsed parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    const bool toStandardOutput =
        parsed.action == Parsed::Action::Help || parsed.action == Parsed::Action::Version ||
        (parsed.action == Parsed::Action::Run && parsed.options.output.empty());
    if (closed.output && toStandardOutput) {
        std::fputs("marvik-io: cannot write standard output: it is closed\n", stderr);
        return ExitOutputFailed;
    }
    switch (parsed.action) {
    case Parsed::Action::Help:
        return Print(HelpText());
    case Parsed::Action::Version:
        return Print("marvik-io " MARVIK_VERSION "\n");
    case Parsed::Action::Usage:
        std::fprintf(stderr, "marvik-io: %s\nTry 'marvik-io --help'.\n", parsed.error.c_str());
        return ExitUsage;
    case Parsed::Action::Run:
        break;
    }
    // A reader that goes away (| head) ends the run as a signal does, with
    // the board closed, instead of killing the process.
    marvik::termination::FailWritesToGoneReader();
    marvik::termination::TerminationSignals stop;
    // Its reader gone (| head), the standard output ends the run at once,
    // not at the next line, as a signal does.
    if (parsed.options.output.empty()) {
        stop.WatchReader(fileno(stdout));
    }
    return RunSession(parsed.options, stop, stdout, stderr);
}
