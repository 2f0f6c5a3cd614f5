// The board link's diagnostics: silent by default, and with the category on,
// one line naming the step at which the open failed, its status code and why.
#include "BoardLink.h"
#include "BoardLog.h"
#include "UsbEmulator.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringList>
#include <QtTest>
#include <memory>

using namespace marvik;

namespace {

QStringList* captured = nullptr;

void Capture(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (captured && qstrcmp(context.category, "marvik.board") == 0)
        captured->append(message);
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
        QTest::addColumn<QString>("device");       // none, "other vendor" or "no node"
        QTest::addColumn<QStringList>("expected"); // parts of the one line; empty: none

        const QString none;
        const QString otherVendor = QStringLiteral("other vendor");
        QTest::newRow("off by default, no board") << false << none << QStringList{};
        QTest::newRow("off by default, other vendor") << false << otherVendor << QStringList{};
        QTest::newRow("no board") << true << none
                                  << QStringList{"OpenInstance", "0xE0001104",
                                                 "no board with the expected vendor"};
        QTest::newRow("other vendor at instance 0")
            << true << otherVendor << QStringList{"CheckIdentity", "instance 0"};
        // The system refuses the open: the line carries its reason too.
        QTest::newRow("node cannot be opened")
            << true << QStringLiteral("no node")
            << QStringList{"OpenInstance", "0xE0001100", "could not be opened: "};
    }
    void failedOpen()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, device);
        QFETCH(QStringList, expected);

        auto emulator = std::make_unique<emulator::UsbEmulator>();
        if (!device.isEmpty()) {
            auto spec = emulator::DeviceSpec::Board(board::BoardVendorId);
            if (device == QLatin1String("other vendor")) {
                spec.liveDeviceDescriptor = spec.deviceDescriptor;
                spec.liveDeviceDescriptor[8] ^= 0xFF; // idVendor, low byte
            }
            const emulator::EmulatedDevice& added = emulator->AddDevice(spec);
            if (device == QLatin1String("no node"))
                QVERIFY(
                    QFile::remove(QString::fromStdString(emulator->RootDir() + added.DevNode())));
        }
        if (enabled)
            QLoggingCategory::setFilterRules(QStringLiteral("marvik.board=true"));
        ui::InstallBoardDiagnostics();

        {
            board::CUsbIo usbDevice;
            board::CUsbIoPipe inPipe;
            board::CUsbIoPipe outPipe;
            QVERIFY(!board::OpenBoard(usbDevice, inPipe, outPipe));
            board::CloseBoard(usbDevice, inPipe, outPipe);
        }

        if (expected.isEmpty()) {
            QCOMPARE(lines_, QStringList{});
            return;
        }
        // The identity check passes instance 0 over, then the list runs out.
        QVERIFY2(!lines_.isEmpty(), "nothing was logged");
        const QString& line = lines_.first();
        for (const QString& part : expected)
            QVERIFY2(line.contains(part), qPrintable(line));
    }

private:
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

QTEST_GUILESS_MAIN(TestBoardLog)
#include "tst_boardlog.moc"
