#include "TImageList.h"

#include <QPainter>
#include <cmath>

namespace marvik::ui {

namespace {

// The two LED pictures side by side as one XPM strip, in the pixel maps' own
// key: a dot is transparent, and the transparent dots are exactly the shared
// mask (an opaque disc 15 pixels across in the top-left 15 by 15 pixels; row
// 15 and column 15 wholly transparent). On the left a dark-green spot with a
// silver glint: the input is low. On the right a bright-green spot ringed by
// a halo of white and green dots: the input is high.
// clang-format off
const char* const LedStripXpm[] = {
    "32 16 7 1",
    ". c None",
    "K c #000000",
    "W c #FFFFFF",
    "s c #BFBFBF",
    "g c #7F7F7F",
    "d c #007F00",
    "G c #00FF00",
    ".....KKKKK...........KKKKK......",
    "...KKWWWssKK.......KKWWWssKK....",
    "..KWsgKKKgssK.....KWsgKKKgssK...",
    ".KWsKKKKKKKssK...KWsKWGWGWKssK..",
    ".KsKKKKKKKKKsK...KsKWKKKKKWKsK..",
    "KWgKKKssdKKKgsK.KWgWKKWWGKKWgsK.",
    "KWKKKsddddKKKsK.KWKGKWGGdGKGKsK.",
    "KWKKKdddddKKKgK.KWKWKGGGGdKWKgK.",
    "KsKKKdddddKKKgK.KsKGKGdGddKGKgK.",
    "KsgKKKdddKKKggK.KsgWKKGddKKWggK.",
    ".KsKKKKKKKKKgK...KsKWKKKKKWKgK..",
    ".KssKKKKKKKggK...KssKWGWGWKggK..",
    "..KssgKKKgggK.....KssgKKKgggK...",
    "...KKssgggKK.......KKssgggKK....",
    ".....KKKKK...........KKKKK......",
    "................................",
};
// clang-format on
constexpr int LedOffInStrip = 0; // the pictures' places in the strip
constexpr int LedOnInStrip = 1;

QImage LedPicture(int place)
{
    static const QImage strip = QImage(LedStripXpm).convertToFormat(QImage::Format_ARGB32);
    Q_ASSERT(strip.size() == QSize(2 * LedPictureSize, LedPictureSize));
    return strip.copy(place * LedPictureSize, 0, LedPictureSize, LedPictureSize);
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
    list.images_ = {LedPicture(LedOffInStrip), RingPicture(false), LedPicture(LedOnInStrip),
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
