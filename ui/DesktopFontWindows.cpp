// The desktop's fonts on Windows: the status-bar font is the one the user's
// desktop settings give status bars, in the system's non-client metrics.
#include "DesktopFont.h"

#include <QApplication>
#include <QString>
#include <cstdlib>
#include <windows.h>

namespace marvik::ui {
namespace {

// The system's pixels per inch, in which the metrics give heights.
int SystemPixelsPerInch()
{
    constexpr int StandardPixelsPerInch = 96;
    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return StandardPixelsPerInch;
    const int perInch = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return perInch > 0 ? perInch : StandardPixelsPerInch;
}

} // namespace

QFont DesktopStatusBarFont()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) ||
        metrics.lfStatusFont.lfFaceName[0] == L'\0')
        return QApplication::font("QStatusBar"); // what the platform theme says
    const LOGFONTW& status = metrics.lfStatusFont;
    QFont font(QString::fromWCharArray(status.lfFaceName));
    // A negative height is the character height, a positive one the cell's;
    // Qt's point size means the former, near enough for the latter.
    font.setPointSizeF(std::abs(status.lfHeight) * 72.0 / SystemPixelsPerInch());
    if (status.lfWeight > 0)
        font.setWeight(QFont::Weight(qBound(1, int(status.lfWeight), 1000)));
    font.setItalic(status.lfItalic != 0);
    font.setUnderline(status.lfUnderline != 0);
    font.setStrikeOut(status.lfStrikeOut != 0);
    return font;
}

} // namespace marvik::ui
