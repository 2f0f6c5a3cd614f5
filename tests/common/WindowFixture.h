// Helpers for the window tests: the error box as a test meets it.
#pragma once

#include "UsbEmulator.h"

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <chrono>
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
