/*
 * Turns exchanges into the entries of a sigrok session zip. The period first becomes a whole
 * sample rate and a repeat count; Add then appends an exchange that many times to one logic buffer
 * and one buffer per analog channel. The buffers fill in step, and WriteChunk hands them to the
 * zip writer as one numbered set of entries when ChunkSamples is reached. Finish must come last:
 * it writes what is left and the zip's directory.
 */
#include "SigrokSession.h"

#include <bit>
#include <numeric>

namespace marvik::io {

namespace {

constexpr int MillisecondsPerSecond = 1000;
// The format version of the session file and the libsigrok release whose
// layout it follows.
constexpr char SessionVersion[] = "2";
constexpr char SigrokVersion[] = "0.5.2";

// A channel of 0 leaves the channel part out: Entry("logic", 0, 2) is "logic-1-2", Entry("analog",
// 5, 2) is "analog-1-5-2".
std::string Entry(const char* kind, int channel, int chunk)
{
    return std::string(kind) + "-1-" + (channel > 0 ? std::to_string(channel) + "-" : "") +
           std::to_string(chunk);
}

// Analog channel `channel` (0..2) is the session's channel LogicChannels + 1 + channel.
int AnalogIndex(int channel)
{
    return LogicChannels + 1 + channel;
}

} // namespace

SessionTiming TimingForPeriod(int periodMs)
{
    // With 1500 ms the divisor is 500: 2 Hz and 3 samples an exchange. The period must be above 0,
    // as 0 gives no repeats.
    const int step = std::gcd(periodMs, MillisecondsPerSecond);
    return {static_cast<std::uint64_t>(MillisecondsPerSecond / step), periodMs / step};
}

std::string RateText(std::uint64_t rateHz)
{
    if (rateHz >= 1000 && rateHz % 1000 == 0) {
        return std::to_string(rateHz / 1000) + " kHz";
    }
    return std::to_string(rateHz) + " Hz";
}

std::string SessionMetadata(const SessionTiming& timing)
{
    std::string text =
        std::string("[global]\nsigrok version=") + SigrokVersion +
        "\n\n[device 1]\ncapturefile=logic-1\ntotal probes=" + std::to_string(LogicChannels) +
        "\nsamplerate=" + RateText(timing.rateHz) +
        "\ntotal analog=" + std::to_string(board::AnalogChannels) + "\n";
    for (int channel = 0; channel < board::DigitalChannels; ++channel) {
        text += "probe" + std::to_string(channel + 1) + "=D" + std::to_string(channel + 1) + "\n";
    }
    text += "probe" + std::to_string(FailedBit + 1) + "=failed\n";
    for (int channel = 0; channel < board::AnalogChannels; ++channel) {
        text += "analog" + std::to_string(AnalogIndex(channel)) + "=A" +
                std::to_string(channel + 1) + "\n";
    }
    return text + "unitsize=1\n";
}

SigrokSessionWriter::SigrokSessionWriter(std::FILE* file, int periodMs,
                                         std::chrono::system_clock::time_point started)
    : zip_(file, started), timing_(TimingForPeriod(periodMs))
{
    logic_.reserve(ChunkSamples);
    for (auto& values : analog_) {
        values.reserve(ChunkSamples * sizeof(float));
    }
}

bool SigrokSessionWriter::Begin()
{
    // Set before the writes, so that a failed start is not tried twice; the zip writer's lasting
    // error makes later calls fail instead.
    begun_ = true;
    return zip_.Add("version", SessionVersion) && zip_.Add("metadata", SessionMetadata(timing_));
}

bool SigrokSessionWriter::WriteChunk()
{
    // A file needs its first chunk to open, even a recording of no exchange.
    if (logic_.empty() && chunk_ > 0) {
        return true;
    }
    // Counted up before the names are built, as chunk numbers start at 1.
    ++chunk_;
    bool written = zip_.Add(Entry("logic", 0, chunk_), logic_.data(), logic_.size());
    for (int channel = 0; channel < board::AnalogChannels && written; ++channel) {
        const auto& values = analog_[static_cast<std::size_t>(channel)];
        written =
            zip_.Add(Entry("analog", AnalogIndex(channel), chunk_), values.data(), values.size());
    }
    logic_.clear();
    for (auto& values : analog_) {
        values.clear();
    }
    return written;
}

bool SigrokSessionWriter::Add(const Sample& sample)
{
    if (!begun_ && !Begin()) {
        return false;
    }
    if (sample.input) {
        held_ = *sample.input;
    }
    std::uint8_t logic = sample.input ? 0 : 1U << FailedBit;
    for (int channel = 0; channel < board::DigitalChannels; ++channel) {
        logic |= board::DigitalInput(held_, channel) ? 1U << channel : 0U;
    }
    for (int repeat = 0; repeat < timing_.repeats; ++repeat) {
        logic_.push_back(logic);
        for (int channel = 0; channel < board::AnalogChannels; ++channel) {
            // IEEE 754 single precision, least significant byte first.
            const auto bits = std::bit_cast<std::uint32_t>(
                static_cast<float>(board::AnalogInput(held_, channel)));
            auto& values = analog_[static_cast<std::size_t>(channel)];
            // An input of 10 is 0x41200000 and goes out as 00 00 20 41.
            for (int shift = 0; shift < 32; shift += 8) {
                values.push_back(static_cast<std::uint8_t>(bits >> shift));
            }
        }
        // Tested after each sample, not each exchange, so the size meets ChunkSamples exactly; one
        // exchange's repeats may be split between two chunks.
        if (logic_.size() == ChunkSamples && !WriteChunk()) {
            return false;
        }
    }
    return zip_.Error() == 0;
}

bool SigrokSessionWriter::Finish()
{
    if (!begun_ && !Begin()) {
        return false;
    }
    // A recording that has just filled its last chunk has nothing left here, and WriteChunk
    // succeeds without adding an entry.
    return WriteChunk() && zip_.Finish();
}

} // namespace marvik::io
