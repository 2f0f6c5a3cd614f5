// The board link's exchange, measured the same way as the bare libusb floor:
// OpenBoard once, then ExchangeReports in a loop.
//
//   bench_link_exchange count N   N exchanges; prints the CPU time of the loop
//                                 and the wall time of OpenBoard
//
// Prints "key value" lines on stdout; exits non-zero when the board cannot be
// opened.
#include "BenchClock.h"
#include "BoardLink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using marvik::bench::CpuNs;
using marvik::bench::MonotonicNs;

constexpr int WarmUpExchanges = 20;

// The measured loop, a function of its own so that callgrind can count
// its instructions alone (--toggle-collect). Returns the failed exchanges.
__attribute__((noinline)) long MeasuredExchanges(marvik::board::CUsbIoPipe& outPipe,
                                                 marvik::board::CUsbIoPipe& inPipe,
                                                 marvik::board::IoReportBuffer& report, long amount)
{
    long failed = 0;
    for (long i = 0; i < amount; ++i) {
        failed += marvik::board::ExchangeReports(outPipe, inPipe, report) ? 0 : 1;
    }
    return failed;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace marvik::board;
    if (argc != 3 || std::strcmp(argv[1], "count") != 0) {
        std::fprintf(stderr, "usage: %s count N\n", argv[0]);
        return 2;
    }
    const long amount = std::strtol(argv[2], nullptr, 10);

    CUsbIo usbDevice;
    CUsbIoPipe inPipe;
    CUsbIoPipe outPipe;
    const long long openStart = MonotonicNs();
    const bool opened = OpenBoard(usbDevice, inPipe, outPipe);
    const long long openNs = MonotonicNs() - openStart;
    if (!opened) {
        std::fprintf(stderr, "no board\n");
        CloseBoard(usbDevice, inPipe, outPipe);
        return 1;
    }
    IoReportBuffer report{};
    long failed = 0;
    for (int i = 0; i < WarmUpExchanges; ++i) {
        failed += ExchangeReports(outPipe, inPipe, report) ? 0 : 1;
    }
    const long long start = CpuNs();
    failed += MeasuredExchanges(outPipe, inPipe, report, amount);
    const long long cpu = CpuNs() - start;
    CloseBoard(usbDevice, inPipe, outPipe);
    std::printf("open_ns %lld\ncpu_ns %lld\nexchanges %ld\nfailed %ld\n", openNs, cpu, amount,
                failed);
    return 0;
}
