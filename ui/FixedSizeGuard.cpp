#include "FixedSizeGuard.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace marvik::ui {

namespace {

constexpr Qt::WindowStates SizedByCompositor = Qt::WindowMaximized | Qt::WindowFullScreen;

// The compositor takes the request for the normal state only once the
// maximised frame has reached it (Weston compares it with the state last
// committed, and drops a request that changes nothing); a frame is drawn and
// committed within a few display frames.
constexpr int RestoreDelayMs = 100;

} // namespace

TFixedSizeGuard::TFixedSizeGuard(QWidget* window)
    : QObject(window), window_(window), size_(window->size()),
      releaseLimits_(QGuiApplication::platformName() != QLatin1String("xcb"))
{
    restore_.setSingleShot(true);
    restore_.setInterval(RestoreDelayMs);
    connect(&restore_, &QTimer::timeout, this, [this] {
        if (QWindow* handle = window_->windowHandle())
            handle->setWindowStates(handle->windowStates() & ~SizedByCompositor);
    });
    window_->installEventFilter(this);
    if (window_->windowHandle())
        Release();
}

bool TFixedSizeGuard::Needed()
{
    const QString platform = QGuiApplication::platformName();
    return platform.startsWith(QLatin1String("wayland")) || platform == QLatin1String("xcb");
}

void TFixedSizeGuard::Release()
{
    // The limits Qt copies from the widget into its window: without them a
    // configured size is taken as it comes, as the protocol asks.
    QWindow* handle = window_->windowHandle();
    if (handle == nullptr || !releaseLimits_)
        return;
    handle->setMinimumSize(QSize(0, 0));
    handle->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void TFixedSizeGuard::KeepSize()
{
    QWindow* handle = window_->windowHandle();
    if (handle == nullptr)
        return;
    const Qt::WindowStates states = handle->windowStates();
    if (states & SizedByCompositor) {
        // The frame has the compositor's size now; back to normal, once:
        // a compositor that insists keeps its way, and the form stays in
        // the top-left corner.
        if (!restoring_) {
            restoring_ = true;
            restore_.start();
        }
        return;
    }
    // The normal state was asked for; until the compositor has granted it,
    // the frame has to keep the maximised size. Granting it, Qt goes back to
    // the size from before.
    if (restoring_) {
        restoring_ = restore_.isActive() || handle->size() != size_;
        return;
    }
    // In the normal state any size is the window's to choose: a resize from
    // the compositor (a border dragged) is undone.
    if (handle->size() != size_)
        handle->resize(size_);
}

bool TFixedSizeGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Show:
            // Qt sets the widget's limits on its window while showing it,
            // after this event; they go once it is on the screen.
            QMetaObject::invokeMethod(this, &TFixedSizeGuard::Release, Qt::QueuedConnection);
            break;
        case QEvent::WindowStateChange:
        case QEvent::Resize:
            KeepSize();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace marvik::ui
