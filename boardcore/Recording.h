// A recording that marvik-io made, read back as what a board plays: for each
// exchange its time and the inputs the board answered with, or that the
// exchange failed. marvik-io writes it as CSV (with its header row) or as
// JSON lines (--format csv, --format json); both are read, with or without
// the UTC column. Qt Core only.
#pragma once

#include "BoardCommands.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

namespace marvik::boardcore {

struct RecordedSample {
    std::chrono::milliseconds at{0}; // since the recording's first exchange
    std::optional<Inputs> inputs;    // none: the exchange failed
    bool operator==(const RecordedSample&) const = default;
};

using Recording = std::vector<RecordedSample>;

// Reads a recording from its text. False with `error` naming the line and
// what is wrong with it; a recording holds at least one sample, its times
// never go back, and they count from its first sample (which is at 0).
bool ParseRecording(const QByteArray& text, Recording& out, QString& error);

// The same from a file.
bool LoadRecording(const QString& path, Recording& out, QString& error);

// When a replay of `recording` applies its sample number `step`, counting
// on through the repeats when it loops: the sample's time, plus one length
// of the recording per repeat before. A repeat lasts from the first sample
// to one mean interval after the last, as if the recording went on at its
// pace. None past the end when it does not loop.
struct ReplaySchedule {
    const Recording& recording;
    bool loop = false;
    std::optional<std::chrono::milliseconds> DueAt(std::size_t step) const;
    const RecordedSample& SampleAt(std::size_t step) const;
    std::chrono::milliseconds RepeatLength() const;
};

} // namespace marvik::boardcore
