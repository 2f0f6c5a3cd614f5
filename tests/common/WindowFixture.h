// Helpers for the window tests: the error box as a test meets it, and
// what the emulated board sees of a poll cycle.
#pragma once

#include "UsbEmulator.h"

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace marvik::windowtest {

// What an error box showed.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool conditionMet = true; // the dismisser's condition held when it clicked OK
};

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
// `seen` and dismisses it with OK, as a user would: at once, or once
// `dismissWhen` holds, but no later than `longest` after the box came up
// (SeenBox::conditionMet says which).
class BoxDismisser : public QObject {
public:
    explicit BoxDismisser(std::vector<SeenBox>& seen, QObject* parent = nullptr,
                          std::function<bool()> dismissWhen = nullptr,
                          std::chrono::milliseconds longest = std::chrono::milliseconds(0))
        : QObject(parent), seen_(seen), dismissWhen_(std::move(dismissWhen)), longest_(longest)
    {
        poll_.setInterval(PollMs);
        connect(&poll_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                upSince_.reset();
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!upSince_)
                upSince_ = now;
            const bool met = !dismissWhen_ || dismissWhen_();
            if (!met && now - *upSince_ < longest_)
                return;
            seen_.push_back({box->windowTitle(), box->text(), box->icon(), met});
            upSince_.reset();
            box->button(QMessageBox::Ok)->click();
        });
        poll_.start();
    }

private:
    std::vector<SeenBox>& seen_;
    std::function<bool()> dismissWhen_;
    std::chrono::milliseconds longest_;
    std::optional<std::chrono::steady_clock::time_point> upSince_;
    static constexpr int PollMs = 10;
    QTimer poll_;
};

} // namespace marvik::windowtest
