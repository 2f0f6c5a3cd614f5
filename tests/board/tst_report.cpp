// The report format: what goes into the output report and what the display
// takes from the input report. No USB.
#include "Report.h"

#include <QTest>

using namespace marvik::board;

// QTest keeps table cells as QVariants, so the buffer type is declared as a metatype for the
// addColumn and QFETCH calls below.
Q_DECLARE_METATYPE(IoReportBuffer)

class TestReport : public QObject {
    Q_OBJECT

private slots:
    // QTest pairs a slot with its `_data` slot by name: it runs `_data` first, then the test once
    // for each row, so the two names must stay in step.
    void setDigitalOutputs_data();
    void setDigitalOutputs();
    void digitalInput_data();
    void digitalInput();
    void analogInput_data();
    void analogInput();
};

void TestReport::setDigitalOutputs_data()
{
    QTest::addColumn<bool>("out1");
    QTest::addColumn<bool>("out2");
    QTest::addColumn<bool>("out3");
    QTest::addColumn<IoReportBuffer>("before");
    QTest::addColumn<IoReportBuffer>("after");

    const IoReportBuffer zeros{};
    // Bytes 3..7 stay as the last exchange left them, bytes 0..2 are rewritten.
    const IoReportBuffer lastInput{0x00, 0x7F, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55};
    QTest::newRow("all off, first exchange") << false << false << false << zeros << zeros;
    QTest::newRow("all on") << true << true << true << zeros
                            << IoReportBuffer{1, 1, 1, 0, 0, 0, 0, 0};
    // With a single output on, two swapped positions show up as a wrong byte, which the "all on"
    // row cannot reveal.
    QTest::newRow("only output 1")
        << true << false << false << zeros << IoReportBuffer{1, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("only output 2")
        << false << true << false << zeros << IoReportBuffer{0, 1, 0, 0, 0, 0, 0, 0};
    QTest::newRow("only output 3")
        << false << false << true << zeros << IoReportBuffer{0, 0, 1, 0, 0, 0, 0, 0};
    // The leftovers 0x00, 0x7F, 0xFF must become 1, 0, 1: an old nonzero byte is cleared for an
    // output that is off, and an old 0xFF turns into exactly 1.
    QTest::newRow("after an input report") << true << false << true << lastInput
                                           << IoReportBuffer{1, 0, 1, 0x11, 0x22, 0x33, 0x44, 0x55};
}

void TestReport::setDigitalOutputs()
{
    QFETCH(bool, out1);
    QFETCH(bool, out2);
    QFETCH(bool, out3);
    QFETCH(IoReportBuffer, before);
    QFETCH(IoReportBuffer, after);

    // SetDigitalOutputs changes its argument in place, so it gets a copy. Comparing the whole
    // buffer also checks the bytes it must leave alone.
    IoReportBuffer report = before;
    SetDigitalOutputs(report, {out1, out2, out3});
    QCOMPARE(report, after);
}

void TestReport::digitalInput_data()
{
    QTest::addColumn<IoReportBuffer>("report");
    QTest::addColumn<bool>("in1");
    QTest::addColumn<bool>("in2");
    QTest::addColumn<bool>("in3");

    // Bytes 3..7 are analog values and unused bytes; they never light an LED.
    QTest::newRow("all off") << IoReportBuffer{0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF} << false
                             << false << false;
    QTest::newRow("ones") << IoReportBuffer{1, 1, 1, 0, 0, 0, 0, 0} << true << true << true;
    // 0x80 has its lowest bit clear and must still count as on, so the test is for nonzero, not
    // for bit 0 or the value 1.
    QTest::newRow("any nonzero is on")
        << IoReportBuffer{0x80, 0x00, 0xFF, 0, 0, 0, 0, 0} << true << false << true;
    QTest::newRow("only input 2") << IoReportBuffer{0, 2, 0, 0, 0, 0, 0, 0} << false << true
                                  << false;
}

void TestReport::digitalInput()
{
    QFETCH(IoReportBuffer, report);
    QFETCH(bool, in1);
    QFETCH(bool, in2);
    QFETCH(bool, in3);

    // Indexes count from 0 while the columns count from 1: index 2 belongs to in3.
    QCOMPARE(DigitalInput(report, 0), in1);
    QCOMPARE(DigitalInput(report, 1), in2);
    QCOMPARE(DigitalInput(report, 2), in3);
}

void TestReport::analogInput_data()
{
    QTest::addColumn<IoReportBuffer>("report");
    QTest::addColumn<int>("an1");
    QTest::addColumn<int>("an2");
    QTest::addColumn<int>("an3");

    // The nonzero bytes on both sides of the readings would show an index that is off at either
    // end.
    QTest::newRow("zeros") << IoReportBuffer{1, 1, 1, 0, 0, 0, 9, 9} << 0 << 0 << 0;
    // 0xFF is 255, not -1: the readings are unsigned.
    QTest::newRow("full scale") << IoReportBuffer{0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0} << 255 << 255
                                << 255;
    // Index 0 reads byte 3 (12), index 1 byte 4 (128) and index 2 byte 5 (200). The neighbours
    // 0xCC and 0xEE must not appear.
    QTest::newRow("each its own byte")
        << IoReportBuffer{0xAA, 0xBB, 0xCC, 12, 128, 200, 0xEE, 0xFF} << 12 << 128 << 200;
}

void TestReport::analogInput()
{
    QFETCH(IoReportBuffer, report);
    QFETCH(int, an1);
    QFETCH(int, an2);
    QFETCH(int, an3);

    QCOMPARE(AnalogInput(report, 0), an1);
    QCOMPARE(AnalogInput(report, 1), an2);
    QCOMPARE(AnalogInput(report, 2), an3);
}

// Runs without an application object, which these plain buffer functions do not need.
QTEST_APPLESS_MAIN(TestReport)
#include "tst_report.moc"
