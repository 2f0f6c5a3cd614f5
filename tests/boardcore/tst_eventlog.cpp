// The event log's lines for the board's events: what a script that follows
// the log reads of a control request and of a report.
#include "EventLog.h"

#include <QJsonArray>
#include <QTest>

using namespace marvik::boardcore;
using marvik::boardcore::Event;

// Builds Event values by hand, passes them to EventToJson and checks the keys of the JSON object
// it returns. The control test runs once per row of control_data and looks at how a setup packet's
// first two bytes become a request name. The report test takes a single input report and checks
// its relative time, its bytes and which keys are left out. No board or log file is involved.
class TestEventLog : public QObject {
    Q_OBJECT

private slots:
    void control_data();
    void control();
    void report();
};

void TestEventLog::control_data()
{
    QTest::addColumn<int>("requestType");
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("name");
    QTest::newRow("GET_DESCRIPTOR") << 0x80 << 0x06 << "GET_DESCRIPTOR";
    QTest::newRow("SET_CONFIGURATION") << 0x00 << 0x09 << "SET_CONFIGURATION";
    // The recipient in the low bits, here an endpoint, does not change the name.
    QTest::newRow("CLEAR_FEATURE of an endpoint") << 0x02 << 0x01 << "CLEAR_FEATURE";
    // A standard request without a known name is written as two lower-case hex digits.
    QTest::newRow("standard, unknown") << 0x80 << 0x0C << "0x0c";
    // A vendor's or a class's request 1 is no CLEAR_FEATURE.
    QTest::newRow("vendor, to the interface") << 0xC1 << 0x01 << "0x01";
    // As a standard request 9 would be SET_CONFIGURATION; the type bits of 0x21 mark it as a class
    // request, so the number is logged instead.
    QTest::newRow("class, to the interface") << 0x21 << 0x09 << "0x09";
}

void TestEventLog::control()
{
    QFETCH(int, requestType);
    QFETCH(int, request);
    QFETCH(QString, name);
    Event event;
    event.kind = Event::Kind::Control;
    // The eight setup bytes in wire order: the row's two, then value, index and length, low byte
    // first, giving a length of 8.
    event.setup = {static_cast<std::uint8_t>(requestType),
                   static_cast<std::uint8_t>(request),
                   0,
                   0,
                   0,
                   0,
                   8,
                   0};
    event.result = 32;
    // The second argument is the moment that times are counted from; the event's own time makes
    // the elapsed time zero, which this test does not check.
    const QJsonObject line = EventToJson(event, event.time);
    QCOMPARE(line.value(QStringLiteral("kind")).toString(), QStringLiteral("control"));
    QCOMPARE(line.value(QStringLiteral("request")).toString(), name);
    QCOMPARE(line.value(QStringLiteral("setup")).toArray().at(0).toInt(), requestType);
    QCOMPARE(line.value(QStringLiteral("errno")).toInt(), 32);
}

void TestEventLog::report()
{
    Event event;
    event.kind = Event::Kind::InReport;
    event.time = marvik::boardcore::Clock::time_point(std::chrono::milliseconds(2500));
    event.data = {1, 0, 1, 16, 128, 255};
    // The event is at 2500 ms and the origin at 500 ms, so the line must say 2.0, in seconds.
    const QJsonObject line =
        EventToJson(event, marvik::boardcore::Clock::time_point(std::chrono::milliseconds(500)));
    QCOMPARE(line.value(QStringLiteral("kind")).toString(), QStringLiteral("in"));
    QCOMPARE(line.value(QStringLiteral("time")).toDouble(), 2.0);
    QCOMPARE(line.value(QStringLiteral("data")).toArray(), QJsonArray({1, 0, 1, 16, 128, 255}));
    // With no result set on the event, the key is absent rather than zero, so a script can test
    // for its presence.
    QVERIFY(!line.contains(QStringLiteral("errno")));
    QVERIFY(!line.contains(QStringLiteral("fd")));
}

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_eventlog.moc"
