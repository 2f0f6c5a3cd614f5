// TCloseOnSignal: SIGTERM (a session that logs out, kill), SIGINT (Ctrl+C in
// the terminal that started the program) and SIGHUP (that terminal gone)
// become a close request of the main window, handled by the event loop like
// the window system's own: the board is closed by FormDestroy and the entry
// returns 0. A close requested during a poll cycle that waits on the board
// takes effect when that cycle has ended.
//
// The handler only writes the signal's number into a pipe (the self-pipe
// pattern); a QSocketNotifier on its other end makes the request on the GUI
// thread. One object at a time per process.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <functional>
#include <memory>

namespace marvik::ui {

class TCloseOnSignal : public QObject {
    Q_OBJECT

public:
    // The signals that ask for a close.
    static constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

    // From now on each of Signals calls `requestClose` on this object's
    // thread, from the event loop. Should the pipe not be had, the signals
    // keep their default action.
    explicit TCloseOnSignal(std::function<void()> requestClose, QObject* parent = nullptr);
    // The signals' previous actions come back; a signal still in the pipe is dropped.
    ~TCloseOnSignal() override;

    // Whether the handlers are in place.
    bool IsActive() const { return notifier_ != nullptr; }

private:
    void Drain();

    std::function<void()> requestClose_;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[std::size(Signals)]{};
};

} // namespace marvik::ui
