#include "ScreenReaderRequests.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>

namespace marvik::ui {

ScreenReaderBridgeFinder FindScreenReaderBridge = PlatformScreenReaderBridge;

void DeliverScreenReaderRequests() noexcept
{
    try {
        QObject* bridge = FindScreenReaderBridge();
        if (bridge == nullptr || bridge->thread() != QThread::currentThread())
            return;
        // Guarded: a delivered call may end a part of the bridge.
        QList<QPointer<QObject>> receivers{bridge};
        for (QObject* part : bridge->findChildren<QObject*>())
            receivers.append(part);
        // Per receiver, and of this one type only: events queued for any
        // other object, and every other kind of event, stay queued.
        for (const QPointer<QObject>& receiver : receivers) {
            if (receiver && receiver->thread() == QThread::currentThread())
                QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
        }
    } catch (...) {
        // Only the list above can fail (no memory); the calls wait for the
        // cycle's end then, as they would without this.
    }
}

} // namespace marvik::ui
