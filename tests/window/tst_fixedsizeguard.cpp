// TFixedSizeGuard on the offscreen platform, which maximises a window by
// giving it the screen's size as a compositor does: the window lets the
// window system size it, asks to be normal again, and is back at its size.
#include "FixedSizeGuard.h"
#include "Unit1.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

using marvik::ui::TFixedSizeGuard;

namespace {

constexpr QSize FixedSize = marvik::ui::FormClientSize;
// The guard's own wait for the maximised frame to be out, and room for the
// window system's answer.
constexpr int BackWithinMs = 500;

// A fixed-size window with its guard, shown and exposed.
struct GuardedWindow {
    QWidget window;
    GuardedWindow()
    {
        window.setFixedSize(FixedSize);
        new TFixedSizeGuard(&window);
        window.show();
    }
    QWindow* Handle() { return window.windowHandle(); }
};

} // namespace

class TestFixedSizeGuard : public QObject {
    Q_OBJECT

private slots:
    void backToItsSize_data()
    {
        QTest::addColumn<Qt::WindowState>("state");
        QTest::newRow("maximised") << Qt::WindowMaximized;
        QTest::newRow("full screen") << Qt::WindowFullScreen;
    }
    void backToItsSize()
    {
        QFETCH(Qt::WindowState, state);
        GuardedWindow guarded;
        QVERIFY(QTest::qWaitForWindowExposed(&guarded.window));
        QWindow* handle = guarded.Handle();
        // Once shown, the window system may give the window any size.
        QTRY_COMPARE_WITH_TIMEOUT(handle->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                  BackWithinMs);

        handle->setWindowStates(state);
        QTRY_VERIFY_WITH_TIMEOUT(handle->size() != FixedSize, BackWithinMs); // the screen's size
        QTRY_COMPARE_WITH_TIMEOUT(handle->windowStates(), Qt::WindowStates(Qt::WindowNoState),
                                  BackWithinMs);
        QTRY_COMPARE_WITH_TIMEOUT(guarded.window.size(), FixedSize, BackWithinMs);
    }

    // In the normal state a size from the window system is undone.
    void resizeUndone()
    {
        GuardedWindow guarded;
        QVERIFY(QTest::qWaitForWindowExposed(&guarded.window));
        QWindow* handle = guarded.Handle();
        QTRY_COMPARE_WITH_TIMEOUT(handle->minimumSize(), QSize(0, 0), BackWithinMs);
        handle->resize(FixedSize + QSize(40, 30));
        QTRY_COMPARE_WITH_TIMEOUT(handle->size(), FixedSize, BackWithinMs);
        QCOMPARE(guarded.window.size(), FixedSize);
    }
};

QTEST_MAIN(TestFixedSizeGuard)
#include "tst_fixedsizeguard.moc"
