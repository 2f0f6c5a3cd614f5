// The board link's exchange, measured the same way as the bare libusb floor:
// OpenBoard once, then ExchangeReports in a loop.
//
//   bench_link_exchange count N   N exchanges; prints the CPU time of the loop
//
// Prints "key value" lines on stdout; exits non-zero when the board cannot be
// opened.
#include "BoardLink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int WarmUpExchanges = 20;

long long CpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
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
    if (!OpenBoard(usbDevice, inPipe, outPipe)) {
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
    for (long i = 0; i < amount; ++i) {
        failed += ExchangeReports(outPipe, inPipe, report) ? 0 : 1;
    }
    const long long cpu = CpuNs() - start;
    CloseBoard(usbDevice, inPipe, outPipe);
    std::printf("cpu_ns %lld\nexchanges %ld\nfailed %ld\n", cpu, amount, failed);
    return 0;
}
