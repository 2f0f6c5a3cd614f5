#include "AppIcon.h"

#include "PixelRepeat.h"

#include <QCoreApplication>
#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QTimer>
#include <map>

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
    // Decoded once; every size is made from it (a shared copy).
    static const QImage image = [] {
        QImage decoded = QImage(MainIconXpm).convertToFormat(QImage::Format_ARGB32);
        Q_ASSERT(decoded.size() == QSize(MainIconSize, MainIconSize));
        return decoded;
    }();
    return image;
}

QImage MainIconImage(int size)
{
    return Scaled(MainIconImage(), size);
}

namespace {

// The pictures of the listed sizes made since the event loop last ran. When
// a window is created on X11, Qt sets its icon property twice in a row (as
// the platform window is made, and again as the widget passes its icon on),
// each time asking for every listed size: the second round takes the
// pictures of the first. They are let go once the loop runs again, so that
// nothing keeps the larger ones for the whole run.
class MadePictures {
public:
    // The picture of listed size `size`, made now or earlier in this round.
    QPixmap Picture(int size)
    {
        if (const auto made = pictures_.find(size); made != pictures_.end())
            return made->second;
        QPixmap picture = QPixmap::fromImage(MainIconImage(size));
        // Only where a loop runs that lets them go again.
        if (QCoreApplication::instance() == nullptr)
            return picture;
        if (pictures_.empty())
            QTimer::singleShot(0, QCoreApplication::instance(), [this] { pictures_.clear(); });
        pictures_.emplace(size, picture);
        return picture;
    }

private:
    std::map<int, QPixmap> pictures_;
};

MadePictures& Made()
{
    static MadePictures made;
    return made;
}

// The icon's pictures, made when they are asked for rather than all at the
// start: a window system that shows no icon asks for none, X11 takes each
// size for the window's icon property (MadePictures), and nothing keeps the
// larger ones afterwards. A request is answered as Qt's own icon of the listed
// sizes answers it: the smallest listed size that covers it (else the
// largest), scaled down smoothly where it is larger than asked.
class TMainIconEngine final : public QIconEngine {
public:
    QIconEngine* clone() const override { return new TMainIconEngine; }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int size : MainIconSizes)
            sizes.append(QSize(size, size));
        return sizes;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int listed = ListedSize(size);
        QSize actual(listed, listed);
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        if (size.isEmpty())
            return {};
        QPixmap picture = Made().Picture(ListedSize(size));
        const QSize actual = actualSize(size, mode, state);
        if (picture.size() != actual)
            picture = picture.scaled(actual, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (mode == QIcon::Normal)
            return picture;
        // The style's disabled or selected form, made as for any other icon.
        return QIcon(picture).pixmap(actual, mode, state);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device()->devicePixelRatio();
        QPixmap picture = scaledPixmap(rect.size() * ratio, mode, state, ratio);
        painter->drawPixmap(rect, picture);
    }

private:
    // The smallest listed size at least as large as `size`, else the largest.
    static int ListedSize(const QSize& size)
    {
        const qint64 wanted = qint64(size.width()) * size.height();
        for (const int listed : MainIconSizes) {
            if (qint64(listed) * listed >= wanted)
                return listed;
        }
        return MainIconSizes.back();
    }
};

} // namespace

QIcon MainIcon()
{
    return QIcon(new TMainIconEngine);
}

} // namespace marvik::ui
