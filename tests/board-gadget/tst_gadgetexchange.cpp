// What the board gadget arms on its IN endpoint, step by step: one report
// per output report by default, and never a second while the first is on its
// way; ahead of the request with Arming::Ahead. A queued report cannot be
// taken back, so an extra or early one reaches the host as a stale answer.
#include "GadgetExchange.h"

#include <QTest>

using namespace marvik::gadget;
using marvik::board::IoReportBuffer;
using marvik::boardcore::Command;

Q_DECLARE_METATYPE(Arming)

namespace {

// Two sets of inputs as input reports: digital 1 0 1 and analog 10 20 30,
// then digital 0 1 0 and analog 255 128 1.
const IoReportBuffer InputsA = {1, 0, 1, 10, 20, 30, 0, 0};
const IoReportBuffer InputsB = {0, 1, 0, 255, 128, 1, 0, 0};
const IoReportBuffer Output = {1, 1, 0, 7, 0, 0, 0, 9};

// What a step armed, as the test names it: "-" nothing, "A" or "B" the
// input report of those inputs, "A3" its first 3 bytes, "O" the output
// report, "Z" eight zeros.
QString Name(const std::optional<Bytes>& armed)
{
    if (!armed) {
        return QStringLiteral("-");
    }
    const std::pair<char, IoReportBuffer> known[] = {
        {'A', InputsA}, {'B', InputsB}, {'O', Output}, {'Z', IoReportBuffer{}}};
    for (const auto& [name, report] : known) {
        if (armed->size() <= report.size() &&
            std::equal(armed->begin(), armed->end(), report.begin())) {
            const QString whole(QChar::fromLatin1(name));
            return armed->size() == report.size() ? whole : whole + QString::number(armed->size());
        }
    }
    return QStringLiteral("?");
}

// Runs one step on `exchange`; what it armed.
std::optional<Bytes> Step(GadgetExchange& exchange, const QString& step, IoReportBuffer& inputs,
                          EndpointChange& change)
{
    change = {};
    if (step == QLatin1String("enable")) {
        return exchange.Enabled(inputs, change);
    }
    if (step == QLatin1String("disable")) {
        exchange.Disabled();
        return std::nullopt;
    }
    if (step == QLatin1String("out")) {
        return exchange.OutputReceived(Output, inputs);
    }
    if (step == QLatin1String("done")) {
        exchange.InputDone();
        return std::nullopt;
    }
    if (step == QLatin1String("inputs B")) {
        inputs = InputsB;
        return std::nullopt;
    }
    const Command command = marvik::boardcore::ParseCommand(step);
    if (command.kind != Command::Kind::SetFault) {
        qFatal("not a step: %s", qPrintable(step));
    }
    return exchange.SetFault(command.fault, command.shortLength, inputs, change);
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
    // Steps: "enable", "disable", "out" (an output report arrived), "done"
    // (a queued report's transfer completed), "inputs B", or a fault
    // command. The inputs are A until "inputs B".
    QTest::addColumn<Arming>("arming");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("armed"); // one name per step
    const Arming per = Arming::PerRequest;
    const Arming ahead = Arming::Ahead;

    QTest::newRow("answer: one report per request") << per << "enable; out; done; out; done"
                                                    << "- A - A -";
    QTest::newRow("no second answer while the first is on its way")
        << per << "enable; out; out; done; out"
        << "- A - - A";
    QTest::newRow("the answer is made when the request comes") << per << "enable; inputs B; out"
                                                               << "- - B";
    QTest::newRow("short 3") << per << "fault short 3; enable; out"
                             << "- - A3";
    QTest::newRow("short 0: an empty packet") << per << "fault short 0; enable; out"
                                              << "- - A0";
    QTest::newRow("echo") << per << "fault echo; enable; out"
                          << "- - O";
    QTest::newRow("silent arms nothing") << per << "fault silent; enable; out; out"
                                         << "- - - -";
    QTest::newRow("silent, then answer: at the next request")
        << per << "fault silent; enable; out; fault answer; out"
        << "- - - - A";
    QTest::newRow("stall arms nothing") << per << "fault stall; enable; out"
                                        << "- - -";
    QTest::newRow("nothing before the host configured the board") << per << "out"
                                                                  << "-";
    QTest::newRow("a disable drops what was armed")
        << per << "enable; out; disable; out; enable; out"
        << "- A - - - A";

    QTest::newRow("ahead: one at the enable, the next with each request")
        << ahead << "enable; out; done; out; done"
        << "A A - A -";
    QTest::newRow("ahead: new inputs go behind the report already waiting")
        << ahead << "enable; inputs B; out; done; out"
        << "A - B - B";
    QTest::newRow("ahead: echo of the output report before") << ahead << "fault echo; enable; out"
                                                             << "- Z O";
    QTest::newRow("ahead: silent, then answer arms at once")
        << ahead << "fault silent; enable; out; fault answer; out"
        << "- - - A A";
    QTest::newRow("ahead: a board with an answer waiting keeps it")
        << ahead << "enable; fault short 2; out"
        << "A - A2";
    QTest::newRow("ahead: a failing write still has an answer ready")
        << ahead << "fault fail-write; enable"
        << "- A";
    QTest::newRow("ahead: nothing before the host configured the board")
        << ahead << "out; fault silent; fault answer; enable"
        << "- - - A";
}

void TestGadgetExchange::steps()
{
    QFETCH(Arming, arming);
    QFETCH(QString, steps);
    QFETCH(QString, armed);

    GadgetExchange exchange(arming);
    IoReportBuffer inputs = InputsA;
    QStringList names;
    for (const QString& step : steps.split(u';')) {
        EndpointChange change;
        names << Name(Step(exchange, step.trimmed(), inputs, change));
        if (arming == Arming::PerRequest) {
            QVERIFY2(exchange.Armed() <= 1, qPrintable(step));
        }
    }
    QCOMPARE(names.join(u' '), armed);
}

void TestGadgetExchange::endpoints_data()
{
    QTest::addColumn<QString>("steps"); // the last step's change counts
    QTest::addColumn<bool>("haltIn");
    QTest::addColumn<bool>("haltOut");
    QTest::addColumn<bool>("clearOut");
    QTest::newRow("stall halts both") << "fault stall" << true << true << false;
    QTest::newRow("stall again: halted already")
        << "fault stall; fault stall" << false << false << false;
    // Only the host's CLEAR_FEATURE lifts a halt, as on the emulated board.
    QTest::newRow("answer after stall") << "fault stall; fault answer" << false << false << false;
    QTest::newRow("silent") << "fault silent" << false << false << false;
    QTest::newRow("short") << "fault short 4" << false << false << false;
    // Enabling endpoints lifts their halts; a stall that holds sets them again.
    QTest::newRow("enable while stalled") << "fault stall; enable" << true << true << false;
    QTest::newRow("enable after stall")
        << "fault stall; fault answer; enable" << false << false << false;
    // A failing write is the gadget's own halt of the OUT endpoint, lifted
    // by the gadget when the fault ends.
    QTest::newRow("fail-write halts OUT") << "fault fail-write" << false << true << false;
    QTest::newRow("answer after fail-write clears it")
        << "fault fail-write; fault answer" << false << false << true;
    QTest::newRow("enable while writes fail")
        << "fault fail-write; enable" << false << true << false;
    QTest::newRow("stall after fail-write")
        << "fault fail-write; fault stall" << true << true << false;
}

void TestGadgetExchange::endpoints()
{
    QFETCH(QString, steps);
    QFETCH(bool, haltIn);
    QFETCH(bool, haltOut);
    QFETCH(bool, clearOut);
    GadgetExchange exchange(Arming::PerRequest);
    IoReportBuffer inputs = InputsA;
    EndpointChange change;
    for (const QString& step : steps.split(u';')) {
        Step(exchange, step.trimmed(), inputs, change);
    }
    QCOMPARE(change, (EndpointChange{haltIn, haltOut, clearOut}));
}

QTEST_APPLESS_MAIN(TestGadgetExchange)
#include "tst_gadgetexchange.moc"
