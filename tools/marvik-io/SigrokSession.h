// A recording as a sigrok session file (version 2), as PulseView and
// sigrok-cli open it: a zip of "version", "metadata" (INI) and the samples
// in chunks: "logic-1-N", one byte per sample, and "analog-1-C-N", one
// little-endian 32-bit float per sample for analog channel C.
//
// Logic channels D1 to D3 are the digital inputs (bits 0 to 2) and "failed"
// (bit 3) is 1 for the samples of an exchange that failed, which carry the
// inputs of the last exchange that succeeded (zeros before the first): a
// logic analyser's trace has no gaps, and the time axis stays right. Analog
// channels A1 to A3 (channels 5 to 7) are the analog inputs, 0 to 255.
#pragma once

#include "IoRecord.h"
#include "ZipArchive.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace marvik::io {

// A session file's sample rate is a whole number of hertz: a period that is
// not a whole part of a second is sampled at the rate of the largest
// duration that divides both, each exchange standing for `repeats` samples
// (30 ms: 100 Hz, 3 samples an exchange).
struct SessionTiming {
    std::uint64_t rateHz = 0;
    int repeats = 1;
};
SessionTiming TimingForPeriod(int periodMs);

// The sample rate as libsigrok writes it: "10 Hz", "1 kHz".
std::string RateText(std::uint64_t rateHz);

// The "metadata" entry for that timing.
std::string SessionMetadata(const SessionTiming& timing);

// The logic byte of a sample: bit n digital input n + 1, bit 3 failed.
inline constexpr int LogicChannels = 4;
inline constexpr int FailedBit = 3;

class SigrokSessionWriter {
public:
    // Writes to `file` from where it stands; the header entries go with the
    // first sample or at Finish.
    SigrokSessionWriter(std::FILE* file, int periodMs,
                        std::chrono::system_clock::time_point started);

    // One exchange's sample; its chunks are written when they are full.
    bool Add(const Sample& sample);
    // The last chunks and the zip's directory; the file is flushed.
    bool Finish();
    // As ZipWriter::Error: the errno value of the first failed write, or 0.
    int Error() const noexcept { return zip_.Error(); }

    // Samples per chunk: a chunk in memory is 13 bytes a sample.
    static constexpr std::size_t ChunkSamples = 16384;

private:
    bool Begin();
    bool WriteChunk();

    ZipWriter zip_;
    SessionTiming timing_;
    bool begun_ = false;
    int chunk_ = 0; // the chunks written so far
    std::vector<std::uint8_t> logic_;
    std::array<std::vector<std::uint8_t>, board::AnalogChannels> analog_;
    board::IoReportBuffer held_{}; // the inputs a failed exchange carries
};

} // namespace marvik::io
