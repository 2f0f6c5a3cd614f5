/*
 * Encodes on/off outputs as report bytes.
 */
#include "Report.h"

namespace marvik::board {

void SetDigitalOutputs(IoReportBuffer& report, const std::array<bool, DigitalChannels>& outputs)
{
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Writes exactly 1, though DigitalOutput takes any nonzero byte as on.
        report[i] = outputs[i] ? 1 : 0;
    }
}

} // namespace marvik::board
