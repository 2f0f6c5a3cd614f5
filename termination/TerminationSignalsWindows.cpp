// The Windows unit of TerminationSignals: the console control events, when
// the program has a console: Ctrl+C, Ctrl+Break, the console closed, the user
// logging off, the system shutting down. The system calls the handler on a
// thread of its own; it sets the stop flag and a manual-reset event object,
// the wake. A window program has a console only when it was given one
// (attached to the console it was started from, or given one by a tool);
// without one no event comes, and the window system's close is the only
// request, as for every window program.
#include "TerminationSignals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <windows.h>

namespace marvik::termination {
namespace {

// The events that ask for an end.
constexpr std::array<DWORD, 5> Events{CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT,
                                      CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT};

// After a console close, a log-off or a shut-down the system ends the
// process as soon as the handler returns (after a close at the latest 5 s
// after the event). The handler holds it back this long, so that the
// program can end as it ends on its own (the window closed, the board
// closed); that end, which ends the handler's thread with it, normally
// comes much sooner.
constexpr DWORD EndingGraceMs = 4000;

bool IsEndEvent(DWORD type)
{
    return std::find(Events.begin(), Events.end(), type) != Events.end();
}

// The wake while an object exists, else null; the handler's thread uses it
// under the mutex, so that it is not closed meanwhile.
std::mutex mutex;
HANDLE wake = nullptr;
std::atomic<bool> requested{false};
// A request not yet taken: several before the taker comes round are one.
std::atomic<bool> pending{false};

// Notes a request in the object in place, if there is one; true if so.
bool NoteRequest()
{
    const std::lock_guard lock(mutex);
    if (wake == nullptr)
        return false;
    requested = true;
    pending = true;
    SetEvent(wake);
    return true;
}

// Called by the system, on a thread of its own.
BOOL WINAPI OnEvent(DWORD type)
{
    if (!IsEndEvent(type) || !NoteRequest())
        return FALSE;
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        Sleep(EndingGraceMs);
    return TRUE;
}

} // namespace

void FailWritesToGoneReader() {}

TerminationSignals::TerminationSignals()
{
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        return;
    {
        const std::lock_guard lock(mutex);
        if (wake != nullptr) {
            CloseHandle(event);
            return;
        }
        wake = event;
        requested = false;
        pending = false;
    }
    if (!SetConsoleCtrlHandler(&OnEvent, TRUE)) {
        const std::lock_guard lock(mutex);
        wake = nullptr;
        CloseHandle(event);
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!IsActive())
        return;
    SetConsoleCtrlHandler(&OnEvent, FALSE);
    // A handler's thread still under way finds no object.
    const std::lock_guard lock(mutex);
    CloseHandle(wake);
    wake = nullptr;
}

bool TerminationSignals::IsActive() const
{
    const std::lock_guard lock(mutex);
    return wake != nullptr;
}

bool TerminationSignals::Requested() const
{
    return requested;
}

bool TerminationSignals::TakeWake() const
{
    const std::lock_guard lock(mutex);
    if (wake == nullptr)
        return false;
    ResetEvent(wake);
    return pending.exchange(false);
}

std::intptr_t TerminationSignals::WakeHandle() const
{
    const std::lock_guard lock(mutex);
    return reinterpret_cast<std::intptr_t>(wake);
}

// An anonymous pipe tells its writer of a gone reader only by a failed
// write: nothing to watch.
void TerminationSignals::WatchReader(int) {}

std::intptr_t ReaderHangupHandle(int)
{
    return -1;
}

bool ReaderGone(int)
{
    return false;
}

bool TerminationSignals::WaitUntil(std::chrono::steady_clock::time_point deadline) const
{
    using namespace std::chrono;
    const auto handle = reinterpret_cast<HANDLE>(WakeHandle());
    while (!Requested()) {
        const auto left = deadline - steady_clock::now();
        if (left <= nanoseconds::zero())
            return false;
        // Rounded up: the wait ends no earlier than asked.
        const auto ms = static_cast<DWORD>(ceil<milliseconds>(left).count());
        if (handle == nullptr) {
            // No handler: the events end the process themselves.
            Sleep(ms);
            return false;
        }
        WaitForSingleObject(handle, ms);
    }
    return true;
}

// The hold is a handler of its own beneath the object's: it takes the events
// that come while no object is in place, and notes them.
struct TEndRequestHold::Private {
    bool held = false;
    static inline std::atomic<bool> noted{false};

    static BOOL WINAPI OnEvent(DWORD type)
    {
        if (!IsEndEvent(type))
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
        NoteRequest();
}

} // namespace marvik::termination
