// End-to-end: the window on the desktop: its title bar and icons, and a size it keeps.
// The desktop it runs on is tests/common/DesktopSession.h.
#include "AppIcon.h"
#include "DesktopSession.h"
#include "XcbConfigureWatch.h"

#include <QTest>
#include <algorithm>
#include <memory>

using namespace marvik;
using namespace marvik::testtools::desktop;

class TestDesktopWindow : public QObject {
    Q_OBJECT

private slots:
    // An X server of its own for each test.
    void init() { QVERIFY2(desktop_.Start(), "no X server"); }
    void cleanup() { desktop_.Stop(); }

    void titleBar();
    void keepsItsSize_data();
    void keepsItsSize();

private:
    PerTestDesktop desktop_;
};

void TestDesktopWindow::titleBar()
{
    const auto s = desktop_.Connected();
    QVERIFY(s);
    QCOMPARE(s->Property(QStringLiteral("_NET_WM_NAME")).value_or(QString()),
             QStringLiteral("Marvik (USB)"));
    QCOMPARE(s->Property(QStringLiteral("WM_NAME")).value_or(QString()),
             QStringLiteral("Marvik (USB)"));
    const QImage shot = s->Screenshot();
    QCOMPARE(shot.size(), testtools::ClientSize);
    // The icon in every size the program gives the desktop, 32 among them.
    const std::vector<QSize> icons = s->IconSizes();
    QVERIFY(std::find(icons.begin(), icons.end(), QSize(32, 32)) != icons.end());
    for (const int size : marvik::ui::MainIconSizes) {
        QVERIFY2(std::find(icons.begin(), icons.end(), QSize(size, size)) != icons.end(),
                 qPrintable(QString::number(size)));
    }
}

void TestDesktopWindow::keepsItsSize_data()
{
    QTest::addColumn<QSize>("asked");
    QTest::newRow("larger") << QSize(600, 500);
    QTest::newRow("smaller") << QSize(200, 150);
    QTest::newRow("one pixel wider") << testtools::ClientSize + QSize(1, 0);
}

// Where nothing holds the window to its size limits (here no window manager
// runs; Weston's on XWayland ignores them too), a resize is undone and the
// form shows whole again.
void TestDesktopWindow::keepsItsSize()
{
    QFETCH(QSize, asked);
    const auto s = desktop_.Connected();
    QVERIFY(s);
    QVERIFY(
        s->WaitForScreen([](const QImage& shot) { return testtools::StatusTextWidth(shot) > 0; }));
    // The window system's resize, then the program's answer to it, each as
    // the X server tells it; then the form as it stays.
    testtools::ConfigureWatch sizes(desktop_.X().Display(), s->Window().toUInt());
    QVERIFY(sizes.IsValid());
    QVERIFY(s->Resize(asked));
    QVERIFY2(sizes.WaitForSize(asked, ConditionTimeoutMs), "the resize did not reach the window");
    QVERIFY2(sizes.WaitForSize(testtools::ClientSize, ConditionTimeoutMs),
             "the resize was not undone");
    const QImage shot = s->Screenshot();
    QCOMPARE(shot.size(), testtools::ClientSize);
    QVERIFY(testtools::StatusTextWidth(shot) > 0);
}

QTEST_GUILESS_MAIN(TestDesktopWindow)
#include "tst_e2e_window.moc"
