// The inputs the benchmarks feed to the program and to the bare panel: every
// input changes on every cycle, the worst case for the display. The digital
// inputs toggle, and each analog input moves by 3 steps of 0..255 per cycle,
// which is more than the 2.55 steps of one whole percent, so every gauge's
// percentage changes on every cycle as well.
#pragma once

#include "Report.h"

#include <array>
#include <cstdint>

namespace marvik::bench {

inline constexpr int AnalogStepPerCycle = 3; // 0..255 steps
inline constexpr int AnalogPhase = 85;       // between neighbouring gauges, 0..255 steps
inline constexpr int PollPeriodMs = 100;     // the program's cycle
inline constexpr int GaugeMinValue = 0;
inline constexpr int GaugeMaxValue = 255;

// The input report for cycle `n` (counting from 0), as the board would send
// it; bytes 6 and 7, which the program ignores, carry the cycle number.
constexpr board::IoReportBuffer InputReportForCycle(std::uint64_t n)
{
    const bool odd = (n & 1u) != 0;
    board::AnalogLevels analog{};
    for (std::size_t i = 0; i < analog.size(); ++i) {
        analog[i] = static_cast<std::uint8_t>((n * AnalogStepPerCycle + i * AnalogPhase) % 256);
    }
    board::IoReportBuffer r = board::MakeInputReport({odd, !odd, odd}, analog);
    r[6] = static_cast<std::uint8_t>(n & 0xFFu);
    r[7] = static_cast<std::uint8_t>((n >> 8) & 0xFFu);
    return r;
}

// A gauge's whole-number percentage for a value, as the program's gauges compute it.
constexpr int GaugePercent(int value)
{
    return 100 * (value - GaugeMinValue) / (GaugeMaxValue - GaugeMinValue);
}

} // namespace marvik::bench
