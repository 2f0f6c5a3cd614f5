// TCloseOnSignal: the requests to end that reach a program from outside
// become a call on its event loop, handled like the window system's own
// close. On Linux these are SIGTERM (a session that logs out, kill), SIGINT
// (Ctrl+C in the terminal that started the program) and SIGHUP (that
// terminal gone); on Windows the console control events of a program that
// has a console (Ctrl+C, Ctrl+Break, the console closed, log-off, shut-down).
// For the main window the call is a close request: the board is closed by
// FormDestroy and the entry returns 0; a close requested during a poll cycle
// that waits on the board takes effect when that cycle has ended. The tools
// end as their quit command does.
//
// Qt Core only, so that the window and the headless tools share it; the
// platform's way of watching (CloseOnSignalPosix.cpp, CloseOnSignalWindows.cpp) is
// chosen by the build. One object at a time per process.
#pragma once

#include "TerminationSignals.h"

#include <QObject>
#include <functional>
#include <memory>

namespace marvik::termination {

class TCloseOnSignal : public QObject {
    Q_OBJECT

public:
    // From now on each request to end calls `requestClose` on this object's
    // thread, from the event loop; several before the loop comes round are
    // one call. Should the platform's means not be had, the requests keep
    // their default effect.
    explicit TCloseOnSignal(std::function<void()> requestClose, QObject* parent = nullptr);
    // The previous handling comes back; a request not yet handled is dropped.
    ~TCloseOnSignal() override;

    // Whether the handlers are in place.
    bool IsActive() const;

    // From now on the going of the reader of `output` (a descriptor the
    // program writes to) calls `requestClose` too, once, from the event
    // loop, idle or not; only an output that ReaderHangupHandle can watch is
    // watched.
    void WatchReader(int output);

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace marvik::termination
