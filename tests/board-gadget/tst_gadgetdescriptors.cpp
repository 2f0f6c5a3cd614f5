// What the board gadget tells the kernel: the FunctionFS blobs byte for
// byte, and the configfs attributes. The interface and endpoints must be
// the emulated board's, so that both boards are the same board to a host.
#include "BoardIdentity.h"
#include "GadgetDescriptors.h"
#include "UsbEmulator.h"

#include <QTest>

using namespace marvik::gadget;

namespace {

QByteArray Hex(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()))
        .toHex(' ');
}

} // namespace

class TestGadgetDescriptors : public QObject {
    Q_OBJECT

private slots:
    void functionDescriptors();
    void sameBoardAsTheEmulated();
    void strings();
    void deviceAttributes_data();
    void deviceAttributes();
    void configurationAttributes();
};

void TestGadgetDescriptors::functionDescriptors()
{
    // FunctionFS's v2 head (magic 3, length, flags: full-speed descriptors,
    // their count), then the interface and the endpoints, all little-endian.
    const QByteArray expected = "03 00 00 00 27 00 00 00 01 00 00 00 03 00 00 00 "
                                "09 04 00 00 02 ff 00 00 00 "
                                "07 05 81 03 08 00 0a "
                                "07 05 02 03 08 00 0a";
    QCOMPARE(Hex(FunctionDescriptors()), expected);
}

void TestGadgetDescriptors::sameBoardAsTheEmulated()
{
    // The emulated board's configuration descriptor without its 9-byte
    // head, which the gadget framework makes from the configuration's
    // attributes (checked below): the interface and the two endpoints.
    constexpr std::size_t ConfigurationHeadBytes = 9;
    constexpr std::size_t FunctionFsHeadBytes = 16;
    const marvik::emulator::Bytes board =
        marvik::emulator::DeviceSpec::Board(marvik::board::BoardVendorId).configurationDescriptor;
    const Blob blob = FunctionDescriptors();
    QCOMPARE(Hex(Blob(blob.begin() + FunctionFsHeadBytes, blob.end())),
             Hex(Blob(board.begin() + ConfigurationHeadBytes, board.end())));
    // The configuration's head: bus powered, 100 mA (bMaxPower in 2 mA units).
    QCOMPARE(board[7], std::uint8_t{0x80});
    QCOMPARE(board[8] * 2, 100);
}

void TestGadgetDescriptors::strings()
{
    // Magic 2, length 16, no strings, no languages.
    QCOMPARE(Hex(FunctionStrings()), QByteArray("02 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00"));
}

void TestGadgetDescriptors::deviceAttributes_data()
{
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("expected");
    const QString rest = QStringLiteral("bcdUSB=0x0110 bcdDevice=0x0100 bDeviceClass=0x00 "
                                        "bDeviceSubClass=0x00 bDeviceProtocol=0x00 "
                                        "bMaxPacketSize0=8 max_speed=low-speed");
    QTest::newRow("the board") << 0x1234 << 0x0000
                               << QStringLiteral("idVendor=0x1234 idProduct=0x0000 ") + rest;
    QTest::newRow("four digits, lower case")
        << 0xABC << 0x0001 << QStringLiteral("idVendor=0x0abc idProduct=0x0001 ") + rest;
    QTest::newRow("highest") << 0xFFFF << 0xFFFF
                             << QStringLiteral("idVendor=0xffff idProduct=0xffff ") + rest;
}

void TestGadgetDescriptors::deviceAttributes()
{
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, expected);
    QStringList written;
    for (const auto& [name, value] : DeviceAttributes(static_cast<std::uint16_t>(vendorId),
                                                      static_cast<std::uint16_t>(productId))) {
        written << QString::fromStdString(name + "=" + value);
    }
    QCOMPARE(written.join(u' '), expected);
}

void TestGadgetDescriptors::configurationAttributes()
{
    QStringList written;
    for (const auto& [name, value] : ConfigurationAttributes()) {
        written << QString::fromStdString(name + "=" + value);
    }
    // configfs takes MaxPower in mA and writes bMaxPower in 2 mA units.
    QCOMPARE(written.join(u' '), QStringLiteral("MaxPower=100 bmAttributes=0x80"));
}

QTEST_APPLESS_MAIN(TestGadgetDescriptors)
#include "tst_gadgetdescriptors.moc"
