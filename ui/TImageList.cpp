#include "TImageList.h"

#include <QPainter>
#include <array>
#include <cmath>

namespace marvik::ui {

namespace {

using PixelMap = std::array<const char*, LedPictureSize>;

// Colour key of the LED pixel maps; '.' is transparent.
QRgb LedColour(char key)
{
    switch (key) {
    case 'K':
        return qRgb(0, 0, 0);
    case 'W':
        return qRgb(255, 255, 255);
    case 's':
        return qRgb(191, 191, 191);
    case 'g':
        return qRgb(127, 127, 127);
    case 'd':
        return qRgb(0, 127, 0);
    case 'G':
        return qRgb(0, 255, 0);
    default:
        return qRgba(0, 0, 0, 0);
    }
}

// The shared mask of the two LED pictures: an opaque disc 15 pixels across in
// the top-left 15 by 15 pixels, given as the first and last opaque column of
// each row. Row 15 and column 15 are wholly transparent.
struct Span {
    int first;
    int last;
};
constexpr int LedDiscRows = 15;
constexpr std::array<Span, LedDiscRows> LedMask = {{{5, 9},
                                                    {3, 11},
                                                    {2, 12},
                                                    {1, 13},
                                                    {1, 13},
                                                    {0, 14},
                                                    {0, 14},
                                                    {0, 14},
                                                    {0, 14},
                                                    {0, 14},
                                                    {1, 13},
                                                    {1, 13},
                                                    {2, 12},
                                                    {3, 11},
                                                    {5, 9}}};

bool InLedMask(int x, int y)
{
    return y < LedDiscRows && x >= LedMask[y].first && x <= LedMask[y].last;
}

// Dark-green spot with a silver glint: the input is low.
// clang-format off
constexpr PixelMap LedOffMap = {
    ".....KKKKK......",
    "...KKWWWssKK....",
    "..KWsgKKKgssK...",
    ".KWsKKKKKKKssK..",
    ".KsKKKKKKKKKsK..",
    "KWgKKKssdKKKgsK.",
    "KWKKKsddddKKKsK.",
    "KWKKKdddddKKKgK.",
    "KsKKKdddddKKKgK.",
    "KsgKKKdddKKKggK.",
    ".KsKKKKKKKKKgK..",
    ".KssKKKKKKKggK..",
    "..KssgKKKgggK...",
    "...KKssgggKK....",
    ".....KKKKK......",
    "................",
};
// clang-format on

// Bright-green spot ringed by a halo of white and green dots: the input is high.
// clang-format off
constexpr PixelMap LedOnMap = {
    ".....KKKKK......",
    "...KKWWWssKK....",
    "..KWsgKKKgssK...",
    ".KWsKWGWGWKssK..",
    ".KsKWKKKKKWKsK..",
    "KWgWKKWWGKKWgsK.",
    "KWKGKWGGdGKGKsK.",
    "KWKWKGGGGdKWKgK.",
    "KsKGKGdGddKGKgK.",
    "KsgWKKGddKKWggK.",
    ".KsKWKKKKKWKgK..",
    ".KssKWGWGWKggK..",
    "..KssgKKKgggK...",
    "...KKssgggKK....",
    ".....KKKKK......",
    "................",
};
// clang-format on

QImage LedPicture(const PixelMap& map)
{
    QImage image(LedPictureSize, LedPictureSize, QImage::Format_ARGB32);
    for (int y = 0; y < LedPictureSize; ++y) {
        for (int x = 0; x < LedPictureSize; ++x) {
            image.setPixel(x, y, InLedMask(x, y) ? LedColour(map[y][x]) : qRgba(0, 0, 0, 0));
        }
    }
    return image;
}

// Pictures 1 and 3 are never shown; they are kept so that the LED pictures
// stay at indices 0 and 2. Each is a grey ring 16 pixels across, lit white on
// its upper left, with a transparent hole in the middle; picture 3 has a
// second, transparent groove inside the ring.
QImage RingPicture(bool withGroove)
{
    constexpr double Centre = (LedPictureSize - 1) / 2.0; // pixels
    constexpr double OuterRadius = LedPictureSize / 2.0;  // pixels
    constexpr double HoleRadius = 2.3;                    // pixels: a hole about 4 by 4
    constexpr double GrooveRadius = 5.0;                  // pixels
    constexpr double HighlightRadius = 6.5;               // pixels: the outer rim that is lit

    QImage image(LedPictureSize, LedPictureSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < LedPictureSize; ++y) {
        for (int x = 0; x < LedPictureSize; ++x) {
            const double dx = x - Centre;
            const double dy = y - Centre;
            const double r = std::hypot(dx, dy);
            if (r > OuterRadius || r < HoleRadius)
                continue;
            if (withGroove && std::abs(r - GrooveRadius) < 0.5)
                continue;
            const bool lit = r >= HighlightRadius && dx + dy < 0;
            image.setPixel(x, y, lit ? qRgb(255, 255, 255) : qRgb(127, 127, 127));
        }
    }
    return image;
}

} // namespace

TImageList TImageList::LedImages()
{
    TImageList list;
    list.images_ = {LedPicture(LedOffMap), RingPicture(false), LedPicture(LedOnMap),
                    RingPicture(true)};
    return list;
}

void TImageList::Draw(QImage& target, int index) const
{
    // Every pixel of a picture is either fully opaque or fully transparent,
    // so drawing over leaves the target untouched under the transparent part
    // and copies the opaque part exactly.
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, images_.at(index));
}

} // namespace marvik::ui
