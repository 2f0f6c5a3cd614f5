// A window's size as the X server tells its clients of each change, for the
// tests that resize the real program's window and wait for its answer. The
// including target links xcb and QtTest.
#pragma once

#include <QSize>
#include <QString>
#include <QTest>
#include <cstdlib>
#include <xcb/xcb.h>

namespace marvik::testtools {

// From its construction on, the sizes that `window` is given, in order
// (StructureNotify's ConfigureNotify, on a connection of its own): an event
// to wait for, where a fixed pause would guess how long an answer takes.
class ConfigureWatch {
public:
    ConfigureWatch(const QString& display, xcb_window_t window)
        : c_(xcb_connect(qPrintable(display), nullptr))
    {
        if (xcb_connection_has_error(c_) != 0) {
            return;
        }
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        const xcb_void_cookie_t selected =
            xcb_change_window_attributes_checked(c_, window, XCB_CW_EVENT_MASK, &mask);
        xcb_generic_error_t* error = xcb_request_check(c_, selected);
        valid_ = error == nullptr;
        std::free(error);
    }
    ~ConfigureWatch() { xcb_disconnect(c_); }
    ConfigureWatch(const ConfigureWatch&) = delete;
    ConfigureWatch& operator=(const ConfigureWatch&) = delete;

    bool IsValid() const { return valid_; }

    // Waits, at most `timeoutMs`, until the window has been given `size`
    // since the last size this watch returned on; the sizes between are
    // passed over.
    bool WaitForSize(QSize size, int timeoutMs)
    {
        return valid_ && QTest::qWaitFor(
                             [&] {
                                 while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                                     const bool match = Size(event) == size;
                                     std::free(event);
                                     if (match) {
                                         return true;
                                     }
                                 }
                                 return false;
                             },
                             timeoutMs);
    }

private:
    static QSize Size(const xcb_generic_event_t* event)
    {
        if ((event->response_type & ~0x80) != XCB_CONFIGURE_NOTIFY) {
            return {};
        }
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        return {configure->width, configure->height};
    }

    xcb_connection_t* c_;
    bool valid_ = false;
};

} // namespace marvik::testtools
