// The fonts that the window takes from the desktop rather than from its form.
// One unit per platform, chosen by the build, says what the desktop gives.
#pragma once

#include <QFont>

namespace marvik::ui {

// The font the desktop gives status bars, at the size the desktop chose.
// Needs the application object.
QFont DesktopStatusBarFont();

} // namespace marvik::ui
