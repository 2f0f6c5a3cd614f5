// The report format as pure functions: what goes into the output report and
// what the display takes from the input report. No USB, no Qt.
#pragma once

#include "BoardLink.h"

#include <array>
#include <cstdint>

namespace marvik::board {

inline constexpr int DigitalChannels = 3;
inline constexpr int AnalogChannels = 3;
inline constexpr std::size_t FirstAnalogByte = 3; // bytes 3..5 carry analog inputs 1..3

// Writes bytes 0..2 of the output report (1 = on, 0 = off); bytes 3..7 are
// left as the buffer holds them.
void SetDigitalOutputs(IoReportBuffer& report, const std::array<bool, DigitalChannels>& outputs);

// Digital input `channel` (0..2) of an input report: any nonzero byte is on.
constexpr bool DigitalInput(const IoReportBuffer& report, int channel)
{
    return report[static_cast<std::size_t>(channel)] != 0;
}

// Analog input `channel` (0..2) of an input report, 0..255.
constexpr int AnalogInput(const IoReportBuffer& report, int channel)
{
    return report[FirstAnalogByte + static_cast<std::size_t>(channel)];
}

} // namespace marvik::board
