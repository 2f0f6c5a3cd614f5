// USB status codes: which are the access layer's own, and their texts.
#include "UsbStatus.h"

#include <QTest>
#include <cerrno>
#include <cstring>

using namespace marvik::board;

class TestUsbStatus : public QObject {
    Q_OBJECT

private slots:
    void codes_data();
    void codes();
};

void TestUsbStatus::codes_data()
{
    QTest::addColumn<UsbStatus>("status");
    QTest::addColumn<bool>("accessLayer");
    QTest::addColumn<QString>("text");

    QTest::newRow("success") << UsbSuccess << false << "success";
    QTest::newRow("no such instance")
        << UsbErrNoSuchDeviceInstance << true << "no such device instance";
    QTest::newRow("timeout") << UsbErrTimeout << true << "transfer timed out";
    QTest::newRow("not open") << UsbErrDeviceNotOpen << true << "device not open";
    QTest::newRow("unknown own code")
        << UsbStatus{0xE0001234} << true << "access layer status 0xE0001234";
    // A system failure is its errno value and reads as the system says it.
    QTest::newRow("ENODEV") << UsbStatus{ENODEV} << false << QString(std::strerror(ENODEV));
    QTest::newRow("EPIPE") << UsbStatus{EPIPE} << false << QString(std::strerror(EPIPE));
}

void TestUsbStatus::codes()
{
    QFETCH(UsbStatus, status);
    QFETCH(bool, accessLayer);
    QFETCH(QString, text);

    QCOMPARE(IsAccessLayerStatus(status), accessLayer);
    QCOMPARE(QString::fromStdString(DescribeStatus(status)), text);
}

QTEST_APPLESS_MAIN(TestUsbStatus)
#include "tst_usbstatus.moc"
