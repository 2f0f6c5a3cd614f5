#include "TStatusBar.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace marvik::ui {

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent)
{
    // A new text repaints only the part QStatusBar keeps for it; the rest of
    // the line follows.
    connect(this, &QStatusBar::messageChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QStatusBar::messageChanged, this, [this](const QString& text) {
        if (!text.isEmpty())
            FitTextFont();
    });
}

void TStatusBar::SetTextFont(const QFont& desktop, std::span<const char* const> texts)
{
    desktopFont_ = desktop;
    texts_ = texts;
    fontFitted_ = false;
    if (!currentMessage().isEmpty())
        FitTextFont();
}

void TStatusBar::FitTextFont()
{
    if (fontFitted_)
        return;
    fontFitted_ = true;
    setFont(FittedFont(desktopFont_, TextRect().width(), texts_));
}

QRect TStatusBar::TextRect() const
{
    return rect().adjusted(TextInsetPx, 0, -TextInsetPx, 0);
}

QFont TStatusBar::FittedFont(QFont desktop, int width, std::span<const char* const> texts)
{
    const auto fits = [&](const QFont& font) {
        const QFontMetrics metrics(font);
        return std::ranges::all_of(texts, [&](const char* text) {
            return metrics.horizontalAdvance(QString::fromLatin1(text)) <= width;
        });
    };
    if (fits(desktop))
        return desktop;
    // A desktop gives its font in points; the steps go by whole pixels.
    for (int size = QFontInfo(desktop).pixelSize() - 1; size > MinFittedPixelSize; --size) {
        desktop.setPixelSize(size);
        if (fits(desktop))
            return desktop;
    }
    desktop.setPixelSize(MinFittedPixelSize);
    return desktop;
}

void TStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // 1. The bar's panel, as the style draws it.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    // 2. The text, one line, vertically centred, from edge to edge.
    const QString text = currentMessage();
    if (text.isEmpty())
        return;
    painter.setPen(palette().windowText().color());
    painter.drawText(TextRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

} // namespace marvik::ui
