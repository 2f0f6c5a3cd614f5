#include "DesktopFont.h"

#include <QApplication>

namespace marvik::ui {

QFont DesktopStatusBarFont()
{
    // The platform theme's font for status bars where the desktop names one
    // (Qt keeps the theme's fonts per widget class); otherwise the desktop's
    // general font, which is the application's default. Without a desktop
    // (a bare X server) that is fontconfig's "Sans Serif" at 9 points.
    return QApplication::font("QStatusBar");
}

} // namespace marvik::ui
