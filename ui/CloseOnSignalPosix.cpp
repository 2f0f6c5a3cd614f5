// The POSIX unit of TCloseOnSignal: a QSocketNotifier on the wake of
// TerminationSignals makes the request on the object's thread.
#include "CloseOnSignal.h"
#include "TerminationSignals.h"

#include <QSocketNotifier>

namespace marvik::ui {

struct TCloseOnSignal::Private {
    std::function<void()> requestClose;
    TerminationSignals requests;
    // Goes before the descriptor it watches.
    std::unique_ptr<QSocketNotifier> notifier;

    void Drain()
    {
        // Several signals before the loop came round are one request.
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
    d_->notifier = std::make_unique<QSocketNotifier>(
        static_cast<qintptr>(d_->requests.WakeHandle()), QSocketNotifier::Read);
    connect(d_->notifier.get(), &QSocketNotifier::activated, this, [this] { d_->Drain(); });
}

TCloseOnSignal::~TCloseOnSignal() = default;

bool TCloseOnSignal::IsActive() const
{
    return d_->notifier != nullptr;
}

} // namespace marvik::ui
