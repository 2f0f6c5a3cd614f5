// marvik-io: the test board from the command line. It finds and opens the
// board as marvik does, exchanges reports with it at a period and prints
// each exchange as text, CSV or JSON lines. See HelpText and marvik-io(1).
#include "IoOptions.h"
#include "IoSession.h"
#include "TerminationSignals.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    using namespace marvik::io;
    const Parsed parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.action) {
    case Parsed::Action::Help:
        std::fputs(HelpText().c_str(), stdout);
        return ExitOk;
    case Parsed::Action::Version:
        std::puts("marvik-io " MARVIK_VERSION);
        return ExitOk;
    case Parsed::Action::Usage:
        std::fprintf(stderr, "marvik-io: %s\nTry 'marvik-io --help'.\n", parsed.error.c_str());
        return ExitUsage;
    case Parsed::Action::Run:
        break;
    }
    // A reader that goes away (| head) ends the run as a signal does, with
    // the board closed, instead of killing the process.
    marvik::termination::FailWritesToGoneReader();
    const marvik::termination::TerminationSignals stop;
    return RunSession(parsed.options, stop, stdout, stderr);
}
