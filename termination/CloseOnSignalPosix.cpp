// The POSIX side of TCloseOnSignal: the wake of TerminationSignals is the
// read end of its self-pipe, watched by a QSocketNotifier.
#include "CloseOnSignalWake.h"

#include <QSocketNotifier>

namespace marvik::termination {

std::unique_ptr<QObject> WatchWake(std::intptr_t wake, QObject* context,
                                   std::function<void()> onWake)
{
    auto notifier =
        std::make_unique<QSocketNotifier>(static_cast<qintptr>(wake), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, context, std::move(onWake));
    return notifier;
}

} // namespace marvik::termination
