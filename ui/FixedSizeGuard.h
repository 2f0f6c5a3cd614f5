// TFixedSizeGuard: keeps a fixed-size top-level window at its size where the
// window system may maximise it anyway.
//
// On Wayland the compositor may ask a window to be maximised (its own
// shortcut, or the maximise button of Qt's client-side title bar, which
// shows for a fixed-size window too), and xdg-shell then requires the next
// frame to have exactly the configured size. A window that Qt holds at its
// fixed size breaks that rule, and the compositor ends the connection (Weston:
// "xdg_surface geometry ... does not match the configured maximized state").
// So the guard takes the size limits off the window system's side of the
// window, lets a maximised or full-screen frame take the size the compositor
// gave it, asks at once to go back to the normal state, and there puts the
// window back to its fixed size. The widget keeps its own fixed size.
//
// The maximise button cannot be left out there: Qt's title bar on Wayland
// (its one decoration) draws and handles it whatever the window's flags say,
// and a click asks the compositor for the maximised state before the window
// hears of it; the compositor's own shortcuts ask it without the window. The
// maximised frame that the protocol then requires shows for a moment.
//
// On X11 the window keeps its size limits, which a window manager normally
// holds to; one that does not (Weston's on XWayland maximises, makes full
// screen and resizes the window all the same), or a client that resizes the
// window where no window manager runs, is undone the same way.
#pragma once

#include <QObject>
#include <QSize>
#include <QTimer>

class QWidget;

namespace marvik::ui {

class TFixedSizeGuard : public QObject {
    Q_OBJECT

public:
    // Guards `window`, a top-level widget with a fixed size, from now on.
    explicit TFixedSizeGuard(QWidget* window);

    // Whether the window system needs the guard: Wayland and X11.
    static bool Needed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Release();
    void KeepSize();

    QWidget* window_;
    QSize size_;
    // Whether the window's limits go (Wayland); on X11 they stay.
    bool releaseLimits_;
    // The normal state was asked for after a maximise, and the window is not
    // back at its size yet.
    bool restoring_ = false;
    QTimer restore_; // asks for the normal state once the maximised frame is out
};

} // namespace marvik::ui
