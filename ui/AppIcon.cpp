#include "AppIcon.h"

namespace marvik::ui {

namespace {

// An integrated circuit in a dual-in-line package, lying from the upper left
// to the lower right: black body, silver edge on its upper sides, grey edge on
// its lower sides, five yellow pins with olive shading on each long side, a
// grey mark (a ring with a cross) near the upper-left end and grey strokes on
// the body. As XPM: '.' transparent (None), K black, s silver, g grey, Y yellow,
// o olive; all of them colours of the standard 16-colour palette.
// clang-format off
const char* const MainIconXpm[] = {
    "32 32 6 1",
    ". c None",
    "K c #000000",
    "s c #C0C0C0",
    "g c #808080",
    "Y c #FFFF00",
    "o c #808000",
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

// The picture enlarged `factor` times, each pixel repeated into a square.
// Written out rather than left to Qt's scaling, which fills a large picture
// in slices on a pool of worker threads that then idle for the whole run.
QImage Repeated(const QImage& picture, int factor)
{
    QImage image(picture.width() * factor, picture.height() * factor, QImage::Format_ARGB32);
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y / factor));
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            to[x] = from[x / factor];
    }
    return image;
}

// The picture at `size` pixels: whole multiples by pixel repetition, so that
// the pixels stay sharp; other sizes smoothly.
QImage Scaled(const QImage& picture, int size)
{
    if (size == MainIconSize)
        return picture;
    if (size % MainIconSize == 0)
        return Repeated(picture, size / MainIconSize);
    return picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

QImage MainIconImage()
{
    QImage image = QImage(MainIconXpm).convertToFormat(QImage::Format_ARGB32);
    Q_ASSERT(image.size() == QSize(MainIconSize, MainIconSize));
    return image;
}

QImage MainIconImage(int size)
{
    return Scaled(MainIconImage(), size);
}

QIcon MainIcon()
{
    // The XPM is read once; each size is scaled from it.
    const QImage picture = MainIconImage();
    QIcon icon;
    for (const int size : MainIconSizes)
        icon.addPixmap(QPixmap::fromImage(Scaled(picture, size)));
    return icon;
}

} // namespace marvik::ui
