// The Windows unit of TCloseOnSignal: a QWinEventNotifier on the wake of
// TerminationSignals (an event object that the system's handler thread
// sets) makes the request on the object's thread.
#include "CloseOnSignal.h"
#include "TerminationSignals.h"

#include <QWinEventNotifier>
#include <windows.h>

namespace marvik::ui {

struct TCloseOnSignal::Private {
    std::function<void()> requestClose;
    TerminationSignals requests;
    // Goes before the event object it watches.
    std::unique_ptr<QWinEventNotifier> notifier;

    void Take()
    {
        // Several events before the loop came round are one request.
        if (requests.TakeWake() && requestClose)
            requestClose();
    }
};

TCloseOnSignal::TCloseOnSignal(std::function<void()> requestClose, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>())
{
    d_->requestClose = std::move(requestClose);
    if (!d_->requests.IsActive())
        return;
    d_->notifier =
        std::make_unique<QWinEventNotifier>(reinterpret_cast<HANDLE>(d_->requests.WakeHandle()));
    connect(d_->notifier.get(), &QWinEventNotifier::activated, this, [this] { d_->Take(); });
}

TCloseOnSignal::~TCloseOnSignal() = default;

bool TCloseOnSignal::IsActive() const
{
    return d_->notifier != nullptr;
}

} // namespace marvik::ui
