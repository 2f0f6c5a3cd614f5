// The board link's diagnostics: silent by default, and with the category on,
// one line naming the step at which the open failed, its status code and why.
#include "BoardConnection.h"
#include "BoardLink.h"
#include "BoardLog.h"
#include "UsbEmulator.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>

using namespace marvik;

namespace {

QStringList* captured = nullptr;

int OpenDescriptors()
{
    int open = 0;
    for (int fd = 0; fd < 4096; ++fd)
        open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return open;
}

void Capture(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (captured && qstrcmp(context.category, "marvik.board") == 0)
        captured->append(message);
}

using Connection = testtools::BoardConnection;

// `steps` `times` over, in order.
QStringList Repeated(const QStringList& steps, int times)
{
    QStringList all;
    for (int i = 0; i < times; ++i)
        all += steps;
    return all;
}

// The diagnostics as a run with or without the switch has them.
void InstallDiagnostics(bool enabled)
{
    if (enabled)
        QLoggingCategory::setFilterRules(QStringLiteral("marvik.board=true"));
    ui::InstallBoardDiagnostics();
}

} // namespace

class TestBoardLog : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        captured = &lines_;
        lines_.clear();
        previous_ = qInstallMessageHandler(Capture);
    }
    void cleanup()
    {
        qInstallMessageHandler(previous_);
        captured = nullptr;
        QLoggingCategory::setFilterRules(QString());
        board::SetDiagnosticSink(nullptr);
    }

    void failedOpen_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("device");       // none, "other vendor", "no node", "few fds"
        QTest::addColumn<bool>("lastLine");        // the line checked: the last, else the first
        QTest::addColumn<QStringList>("expected"); // parts of that line; empty: nothing logged

        const QString none;
        const QString otherVendor = QStringLiteral("other vendor");
        QTest::newRow("off by default, no board") << false << none << false << QStringList{};
        QTest::newRow("off by default, other vendor")
            << false << otherVendor << false << QStringList{};
        QTest::newRow("no board") << true << none << false
                                  << QStringList{"OpenInstance", "0xE0001104",
                                                 "no board with the expected vendor"};
        QTest::newRow("other vendor at instance 0")
            << true << otherVendor << false << QStringList{"CheckIdentity", "instance 0"};
        // The list held a board, passed over: the end says so, not "no board".
        QTest::newRow("end after a board was passed over")
            << true << otherVendor << true
            << QStringList{"OpenInstance", "0xE0001104", "instances 0 to 0 were passed over",
                           "listed but passed over"};
        // The system refuses the open: the line carries its reason too.
        QTest::newRow("node cannot be opened")
            << true << QStringLiteral("no node") << false
            << QStringList{"OpenInstance", "0xE0001100", "could not be opened: "};
        // A board is attached, but the process has hardly a file descriptor
        // left: libusb's enumeration cannot list it.
        QTest::newRow("out of file descriptors")
            << true << QStringLiteral("few fds") << true
            << QStringList{"Too many open files", "ran out of file descriptors"};
    }
    void failedOpen()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, device);
        QFETCH(bool, lastLine);
        QFETCH(QStringList, expected);

        auto emulator = std::make_unique<emulator::UsbEmulator>();
        if (!device.isEmpty()) {
            auto spec = emulator::DeviceSpec::Board(board::BoardVendorId);
            if (device == QLatin1String("other vendor"))
                spec = spec.WithLiveIds(static_cast<std::uint16_t>(board::BoardVendorId ^ 0x00FF),
                                        board::BoardProductId);
            const emulator::EmulatedDevice& added = emulator->AddDevice(spec);
            if (device == QLatin1String("no node"))
                QVERIFY(
                    QFile::remove(QString::fromStdString(emulator->RootDir() + added.DevNode())));
        }
        InstallDiagnostics(enabled);
        {
            Connection c;
            rlimit limit{};
            QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
            const rlimit restore = limit;
            if (device == QLatin1String("few fds")) {
                // Room for one more descriptor than the process holds now.
                limit.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 1);
                QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
            }
            const bool opened = c.Open();
            QCOMPARE(setrlimit(RLIMIT_NOFILE, &restore), 0);
            QVERIFY(!opened);
        }

        if (expected.isEmpty()) {
            QCOMPARE(lines_, QStringList{});
            return;
        }
        // The identity check passes instance 0 over, then the list runs out.
        QVERIFY2(!lines_.isEmpty(), "nothing was logged");
        const QString& line = lastLine ? lines_.last() : lines_.first();
        for (const QString& part : expected)
            QVERIFY2(line.contains(part), qPrintable(line));
    }

    // A successful open says which device it took; the diagnostics off,
    // nothing.
    void opened_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("off by default") << false;
        QTest::newRow("on") << true;
    }
    void opened()
    {
        QFETCH(bool, enabled);
        emulator::UsbEmulator emulator;
        emulator.AddDevice(emulator::DeviceSpec::Other(0x046D, 0xC077));
        emulator.AddDevice(emulator::DeviceSpec::Board(board::BoardVendorId));
        InstallDiagnostics(enabled);
        {
            Connection c;
            QVERIFY(c.Open());
        }
        if (!enabled) {
            QCOMPARE(lines_, QStringList{});
            return;
        }
        // The board is the second device on bus 1, the first with its IDs.
        QCOMPARE(lines_.size(), 1);
        const QRegularExpression expected(
            QStringLiteral("^opened the board: instance 0, bus 001, port [0-9.]+, address 002, "
                           "ID %1:0000$")
                .arg(board::BoardVendorId, 4, 16, QLatin1Char('0')));
        QVERIFY2(expected.match(lines_.first()).hasMatch(), qPrintable(lines_.first()));
    }

    // The exchanges of a run, as the poll cycle makes them: a line when they
    // start failing, when they fail otherwise than before, when they succeed
    // again, and one for an unsteady spell; never one per exchange.
    void exchanges_data()
    {
        QTest::addColumn<QStringList>("steps"); // "<behaviour> <exchanges>", in order
        QTest::addColumn<QStringList>("said");  // a part of each line after the open's, in order
        QTest::newRow("steady answers") << QStringList{"answer 5"} << QStringList{};
        QTest::newRow("writes fail, then the board answers again")
            << QStringList{"answer 2", "fail-write 3", "answer 2"}
            << QStringList{"exchange failed at WriteTimed: status 0x00000005",
                           "answers again, after 3 failed exchanges"};
        QTest::newRow("short reads")
            << QStringList{"answer 1", "short 3"}
            << QStringList{"exchange failed at ReadTimed: status 0x00000000: success (5 of 8 "
                           "bytes); a short transfer"};
        QTest::newRow("a stall stays")
            << QStringList{"answer 1", "stall 3", "answer 2"}
            << QStringList{"exchange failed at WriteTimed: status 0x00000020"};
        QTest::newRow("silent, then unplugged")
            << QStringList{"answer 1", "silent 1", "unplug 3"}
            << QStringList{"exchange failed at ReadTimed: status 0xE000100C",
                           "exchange failed at WriteTimed: status 0x00000013"};

        // A board that alternates short and good answers changes state every
        // cycle: the third change makes one line for the spell, and 100
        // answers in a row end it.
        const QStringList unsteadyStart{"exchange failed at ReadTimed: status 0x00000000",
                                        "answers again, after 1 failed exchanges",
                                        "the exchanges are unsteady: they changed between "
                                        "answering and failing 3 times in 3 exchanges"};
        QTest::newRow("short and good alternating, then steady answers")
            << Repeated({"short 1", "answer 1"}, 40) + QStringList{"answer 100"}
            << unsteadyStart + QStringList{"answers steadily again: 39 of 177 exchanges failed"};
        QTest::newRow("short and good alternating, then unplugged")
            << Repeated({"short 1", "answer 1"}, 10) + QStringList{"unplug 100"}
            << unsteadyStart +
                   QStringList{"exchange failed at WriteTimed: status 0x00000013: No such device "
                               "(0 of 8 bytes); the board was unplugged"};
        QTest::newRow("a short answer every 20 exchanges")
            << Repeated({"answer 19", "short 1"}, 6)
            << QStringList{"exchange failed at ReadTimed: status 0x00000000",
                           "answers again, after 1 failed exchanges",
                           "unsteady: they changed between answering and failing 3 times in 21 "
                           "exchanges"};
        // Changes 100 exchanges apart are each a line of their own.
        QTest::newRow("short answers 100 exchanges apart")
            << QStringList{"answer 1", "short 1", "answer 99", "short 1", "answer 1"}
            << QStringList{"exchange failed at ReadTimed: status 0x00000000",
                           "answers again, after 1 failed exchanges",
                           "exchange failed at ReadTimed: status 0x00000000",
                           "answers again, after 1 failed exchanges"};
    }
    void exchanges()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, said);
        constexpr int ShortLength = 5;
        emulator::UsbEmulator emulator;
        emulator::EmulatedDevice& device =
            emulator.AddDevice(emulator::DeviceSpec::Board(board::BoardVendorId));
        InstallDiagnostics(true);
        {
            Connection c;
            QVERIFY(c.Open());
            for (const QString& step : steps) {
                const QStringList words = step.split(QLatin1Char(' '));
                const QString& what = words.at(0);
                if (what == QLatin1String("unplug"))
                    device.Unplug();
                else if (what == QLatin1String("fail-write"))
                    device.SetBehaviour(emulator::Behaviour::FailWrite);
                else if (what == QLatin1String("short"))
                    device.SetBehaviour(emulator::Behaviour::Short, ShortLength);
                else if (what == QLatin1String("stall"))
                    device.SetBehaviour(emulator::Behaviour::Stall);
                else if (what == QLatin1String("silent"))
                    device.SetBehaviour(emulator::Behaviour::Silent);
                else
                    device.SetBehaviour(emulator::Behaviour::Answer);
                for (int i = 0; i < words.at(1).toInt(); ++i) {
                    board::IoReportBuffer report{};
                    board::ExchangeReports(c.outPipe, c.inPipe, report);
                }
            }
        }
        QVERIFY2(!lines_.isEmpty() && lines_.first().startsWith(QLatin1String("opened the board")),
                 qPrintable(lines_.join(QLatin1Char('\n'))));
        const QStringList after = lines_.mid(1);
        QCOMPARE(after.size(), said.size());
        for (qsizetype i = 0; i < said.size(); ++i)
            QVERIFY2(after[i].contains(said[i]), qPrintable(after[i]));
    }

private:
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

QTEST_GUILESS_MAIN(TestBoardLog)
#include "tst_boardlog.moc"
