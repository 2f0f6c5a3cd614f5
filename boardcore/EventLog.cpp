#include "EventLog.h"

#include "BoardState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>

namespace marvik::boardcore {

namespace {

using Kind = Event::Kind;

double Seconds(Clock::time_point time, Clock::time_point origin)
{
    return std::chrono::duration<double>(time - origin).count();
}

// The standard request codes (USB 2.0, table 9-4) that the program may send.
// A class or vendor request (bits 5 and 6 of bmRequestType) numbers its own
// requests: its code stays a number.
QString RequestName(std::uint8_t requestType, std::uint8_t request)
{
    // For example, 0x80 & 0x60 is 0, so request 0x06 becomes GET_DESCRIPTOR; 0xC0 & 0x60 is 0x40,
    // so the same code is written as "0x06".
    constexpr std::uint8_t TypeMask = 0x60; // 0: standard, else class or vendor
    if ((requestType & TypeMask) != 0) {
        return QStringLiteral("0x%1").arg(request, 2, 16, QLatin1Char('0'));
    }
    switch (request) {
    case 0x00:
        return QStringLiteral("GET_STATUS");
    case 0x01:
        return QStringLiteral("CLEAR_FEATURE");
    case 0x03:
        return QStringLiteral("SET_FEATURE");
    case 0x06:
        return QStringLiteral("GET_DESCRIPTOR");
    case 0x08:
        return QStringLiteral("GET_CONFIGURATION");
    case 0x09:
        return QStringLiteral("SET_CONFIGURATION");
    case 0x0A:
        return QStringLiteral("GET_INTERFACE");
    case 0x0B:
        return QStringLiteral("SET_INTERFACE");
    default:
        return QStringLiteral("0x%1").arg(request, 2, 16, QLatin1Char('0'));
    }
}

template <typename Container> QJsonArray Numbers(const Container& bytes)
{
    QJsonArray array;
    for (const auto byte : bytes) {
        // The cast makes every element a plain JSON number, whatever byte type the container
        // holds.
        array.append(static_cast<int>(byte));
    }
    return array;
}

} // namespace

QJsonObject EventToJson(const Event& event, Clock::time_point origin)
{
    QJsonObject o;
    o.insert(QStringLiteral("time"), Seconds(event.time, origin));
    o.insert(QStringLiteral("kind"), QString::fromLatin1(KindName(event.kind)));
    if (event.fd >= 0) {
        o.insert(QStringLiteral("fd"), event.fd);
    }
    switch (event.kind) {
    case Kind::Control:
        o.insert(QStringLiteral("request"), RequestName(event.setup[0], event.setup[1]));
        o.insert(QStringLiteral("setup"), Numbers(event.setup));
        break;
    case Kind::SetConfiguration:
        o.insert(QStringLiteral("configuration"), event.value);
        break;
    case Kind::Claim:
    case Kind::Release:
        o.insert(QStringLiteral("interface"), event.value);
        break;
    case Kind::SetInterface:
        o.insert(QStringLiteral("interface"), event.value);
        o.insert(QStringLiteral("alternate"), event.alt);
        break;
    case Kind::ClearHalt:
    case Kind::Cancel:
        o.insert(QStringLiteral("endpoint"), static_cast<int>(event.endpoint));
        break;
    case Kind::OutReport:
    case Kind::InReport:
        o.insert(QStringLiteral("data"), Numbers(event.data));
        break;
    default:
        break;
    }
    if (event.result != 0) {
        o.insert(QStringLiteral("errno"), event.result);
    }
    return o;
}

QJsonObject InputsJson(const Inputs& inputs)
{
    QJsonArray digital;
    for (const bool on : inputs.digital) {
        digital.append(on ? 1 : 0);
    }
    return {{QStringLiteral("digital"), digital},
            {QStringLiteral("analog"), Numbers(inputs.analog)}};
}

QJsonObject StatusJson(const BoardState& board)
{
    // CurrentInputs copies everything under one lock, so the digital and analog values belong to
    // the same moment.
    QJsonObject status = InputsJson(board.CurrentInputs());
    status.insert(QStringLiteral("board"), board.HasBoard());
    status.insert(QStringLiteral("plugged"), board.Plugged());
    status.insert(QStringLiteral("fault"), FaultName(board.CurrentFault()));
    status.insert(QStringLiteral("animate"), board.Animating());
    status.insert(QStringLiteral("reports"), board.ReportsReceived());
    status.insert(QStringLiteral("answered"), board.ReportsAnswered());
    // With fewer than two output reports there is no period, and the key is missing rather than
    // zero.
    if (const auto period = board.PeriodMs()) {
        status.insert(QStringLiteral("period_ms"), *period);
    }
    if (const auto output = board.LastOutput()) {
        status.insert(QStringLiteral("last_output"), Numbers(*output));
    }
    return status;
}

EventLog::EventLog(Clock::time_point origin) : origin_(origin) {}

bool EventLog::Open(const QString& fileName, QString& error)
{
    // The comma expression sets the name before opening and yields the result of the open. Closing
    // a QFile opened on stdout only flushes it and leaves the stream itself open.
    const bool ok =
        fileName == QLatin1String("-")
            ? file_.open(stdout, QIODevice::WriteOnly | QIODevice::Text)
            : (file_.setFileName(fileName),
               file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
    if (!ok) {
        error = file_.errorString();
    }
    return ok;
}

void EventLog::Follow(const BoardState& board)
{
    QObject::connect(&board, &BoardState::eventRecorded, &board,
                     [this](const Event& event) { Write(event); });
    QObject::connect(&board, &BoardState::inputsChanged, &board,
                     [this, &board](const Inputs& inputs) {
                         // A sweep changes the inputs twenty times a second.
                         if (!board.Animating()) {
                             Write(QStringLiteral("inputs"), InputsJson(inputs));
                         }
                     });
    QObject::connect(&board, &BoardState::animateChanged, &board, [this](bool on) {
        Write(QStringLiteral("animate"), {{QStringLiteral("on"), on}});
    });
    QObject::connect(&board, &BoardState::faultChanged, &board, [this](Fault fault, int length) {
        QJsonObject fields{{QStringLiteral("fault"), FaultName(fault)}};
        if (fault == Fault::Short) {
            fields.insert(QStringLiteral("length"), length);
        }
        Write(QStringLiteral("fault"), fields);
    });
}

void EventLog::Write(const Event& event)
{
    WriteLine(EventToJson(event, origin_));
}

void EventLog::Write(const QString& kind, QJsonObject fields)
{
    fields.insert(QStringLiteral("time"), Seconds(Clock::now(), origin_));
    fields.insert(QStringLiteral("kind"), kind);
    WriteLine(fields);
}

void EventLog::WriteLine(const QJsonObject& object)
{
    if (!file_.isOpen()) {
        return;
    }
    // Compact JSON has no line breaks of its own and escapes those inside strings, so the newline
    // added here is the only one in the line.
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    line.append('\n');
    // Flushed per line: a reader follows the log while the program runs.
    if (file_.write(line) == line.size() && file_.flush()) {
        return;
    }
    // Closed before the callback runs: if the callback writes a line itself, the check at the top
    // drops it instead of failing again and calling back once more.
    file_.close();
    if (onWriteFailed_) {
        onWriteFailed_();
    }
}

} // namespace marvik::boardcore
