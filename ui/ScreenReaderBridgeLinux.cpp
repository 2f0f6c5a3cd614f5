// The screen reader's bridge on Linux: Qt's AT-SPI bridge. It reads the
// screen reader's requests from the accessibility bus on Qt's D-Bus thread
// and queues each for the object that the bus path belongs to: the
// accessible objects' adaptor at /org/a11y/atspi/accessible, a child of the
// bridge, beside the bridge's other exported parts (its cache and device
// event controller) and the replies to its own calls.
#include "ScreenReaderRequests.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

namespace marvik::ui {
namespace {

// The connection to the accessibility bus that Qt's bridge makes, by the name
// it gives it, and the path it serves the accessible objects at.
constexpr char AccessibilityBusConnection[] = "a11y";
constexpr char AccessibleObjectsPath[] = "/org/a11y/atspi/accessible";
constexpr char BridgeClass[] = "QSpiAccessibleBridge";

} // namespace

QObject* PlatformScreenReaderBridge()
{
    // Found once: the bridge lives as long as the application.
    static QPointer<QObject> bridge;
    if (bridge)
        return bridge;
    // Before a screen reader is connected there is no bridge to ask, and
    // asking for a connection by name would start Qt's D-Bus thread.
    if (!QAccessible::isActive())
        return nullptr;
    const QDBusConnection bus(QString::fromLatin1(AccessibilityBusConnection));
    if (!bus.isConnected())
        return nullptr;
    QObject* adaptor = bus.objectRegisteredAt(QString::fromLatin1(AccessibleObjectsPath));
    if (adaptor == nullptr)
        return nullptr;
    // The bridge itself where the adaptor is its child, as Qt makes it;
    // otherwise the adaptor alone, never whatever else holds it.
    QObject* holder = adaptor->parent();
    bridge = holder != nullptr && holder->inherits(BridgeClass) ? holder : adaptor;
    return bridge;
}

} // namespace marvik::ui
