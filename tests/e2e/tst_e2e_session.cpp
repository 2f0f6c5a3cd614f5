// End-to-end: where there is no desktop session, or one that cannot be reached: one line and exit
// 1; Qt's own choice beside an unreachable one. The desktop it runs on is
// tests/common/DesktopSession.h.
#include "DesktopSession.h"

#include <QTest>
#include <memory>

using namespace marvik;
using namespace marvik::testtools::desktop;

class TestDesktopSession : public QObject {
    Q_OBJECT

private slots:
    // An X server of its own for each test but those that start the
    // program where there is no desktop session.
    void init()
    {
        if (qstrcmp(QTest::currentTestFunction(), "noDesktopSession") == 0)
            return;
        QVERIFY2(desktop_.Start(), "no X server");
    }
    void cleanup() { desktop_.Stop(); }

    void noDesktopSession_data();
    void noDesktopSession();
    void reachableBesideUnreachable();

private:
    PerTestDesktop desktop_;
};

void TestDesktopSession::noDesktopSession_data()
{
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: unset
    QTest::addColumn<QString>("display");  // DISPLAY; empty: unset
    QTest::addColumn<QString>("wayland");  // WAYLAND_DISPLAY; empty: unset
    QTest::addColumn<QString>("said");     // what the line says is wrong
    // A display number on which nothing listens, and a Wayland socket that
    // does not exist in the runtime folder.
    const QString noServer = QStringLiteral(":77");
    const QString noSocket = QStringLiteral("marvik-no-compositor");
    QTest::newRow("Qt's choice, nothing set")
        << QString() << QString() << QString()
        << QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    QTest::newRow("X11, DISPLAY unset")
        << QStringLiteral("xcb") << QString() << QString() << QStringLiteral("DISPLAY is not set");
    QTest::newRow("Wayland, WAYLAND_DISPLAY unset")
        << QStringLiteral("wayland") << QString() << QString()
        << QStringLiteral("WAYLAND_DISPLAY is not set");
    QTest::newRow("X11, no server on the display")
        << QStringLiteral("xcb") << noServer << QString()
        << QStringLiteral("the display :77 that DISPLAY names cannot be reached");
    QTest::newRow("X11, no server on the display over TCP")
        << QStringLiteral("xcb") << QStringLiteral("localhost:77") << QString()
        << QStringLiteral("the display localhost:77 that DISPLAY names cannot be reached");
    // Names that the X library cannot read: no display number, one that is
    // not a number, no ":" at all (a path), a screen that is not a number.
    for (const char* name : {":abc", ":", "/tmp/marvik-no-x-socket", "no such:x.y"}) {
        const QString malformed = QString::fromLatin1(name);
        QTest::addRow("X11, malformed display \"%s\"", name)
            << QStringLiteral("xcb") << malformed << QString()
            << QStringLiteral("the display %1 that DISPLAY names cannot be reached").arg(malformed);
    }
    QTest::newRow("Wayland, no such socket")
        << QStringLiteral("wayland") << QString() << noSocket
        << QStringLiteral("the display marvik-no-compositor that WAYLAND_DISPLAY names "
                          "cannot be reached");
    QTest::newRow("Qt's choice, X11 unreachable, Wayland unset")
        << QString() << noServer << QString()
        << QStringLiteral("the display :77 that DISPLAY names cannot be reached");
    QTest::newRow("Qt's choice, both unreachable")
        << QString() << noServer << noSocket
        << QStringLiteral("neither the display :77 that DISPLAY names nor the display "
                          "marvik-no-compositor that WAYLAND_DISPLAY names can be reached");
    QTest::newRow("Wayland first, then X11, both unreachable")
        << QStringLiteral("wayland;xcb") << noServer << noSocket
        << QStringLiteral("neither the display marvik-no-compositor that WAYLAND_DISPLAY "
                          "names nor the display :77 that DISPLAY names can be reached");
}

// Started where there is no desktop session, or where the one named cannot
// be reached: one line that says which variable is missing or which display
// cannot be reached, exit status 1 (no abort, no core), nothing else.
void TestDesktopSession::noDesktopSession()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, said);
    QTemporaryDir runtimeDir; // where a Wayland socket would be; none is
    QVERIFY(runtimeDir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const std::pair<QString, QString> variables[] = {{QStringLiteral("QT_QPA_PLATFORM"), platform},
                                                     {QStringLiteral("DISPLAY"), display},
                                                     {QStringLiteral("WAYLAND_DISPLAY"), wayland}};
    for (const auto& [name, value] : variables) {
        env.remove(name);
        if (!value.isEmpty()) {
            env.insert(name, value);
        }
    }
    env.remove(QStringLiteral("WAYLAND_SOCKET"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    QProcess marvik;
    marvik.setProcessEnvironment(env);
    marvik.start(QStringLiteral(MARVIK_PROGRAM), {});
    QVERIFY(marvik.waitForFinished(ToolTimeoutMs));
    QCOMPARE(marvik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(marvik.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(marvik.readAllStandardError());
    QCOMPARE(
        err,
        QStringLiteral("marvik: Marvik needs a graphical desktop session, but %1.\n").arg(said));
}

// Qt's own choice of window system, with the X display reachable and the
// Wayland one not: the window opens on X.
void TestDesktopSession::reachableBesideUnreachable()
{
    auto s = std::make_unique<Session>(desktop_.X());
    QVERIFY(s->Start({}, [](QProcessEnvironment& env) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("marvik-no-compositor"));
    }));
}

QTEST_GUILESS_MAIN(TestDesktopSession)
#include "tst_e2e_session.moc"
