// USB status codes: the values of the access layer's own codes, which codes
// are its own, and that each reads as a text of its own in diagnostics.
#include "UsbStatus.h"

#include <QSet>
#include <QTest>
#include <cerrno>
#include <cstring>

using namespace marvik::board;

namespace {

// The access layer's own codes with the values that the board link's
// contract gives them.
struct OwnCode {
    const char* name;
    UsbStatus status;
    UsbStatus value;
};
const OwnCode OwnCodes[] = {
    {"no such device instance", UsbErrNoSuchDeviceInstance, 0xE0001104},
    {"invalid parameter", UsbErrInvalidParameter, 0xE0001105},
    {"device path failed to open", UsbErrDeviceOpenFailed, 0xE0001100},
    {"out of memory", UsbErrOutOfMemory, 0xE0000100},
    {"interface version differs", UsbErrVersionMismatch, 0xE000101C},
    {"device not open", UsbErrDeviceNotOpen, 0xE0001102},
    {"timed transfer did not end in time", UsbErrTimeout, 0xE000100C},
};

QString Text(UsbStatus status)
{
    return QString::fromStdString(DescribeStatus(status));
}

} // namespace

class TestUsbStatus : public QObject {
    Q_OBJECT

private slots:
    void ownCodes_data();
    void ownCodes();
    void ownTextsDiffer();
    void otherCodes_data();
    void otherCodes();
};

void TestUsbStatus::ownCodes_data()
{
    QTest::addColumn<UsbStatus>("status");
    QTest::addColumn<UsbStatus>("value");
    for (const OwnCode& code : OwnCodes)
        QTest::newRow(code.name) << code.status << code.value;
}

void TestUsbStatus::ownCodes()
{
    QFETCH(UsbStatus, status);
    QFETCH(UsbStatus, value);
    QCOMPARE(status, value);
    QVERIFY(IsAccessLayerStatus(status));
    // A code of its own has a text of its own, not the one for unknown codes.
    QVERIFY2(!Text(status).startsWith(QStringLiteral("access layer status")),
             qPrintable(Text(status)));
}

void TestUsbStatus::ownTextsDiffer()
{
    QSet<QString> texts{Text(UsbSuccess)};
    for (const OwnCode& code : OwnCodes)
        texts.insert(Text(code.status));
    QCOMPARE(texts.size(), int(std::size(OwnCodes)) + 1);
}

void TestUsbStatus::otherCodes_data()
{
    QTest::addColumn<UsbStatus>("status");
    QTest::addColumn<bool>("accessLayer");
    QTest::addColumn<QString>("text");

    QTest::newRow("success") << UsbSuccess << false << "success";
    QTest::newRow("unknown own code")
        << UsbStatus{0xE0001234} << true << "access layer status 0xE0001234";
    // A system failure is its errno value and reads as the system says it.
    QTest::newRow("ENODEV") << UsbStatus{ENODEV} << false << QString(std::strerror(ENODEV));
    QTest::newRow("EPIPE") << UsbStatus{EPIPE} << false << QString(std::strerror(EPIPE));
}

void TestUsbStatus::otherCodes()
{
    QFETCH(UsbStatus, status);
    QFETCH(bool, accessLayer);
    QFETCH(QString, text);

    QCOMPARE(IsAccessLayerStatus(status), accessLayer);
    QCOMPARE(Text(status), text);
}

QTEST_APPLESS_MAIN(TestUsbStatus)
#include "tst_usbstatus.moc"
