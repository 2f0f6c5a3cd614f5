// Linux's access hint: a board that udev tagged `uaccess` reaches only the
// user of the active session at the machine's seat, so a user without one
// (logged in over ssh) is told so, and not that the rule is missing. The
// files that tell it (sysfs, udev's database, logind's user state) are laid
// out in a folder of the test's own.
#include "BoardHintsLinux.h"
#include "BoardIdentity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace marvik;

namespace {

constexpr unsigned User = 1000;

// Writes `text` into `path`, making its folders.
bool Write(const QString& path, const QByteArray& text)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A USB device in sysfs with its IDs and node numbers, and its udev entry.
bool AddDevice(const QString& root, const QString& name, std::uint16_t vendor,
               std::uint16_t product, const QByteArray& numbers, const QByteArray& udevEntry)
{
    const QString device = root + QStringLiteral("/sys/bus/usb/devices/") + name;
    return Write(device + QStringLiteral("/idVendor"), QByteArray::number(vendor, 16) + '\n') &&
           Write(device + QStringLiteral("/idProduct"),
                 QByteArray::number(product, 16).rightJustified(4, '0') + '\n') &&
           Write(device + QStringLiteral("/dev"), numbers + '\n') &&
           Write(root + QStringLiteral("/udev/c") + QString::fromLatin1(numbers), udevEntry);
}

} // namespace

class TestSeatAccess : public QObject {
    Q_OBJECT

private slots:
    void accessHint_data()
    {
        QTest::addColumn<QByteArray>("boardEntry"); // the board's udev database entry
        QTest::addColumn<bool>("otherTagged");      // another device, tagged, is attached
        QTest::addColumn<QByteArray>("userState");  // logind's file; empty: none
        QTest::addColumn<bool>("tagged");
        QTest::addColumn<bool>("seatSession");
        QTest::addColumn<QString>("hint"); // a part of the hint: its reason

        const QByteArray tagged = "I:1234\nE:ID_VENDOR_ID=1234\nG:uaccess\nG:seat\nV:1\n";
        const QByteArray currentOnly = "I:1234\nQ:seat\nQ:uaccess\nV:1\n";
        const QByteArray untagged = "I:1234\nE:ID_VENDOR_ID=1234\nG:seat\nV:1\n";
        const QByteArray overSsh = "NAME=user\nSTATE=online\nSESSIONS=4\nSEATS=\n"
                                   "ACTIVE_SESSIONS=4\nONLINE_SESSIONS=4\nACTIVE_SEATS=\n";
        const QByteArray atSeat = "NAME=user\nSTATE=active\nSESSIONS=2 4\nSEATS=seat0\n"
                                  "ACTIVE_SESSIONS=2\nACTIVE_SEATS=seat0\nONLINE_SEATS=seat0\n";
        const QString noSeat = QStringLiteral("this user has none there");
        const QString notFollowed = QStringLiteral("the board's access has not followed it");
        const QString noRule = QStringLiteral("the udev rule for the board is missing");
        QTest::newRow("tagged, logged in over ssh")
            << tagged << false << overSsh << true << false << noSeat;
        QTest::newRow("tagged in the last event only, over ssh")
            << currentOnly << false << overSsh << true << false << noSeat;
        QTest::newRow("tagged, no session known to logind")
            << tagged << false << QByteArray() << true << false << noSeat;
        QTest::newRow("tagged, at the seat")
            << tagged << false << atSeat << true << true << notFollowed;
        QTest::newRow("rule not read, over ssh")
            << untagged << false << overSsh << false << false << noRule;
        QTest::newRow("another device tagged, not the board")
            << untagged << true << overSsh << false << false << noRule;
    }
    void accessHint()
    {
        QFETCH(QByteArray, boardEntry);
        QFETCH(bool, otherTagged);
        QFETCH(QByteArray, userState);
        QFETCH(bool, tagged);
        QFETCH(bool, seatSession);
        QFETCH(QString, hint);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString path = root.path();
        QVERIFY(AddDevice(path, QStringLiteral("1-1"), 0x1d6b, 0x0002, "189:0", "G:seat\n"));
        QVERIFY(AddDevice(path, QStringLiteral("1-2"), board::BoardVendorId, board::BoardProductId,
                          "189:5", boardEntry));
        if (otherTagged)
            QVERIFY(AddDevice(path, QStringLiteral("1-3"), 0x046d, 0xc077, "189:7",
                              "G:uaccess\nG:seat\n"));
        if (!userState.isEmpty())
            QVERIFY(Write(path + QStringLiteral("/users/%1").arg(User), userState));

        board::SeatAccessRoots roots;
        roots.sysfs = (path + QStringLiteral("/sys")).toStdString();
        roots.udevData = (path + QStringLiteral("/udev")).toStdString();
        roots.logindUsers = (path + QStringLiteral("/users")).toStdString();
        const board::SeatAccess access =
            board::ReadSeatAccess(roots, User, board::BoardVendorId, board::BoardProductId);
        QCOMPARE(access.tagged, tagged);
        QCOMPARE(access.seatSession, seatSession);
        const QString text = QString::fromLatin1(board::AccessDeniedHint(access));
        QVERIFY2(text.startsWith(QLatin1String("access denied: ")) && text.contains(hint),
                 qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestSeatAccess)
#include "tst_seataccess.moc"
