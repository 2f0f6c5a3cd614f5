// What the board gadget arms on its IN endpoint, step by step: one report
// per output report by default, ahead of the request with Arming::Ahead, and
// never two at a time. A queued report cannot be taken back, so an extra or
// early one would reach the host as a stale answer.
#include "GadgetExchange.h"

#include <QTest>

using namespace marvik::gadget;
using marvik::virtualboard::Command;
using marvik::virtualboard::Fault;

Q_DECLARE_METATYPE(Arming)

namespace {

// Two sets of inputs as input reports: digital 1 0 1 and analog 10 20 30,
// then digital 0 1 0 and analog 255 128 1.
const Report InputsA = {1, 0, 1, 10, 20, 30, 0, 0};
const Report InputsB = {0, 1, 0, 255, 128, 1, 0, 0};
const Report Output = {1, 1, 0, 0, 0, 0, 0, 0};

// What a step armed, as the test names it: "-" nothing, "A" or "B" the
// input report of those inputs, "A3" its first 3 bytes.
QString Name(const std::optional<Bytes>& armed)
{
    if (!armed) {
        return QStringLiteral("-");
    }
    for (const auto& [name, report] : {std::pair{'A', InputsA}, std::pair{'B', InputsB}}) {
        if (std::equal(armed->begin(), armed->end(), report.begin())) {
            const QString whole(QChar::fromLatin1(name));
            return armed->size() == report.size() ? whole : whole + QString::number(armed->size());
        }
    }
    return QStringLiteral("?");
}

} // namespace

class TestGadgetExchange : public QObject {
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void endpoints_data();
    void endpoints();
};

void TestGadgetExchange::steps_data()
{
    // Steps: "enable", "disable", "out" (an output report arrived), "taken"
    // (the host took the armed report), "lost" (its transfer ended without
    // reaching the host), "inputs B", or a fault command. The inputs are A
    // until "inputs B".
    QTest::addColumn<Arming>("arming");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("armed"); // one name per step
    const Arming per = Arming::PerRequest;
    const Arming ahead = Arming::Ahead;

    QTest::newRow("answer: one report per request") << per << "enable; out; taken; out; taken"
                                                    << "- A - A -";
    QTest::newRow("a second request before the first answer was taken gets none")
        << per << "enable; out; out; taken; out"
        << "- A - - A";
    QTest::newRow("the answer is made when the request comes") << per << "enable; inputs B; out"
                                                               << "- - B";
    QTest::newRow("short 3") << per << "fault short 3; enable; out"
                             << "- - A3";
    QTest::newRow("short 0: an empty packet") << per << "fault short 0; enable; out"
                                              << "- - A0";
    QTest::newRow("silent arms nothing") << per << "fault silent; enable; out; out"
                                         << "- - - -";
    QTest::newRow("silent, then answer: at the next request")
        << per << "fault silent; enable; out; fault answer; out"
        << "- - - - A";
    QTest::newRow("stall arms nothing") << per << "fault stall; enable; out"
                                        << "- - -";
    QTest::newRow("nothing before the host configured the board") << per << "out"
                                                                  << "-";
    QTest::newRow("a disable drops the armed report")
        << per << "enable; out; disable; out; enable; out"
        << "- A - - - A";
    QTest::newRow("a lost report is not armed again") << per << "enable; out; lost; out"
                                                      << "- A - A";

    QTest::newRow("ahead: armed at the enable, again as soon as taken")
        << ahead << "enable; out; taken; out; taken"
        << "A - A - A";
    QTest::newRow("ahead: the host reads the inputs of one exchange before")
        << ahead << "enable; inputs B; out; taken; out; taken"
        << "A - - B - B";
    QTest::newRow("ahead: silent, then answer arms at once")
        << ahead << "fault silent; enable; out; fault answer; out"
        << "- - - A -";
    QTest::newRow("ahead: a lost report waits for the next enable")
        << ahead << "enable; lost; out; disable; enable"
        << "A - A - A";
    QTest::newRow("ahead: nothing before the host configured the board")
        << ahead << "out; fault short 2; enable"
        << "- - A2";
}

void TestGadgetExchange::steps()
{
    QFETCH(Arming, arming);
    QFETCH(QString, steps);
    QFETCH(QString, armed);

    GadgetExchange exchange(arming);
    Report inputs = InputsA;
    QStringList names;
    for (const QString& raw : steps.split(u';')) {
        const QString step = raw.trimmed();
        std::optional<Bytes> queued;
        if (step == QLatin1String("enable")) {
            EndpointChange change;
            queued = exchange.Enabled(inputs, change);
        } else if (step == QLatin1String("disable")) {
            exchange.Disabled();
        } else if (step == QLatin1String("out")) {
            queued = exchange.OutputReceived(Output, inputs);
        } else if (step == QLatin1String("taken") || step == QLatin1String("lost")) {
            queued = exchange.InputDone(step == QLatin1String("taken"), inputs);
        } else if (step == QLatin1String("inputs B")) {
            inputs = InputsB;
        } else {
            const Command command = marvik::virtualboard::ParseCommand(step);
            QVERIFY2(command.kind == Command::Kind::SetFault, qPrintable(step));
            EndpointChange change;
            queued = exchange.SetFault(command.fault, command.shortLength, inputs, change);
        }
        names << Name(queued);
        // Never a second report while one is armed.
        QVERIFY2(!queued || exchange.Armed(), qPrintable(step));
    }
    QCOMPARE(names.join(u' '), armed);
}

void TestGadgetExchange::endpoints_data()
{
    QTest::addColumn<QString>("steps"); // faults and enables in order; the last one's change counts
    QTest::addColumn<bool>("haltIn");
    QTest::addColumn<bool>("haltOut");
    QTest::addColumn<bool>("clearOut");
    QTest::newRow("stall halts both") << "fault stall" << true << true << false;
    QTest::newRow("stall again: halted already")
        << "fault stall; fault stall" << false << false << false;
    // Only the host's CLEAR_FEATURE lifts a halt, as on the emulated board.
    QTest::newRow("answer after stall") << "fault stall; fault answer" << false << false << false;
    QTest::newRow("silent") << "fault silent" << false << false << false;
    // Enabling endpoints lifts their halts; a stall that holds sets them again.
    QTest::newRow("enable while stalled") << "fault stall; enable" << true << true << false;
    QTest::newRow("enable after stall")
        << "fault stall; fault answer; enable" << false << false << false;
    QTest::newRow("short") << "fault short 4" << false << false << false;
}

void TestGadgetExchange::endpoints()
{
    QFETCH(QString, steps);
    QFETCH(bool, haltIn);
    QFETCH(bool, haltOut);
    QFETCH(bool, clearOut);
    GadgetExchange exchange(Arming::PerRequest);
    EndpointChange change;
    for (const QString& step : steps.split(u';')) {
        if (step.trimmed() == QLatin1String("enable")) {
            exchange.Enabled(InputsA, change);
            continue;
        }
        const Command command = marvik::virtualboard::ParseCommand(step);
        QCOMPARE(command.kind, Command::Kind::SetFault);
        exchange.SetFault(command.fault, command.shortLength, InputsA, change);
    }
    QCOMPARE(change, (EndpointChange{haltIn, haltOut, clearOut}));
}

QTEST_APPLESS_MAIN(TestGadgetExchange)
#include "tst_gadgetexchange.moc"
