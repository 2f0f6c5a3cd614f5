// The desktop-session check: whether the window system that Qt is going to
// use can be reached, so that the entry can say why not in one line where the
// toolkit would abort the process. One unit per platform implements it
// (DesktopSessionLinux.cpp, DesktopSessionWindows.cpp); nothing else in the
// program asks which platform it runs on for this.
#pragma once

#include <QString>
#include <optional>

namespace marvik::ui {

// Why the window cannot be shown, in one sentence that names the variable
// and, where one is set, the display it names: the window system that
// QT_QPA_PLATFORM asks for (unset: either of the desktop's) has no variable
// to reach it by, or the display that the variable names takes no
// connection. Nothing when one of the window systems can be reached, or when
// the platform needs no desktop session (offscreen, vnc). Opens no window;
// a connection it makes to test a display is closed again at once.
std::optional<QString> DesktopSessionProblem();

} // namespace marvik::ui
