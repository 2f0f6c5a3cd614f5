// MAINICON: the program's icon, an integrated circuit in a dual-in-line
// package lying diagonally, 32 by 32 pixels in 16 colours with a transparent
// background, drawn from a pixel map in the code.
#pragma once

#include <QIcon>
#include <QImage>
#include <algorithm>
#include <array>

namespace marvik::ui {

inline constexpr int MainIconSize = 32; // pixels, square

// The sizes, in pixels, in which the desktop is given the icon: the
// package's icon theme folders and the window's own icon.
inline constexpr std::array MainIconSizes{16, 22, 24, 32, 48, 64, 128, 256};
static_assert(std::is_sorted(MainIconSizes.begin(), MainIconSizes.end()));

// The 32 by 32 picture itself.
QImage MainIconImage();
// The picture at `size` pixels square: whole-number enlargements keep its
// pixels sharp, other sizes are scaled smoothly; at 32 it is the picture.
QImage MainIconImage(int size);
// The icon in every one of MainIconSizes, so that a task switcher or a dock
// need not scale the 32 by 32 picture itself; each picture is made when it
// is asked for.
QIcon MainIcon();

} // namespace marvik::ui
