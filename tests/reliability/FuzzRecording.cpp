#include "FuzzRecording.h"

#include "Recording.h"

#include <algorithm>
#include <chrono>

namespace marvik::fuzz {

namespace {

using boardcore::Recording;
using boardcore::ReplaySchedule;
using std::chrono::milliseconds;

// Enough steps to cross a repeat's end twice, few enough to stay fast.
constexpr std::size_t MostStepsWalked = 4096;

std::string CheckRecording(const Recording& recording)
{
    if (recording.empty() || recording.front().at != milliseconds(0)) {
        return "a recording read does not start with a sample at 0";
    }
    for (std::size_t i = 1; i < recording.size(); ++i) {
        const milliseconds gap = recording[i].at - recording[i - 1].at;
        if (gap < milliseconds(0) || gap >= boardcore::ReplayMaxGap) {
            return "sample " + std::to_string(i) + " is out of step with the one before it";
        }
    }
    return {};
}

// Each step goes in place no earlier than the one before it, between its
// own recorded time and the one before's, and within a timer's wait of the
// step before; a loop lasts at least its least step per sample.
std::string CheckSchedule(const ReplaySchedule& schedule)
{
    const std::size_t samples = schedule.recording.size();
    if (schedule.loop && schedule.RepeatLength() <
                             static_cast<milliseconds::rep>(samples) * boardcore::ReplayLeastStep) {
        return "a repeat shorter than its least step per sample";
    }
    const std::size_t steps = std::min(MostStepsWalked, samples * 2 + 2);
    std::optional<milliseconds> before = schedule.DueAt(0);
    if (before != milliseconds(0)) {
        return "the first sample is not played at once";
    }
    for (std::size_t step = 1; step < steps; ++step) {
        const std::optional<milliseconds> due = schedule.DueAt(step);
        if (!due) {
            return schedule.loop || step != samples ? "a step with no time before the end"
                                                    : std::string();
        }
        if (*due < *before || *due - *before >= boardcore::ReplayMaxGap ||
            *due > *schedule.RecordedAt(step) || *due < *schedule.RecordedAt(step - 1)) {
            return "step " + std::to_string(step) + " is due out of its order or its interval";
        }
        schedule.WaitedOut(step);
        before = due;
    }
    return {};
}

} // namespace

std::string RunRecordingCase(const std::uint8_t* data, std::size_t size)
{
    Recording recording;
    QString error;
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!boardcore::ParseRecording(text, recording, error)) {
        return error.isEmpty() ? "a refused recording with no reason" : std::string();
    }
    if (std::string broken = CheckRecording(recording); !broken.empty()) {
        return broken;
    }
    for (const bool loop : {false, true}) {
        if (std::string broken = CheckSchedule(ReplaySchedule{recording, loop}); !broken.empty()) {
            return (loop ? "looped: " : "once: ") + broken;
        }
    }
    return {};
}

} // namespace marvik::fuzz
