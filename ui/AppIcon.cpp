#include "AppIcon.h"

#include <array>

namespace marvik::ui {

namespace {

// An integrated circuit in a dual-in-line package, lying from the upper left
// to the lower right: black body, silver edge on its upper sides, grey edge on
// its lower sides, five yellow pins with olive shading on each long side, a
// grey mark (a ring with a cross) near the upper-left end and grey strokes on
// the body. Key: '.' transparent, K black, s silver, g grey, Y yellow, o olive;
// all of them colours of the standard 16-colour palette.
// clang-format off
constexpr std::array<const char*, MainIconSize> MainIconMap = {
    "................................",
    "................................",
    "................................",
    ".............YY.................",
    ".........ss.YYo.................",
    "........sKKsYo..................",
    ".......sKKKKs....Y..............",
    "......sKgggKKs..YYo.............",
    ".....sKgKgKgKKsYYo..............",
    "....sKKgggggKKKso...............",
    "....gKKgKgKgKKKKs...YY..........",
    ".....gKKgggKKKKKKs.YYo..........",
    "....YYgKKKKKKKgKKKsYo...........",
    "...YYo.gKKKKKKKgKKKs....Y.......",
    "...Yo...gKKKKKKKgKKKs..YYo......",
    "........YgKKKKgKKKKKKsYYo.......",
    ".......YYogKKKKgKKKKKKso........",
    "......YYo..gKKKKgKKgKKKs...YY...",
    ".......o....gKKKKgKKgKKKs.YYo...",
    "...........YYgKKKKKKKgKKKsYo....",
    "..........YYo.gKKKKKKKKKKKs.....",
    "..........Yo...gKKKKgKKKKKKs....",
    "...............YgKKKKgKKKKKg....",
    "..............YYogKKKKgKKKg.....",
    ".............YYo..gKKKKKKg......",
    "..............o....gKKKKg.......",
    "..................YYgKKg........",
    ".................YYo.gg.........",
    ".................Yo.............",
    "................................",
    "................................",
    "................................",
};
// clang-format on

QRgb IconColour(char key)
{
    switch (key) {
    case 'K':
        return qRgb(0, 0, 0);
    case 's':
        return qRgb(192, 192, 192);
    case 'g':
        return qRgb(128, 128, 128);
    case 'Y':
        return qRgb(255, 255, 0);
    case 'o':
        return qRgb(128, 128, 0);
    default:
        return qRgba(0, 0, 0, 0);
    }
}

} // namespace

QImage MainIconImage()
{
    QImage image(MainIconSize, MainIconSize, QImage::Format_ARGB32);
    for (int y = 0; y < MainIconSize; ++y) {
        for (int x = 0; x < MainIconSize; ++x)
            image.setPixel(x, y, IconColour(MainIconMap[y][x]));
    }
    return image;
}

QIcon MainIcon()
{
    // The 32 by 32 picture is the original; other sizes are scaled from it.
    return QIcon(QPixmap::fromImage(MainIconImage()));
}

} // namespace marvik::ui
