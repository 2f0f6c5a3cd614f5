/*
 * Builds the text for exchanges, attached boards and the closing summary, and returns it as
 * strings without writing anything. SampleLine puts its text together in a Line and takes each
 * format's punctuation from a table, so that the same steps serve text, CSV and JSON. The listing
 * functions join plain strings and pass free text through CsvField or JsonString. The CSV headers
 * are written apart from their rows, so a column changed in one must be changed in the other.
 */
#include "IoRecord.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace marvik::io {

namespace {

// A reservation, not a limit: a longer line only makes the string grow.
constexpr std::size_t LineCapacity = 128; // the longest line, JSON with UTC, is about 110

// A line put together by hand: snprintf would cost more than the exchange
// that the line reports.
class Line {
public:
    Line() { text_.reserve(LineCapacity); }
    Line& operator<<(const char* text)
    {
        text_ += text;
        return *this;
    }
    Line& operator<<(const std::string& text)
    {
        text_ += text;
        return *this;
    }
    Line& operator<<(long long value)
    {
        // A long long takes at most 20 characters with its sign, so the conversion fits and its
        // error code need not be read. to_chars writes no terminator, hence the append up to its
        // end pointer.
        char digits[24];
        const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), value);
        text_.append(std::begin(digits), end.ptr);
        return *this;
    }
    // A time in seconds with three decimals, rounded to the millisecond.
    Line& operator<<(std::chrono::microseconds time)
    {
        // Half a millisecond is added because the division cuts off: 1,004,600 microseconds become
        // 1005 ms, split into 1 and 5. The zeros put before the fraction make that "1.005";
        // without them it would read "1.5". This holds for times from zero up.
        const long long ms = (time.count() + 500) / 1000;
        const long long fraction = ms % 1000;
        return *this << ms / 1000
                     << (fraction < 10    ? ".00"
                         : fraction < 100 ? ".0"
                                          : ".")
                     << fraction;
    }
    // Moves the text out, so it must be the last call on a line.
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

} // namespace

std::string SecondsText(std::chrono::microseconds time)
{
    Line line;
    line << time;
    return line.Take();
}

std::string UtcText(std::chrono::system_clock::time_point time)
{
    // The seconds and the fraction both come from this one floored value, so they cannot disagree.
    // Flooring also keeps times before 1970 right: one millisecond before the epoch belongs to
    // second -1, with a fraction of 999.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time);
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(ms));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
    char text[48];
    // The remainder of a negative count is negative: -1 % 1000 is -1, which adding 1000 turns into
    // 999. The second remainder brings a positive 250, by then 1250, back to 250.
    std::snprintf(text, sizeof text, "%s.%03dZ", date,
                  static_cast<int>((ms.time_since_epoch().count() % 1000 + 1000) % 1000));
    return text;
}

std::string HeaderLine(Format format, bool utc)
{
    if (format != Format::Csv) {
        return {};
    }
    // The order is that of SampleLine's output. Both must be given the same `utc`, or the rows are
    // one column off the header.
    return std::string("time_s,") + (utc ? "utc," : "") +
           "digital1,digital2,digital3,analog1,analog2,analog3,ok\n";
}

std::string SampleLine(const Sample& sample, Format format, bool utc)
{
    const bool ok = sample.input.has_value();
    // What each format puts around the time, the UTC time and the inputs.
    struct Style {
        const char* utcStart;
        const char* utcEnd;
        const char* digital;       // before the digital inputs
        const char* failedDigital; // the same, for a failed exchange
        const char* separator;     // between two inputs
        const char* analog;        // between the digital and the analog inputs
        const char* failedAnalog;  // for a failed exchange, where `missing` is null
        const char* missing;       // each input of a failed exchange; null: none
        const char* okEnd;
        const char* failedEnd;
    };
    // A style has either `missing` or `failedAnalog`, and the other is null. The failure branch
    // below picks by `missing`, since a null pointer must not reach Line.
    static constexpr Style Text{.utcStart = " ",
                                .utcEnd = "",
                                .digital = " digital ",
                                .failedDigital = " digital ",
                                .separator = " ",
                                .analog = " analog ",
                                .failedAnalog = nullptr,
                                .missing = "-",
                                .okEnd = " ok\n",
                                .failedEnd = " failed\n"};
    static constexpr Style Csv{.utcStart = ",",
                               .utcEnd = "",
                               .digital = ",",
                               .failedDigital = ",",
                               .separator = ",",
                               .analog = ",",
                               .failedAnalog = nullptr,
                               .missing = "",
                               .okEnd = ",1\n",
                               .failedEnd = ",0\n"};
    // The brackets are spread over the parts: `digital` opens the first array, `analog` closes it
    // and opens the second, and `okEnd` closes that and the object. A failed exchange opens no
    // array, so `failedEnd` closes only the object.
    static constexpr Style Json{.utcStart = ",\"utc\":\"",
                                .utcEnd = "\"",
                                .digital = ",\"digital\":[",
                                .failedDigital = ",\"digital\":null",
                                .separator = ",",
                                .analog = "],\"analog\":[",
                                .failedAnalog = ",\"analog\":null",
                                .missing = nullptr,
                                .okEnd = "],\"ok\":true}\n",
                                .failedEnd = ",\"ok\":false}\n"};
    // A format other than Text and Csv gets the JSON style.
    const Style& style = format == Format::Text ? Text : format == Format::Csv ? Csv : Json;

    Line line;
    if (format == Format::Json) {
        line << "{\"time_s\":";
    }
    line << sample.sinceFirst;
    if (utc) {
        line << style.utcStart << UtcText(sample.wallClock) << style.utcEnd;
    }
    // In CSV, inputs 1 0 1 and 0 128 255 at 1.235 s give "1.235,1,0,1,0,128,255,1".
    if (ok) {
        line << style.digital;
        for (int channel = 0; channel < board::DigitalChannels; ++channel) {
            line << (channel > 0 ? style.separator : "")
                 << (board::DigitalInput(*sample.input, channel) ? 1LL : 0LL);
        }
        line << style.analog;
        for (int channel = 0; channel < board::AnalogChannels; ++channel) {
            line << (channel > 0 ? style.separator : "")
                 << static_cast<long long>(board::AnalogInput(*sample.input, channel));
        }
        line << style.okEnd;
        return line.Take();
    }
    if (style.missing == nullptr) {
        line << style.failedDigital << style.failedAnalog;
    } else {
        // A failed exchange keeps its place in the columns: "1.235,,,,,,,0" has the same seven
        // commas as a good row. One channel count serves both groups, so this relies on there
        // being as many analog inputs as digital ones.
        for (const char* part : {style.failedDigital, style.analog}) {
            line << part;
            for (int channel = 0; channel < board::DigitalChannels; ++channel) {
                line << (channel > 0 ? style.separator : "") << style.missing;
            }
        }
    }
    line << style.failedEnd;
    return line.Take();
}

namespace {

// A CSV field (RFC 4180): quoted, with its quotes doubled, where it holds a
// comma, a quote or a line break.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string field = "\"";
    for (const char c : text) {
        // The text a"b,c comes out as "a""b,c".
        field += c == '"' ? "\"\"" : std::string(1, c);
    }
    return field + "\"";
}

// A JSON string (RFC 8259) with its quotes.
std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// "0547", as lsusb writes IDs.
std::string IdText(std::uint16_t id)
{
    // 16 bits need no more than four hex digits, so the buffer is large enough for any ID.
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

} // namespace

std::string ListingHeader(Format format)
{
    return format == Format::Csv ? "port,bus,address,vendor_id,product_id,openable,reason\n" : "";
}

std::string ListingLine(const board::BoardListing& listing, Format format)
{
    const std::string vendor = IdText(listing.vendorId);
    const std::string product = IdText(listing.productId);
    if (format == Format::Csv) {
        return CsvField(listing.port) + "," + std::to_string(listing.bus) + "," +
               std::to_string(listing.address) + "," + vendor + "," + product + "," +
               (listing.openable ? "1" : "0") + "," + CsvField(listing.reason) + "\n";
    }
    if (format == Format::Json) {
        // The IDs are strings because JSON numbers allow neither hex digits nor leading zeros. For
        // a board that can be opened the reason is null, whatever the listing holds, while the CSV
        // row writes it as it stands.
        return "{\"port\":" + JsonString(listing.port) + ",\"bus\":" + std::to_string(listing.bus) +
               ",\"address\":" + std::to_string(listing.address) + ",\"vendor_id\":\"" + vendor +
               "\",\"product_id\":\"" + product +
               "\",\"openable\":" + (listing.openable ? "true" : "false") + ",\"reason\":" +
               (listing.openable ? std::string("null") : JsonString(listing.reason)) + "}\n";
    }
    char place[64];
    // Only the numbers go through the fixed buffer; the port and the reason, whose lengths vary,
    // are joined as strings.
    std::snprintf(place, sizeof place, " bus %03d address %03d ID ", listing.bus, listing.address);
    return listing.port + place + vendor + ":" + product +
           (listing.openable ? " openable" : " not openable: " + listing.reason) + "\n";
}

std::string SummaryLine(const Summary& summary)
{
    // The ok count is a difference, so `exchanges` must include the failed ones. 10 exchanges, 2
    // of them failed, in 905,000 microseconds give "marvik-io: 10 exchanges, 8 ok, 2 failed in
    // 0.905 s".
    return "marvik-io: " + std::to_string(summary.exchanges) +
           (summary.exchanges == 1 ? " exchange, " : " exchanges, ") +
           std::to_string(summary.exchanges - summary.failed) + " ok, " +
           std::to_string(summary.failed) + " failed in " + SecondsText(summary.elapsed) + " s" +
           (summary.interrupted ? ", interrupted" : "") + "\n";
}

} // namespace marvik::io
