#include "Recording.h"

#include "BoardLink.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace marvik::boardcore {

namespace {

// The order matters: ParseCsvRow takes the first entry as the time, the last as ok and those
// between as the inputs. Nine characters hold the longest name and its terminating zero.
constexpr char CsvColumns[][9] = {"time_s",  "digital1", "digital2", "digital3",
                                  "analog1", "analog2",  "analog3",  "ok"};
constexpr std::size_t CsvColumnCount = std::size(CsvColumns);
constexpr char RecordingKinds[] =
    "not a recording of marvik-io: neither its CSV header row nor a JSON object";

std::optional<std::chrono::milliseconds> Milliseconds(double seconds)
{
    // The upper limit keeps the multiplied value well within the range of llround. Times round to
    // the nearest millisecond: 0.0506 s becomes 51 ms.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// One number of the inputs: a digital input 0 or 1, an analog one 0..255.
std::optional<int> InputValue(std::size_t channel, int value)
{
    // Channels are numbered with the digital inputs first: 0 to 2 are digital, 3 to 5 analog.
    const int maximum = channel < InputCount ? 1 : AnalogMaximum;
    if (value < 0 || value > maximum) {
        return std::nullopt;
    }
    return value;
}

Inputs MakeInputs(const std::array<int, 2 * InputCount>& values)
{
    Inputs inputs;
    for (std::size_t i = 0; i < InputCount; ++i) {
        inputs.digital[i] = values[i] != 0;
        // The cast loses nothing, because both parsers pass each value through InputValue first.
        inputs.analog[i] = static_cast<std::uint8_t>(values[InputCount + i]);
    }
    return inputs;
}

// The columns of a CSV header row, by the names marvik-io gives them.
struct CsvLayout {
    std::array<qsizetype, CsvColumnCount> index{};
    qsizetype width = 0;
};

std::optional<CsvLayout> ParseHeader(const QByteArray& line)
{
    const QList<QByteArray> names = line.split(',');
    CsvLayout layout;
    layout.width = names.size();
    for (std::size_t c = 0; c < CsvColumnCount; ++c) {
        // Columns may come in any order with others among them; if a name occurs twice, the first
        // one counts.
        layout.index[c] = names.indexOf(QByteArray(CsvColumns[c]));
        if (layout.index[c] < 0) {
            return std::nullopt;
        }
    }
    return layout;
}

std::optional<RecordedSample> ParseCsvRow(const QByteArray& line, const CsvLayout& layout,
                                          QString& why)
{
    const QList<QByteArray> fields = line.split(',');
    if (fields.size() != layout.width) {
        why = QStringLiteral("%1 fields where the header names %2")
                  .arg(fields.size())
                  .arg(layout.width);
        return std::nullopt;
    }
    bool isNumber = false;
    const auto at = Milliseconds(fields[layout.index[0]].toDouble(&isNumber));
    const QByteArray ok = fields[layout.index[CsvColumnCount - 1]];
    // A failed conversion yields 0, which is a valid time, so isNumber has to be tested as well.
    if (!isNumber || !at || (ok != "1" && ok != "0")) {
        why = QStringLiteral("no time in seconds or no ok of 1 or 0");
        return std::nullopt;
    }
    RecordedSample sample{*at, std::nullopt};
    // The input fields of a failed exchange are not looked at, so they may be empty.
    if (ok == "0") {
        return sample;
    }
    std::array<int, 2 * InputCount> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto value = InputValue(i, fields[layout.index[i + 1]].toInt(&isNumber));
        if (!isNumber || !value) {
            why =
                QStringLiteral("the inputs are not three digital 0 or 1 and three analog 0 to 255");
            return std::nullopt;
        }
        values[i] = *value;
    }
    sample.inputs = MakeInputs(values);
    return sample;
}

std::optional<RecordedSample> ParseJsonLine(const QByteArray& line, QString& why)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    const QJsonObject o = document.object();
    const QJsonValue time = o.value(QLatin1String("time_s"));
    const QJsonValue ok = o.value(QLatin1String("ok"));
    // The default of -1 turns a missing or non-numeric time into one that Milliseconds rejects.
    const auto at = Milliseconds(time.toDouble(-1));
    if (error.error != QJsonParseError::NoError || !document.isObject() || !time.isDouble() ||
        !at || !ok.isBool()) {
        why = QStringLiteral("not an object with time_s and ok");
        return std::nullopt;
    }
    RecordedSample sample{*at, std::nullopt};
    if (!ok.toBool()) {
        return sample;
    }
    const QJsonArray digital = o.value(QLatin1String("digital")).toArray();
    const QJsonArray analog = o.value(QLatin1String("analog")).toArray();
    std::array<int, 2 * InputCount> values{};
    // A missing array reads as an empty one and fails here on its size.
    bool valid = digital.size() == InputCount && analog.size() == InputCount;
    for (std::size_t i = 0; valid && i < values.size(); ++i) {
        const QJsonValue v =
            i < InputCount ? digital.at(qsizetype(i)) : analog.at(qsizetype(i - InputCount));
        // A fraction such as 1.5 gives the default of -1, which InputValue refuses, so nothing is
        // rounded into range.
        const auto value = InputValue(i, v.toInt(-1));
        valid = v.isDouble() && value && v.toDouble() == *value;
        values[i] = value.value_or(0);
    }
    if (!valid) {
        why = QStringLiteral("digital is not three 0 or 1, or analog not three 0 to 255");
        return std::nullopt;
    }
    sample.inputs = MakeInputs(values);
    return sample;
}

// The lines of a recording in turn: the first tells CSV (its header row) from
// JSON lines, every other is a sample or why it is none. None with no why:
// the header row.
struct LineParser {
    std::optional<CsvLayout> csv;
    bool json = false;

    std::optional<RecordedSample> Parse(const QByteArray& line, QString& why)
    {
        if (!csv && !json) {
            json = line.startsWith('{');
            csv = json ? std::nullopt : ParseHeader(line);
            if (!json && !csv) {
                why = QLatin1String(RecordingKinds);
                return std::nullopt;
            }
            if (csv) {
                return std::nullopt;
            }
        }
        return json ? ParseJsonLine(line, why) : ParseCsvRow(line, *csv, why);
    }
};

// Why a sample at `at` cannot follow one at `before`; empty if it can.
QString OutOfStep(std::chrono::milliseconds before, std::chrono::milliseconds at)
{
    if (at < before) {
        return QStringLiteral("its time is before the line's before it");
    }
    if (at - before >= ReplayMaxGap) {
        return QStringLiteral("%1 s after the line before it; a replay waits less than %2 s "
                              "between two samples")
            .arg(double(at.count() - before.count()) / 1000.0, 0, 'f', 3)
            .arg(double(ReplayMaxGap.count()) / 1000.0, 0, 'f', 3);
    }
    return {};
}

QString MaxBytesText()
{
    return QStringLiteral("larger than %1 MiB, the most a recording may hold")
        .arg(RecordingMaxBytes / (1024 * 1024));
}

// A file descriptor, closed when this goes unless handed on.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int Release() { return std::exchange(fd, -1); }
};

} // namespace

bool ParseRecording(QByteArrayView text, Recording& out, QString& error)
{
    if (text.size() > RecordingMaxBytes) {
        error = MaxBytesText();
        return false;
    }
    Recording recording;
    LineParser parser;
    int number = 0;
    for (qsizetype begin = 0; begin < text.size();) {
        qsizetype end = text.indexOf('\n', begin);
        end = end < 0 ? text.size() : end;
        const QByteArrayView raw = text.sliced(begin, end - begin);
        begin = end + 1;
        ++number;
        QString why;
        std::optional<RecordedSample> sample;
        if (raw.size() > RecordingMaxLineBytes) {
            why = QStringLiteral("longer than %1 bytes, the most a line may hold")
                      .arg(RecordingMaxLineBytes);
        } else if (const QByteArrayView line = raw.trimmed(); !line.isEmpty()) {
            sample = parser.Parse(line.toByteArray(), why);
        }
        if (sample && !recording.empty()) {
            why = OutOfStep(recording.back().at, sample->at);
        }
        if (!why.isEmpty()) {
            error = QStringLiteral("line %1: %2").arg(number).arg(why);
            return false;
        }
        if (sample) {
            recording.push_back(*sample);
        }
    }
    if (recording.empty()) {
        error = QStringLiteral("the recording holds no exchange");
        return false;
    }
    const std::chrono::milliseconds first = recording.front().at;
    for (RecordedSample& s : recording) {
        s.at -= first;
    }
    out = std::move(recording);
    return true;
}

bool LoadRecording(const QString& path, Recording& out, QString& error)
{
    // Opened without waiting: a FIFO would block the open until a writer
    // came. Whatever it is, only a regular file is read.
    FileDescriptor file{
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = QStringLiteral("not a regular file; a recording is read from a file of at most "
                               "%1 MiB")
                    .arg(RecordingMaxBytes / (1024 * 1024));
        return false;
    }
    if (status.st_size > RecordingMaxBytes) {
        error = MaxBytesText();
        return false;
    }
    QFile reader;
    if (!reader.open(file.Release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = reader.errorString();
        return false;
    }
    // In pieces up to one past the bound, which tells a file that grew since.
    constexpr qint64 PieceBytes = 1024 * 1024;
    QByteArray text;
    while (text.size() <= RecordingMaxBytes) {
        const QByteArray piece = reader.read(PieceBytes);
        if (reader.error() != QFileDevice::NoError) {
            error = reader.errorString();
            return false;
        }
        if (piece.isEmpty()) {
            break;
        }
        text += piece;
    }
    return ParseRecording(text, out, error);
}

std::chrono::milliseconds ReplaySchedule::RepeatLength() const
{
    const std::chrono::milliseconds last = recording.back().at;
    const auto intervals = static_cast<std::chrono::milliseconds::rep>(recording.size()) - 1;
    // A single sample repeats at marvik-io's own default period.
    const std::chrono::milliseconds step =
        intervals > 0 ? last / intervals : std::chrono::milliseconds(100);
    const auto samples = static_cast<std::chrono::milliseconds::rep>(recording.size());
    return std::max(last + std::max(step, std::chrono::milliseconds(1)), samples * ReplayLeastStep);
}

const RecordedSample& ReplaySchedule::SampleAt(std::size_t step) const
{
    return recording[step % recording.size()];
}

std::optional<std::chrono::milliseconds> ReplaySchedule::RecordedAt(std::size_t step) const
{
    if (!loop && step >= recording.size()) {
        return std::nullopt;
    }
    const auto repeats = static_cast<std::chrono::milliseconds::rep>(step / recording.size());
    return repeats * RepeatLength() + SampleAt(step).at;
}

std::optional<std::chrono::milliseconds> ReplaySchedule::DueAt(std::size_t step) const
{
    const std::optional<std::chrono::milliseconds> at = RecordedAt(step);
    if (!at || step == 0) {
        return at;
    }
    const std::chrono::milliseconds before = *RecordedAt(step - 1);
    return before + (*at - before) / 2;
}

bool ReplaySchedule::WaitedOut(std::size_t step) const
{
    const std::optional<std::chrono::milliseconds> next = RecordedAt(step + 1);
    return !next ||
           *next - *RecordedAt(step) >= std::chrono::milliseconds(board::TransferTimeoutMs);
}

} // namespace marvik::boardcore
