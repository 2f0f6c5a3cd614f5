#include "TImageList.h"

#include <QBitmap>
#include <QPainter>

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

} // namespace

TImageList TImageList::LedImages()
{
    TImageList list;
    list.off_ = LedPicture(LedOffInStrip);
    list.on_ = LedPicture(LedOnInStrip);
    return list;
}

const QImage& TImageList::Image(int index) const
{
    Q_ASSERT(index == LedOffImage || index == LedOnImage);
    return index == LedOnImage ? on_ : off_;
}

void TImageList::Draw(QImage& target, int index) const
{
    // Every pixel of a picture is either fully opaque or fully transparent,
    // so drawing over leaves the target untouched under the transparent part
    // and copies the opaque part exactly.
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, Image(index));
}

const TImageList::Made& TImageList::MadeFor(int index) const
{
    Made& made = index == LedOnImage ? madeOn_ : madeOff_;
    if (made.onWhite.isNull()) {
        made.onWhite = QImage(LedPictureSize, LedPictureSize, QImage::Format_RGB32);
        made.onWhite.fill(Qt::white);
        Draw(made.onWhite, index);
        const QRgb transparentColour = made.onWhite.pixel(0, LedPictureSize - 1);
        made.shown = QPixmap::fromImage(made.onWhite);
        // Qt::MaskInColor: the pixels of that colour are the transparent ones.
        made.shown.setMask(
            made.shown.createMaskFromColor(QColor::fromRgb(transparentColour), Qt::MaskInColor));
    }
    return made;
}

const QImage& TImageList::OnWhite(int index) const
{
    return MadeFor(index).onWhite;
}

const QPixmap& TImageList::Shown(int index) const
{
    return MadeFor(index).shown;
}

} // namespace marvik::ui
