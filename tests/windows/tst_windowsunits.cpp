// The Windows units behind the program's seams, where Windows differs from
// Linux: the desktop-session check ignores the X11 and Wayland variables, the
// board's hints speak of WinUSB and name the board's ID, the system's error
// codes have their texts, there is no file descriptor limit to run short
// of, and the form's own font comes first.
#include "BoardHints.h"
#include "BoardIdentity.h"
#include "DescriptorShortage.h"
#include "DesktopSession.h"
#include "FormFont.h"
#include "UsbStatus.h"

#include <QTest>
#include <cerrno>
#include <cstdio>

using namespace marvik;

class TestWindowsUnits : public QObject {
    Q_OBJECT

private slots:
    void desktopSessionNeedsNoDisplayVariable_data()
    {
        QTest::addColumn<QByteArray>("platform");
        QTest::newRow("platform unset") << QByteArray();
        QTest::newRow("QT_QPA_PLATFORM=windows") << QByteArray("windows");
        // Variables a Linux habit may leave: on Windows they reach nothing.
        QTest::newRow("QT_QPA_PLATFORM=xcb") << QByteArray("xcb");
        QTest::newRow("QT_QPA_PLATFORM=wayland") << QByteArray("wayland");
    }
    void desktopSessionNeedsNoDisplayVariable()
    {
        QFETCH(QByteArray, platform);
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        if (platform.isEmpty())
            qunsetenv("QT_QPA_PLATFORM");
        else
            qputenv("QT_QPA_PLATFORM", platform);
        const std::optional<QString> problem = ui::DesktopSessionProblem();
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
    }

    void hintsSpeakOfWinUsb_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("mentions");
        char id[16];
        std::snprintf(id, sizeof id, "%04x:%04x", board::BoardVendorId, board::BoardProductId);
        // libusb's "not supported": the board has no WinUSB driver bound.
        QTest::newRow("not supported")
            << int{EOPNOTSUPP}
            << QStringList{QStringLiteral("WinUSB"), QString::fromLatin1(id),
                           QStringLiteral("Zadig")};
        // Two causes that libusb gives "access denied" for.
        QTest::newRow("access denied")
            << int{EACCES}
            << QStringList{QStringLiteral("another program"), QStringLiteral("libusbK.dll")};
    }
    void hintsSpeakOfWinUsb()
    {
        QFETCH(int, status);
        QFETCH(QStringList, mentions);
        const char* hint = board::PlatformHint(static_cast<board::UsbStatus>(status));
        QVERIFY(hint != nullptr);
        const QString text = QString::fromLatin1(hint);
        for (const QString& mention : mentions)
            QVERIFY2(text.contains(mention), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("udev")), qPrintable(text));
    }

    // The system error codes that libusb's results become, described as on
    // Linux, where Windows' C runtime has no text of its own for them.
    void systemErrorsHaveTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("not supported")
            << int{EOPNOTSUPP} << QStringLiteral("Operation not supported");
        QTest::newRow("overflow") << int{EOVERFLOW}
                                  << QStringLiteral("Value too large for defined data type");
        QTest::newRow("cancelled") << int{ECANCELED} << QStringLiteral("Operation canceled");
        QTest::newRow("access") << int{EACCES} << QStringLiteral("Permission denied");
    }
    void systemErrorsHaveTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(board::DescribeStatus(static_cast<board::UsbStatus>(code))),
                 text);
    }

    void noDescriptorLimit()
    {
        QVERIFY(!board::ShortOfFileDescriptors());
        QCOMPARE(board::PlatformHint(EMFILE), nullptr);
    }

    void formFontComesFirst()
    {
        QCOMPARE(QString::fromLatin1(ui::FormFontFamilies().front()),
                 QStringLiteral("MS Sans Serif"));
    }
};

QTEST_GUILESS_MAIN(TestWindowsUnits)
#include "tst_windowsunits.moc"
