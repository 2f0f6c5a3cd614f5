#include "IoRecord.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace marvik::io {

namespace {

// The three digital inputs as 1 or 0 and the three analog ones, separated
// by `separator`; `missing` for each where the exchange failed.
std::string Inputs(const Sample& sample, const char* separator, const char* missing,
                   const char* between)
{
    std::string digital;
    std::string analog;
    for (int channel = 0; channel < board::DigitalChannels; ++channel) {
        if (channel > 0) {
            digital += separator;
            analog += separator;
        }
        if (sample.input) {
            digital += board::DigitalInput(*sample.input, channel) ? "1" : "0";
            analog += std::to_string(board::AnalogInput(*sample.input, channel));
        } else {
            digital += missing;
            analog += missing;
        }
    }
    return digital + between + analog;
}

} // namespace

std::string SecondsText(std::chrono::microseconds time)
{
    const long long ms = (time.count() + 500) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
    return text;
}

std::string UtcText(std::chrono::system_clock::time_point time)
{
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time);
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(ms));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03dZ", date,
                  static_cast<int>((ms.time_since_epoch().count() % 1000 + 1000) % 1000));
    return text;
}

std::string HeaderLine(Format format, bool utc)
{
    if (format != Format::Csv) {
        return {};
    }
    return std::string("time_s,") + (utc ? "utc," : "") +
           "digital1,digital2,digital3,analog1,analog2,analog3,ok\n";
}

std::string SampleLine(const Sample& sample, Format format, bool utc)
{
    const std::string seconds = SecondsText(sample.sinceFirst);
    const bool ok = sample.input.has_value();
    switch (format) {
    case Format::Text:
        return seconds + (utc ? " " + UtcText(sample.wallClock) : "") + " digital " +
               Inputs(sample, " ", "-", " analog ") + (ok ? " ok\n" : " failed\n");
    case Format::Csv:
        return seconds + (utc ? "," + UtcText(sample.wallClock) : "") + "," +
               Inputs(sample, ",", "", ",") + (ok ? ",1\n" : ",0\n");
    case Format::Json:
        break;
    }
    std::string line = "{\"time_s\":" + seconds;
    if (utc) {
        line += ",\"utc\":\"" + UtcText(sample.wallClock) + "\"";
    }
    if (ok) {
        line += ",\"digital\":[" + Inputs(sample, ",", "", "],\"analog\":[") + "]";
    } else {
        line += ",\"digital\":null,\"analog\":null";
    }
    return line + (ok ? ",\"ok\":true}\n" : ",\"ok\":false}\n");
}

std::string SummaryLine(const Summary& summary)
{
    return "marvik-io: " + std::to_string(summary.exchanges) +
           (summary.exchanges == 1 ? " exchange, " : " exchanges, ") +
           std::to_string(summary.exchanges - summary.failed) + " ok, " +
           std::to_string(summary.failed) + " failed in " + SecondsText(summary.elapsed) + " s" +
           (summary.interrupted ? ", interrupted" : "") + "\n";
}

} // namespace marvik::io
