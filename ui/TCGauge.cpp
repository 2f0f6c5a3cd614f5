#include "TCGauge.h"

#include "AccessibleFactory.h"
#include "FormFont.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace marvik::ui {

namespace {

constexpr int DefaultWidthPx = 97;
constexpr int DefaultHeightPx = 52;
constexpr int PenWidthPx = 1;
constexpr int FullScalePercent = 100;

constexpr QRgb ForeColor = qRgb(0, 0, 0);       // outline, base line and needle
constexpr QRgb BackColor = qRgb(255, 255, 255); // inside of the dial

// The needle's tip is computed in floating point; where its exact coordinate
// is a whole number (the upright needle, the needle along the base line) the
// rounding error of cos and sin would otherwise cost a pixel.
constexpr double WholePixelSlack = 1e-9;

int PixelFloor(double value)
{
    return static_cast<int>(std::floor(value + WholePixelSlack));
}

// The tip of the needle for `percent`, on the half-ellipse over the base line:
// p = 0 is the left end of the base line, 50 the top, 100 the right end.
QPoint NeedleTip(QSize size, int percent)
{
    const double theta = percent * 0.01 * std::numbers::pi;
    const int halfWidth = size.width() / 2;
    const int baseY = size.height() - 1;
    return {PixelFloor((1.0 - std::cos(theta)) * halfWidth),
            PixelFloor((1.0 - std::sin(theta)) * baseY)};
}

// Whether pixel (x, y) lies in the ellipse inscribed in the rectangle (0, 0)
// to (w, 2h - 1): centre on pixel (w div 2, h - 1), half-axes measured to the
// outer edges of the rectangle's border pixels.
bool InDial(QSize size, int x, int y)
{
    const double centreX = size.width() / 2; // whole pixels: w div 2
    const double centreY = size.height() - 1;
    const double dx = (x - centreX) / (size.width() / 2.0);
    const double dy = (y - centreY) / (size.height() - 0.5);
    return dx * dx + dy * dy <= 1.0;
}

// The raster engine's fill and outline of a pie do not agree pixel for pixel
// without antialiasing (a white pixel can show outside the black outline), so
// the dial is rasterised here: the pixels inside the ellipse that border on
// one outside it form the 1-pixel outline, the bottom row is the base line,
// and the rest inside is the dial's face.
void DrawDial(QImage& image)
{
    const QSize size = image.size();
    const int width = size.width();
    const int baseY = size.height() - 1;
    // Whether each pixel of a row lies inside, for the row and the one above
    // it (none above the top row): each pixel is tested once.
    std::vector<char> above(width, 0);
    std::vector<char> row(width);
    for (int y = 0; y <= baseY; ++y) {
        for (int x = 0; x < width; ++x)
            row[x] = InDial(size, x, y);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (!row[x])
                continue;
            const bool outline =
                y == baseY || x == 0 || !row[x - 1] || x + 1 == width || !row[x + 1] || !above[x];
            line[x] = outline ? ForeColor : BackColor;
        }
        std::swap(above, row);
    }
}

// Steps 1 and 2 of the drawing, which depend only on the gauge's size, the
// colour beneath it and the screen's ratio. The gauges of a form have one
// size and colour: the dial last made is taken as it is (the pictures share
// their pixels) instead of being made again for each of them.
struct Dial {
    QImage image;
    QSize size;
    QRgb colour = 0;
    qreal ratio = 1.0;

    bool Fits(QSize gaugeSize, QRgb gaugeColour, qreal gaugeRatio) const
    {
        return !image.isNull() && size == gaugeSize && colour == gaugeColour && ratio == gaugeRatio;
    }
};

// The gauges are widgets: only the GUI thread draws them.
Dial& LastDialMade()
{
    static Dial dial;
    return dial;
}

// The shapes drawn smoothly run through the middles of the pixels that the
// drawing pixel by pixel colours: pixel (x, y) is the square from (x, y) to
// (x + 1, y + 1).
QPointF PixelCentre(QPointF pixel)
{
    return pixel + QPointF(0.5, 0.5);
}

// The needle's tip for `percent` without the whole-pixel rounding.
QPointF SmoothNeedleTip(QSize size, int percent)
{
    const double theta = percent * 0.01 * std::numbers::pi;
    return {(1.0 - std::cos(theta)) * (size.width() / 2),
            (1.0 - std::sin(theta)) * (size.height() - 1)};
}

// The dial of DrawDial, drawn smoothly into `image` (whose device pixel ratio
// is set) for a gauge of `size` pixels: the outline through the middles of the
// outline pixels, the base line through the middle of the bottom row.
void DrawSmoothDial(QImage& image, QSize size)
{
    const QPointF centre = PixelCentre(QPointF(size.width() / 2, size.height() - 1));
    const qreal radiusX = size.width() / 2.0 - 0.5;
    const qreal radiusY = size.height() - 1.0;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(ForeColor), PenWidthPx));
    painter.setBrush(QColor(BackColor));
    constexpr int HalfTurn = 180 * 16; // sixteenths of a degree
    painter.drawPie(QRectF(centre.x() - radiusX, centre.y() - radiusY, 2 * radiusX, 2 * radiusY), 0,
                    HalfTurn);
}

// Where the percentage stands: its left edge and top for a gauge of `size`.
QPoint TextTopLeft(QSize size, const QFontMetrics& metrics, const QString& text)
{
    return {(size.width() + 1 - metrics.horizontalAdvance(text)) / 2,
            (size.height() + 1 - metrics.height()) / 2};
}

// The text inverted pixel by pixel: the glyphs are drawn into a one-bit mask
// first, so that a pixel is either inverted or left as it is.
void InvertText(QImage& image, const QString& text, const QFont& formFont)
{
    const QFont font = MaskFont(formFont);
    const QFontMetrics metrics(font);
    const QPoint topLeft = TextTopLeft(image.size(), metrics, text);

    // Bit 0 white, bit 1 black: a set bit is ink.
    QImage glyphs(image.size(), QImage::Format_MonoLSB);
    glyphs.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    glyphs.fill(0);
    QPainter glyphPainter(&glyphs);
    glyphPainter.setFont(font);
    glyphPainter.setPen(Qt::black);
    glyphPainter.drawText(topLeft.x(), topLeft.y() + metrics.ascent(), text);
    glyphPainter.end();

    // Only where the glyphs can have ink: their bounds, and a pixel around
    // them for the rounding of the rendering without antialiasing.
    constexpr int Margin = 1;
    const QRect ink = metrics.boundingRect(text)
                          .translated(topLeft.x(), topLeft.y() + metrics.ascent())
                          .adjusted(-Margin, -Margin, Margin, Margin) &
                      image.rect();
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        const uchar* mask = glyphs.constScanLine(y);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = ink.left(); x <= ink.right(); ++x) {
            if (mask[x >> 3] & (1 << (x & 7)))
                line[x] ^= RGB_MASK;
        }
    }
}

// The text inverted smoothly: white glyphs by difference, each pixel taking
// the complement of the one beneath in the measure that a glyph covers it.
void InvertSmoothText(QImage& image, QSize size, const QString& text, const QFont& font)
{
    const QFontMetrics metrics(font);
    const QPoint topLeft = TextTopLeft(size, metrics, text);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.setFont(font);
    painter.setPen(QColor(BackColor));
    painter.drawText(topLeft.x(), topLeft.y() + metrics.ascent(), text);
}

// What a screen reader hears for a gauge: the role of a dial (an instrument
// that shows a value; a progress bar would be announced as a task's progress
// whenever it moves), as its name the label under it with the percentage
// shown, "Analog Input 1, 50%", the value 0 to 255 through the value
// interface, and the percentage alone as its description.
class AccessibleGauge : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleGauge(TCGauge* gauge) : QAccessibleWidget(gauge, QAccessible::Dial) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return WithState(widget()->accessibleName(), PercentText());
        case QAccessible::Value:
            return QString::number(gauge().Progress());
        case QAccessible::Description:
            return PercentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QVariant currentValue() const override { return gauge().Progress(); }
    void setCurrentValue(const QVariant&) override {} // the gauge only shows a value
    QVariant maximumValue() const override { return gauge().MaxValue(); }
    QVariant minimumValue() const override { return gauge().MinValue(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    const TCGauge& gauge() const { return *static_cast<const TCGauge*>(widget()); }
    QString PercentText() const { return QStringLiteral("%1%").arg(gauge().Percent()); }
};

} // namespace

TCGauge::TCGauge(QWidget* parent) : QWidget(parent)
{
    InstallAccessibleFactoryOnce<TCGauge, AccessibleGauge>();

    // Every pixel is painted from the composed picture; nothing beneath
    // needs to be drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(DefaultWidthPx, DefaultHeightPx);
}

void TCGauge::SetMinValue(int value)
{
    if (value == minValue_)
        return;
    const int before = Percent();
    minValue_ = value;
    maxValue_ = std::max(maxValue_, minValue_);
    progress_ = std::clamp(progress_, minValue_, maxValue_);
    if (Percent() != before)
        update();
}

void TCGauge::SetMaxValue(int value)
{
    if (value == maxValue_)
        return;
    const int before = Percent();
    maxValue_ = value;
    minValue_ = std::min(minValue_, maxValue_);
    progress_ = std::clamp(progress_, minValue_, maxValue_);
    if (Percent() != before)
        update();
}

void TCGauge::SetProgress(int value)
{
    value = std::clamp(value, minValue_, maxValue_);
    if (value == progress_)
        return;
    const int before = Percent();
    progress_ = value;
    if (Percent() == before)
        return;

    // What the gauge shows, and what a screen reader reads of it, depends
    // on the percentage alone: a new one is shown before this call returns,
    // and told once.
    repaint();
    QAccessibleValueChangeEvent valueChanged(this, progress_);
    QAccessible::updateAccessibility(&valueChanged);
    NotifyStateShown(this);
}

void TCGauge::SetShowText(bool show)
{
    if (show == showText_)
        return;
    showText_ = show;
    update();
}

int TCGauge::Percent() const
{
    const qint64 range = qint64(maxValue_) - minValue_;
    if (range <= 0)
        return 0;
    return static_cast<int>(FullScalePercent * (qint64(progress_) - minValue_) / range);
}

QImage TCGauge::Render(int percent, qreal pixelRatio) const
{
    const int w = width();
    const int h = height();
    const QRgb colour = palette().color(QPalette::Window).rgb();
    Dial& dial = LastDialMade();
    if (!dial.Fits(size(), colour, pixelRatio)) {
        QImage made(QSize(qCeil(w * pixelRatio), qCeil(h * pixelRatio)), QImage::Format_RGB32);
        if (made.isNull())
            return made; // no area, nothing to draw
        made.setDevicePixelRatio(pixelRatio);
        // 1. Background: the parent's colour, seen in the corners outside the dial.
        made.fill(colour);
        // 2. Dial: the upper half of the ellipse inscribed in the rectangle
        //    (0, 0) to (w, 2h - 1), right and bottom edges excluded, closed by its
        //    two radii, which together form the base line on the bottom row.
        if (pixelRatio == 1.0)
            DrawDial(made);
        else
            DrawSmoothDial(made, size());
        dial = {made, size(), colour, pixelRatio};
    }
    QImage image = dial.image.copy();
    image.setDevicePixelRatio(pixelRatio);

    // 3. Needle, from the middle of the base line; none at 0 %.
    if (percent > 0) {
        QPainter painter(&image);
        painter.setPen(QPen(QColor(ForeColor), PenWidthPx));
        if (pixelRatio == 1.0) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.drawLine(QPoint(w / 2, h - 1), NeedleTip(size(), percent));
        } else {
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.drawLine(PixelCentre(QPointF(w / 2, h - 1)),
                             PixelCentre(SmoothNeedleTip(size(), percent)));
        }
    }

    // 4. Text, by inversion: every glyph pixel takes the complement of the
    //    pixel beneath, so it reads black on the dial and white on the needle.
    if (showText_) {
        const QString text = QStringLiteral("%1%").arg(percent);
        if (pixelRatio == 1.0)
            InvertText(image, text, font());
        else
            InvertSmoothText(image, size(), text, font());
    }
    return image;
}

QSize TCGauge::sizeHint() const
{
    return {DefaultWidthPx, DefaultHeightPx};
}

void TCGauge::paintEvent(QPaintEvent*)
{
    // 5. Composed off screen above, copied in one operation: a gauge never
    //    shows a half-drawn picture.
    //    At the screen's own resolution, so that a scaled screen shows
    //    smooth curves and text rather than enlarged pixels.
    QPainter painter(this);
    painter.drawImage(0, 0, Render(Percent(), devicePixelRatioF()));
}

} // namespace marvik::ui
