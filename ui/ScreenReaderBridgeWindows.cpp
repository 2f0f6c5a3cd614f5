// The screen reader's bridge on Windows: none to deliver to. UI Automation's
// requests reach the window as messages sent to it, not as queued calls, and
// wait for the cycle's end like the window's other messages.
#include "ScreenReaderRequests.h"

namespace marvik::ui {

QObject* PlatformScreenReaderBridge()
{
    return nullptr;
}

} // namespace marvik::ui
