// A recording that marvik-io made, read back as what a board plays: for each
// exchange its time and the inputs the board answered with, or that the
// exchange failed. marvik-io writes it as CSV (with its header row) or as
// JSON lines (--format csv, --format json); both are read, with or without
// the UTC column. Qt Core, and POSIX to open the file.
#pragma once

#include "BoardCommands.h"

#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace marvik::boardcore {

// What a replay reads and plays at most: a recording is a regular file
// (a device or a pipe could hand on without end, or block before anything
// starts) of at most this many bytes, each line at most this long; marvik-io
// writes lines of under 200 bytes, so a day at 100 ms in CSV fits.
inline constexpr qint64 RecordingMaxBytes = 64 * 1024 * 1024;
inline constexpr qsizetype RecordingMaxLineBytes = 1024;
// The longest time between two samples: what a timer can wait in one go
// (a signed 32-bit count of milliseconds, about 24.8 days).
inline constexpr std::chrono::milliseconds ReplayMaxGap{std::numeric_limits<std::int32_t>::max()};
// The least time per sample of a repeat when a replay loops, so that a
// recording whose times are all equal repeats at a pace instead of at once
// over and over; no recording made at a period of 10 ms or more is slowed.
inline constexpr std::chrono::milliseconds ReplayLeastStep{10};

struct RecordedSample {
    std::chrono::milliseconds at{0}; // since the recording's first exchange
    std::optional<Inputs> inputs;    // none: the exchange failed
    bool operator==(const RecordedSample&) const = default;
};

using Recording = std::vector<RecordedSample>;

// Reads a recording from its text. False with `error` naming the line and
// what is wrong with it; a recording holds at least one sample, its times
// never go back nor leap by ReplayMaxGap or more, and they count from its
// first sample (which is at 0). Past RecordingMaxBytes or a line past
// RecordingMaxLineBytes it is refused.
bool ParseRecording(QByteArrayView text, Recording& out, QString& error);

// The same from a file: a regular file only, opened without waiting for
// anything (a FIFO with no writer is refused at once, not waited on).
bool LoadRecording(const QString& path, Recording& out, QString& error);

// When a replay of `recording` plays each of its samples, counting steps on
// through the repeats when it loops. A repeat lasts from the first sample
// to one mean interval after the last, as if the recording went on at its
// pace, and at least ReplayLeastStep per sample.
//
// A program that exchanges at the recorded period makes its exchange k at
// about the recorded time of sample k, counted from its first exchange (the
// replay's origin). The sample goes in place halfway between its recorded
// time and the one before it, so that exchange k meets sample k although
// it comes early or late by up to half an interval: played at the recorded
// times themselves, each change would race the exchange it belongs to.
struct ReplaySchedule {
    const Recording& recording;
    bool loop = false;

    // The recorded time of step `step`: the sample's time plus one repeat
    // length per repeat before. None past the end when it does not loop.
    std::optional<std::chrono::milliseconds> RecordedAt(std::size_t step) const;
    // When step `step` goes in place: at once for the first, else halfway
    // between RecordedAt(step - 1) and RecordedAt(step). Never goes back.
    std::optional<std::chrono::milliseconds> DueAt(std::size_t step) const;
    // Whether a failed step is played as a board that does not answer (its
    // exchange waited out the transfer's time-out before the recording went
    // on, or nothing came after it), rather than one that answers at once
    // with nothing, as a stalled or short board fails an exchange.
    bool WaitedOut(std::size_t step) const;
    const RecordedSample& SampleAt(std::size_t step) const;
    std::chrono::milliseconds RepeatLength() const;
};

} // namespace marvik::boardcore
