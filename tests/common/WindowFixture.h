// Helpers for the window tests: the error box as a test meets it, and
// waiting, with a deadline, for what the emulated board sees.
#pragma once

#include "UsbEmulator.h"

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <chrono>
#include <thread>
#include <vector>

namespace marvik::windowtest {

// What an error box showed.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// True once every file descriptor that was opened on `device` has been
// closed, waiting for the emulator to see the closes.
inline bool AllClosed(const emulator::EmulatedDevice& device)
{
    constexpr auto CloseNoticeTimeout = std::chrono::seconds(5); // only catches a hang
    return device.WaitUntilAllClosed(CloseNoticeTimeout);
}

// True once `done()` holds, checking every millisecond; false when `timeout`
// passes first.
template <class Predicate> bool WaitUntil(Predicate done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True once an exchange's read waits for the board: its write went out, and
// one transfer has stayed unreaped for a while (a completed one is reaped
// at once).
inline bool ReadPending(const emulator::EmulatedDevice& device)
{
    constexpr auto Settle = std::chrono::milliseconds(20);
    const auto waiting = [&] {
        return device.Count(emulator::Event::Kind::OutReport) >= 1 && device.PendingUrbs() == 1;
    };
    if (!waiting())
        return false;
    std::this_thread::sleep_for(Settle);
    return waiting();
}

// Watches for the application's modal error box, notes what it shows in
// `seen` and dismisses it with OK, as a user would.
class BoxDismisser : public QObject {
public:
    explicit BoxDismisser(std::vector<SeenBox>& seen, QObject* parent = nullptr)
        : QObject(parent), seen_(seen)
    {
        poll_.setInterval(PollMs);
        connect(&poll_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen_.push_back({box->windowTitle(), box->text(), box->icon()});
            box->button(QMessageBox::Ok)->click();
        });
        poll_.start();
    }

private:
    std::vector<SeenBox>& seen_;
    static constexpr int PollMs = 10;
    QTimer poll_;
};

} // namespace marvik::windowtest
