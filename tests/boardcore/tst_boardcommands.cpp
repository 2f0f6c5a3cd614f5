// The headless commands of marvik-virtual-board and the input report they
// lead to.
#include "BoardCommands.h"

#include <QTest>

using namespace marvik::boardcore;
using Kind = Command::Kind;

// Feeds lines of text to ParseCommand, ParseInputs and ParseId, checks the values or refusals that
// come back, and turns parsed inputs into report bytes with InputReport. Qt Test runs each
// function ending in _data first to fill a table, then calls the slot of the same name once per
// row, where QFETCH looks a column up by its name and exact type. No state is kept between rows.
// Kind and Fault are registered as metatypes because the table stores its cells by metatype.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Fault)

class TestBoardCommands : public QObject {
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void inputs_data();
    void inputs();
    void rejected_data();
    void rejected();
    void ids_data();
    void ids();
};

void TestBoardCommands::commands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("shortLength");
    QTest::addColumn<bool>("on");
    // Filler for rows whose kind is not SetFault: commands() never reads their fault or
    // shortLength, so the value there proves nothing.
    const Fault none = Fault::Answer;
    QTest::newRow("blank") << "   " << Kind::Empty << none << 0 << false;
    QTest::newRow("comment") << "# set up" << Kind::Empty << none << 0 << false;
    QTest::newRow("answer") << "fault answer" << Kind::SetFault << Fault::Answer << 0 << false;
    QTest::newRow("silent") << "fault silent" << Kind::SetFault << Fault::Silent << 0 << false;
    QTest::newRow("short 5") << "fault short 5" << Kind::SetFault << Fault::Short << 5 << false;
    // Zero is a valid length, so shortLength alone can't tell this row from a fault without a
    // length; the fault column does.
    QTest::newRow("short 0") << "fault short 0" << Kind::SetFault << Fault::Short << 0 << false;
    // Command words match in any letter case; the plug row below adds spaces on both sides.
    QTest::newRow("stall, upper case")
        << "FAULT Stall" << Kind::SetFault << Fault::Stall << 0 << false;
    QTest::newRow("echo") << "fault echo" << Kind::SetFault << Fault::Echo << 0 << false;
    QTest::newRow("fail-write") << "fault fail-write" << Kind::SetFault << Fault::FailWrite << 0
                                << false;
    QTest::newRow("unplug") << "fault unplug" << Kind::Unplug << none << 0 << false;
    QTest::newRow("plug") << " fault plug " << Kind::Plug << none << 0 << false;
    QTest::newRow("animate on") << "animate on" << Kind::Animate << none << 0 << true;
    QTest::newRow("animate off") << "animate off" << Kind::Animate << none << 0 << false;
    QTest::newRow("status") << "status" << Kind::Status << none << 0 << false;
    QTest::newRow("quit") << "quit" << Kind::Quit << none << 0 << false;
}

void TestBoardCommands::commands()
{
    QFETCH(QString, line);
    QFETCH(Kind, kind);
    const Command c = ParseCommand(line);
    QVERIFY2(c.kind == kind, qPrintable(c.error));
    // Only the fields that belong to the kind are compared, so a new kind that carries data needs
    // its own branch here or its data goes unchecked.
    if (kind == Kind::SetFault) {
        QFETCH(Fault, fault);
        QFETCH(int, shortLength);
        QCOMPARE(c.fault, fault);
        QCOMPARE(c.shortLength, shortLength);
    }
    if (kind == Kind::Animate) {
        QFETCH(bool, on);
        QCOMPARE(c.on, on);
    }
}

void TestBoardCommands::inputs_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("report"); // the 8 bytes the board answers with
    QTest::newRow("all low") << "inputs 0 0 0 0 0 0" << QByteArray(8, '\0');
    // The three digital values take bytes 0 to 2, the analog ones bytes 3 to 5, and the last two
    // bytes stay zero: 3, 128 and 255 become 03, 80 and ff.
    QTest::newRow("each its own byte")
        << "inputs 1 0 1 3 128 255" << QByteArray::fromHex("0100010380ff0000");
    QTest::newRow("commas, hexadecimal")
        << "inputs 0,1,0,0x10,0x20,0x30" << QByteArray::fromHex("0001001020300000");
}

void TestBoardCommands::inputs()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, report);
    const Command c = ParseCommand(line);
    QVERIFY2(c.kind == Kind::SetInputs, qPrintable(c.error));
    const auto bytes = InputReport(c.inputs);
    // Both sides are turned into hex so that a mismatch prints as readable digits.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.size()).toHex(),
             report.toHex());

    // --inputs takes the same numbers without the word.
    Inputs fromOption;
    QString error;
    // sizeof("inputs") is 7, six letters plus the terminating null, which here stands for the one
    // space after the word: "inputs 0,1" leaves "0,1". A row with leading spaces or a wider gap
    // would shift this cut.
    QVERIFY2(ParseInputs(line.mid(qsizetype(sizeof("inputs"))), fromOption, error),
             qPrintable(error));
    QVERIFY(fromOption == c.inputs);
}

void TestBoardCommands::rejected_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("unknown command") << "jump";
    // Exactly six values are needed; this row and the next sit one to either side.
    QTest::newRow("five inputs") << "inputs 0 0 0 0 0";
    QTest::newRow("seven inputs") << "inputs 0 0 0 0 0 0 0";
    QTest::newRow("digital 2") << "inputs 2 0 0 0 0 0";
    QTest::newRow("analog 256") << "inputs 0 0 0 0 0 256";
    QTest::newRow("analog negative") << "inputs 0 0 0 -1 0 0";
    QTest::newRow("not a number") << "inputs 0 0 0 x 0 0";
    QTest::newRow("short without length") << "fault short";
    // A short report must be shorter than the 8 bytes of a whole one, so 8 is the first length
    // refused.
    QTest::newRow("short of a whole report") << "fault short 8";
    QTest::newRow("unknown fault") << "fault explode";
    QTest::newRow("fault without kind") << "fault";
    QTest::newRow("silent with argument") << "fault silent 3";
    QTest::newRow("echo with argument") << "fault echo 1";
    QTest::newRow("animate maybe") << "animate maybe";
    QTest::newRow("quit now") << "quit now";
}

void TestBoardCommands::rejected()
{
    QFETCH(QString, line);
    const Command c = ParseCommand(line);
    // Invalid is distinct from Empty, which blank lines and comments give, and it has to come with
    // a message.
    QCOMPARE(c.kind, Kind::Invalid);
    QVERIFY(!c.error.isEmpty());
}

void TestBoardCommands::ids_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("hexadecimal") << "0x1234" << true << 0x1234;
    QTest::newRow("decimal") << "4660" << true << 0x1234;
    QTest::newRow("zero") << "0x0000" << true << 0;
    QTest::newRow("highest") << "0xFFFF" << true << 0xFFFF;
    // 65536 is the first value that no longer fits the 16-bit id; the row above holds the last
    // that does.
    QTest::newRow("17 bits") << "0x10000" << false << 0;
    QTest::newRow("negative") << "-1" << false << 0;
    QTest::newRow("a word") << "board" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
}

void TestBoardCommands::ids()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    // A marker that no row uses as its value, so a write to id by a refused parse would show up.
    constexpr std::uint16_t Untouched = 0xBEEF;
    std::uint16_t id = Untouched;
    QCOMPARE(ParseId(text, id), ok);
    // On failure ParseId must leave the caller's variable as it was. Both branches promote to int,
    // matching the cast on the left, as QCOMPARE wants equal types.
    QCOMPARE(static_cast<int>(id), ok ? value : Untouched);
}

// Runs without a GUI application object. The moc file is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestBoardCommands)
#include "tst_boardcommands.moc"
