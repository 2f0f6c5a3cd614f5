// Reading the status line off a screenshot of the window's client area, for
// the tests that drive the real program on an X server. The two status texts
// differ in length, so the width of the ink tells them apart.
#pragma once

#include <QImage>
#include <QSize>

namespace marvik::testtools {

// The window's client area is 338 by 281 pixels; its status bar runs from
// row 262 to row 280.
constexpr QSize ClientSize(338, 281);
constexpr int ClientWidth = ClientSize.width();
constexpr int StatusBarTop = 262;
constexpr int StatusBarBottom = 280;
// A pixel this much darker (in grey levels) than the bar is ink.
constexpr int InkContrast = 80;

// How far the status line's text reaches: the columns from the first to the
// last that hold a pixel much darker than the bar; 0 for an empty bar, -1
// for a shot too small to hold the bar.
inline int StatusTextWidth(const QImage& shot)
{
    if (shot.width() < ClientWidth || shot.height() <= StatusBarBottom) {
        return -1;
    }
    const int background = qGray(shot.pixel(ClientWidth - 4, StatusBarTop + 9));
    int first = -1;
    int last = -1;
    // Rows and columns next to the bar's edges are left out: they may hold its frame.
    for (int x = 3; x < ClientWidth - 3; ++x) {
        for (int y = StatusBarTop + 3; y <= StatusBarBottom - 3; ++y) {
            if (background - qGray(shot.pixel(x, y)) > InkContrast) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

} // namespace marvik::testtools
