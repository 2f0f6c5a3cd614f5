#include "ScreenReaderRequests.h"

#include "UsbIo.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>

namespace marvik::ui {
namespace {

// Counts the queued calls delivered to the objects it filters.
class DeliveryCount : public QObject {
public:
    int delivered = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++delivered;
        return false;
    }
};

} // namespace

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
        DeliveryCount count;
        for (const QPointer<QObject>& receiver : receivers) {
            if (!receiver || receiver->thread() != QThread::currentThread())
                continue;
            receiver->installEventFilter(&count);
            QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
            if (receiver)
                receiver->removeEventFilter(&count);
        }
        // The screen reader's next question follows its answer closely.
        if (count.delivered > 0)
            board::KeepWaitSlicesShort();
    } catch (...) {
        // Only the list above can fail (no memory); the calls wait for the
        // cycle's end then, as they would without this.
    }
}

} // namespace marvik::ui
