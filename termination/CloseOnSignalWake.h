// How TCloseOnSignal watches the wake of TerminationSignals on the event
// loop: the one part of it that differs per platform (CloseOnSignalPosix.cpp,
// CloseOnSignalWindows.cpp).
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

namespace marvik::termination {

// A notifier that calls `onWake` on `context`'s thread, from the event loop,
// each time `wake` (TerminationSignals::WakeHandle) is set. It must go before
// the wake it watches.
std::unique_ptr<QObject> WatchWake(std::intptr_t wake, QObject* context,
                                   std::function<void()> onWake);

} // namespace marvik::termination
