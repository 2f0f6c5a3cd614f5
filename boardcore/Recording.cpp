#include "Recording.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <cmath>

namespace marvik::boardcore {

namespace {

constexpr char CsvColumns[][9] = {"time_s",  "digital1", "digital2", "digital3",
                                  "analog1", "analog2",  "analog3",  "ok"};
constexpr std::size_t CsvColumnCount = std::size(CsvColumns);
constexpr char RecordingKinds[] =
    "not a recording of marvik-io: neither its CSV header row nor a JSON object";

std::optional<std::chrono::milliseconds> Milliseconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// One number of the inputs: a digital input 0 or 1, an analog one 0..255.
std::optional<int> InputValue(std::size_t channel, int value)
{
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
    if (!isNumber || !at || (ok != "1" && ok != "0")) {
        why = QStringLiteral("no time in seconds or no ok of 1 or 0");
        return std::nullopt;
    }
    RecordedSample sample{*at, std::nullopt};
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
    bool valid = digital.size() == InputCount && analog.size() == InputCount;
    for (std::size_t i = 0; valid && i < values.size(); ++i) {
        const QJsonValue v =
            i < InputCount ? digital.at(qsizetype(i)) : analog.at(qsizetype(i - InputCount));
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

} // namespace

bool ParseRecording(const QByteArray& text, Recording& out, QString& error)
{
    Recording recording;
    std::optional<CsvLayout> csv;
    bool json = false;
    int number = 0;
    for (QByteArray line : text.split('\n')) {
        ++number;
        line = line.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (!csv && !json) {
            json = line.startsWith('{');
            csv = json ? std::nullopt : ParseHeader(line);
            if (!json && !csv) {
                error =
                    QStringLiteral("line %1: %2").arg(number).arg(QLatin1String(RecordingKinds));
                return false;
            }
            if (csv) {
                continue;
            }
        }
        QString why;
        const std::optional<RecordedSample> sample =
            json ? ParseJsonLine(line, why) : ParseCsvRow(line, *csv, why);
        if (sample && !recording.empty() && sample->at < recording.back().at) {
            why = QStringLiteral("its time is before the line's before it");
        }
        if (!why.isEmpty()) {
            error = QStringLiteral("line %1: %2").arg(number).arg(why);
            return false;
        }
        recording.push_back(*sample);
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    return ParseRecording(file.readAll(), out, error);
}

std::chrono::milliseconds ReplaySchedule::RepeatLength() const
{
    const std::chrono::milliseconds last = recording.back().at;
    const auto intervals = static_cast<std::chrono::milliseconds::rep>(recording.size()) - 1;
    // A single sample repeats at marvik-io's own default period.
    const std::chrono::milliseconds step =
        intervals > 0 ? last / intervals : std::chrono::milliseconds(100);
    return last + std::max(step, std::chrono::milliseconds(1));
}

const RecordedSample& ReplaySchedule::SampleAt(std::size_t step) const
{
    return recording[step % recording.size()];
}

std::optional<std::chrono::milliseconds> ReplaySchedule::DueAt(std::size_t step) const
{
    if (!loop && step >= recording.size()) {
        return std::nullopt;
    }
    const auto repeats = static_cast<std::chrono::milliseconds::rep>(step / recording.size());
    return repeats * RepeatLength() + SampleAt(step).at;
}

} // namespace marvik::boardcore
