// The floor for one exchange: a bare libusb program that does nothing but the
// two 8-byte interrupt transfers of an exchange on a handle it opened once.
// This is the one place outside board/ that includes libusb.h: it is the
// baseline the board link's cost is measured against, so it must not go
// through the board link.
//
//   bench_bare_exchange count N   N exchanges as fast as the board answers;
//                                 prints the CPU time of the loop alone and
//                                 the wall time of the open
//   bench_bare_exchange paced S   one exchange every 100 ms for S seconds
//
// Prints "key value" lines on stdout; exits non-zero when the board cannot be
// opened.
#include "BenchClock.h"
#include "BenchInput.h"
#include "BoardIdentity.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <libusb.h>
#include <string_view>

namespace {

using marvik::bench::CpuNs;
using marvik::bench::MonotonicNs;

using marvik::board::BoardInEndpoint;
using marvik::board::BoardOutEndpoint;
constexpr int InterfaceNumber = 0;
constexpr unsigned TransferTimeoutMs = 1000;
constexpr int ReportSize = static_cast<int>(marvik::board::IoReportSize);
constexpr int WarmUpExchanges = 20;

bool Exchange(libusb_device_handle* h, std::array<unsigned char, ReportSize>& report)
{
    int moved = 0;
    if (libusb_interrupt_transfer(h, BoardOutEndpoint, report.data(), ReportSize, &moved,
                                  TransferTimeoutMs) != 0 ||
        moved != ReportSize) {
        return false;
    }
    return libusb_interrupt_transfer(h, BoardInEndpoint, report.data(), ReportSize, &moved,
                                     TransferTimeoutMs) == 0 &&
           moved == ReportSize;
}

// The measured loop, a function of its own so that callgrind can count
// its instructions alone (--toggle-collect). Returns the failed exchanges.
__attribute__((noinline)) long MeasuredExchanges(libusb_device_handle* h,
                                                 std::array<unsigned char, ReportSize>& report,
                                                 long amount)
{
    long failed = 0;
    for (long i = 0; i < amount; ++i) {
        failed += Exchange(h, report) ? 0 : 1;
    }
    return failed;
}

// Configures the device with its first configuration and claims interface 0.
bool SetUp(libusb_device_handle* h)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(libusb_get_device(h), 0, &config) != 0) {
        return false;
    }
    const int value = config->bConfigurationValue;
    libusb_free_config_descriptor(config);
    return libusb_set_configuration(h, value) == 0 &&
           libusb_claim_interface(h, InterfaceNumber) == 0;
}

int Run(libusb_device_handle* h, std::string_view mode, long amount)
{
    std::array<unsigned char, ReportSize> report{};
    long failed = 0;
    if (mode == "count") {
        for (int i = 0; i < WarmUpExchanges; ++i) {
            failed += Exchange(h, report) ? 0 : 1;
        }
        const long long start = CpuNs();
        failed += MeasuredExchanges(h, report, amount);
        std::printf("cpu_ns %lld\nexchanges %ld\nfailed %ld\n", CpuNs() - start, amount, failed);
        return 0;
    }
    // Paced: absolute wake-up times, so the period does not drift by the
    // exchange's own duration.
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long cycles = amount * 1000 / marvik::bench::PollPeriodMs;
    for (long i = 0; i < cycles; ++i) {
        failed += Exchange(h, report) ? 0 : 1;
        next.tv_nsec += marvik::bench::PollPeriodMs * 1'000'000L;
        while (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    std::printf("exchanges %ld\nfailed %ld\n", cycles, failed);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "count") != 0 && std::strcmp(argv[1], "paced") != 0)) {
        std::fprintf(stderr, "usage: %s count N | paced SECONDS\n", argv[0]);
        return 2;
    }
    const long amount = std::strtol(argv[2], nullptr, 10);

    const long long openStart = MonotonicNs();
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) {
        std::fprintf(stderr, "libusb_init failed\n");
        return 1;
    }
    int rc = 1;
    if (libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, marvik::board::BoardVendorId,
                                                                  marvik::board::BoardProductId)) {
        if (SetUp(h)) {
            std::printf("open_ns %lld\n", MonotonicNs() - openStart);
            rc = Run(h, argv[1], amount);
            libusb_release_interface(h, InterfaceNumber);
        } else {
            std::fprintf(stderr, "the board could not be configured\n");
        }
        libusb_close(h);
    } else {
        std::fprintf(stderr, "no board\n");
    }
    libusb_exit(ctx);
    return rc;
}
