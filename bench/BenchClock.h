// The clocks the benchmarks read, in nanoseconds.
#pragma once

#include <ctime>

namespace marvik::bench {

inline long long ClockNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Wall time since an arbitrary start, for intervals.
inline long long MonotonicNs()
{
    return ClockNs(CLOCK_MONOTONIC);
}

// CPU time this process has used, user and system.
inline long long CpuNs()
{
    return ClockNs(CLOCK_PROCESS_CPUTIME_ID);
}

} // namespace marvik::bench
