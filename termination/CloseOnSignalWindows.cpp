// The Windows side of TCloseOnSignal: the wake of TerminationSignals is an
// event object that the system's handler thread sets, watched by a
// QWinEventNotifier.
#include "CloseOnSignalWake.h"

#include <QWinEventNotifier>
#include <windows.h>

namespace marvik::termination {

std::unique_ptr<QObject> WatchWake(std::intptr_t wake, QObject* context,
                                   std::function<void()> onWake)
{
    auto notifier = std::make_unique<QWinEventNotifier>(reinterpret_cast<HANDLE>(wake));
    QObject::connect(notifier.get(), &QWinEventNotifier::activated, context, std::move(onWake));
    return notifier;
}

} // namespace marvik::termination
