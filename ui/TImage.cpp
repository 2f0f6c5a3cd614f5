#include "TImage.h"

#include "TImageList.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace marvik::ui {

namespace {

// What a screen reader hears for an LED: its name (the window sets it, e.g.
// "Digital Input 1"), the role of a picture, and "on" or "off".
class AccessibleLed : public QAccessibleWidget {
public:
    explicit AccessibleLed(TImage* led) : QAccessibleWidget(led, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Description:
        case QAccessible::Value:
            return StateText(*static_cast<const TImage*>(widget()));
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

QAccessibleInterface* LedAccessibleFactory(const QString&, QObject* object)
{
    if (auto* led = qobject_cast<TImage*>(object))
        return new AccessibleLed(led);
    return nullptr;
}

} // namespace

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    // Installed once, before the first interface for an LED is asked for.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(LedAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The control paints its whole area itself (the parent's colour where the
    // picture is left out), so that repainting it does not repaint the group
    // box beneath, caption and frame included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(LedPictureSize, LedPictureSize);
}

void TImage::CopyFrom(const TImageList& list, int index)
{
    if (picture_.isNull()) {
        // The bitmap is made white once; from then on every copy goes over
        // what the previous ones left, through the picture's mask.
        picture_ = QImage(LedPictureSize, LedPictureSize, QImage::Format_RGB32);
        picture_.fill(Qt::white);
    }
    list.Draw(picture_, index);

    // Everything with the colour of the bottom-left pixel is left out on
    // screen; prepare that picture now so that painting is a plain copy.
    const QRgb transparentColour = picture_.pixel(0, picture_.height() - 1);
    shown_ = picture_.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < shown_.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shown_.scanLine(y));
        for (int x = 0; x < shown_.width(); ++x) {
            if (line[x] == transparentColour)
                line[x] = qRgba(0, 0, 0, 0);
        }
    }

    const bool stateChanged = index != pictureIndex_;
    pictureIndex_ = index;
    if (stateChanged) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QSize TImage::sizeHint() const
{
    return {LedPictureSize, LedPictureSize};
}

void TImage::paintEvent(QPaintEvent*)
{
    // The parent's background colour first: it shows where the picture is
    // left out, and everywhere until the first copy.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(backgroundRole()));
    // At the top-left corner, neither stretched nor centred.
    if (!shown_.isNull())
        painter.drawImage(0, 0, shown_);
}

} // namespace marvik::ui
