// The report format as pure functions, from both ends of the wire: the
// program's view (what goes into the output report, what the display takes
// from the input report) and the board's (what it answers with, what it
// takes from an output report). No USB, no Qt.
#pragma once

#include "BoardIdentity.h"

#include <array>
#include <cstddef>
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

// The board's view.

using DigitalStates = std::array<bool, DigitalChannels>;
using AnalogLevels = std::array<std::uint8_t, AnalogChannels>;

// The input report a board sends for these inputs: bytes 0..2 the digital
// inputs (1 = on, 0 = off), bytes 3..5 the analog inputs, bytes 6 and 7 zero.
constexpr IoReportBuffer MakeInputReport(const DigitalStates& digital, const AnalogLevels& analog)
{
    IoReportBuffer report{};
    for (std::size_t i = 0; i < digital.size(); ++i) {
        report[i] = digital[i] ? 1 : 0;
    }
    for (std::size_t i = 0; i < analog.size(); ++i) {
        report[FirstAnalogByte + i] = analog[i];
    }
    return report;
}

// Digital output `channel` (0..2) of an output report, as the board drives
// it: any nonzero byte is on.
constexpr bool DigitalOutput(const IoReportBuffer& report, int channel)
{
    return report[static_cast<std::size_t>(channel)] != 0;
}

} // namespace marvik::board
