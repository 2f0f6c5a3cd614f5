// The desktop-session check on Windows. A window program started by a user
// always has the session's desktop to show its window on, whatever the
// environment says (DISPLAY and WAYLAND_DISPLAY mean nothing here); only a
// process in a window station that the user cannot see, as a service runs
// in, has none.
#include "DesktopSession.h"

#include <windows.h>

namespace marvik::ui {

std::optional<QString> DesktopSessionProblem()
{
    USEROBJECTFLAGS flags{};
    HWINSTA station = GetProcessWindowStation();
    if (station == nullptr ||
        !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return std::nullopt; // Qt says what is wrong, should it fail
    if ((flags.dwFlags & WSF_VISIBLE) != 0)
        return std::nullopt;
    return QStringLiteral("Marvik needs a graphical desktop session, but runs in a window "
                          "station without a visible desktop (as a service does).");
}

} // namespace marvik::ui
