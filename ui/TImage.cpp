#include "TImage.h"

#include "AccessibleFactory.h"
#include "PixelRepeat.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <algorithm>

namespace marvik::ui {

namespace {

// What a screen reader hears for an LED: the role of a picture and, as its
// name, the label beside it with the state, "Digital Input 1, on" (the window
// names it after the label and leaves the label itself out, so that the two
// are read once, together). The state alone is its description and value.
class AccessibleLed : public QAccessibleWidget {
public:
    explicit AccessibleLed(TImage* led) : QAccessibleWidget(led, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override
    {
        const QString state = StateText(*static_cast<const TImage*>(widget()));
        switch (t) {
        case QAccessible::Name:
            return WithState(widget()->accessibleName(), state);
        case QAccessible::Description:
        case QAccessible::Value:
            return state;
        default:
            return QAccessibleWidget::text(t);
        }
    }

    static QString StateText(const TImage& led)
    {
        switch (led.PictureIndex()) {
        case LedOnImage:
            return QStringLiteral("on");
        case LedOffImage:
            return QStringLiteral("off");
        default:
            return {}; // empty: no picture yet
        }
    }
};

} // namespace

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    InstallAccessibleFactoryOnce<TImage, AccessibleLed>();

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The control paints its whole area itself (the parent's colour where the
    // picture is left out), so that repainting it does not repaint the group
    // box beneath, caption and frame included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(LedPictureSize, LedPictureSize);
}

void TImage::CopyFrom(const TImageList& list, int index)
{
    // The bitmap starts white and takes each picture through its mask. The
    // pictures share one mask, so after any copy it is that picture on white:
    // the list's, made once, as is its form on screen.
    const bool stateChanged = index != pictureIndex_;
    picture_ = list.OnWhite(index);
    shown_ = list.Shown(index);
    if (stateChanged)
        enlarged_ = QPixmap();

    pictureIndex_ = index;
    // Only a change: a screen reader that shows the LED updates it once.
    if (stateChanged)
        NotifyStateShown(this);
}

QSize TImage::sizeHint() const
{
    return {LedPictureSize, LedPictureSize};
}

LedScale LedScaleFor(QSize cell)
{
    const int factor = std::max(1, std::min(cell.width(), cell.height()) / LedPictureSize);
    const int picture = LedPictureSize * factor;
    return {factor, QPoint(std::max(0, cell.width() - picture) / 2,
                           std::max(0, cell.height() - picture) / 2)};
}

const QPixmap& TImage::Enlarged(int factor)
{
    if (factor == 1)
        return shown_;
    if (enlargedBy_ != factor || enlarged_.isNull()) {
        enlarged_ = QPixmap::fromImage(Repeated(shown_.toImage(), factor));
        enlargedBy_ = factor;
    }
    return enlarged_;
}

void TImage::paintEvent(QPaintEvent*)
{
    // 1. The parent's background colour: it shows where the picture is left
    //    out, and everywhere until the first copy.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(backgroundRole()));
    if (shown_.isNull())
        return;
    // 2. The picture in whole device pixels, one to one on the device. The
    //    ratio is that of the device painted on (the window's, or an image
    //    that the control is rendered into), which the painter's mapping to
    //    it holds.
    const qreal ratio = painter.deviceTransform().m11();
    const LedScale scale = LedScaleFor((QSizeF(size()) * ratio).toSize());
    const QPixmap& picture = Enlarged(scale.factor);
    painter.drawPixmap(QRectF(QPointF(scale.offset) / ratio, QSizeF(picture.size()) / ratio),
                       picture, QRectF(picture.rect()));
}

} // namespace marvik::ui
