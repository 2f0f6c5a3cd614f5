// MAINICON: the program's icon, an integrated circuit in a dual-in-line
// package lying diagonally, 32 by 32 pixels in 16 colours with a transparent
// background, drawn from a pixel map in the code.
#pragma once

#include <QIcon>
#include <QImage>

namespace marvik::ui {

inline constexpr int MainIconSize = 32; // pixels, square

QImage MainIconImage();
QIcon MainIcon();

} // namespace marvik::ui
