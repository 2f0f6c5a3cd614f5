#include "CloseOnSignal.h"

#include "CloseOnSignalWake.h"

namespace marvik::termination {

struct TCloseOnSignal::Private {
    std::function<void()> requestClose;
    TerminationSignals requests;
    // Goes before the wake it watches.
    std::unique_ptr<QObject> notifier;
    std::unique_ptr<QObject> readerNotifier;
};

TCloseOnSignal::TCloseOnSignal(std::function<void()> requestClose, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>())
{
    d_->requestClose = std::move(requestClose);
    if (!d_->requests.IsActive())
        return;
    d_->notifier = WatchWake(d_->requests.WakeHandle(), this, [this] {
        // Several requests before the loop came round are one.
        if (d_->requests.TakeWake() && d_->requestClose)
            d_->requestClose();
    });
}

TCloseOnSignal::~TCloseOnSignal() = default;

void TCloseOnSignal::WatchReader(int output)
{
    const std::intptr_t hangup = ReaderHangupHandle(output);
    if (hangup == -1)
        return;
    d_->readerNotifier = WatchWake(hangup, this, [this, output] {
        if (!ReaderGone(output) || !d_->readerNotifier)
            return;
        // The hang-up stays: the notifier goes, so that it is one call.
        d_->readerNotifier.release()->deleteLater();
        if (d_->requestClose)
            d_->requestClose();
    });
}

bool TCloseOnSignal::IsActive() const
{
    return d_->notifier != nullptr;
}

} // namespace marvik::termination
