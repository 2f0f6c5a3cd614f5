// The Windows unit of TCloseOnSignal: the console control events, when the
// program has a console: Ctrl+C, Ctrl+Break, the console closed, the user
// logging off, the system shutting down. The system calls the handler on a
// thread of its own, which queues the request to the object's thread. A
// window program has a console only when it was given one (attached to the
// console it was started from, or given one by a tool); without one no
// event comes, and the window system's close is the only request, as for
// every window program.
#include "CloseOnSignal.h"

#include <QMetaObject>
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <windows.h>

namespace marvik::ui {
namespace {

// The events that ask for a close.
constexpr std::array<DWORD, 5> Events{CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT,
                                      CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT};

// After a console close, a log-off or a shut-down the system ends the
// process as soon as the handler returns (after a close at the latest 5 s
// after the event). The handler holds it back this long, so that the window
// can close and the board be closed first; the program's own end, which
// ends the handler's thread with it, normally comes much sooner.
constexpr DWORD EndingGraceMs = 4000;

// Queues a request to the TCloseOnSignal in place, if there is one: for the
// hold's release, which cannot reach TCloseOnSignal's inside.
std::atomic<bool (*)()> queueToCurrent{nullptr};

} // namespace

struct TCloseOnSignal::Private {
    std::function<void()> requestClose;
    bool active = false;

    // The object the events go to, while it exists.
    static inline std::mutex mutex;
    static inline TCloseOnSignal* current = nullptr;
    // A request queued for the loop and not yet made: several events before
    // the loop comes round are one request.
    static inline std::atomic<bool> pending{false};

    // Called by the system, on a thread of its own.
    static BOOL WINAPI OnEvent(DWORD type)
    {
        if (std::find(Events.begin(), Events.end(), type) == Events.end())
            return FALSE;
        if (!QueueToCurrent())
            return FALSE;
        if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
            Sleep(EndingGraceMs);
        return TRUE;
    }

    void Request()
    {
        if (pending.exchange(false) && requestClose)
            requestClose();
    }

    // Queues a request to the object in place, if there is one; true if so.
    static bool QueueToCurrent()
    {
        const std::lock_guard lock(mutex);
        if (current == nullptr)
            return false;
        if (!pending.exchange(true)) {
            TCloseOnSignal* object = current;
            QMetaObject::invokeMethod(
                object, [object] { object->d_->Request(); }, Qt::QueuedConnection);
        }
        return true;
    }
};

TCloseOnSignal::TCloseOnSignal(std::function<void()> requestClose, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>())
{
    d_->requestClose = std::move(requestClose);
    queueToCurrent = &Private::QueueToCurrent;
    {
        const std::lock_guard lock(Private::mutex);
        if (Private::current != nullptr)
            return;
        Private::current = this;
        Private::pending = false;
    }
    if (!SetConsoleCtrlHandler(&Private::OnEvent, TRUE)) {
        const std::lock_guard lock(Private::mutex);
        Private::current = nullptr;
        return;
    }
    d_->active = true;
}

TCloseOnSignal::~TCloseOnSignal()
{
    if (!d_->active)
        return;
    {
        // A request queued before this point goes with the object.
        const std::lock_guard lock(Private::mutex);
        Private::current = nullptr;
    }
    SetConsoleCtrlHandler(&Private::OnEvent, FALSE);
}

bool TCloseOnSignal::IsActive() const
{
    return d_->active;
}

// The hold is a handler of its own beneath TCloseOnSignal's: it takes the
// events that come while no TCloseOnSignal is in place, and notes them.
struct TEndRequestHold::Private {
    bool held = false;
    static inline std::atomic<bool> noted{false};

    static BOOL WINAPI OnEvent(DWORD type)
    {
        if (std::find(Events.begin(), Events.end(), type) == Events.end())
            return FALSE;
        noted = true;
        return TRUE;
    }
};

TEndRequestHold::TEndRequestHold() noexcept : d_(new (std::nothrow) Private)
{
    if (!d_)
        return;
    Private::noted = false;
    d_->held = SetConsoleCtrlHandler(&Private::OnEvent, TRUE) != FALSE;
}

TEndRequestHold::~TEndRequestHold()
{
    Release();
}

void TEndRequestHold::Release() noexcept
{
    if (!d_ || !d_->held)
        return;
    d_->held = false;
    SetConsoleCtrlHandler(&Private::OnEvent, FALSE);
    if (Private::noted.exchange(false))
        if (bool (*queue)() = queueToCurrent.load())
            queue();
}

} // namespace marvik::ui
