/*
 * Turns the arguments into a Parsed value without touching a device or a file. ParseArguments
 * walks over them with a Reader, sets the flags itself and hands each option that takes a value to
 * TakeValue, which checks and stores it. The first mistake ends the walk through Usage with one
 * message. Rules between options wait until the walk is over, so the order on the command line
 * does not matter to them: first --watch against --count, then those in Checked.
 */
#include "IoOptions.h"

#include <charconv>
#include <utility>

namespace marvik::io {

namespace {

// The options that take a value, by their long and short names.
struct ValueOption {
    const char* longName;
    const char* shortName;
};
constexpr ValueOption Outputs{"--outputs", "-o"};
constexpr ValueOption Count{"--count", "-n"};
constexpr ValueOption Period{"--period", "-p"};
constexpr ValueOption FormatOption{"--format", "-f"};
// An empty short name means that the option has none; Is tests for that before it compares.
constexpr ValueOption Port{"--port", ""};
constexpr ValueOption Output{"--output", ""};
// ParseArguments fetches a value for the options listed here and passes it to TakeValue. A new
// entry needs its own branch there, since the last branch treats whatever is left as --format.
constexpr ValueOption ValueOptions[] = {Outputs, Count, Period, FormatOption, Port, Output};

std::optional<long long> ParseNumber(const std::string& text)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that does not fit, so "10ms" is read as 10 and then
    // refused because the end was not reached. A number too large for long long comes back as an
    // error, as does a leading plus or space. A minus sign is accepted here and left to the
    // callers' lower bounds.
    if (ec != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Format> ParseFormat(const std::string& text)
{
    if (text == "text") {
        return Format::Text;
    }
    if (text == "csv") {
        return Format::Csv;
    }
    if (text == "json") {
        return Format::Json;
    }
    if (text == "sr") {
        return Format::Sigrok;
    }
    return std::nullopt;
}

// Starts from a fresh Parsed, so the options read so far, and a --help seen earlier, are dropped.
Parsed Usage(std::string error)
{
    Parsed parsed;
    parsed.action = Parsed::Action::Usage;
    parsed.error = std::move(error);
    return parsed;
}

// Reads the arguments one by one; `Take` gives an option's value, whether
// it came as "--name=value", "--name value" or "-x value".
class Reader {
public:
    // Keeps a reference, so the vector must outlive the reader.
    explicit Reader(const std::vector<std::string>& arguments) : arguments_(arguments) {}
    bool AtEnd() const { return next_ >= arguments_.size(); }
    // The next argument's name ("--period" of "--period=5").
    const std::string& Next()
    {
        // The index is not tested here: the caller must have found AtEnd false.
        const std::string& argument = arguments_[next_++];
        const auto equals = argument.find('=');
        // Only long names are split, at the first equals sign: "--output=a=b" gives "--output" and
        // "a=b", while "-p=5" stays whole and ends as an unknown option. "--output=" gives an
        // empty value that still counts as given, so Take does not go on to the next argument.
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name_ = argument.substr(0, equals);
            inlineValue_ = argument.substr(equals + 1);
        } else {
            name_ = argument;
            inlineValue_.reset();
        }
        return name_;
    }
    bool HasInlineValue() const { return inlineValue_.has_value(); }
    std::optional<std::string> Take()
    {
        if (inlineValue_) {
            // The exchange empties the inline value as it hands it over, so one value cannot be
            // taken twice.
            return std::exchange(inlineValue_, std::nullopt);
        }
        if (AtEnd()) {
            return std::nullopt;
        }
        // The next argument is taken as it stands, even with a leading dash: in "--count --watch"
        // the value is "--watch", which ParseNumber then refuses.
        return arguments_[next_++];
    }

private:
    const std::vector<std::string>& arguments_;
    std::size_t next_ = 0;
    std::string name_;
    std::optional<std::string> inlineValue_;
};

bool Is(const std::string& name, const ValueOption& option)
{
    // Without the test for an empty short name, an empty argument would match --port.
    return name == option.longName || (option.shortName[0] != '\0' && name == option.shortName);
}

bool IsValueOption(const std::string& name)
{
    for (const ValueOption& option : ValueOptions) {
        if (Is(name, option)) {
            return true;
        }
    }
    return false;
}

// Takes the value of a value option into `options`; an error message, or
// nothing when it was right.
std::optional<std::string> TakeValue(const std::string& name, const std::string& value,
                                     IoOptions& options)
{
    if (Is(name, Outputs)) {
        const auto outputs = ParseOutputs(value);
        if (!outputs) {
            return "--outputs takes three digits 0 or 1, such as 101 or \"1 0 1\", not '" + value +
                   "'";
        }
        options.outputs = *outputs;
    } else if (Is(name, Count)) {
        const auto count = ParseNumber(value);
        if (!count || *count < 1 || *count > MaximumCount) {
            return "--count takes a number of exchanges from 1 to " + std::to_string(MaximumCount) +
                   ", not '" + value + "'";
        }
        options.count = *count;
    } else if (Is(name, Period)) {
        const auto period = ParseNumber(value);
        if (!period || *period < MinimumPeriodMs || *period > MaximumPeriodMs) {
            return "--period takes milliseconds from " + std::to_string(MinimumPeriodMs) +
                   " (the board's polling interval) to " + std::to_string(MaximumPeriodMs) +
                   ", not '" + value + "'";
        }
        // The range test has passed, so the value is at most 3,600,000 and the narrowing to int
        // loses nothing.
        options.periodMs = static_cast<int>(*period);
    } else if (Is(name, Port)) {
        if (!IsPortPath(value)) {
            return "--port takes a USB port such as 1-1.4 (marvik-io --list names them), not '" +
                   value + "'";
        }
        options.port = value;
    } else if (Is(name, Output)) {
        if (value.empty()) {
            return "--output takes a file name";
        }
        options.output = value;
    } else {
        const auto format = ParseFormat(value);
        if (!format) {
            return "--format takes text, csv, json or sr, not '" + value + "'";
        }
        options.format = *format;
    }
    return std::nullopt;
}

// The combinations that a run cannot carry out.
Parsed Checked(Parsed parsed, bool exchangeGiven)
{
    const IoOptions& options = parsed.options;
    // --port sets exchangeGiven too, so a listing cannot be narrowed to one port.
    if (options.list && exchangeGiven) {
        return Usage("--list exchanges nothing: it takes only --format and --output");
    }
    if (options.format == Format::Sigrok) {
        if (options.list) {
            return Usage("--list prints text, csv or json");
        }
        if (options.output.empty()) {
            return Usage("--format sr writes a sigrok session file: name it with --output FILE");
        }
        if (options.utc) {
            return Usage("--utc has no place in a sigrok session file, whose samples are timed "
                         "by its sample rate");
        }
    }
    return parsed;
}

} // namespace

bool IsPortPath(const std::string& text)
{
    // Digits, one dash after the first run of them, dots between the rest.
    bool dash = false;
    // True just after a digit: a separator must follow one, and the text must end on one.
    bool digitBefore = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digitBefore = true;
            continue;
        }
        // In "1-1.4" the dash follows a digit with no dash before it, and the dot follows a digit
        // with the dash seen, so both pass. "1.4" fails at its dot, "1-1-4" at its second dash and
        // "1-.4" at a dot that follows no digit.
        if (!digitBefore || (c != '-' && c != '.') || (c == '-' && dash) || (c == '.' && !dash)) {
            return false;
        }
        dash = dash || c == '-';
        digitBefore = false;
    }
    // Refuses "1", which has no dash, "1-", which ends on a separator, and the empty text.
    return dash && digitBefore;
}

std::optional<std::array<bool, board::DigitalChannels>> ParseOutputs(const std::string& text)
{
    std::array<bool, board::DigitalChannels> outputs{};
    std::size_t taken = 0;
    bool separated = true; // a digit may follow: at the start, or after a separator
    for (const char c : text) {
        // Separators may lead, trail or repeat: " 1,,0 1" reads as 101.
        if (c == ' ' || c == ',') {
            separated = true;
            continue;
        }
        // Testing the count before the write below keeps a fourth digit from landing past the end
        // of the array.
        if ((c != '0' && c != '1') || taken == outputs.size()) {
            return std::nullopt;
        }
        // "101" or "1 0 1", not "10 1".
        if (!separated && text.find_first_of(" ,") != std::string::npos) {
            // In "10 1" the 0 directly follows the 1 although the text holds a separator, so it
            // ends here; "101" holds none and passes.
            return std::nullopt;
        }
        outputs[taken++] = c == '1';
        separated = false;
    }
    if (taken != outputs.size()) {
        return std::nullopt;
    }
    return outputs;
}

Parsed ParseArguments(const std::vector<std::string>& arguments)
{
    Parsed parsed;
    IoOptions& options = parsed.options;
    // Tracked apart from the options, where a count of 1 given by hand looks the same as the
    // default.
    bool countGiven = false;
    bool exchangeGiven = false; // an option that only an exchange takes
    Reader reader(arguments);
    while (!reader.AtEnd()) {
        const std::string name = reader.Next();
        if (IsValueOption(name)) {
            const std::optional<std::string> value = reader.Take();
            if (!value) {
                return Usage(name + " needs a value");
            }
            // A repeated option overwrites the earlier value, so the last one counts.
            if (std::optional<std::string> error = TakeValue(name, *value, options)) {
                return Usage(std::move(*error));
            }
            countGiven = countGiven || Is(name, Count);
            // --format and --output also serve a listing, so they are the two value options that
            // leave this unset.
            exchangeGiven = exchangeGiven || !(Is(name, FormatOption) || Is(name, Output));
            continue;
        }
        // Catches "--watch=1", whose value would otherwise be dropped without a word.
        if (reader.HasInlineValue()) {
            return Usage(name + " takes no value");
        }
        if (name == "--help" || name == "-h") {
            // Reading goes on after this, so a mistake later on the line still ends in Usage.
            parsed.action = Parsed::Action::Help;
        } else if (name == "--version" || name == "-V") {
            // Help wins over the version in whichever order the two are given.
            if (parsed.action != Parsed::Action::Help) {
                parsed.action = Parsed::Action::Version;
            }
        } else if (name == "--list" || name == "-l") {
            options.list = true;
        } else if (name == "--watch" || name == "-w") {
            options.watch = exchangeGiven = true;
        } else if (name == "--utc") {
            options.utc = exchangeGiven = true;
        } else if (name == "--keep-going" || name == "-k") {
            // The test for a leading dash has to follow the known names, or it would refuse them
            // as well. A lone "-" or "--" also ends there.
            options.keepGoing = exchangeGiven = true;
        } else if (name.rfind('-', 0) == 0) {
            return Usage("unknown option " + name);
        } else {
            return Usage("unexpected argument '" + name + "'");
        }
    }
    if (options.watch && countGiven) {
        return Usage("--watch and --count exclude each other");
    }
    // The checks run whatever the action is: "--help --list --count 2" ends in Usage, not in the
    // help.
    return Checked(std::move(parsed), exchangeGiven);
}

std::string HelpText()
{
    // The defaults, limits and exit statuses are written out by hand, so a change to the constants
    // in the header, or to the option names above, has to be repeated here.
    return "Usage: marvik-io [OPTION]...\n"
           "  or:  marvik-io --list [--format text|csv|json]\n"
           "Opens the MC68HC08 USB test board as marvik does, exchanges reports with it and\n"
           "prints one line per exchange: the time since the first exchange, the three\n"
           "digital inputs, the three analog inputs (0 to 255) and whether it succeeded.\n"
           "A summary line goes to standard error at the end.\n"
           "\n"
           "  -o, --outputs D1D2D3  the digital outputs, 0 or 1 each: 101, \"1 0 1\" or 1,0,1\n"
           "                        (default: all off)\n"
           "  -n, --count N         exchange N times (default 1)\n"
           "  -w, --watch           exchange until interrupted (SIGINT, SIGTERM, SIGHUP)\n"
           "  -p, --period MS       milliseconds from one exchange to the next (default 100,\n"
           "                        at least 10)\n"
           "  -f, --format FORMAT   text, csv (with a header row), json (one object a line)\n"
           "                        or sr (a sigrok session file for PulseView; needs\n"
           "                        --output)\n"
           "      --output FILE     write to FILE instead of standard output\n"
           "      --port PORT       the board at USB port PORT, such as 1-1.4 (default: the\n"
           "                        first board found)\n"
           "  -l, --list            list every attached device with the board's IDs: its\n"
           "                        port, bus, address, IDs and whether it can be opened\n"
           "      --utc             also print the wall-clock time in UTC\n"
           "  -k, --keep-going      print a failed exchange and go on (default: stop there)\n"
           "  -h, --help            print this help and end\n"
           "  -V, --version         print the version and end\n"
           "\n"
           "Exit status: 0 every exchange succeeded, 1 an exchange failed, 2 wrong command\n"
           "line, 3 the board could not be opened, 4 another program holds the board,\n"
           "5 no board at the --port given, 6 the output could not be written.\n"
           "A signal ends the run after the exchange under way; the status then says how\n"
           "the exchanges went. See marvik-io(1).\n";
}

} // namespace marvik::io
