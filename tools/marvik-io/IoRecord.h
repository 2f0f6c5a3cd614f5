// One line per exchange, as marvik-io prints it, and the summary at the end.
// Pure: the caller measures the times and writes the text.
//
//   text: 0.100 digital 1 0 1 analog 10 20 30 ok
//   csv:  time_s,digital1,digital2,digital3,analog1,analog2,analog3,ok
//         0.100,1,0,1,10,20,30,1
//   json: {"time_s":0.100,"digital":[1,0,1],"analog":[10,20,30],"ok":true}
//
// With --utc a "utc" field (ISO 8601, milliseconds, Z) follows the time. A
// failed exchange brought no input report: its inputs are "-" in text, empty
// in CSV and null in JSON, and ok is "failed", 0 or false.
#pragma once

#include "BoardLink.h"
#include "IoOptions.h"
#include "Report.h"

#include <chrono>
#include <optional>
#include <string>

namespace marvik::io {

struct Sample {
    std::chrono::microseconds sinceFirst{0}; // from the start of the first exchange
    std::chrono::system_clock::time_point wallClock{};
    // The input report; none when the exchange failed.
    std::optional<board::IoReportBuffer> input;
};

// The CSV header row (with newline); empty for the other formats.
std::string HeaderLine(Format format, bool utc);
// One sample as a line, with its newline.
std::string SampleLine(const Sample& sample, Format format, bool utc);
// "2026-12-19T00:12:34.567Z"
std::string UtcText(std::chrono::system_clock::time_point time);
// Seconds with three decimals: "12.345".
std::string SecondsText(std::chrono::microseconds time);

struct Summary {
    long long exchanges = 0;
    long long failed = 0;
    std::chrono::microseconds elapsed{0}; // from the start of the first exchange to the run's end
    bool interrupted = false;             // ended by a signal
};

// The list of boards, one line a device, with its newline:
//   text: 1-1.4 bus 001 address 005 ID 0547:1002 openable
//         1-2 bus 001 address 006 ID 0547:1002 not openable: open failed at ...
//   csv:  port,bus,address,vendor_id,product_id,openable,reason
//         1-1.4,1,5,0547,1002,1,
//   json: {"port":"1-1.4","bus":1,"address":5,"vendor_id":"0547",
//          "product_id":"1002","openable":true,"reason":null}
// The CSV header row (with newline); empty for the other formats.
std::string ListingHeader(Format format);
std::string ListingLine(const board::BoardListing& listing, Format format);

// "marvik-io: 10 exchanges, 10 ok, 0 failed in 0.903 s" (and ", interrupted"),
// with its newline.
std::string SummaryLine(const Summary& summary);

} // namespace marvik::io
