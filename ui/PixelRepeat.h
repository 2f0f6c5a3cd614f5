// Whole-number enlargement of a pixel picture: each pixel repeated into a
// square, so that its edges stay sharp and every pixel comes out the same
// size. Used for the icon's larger sizes and for the LED pictures on a
// scaled screen.
#pragma once

#include <QImage>

namespace marvik::ui {

// `picture` enlarged `factor` (>= 1) times, in ARGB32. Written out rather
// than left to Qt's scaling, which fills a large picture in slices on a pool
// of worker threads that then idle for the whole run.
QImage Repeated(const QImage& picture, int factor);

} // namespace marvik::ui
