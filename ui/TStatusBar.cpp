#include "TStatusBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace marvik::ui {

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent)
{
    // A new text repaints only the part QStatusBar keeps for it; the rest of
    // the line follows.
    connect(this, &QStatusBar::messageChanged, this, qOverload<>(&QWidget::update));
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
    painter.drawText(rect().adjusted(TextInsetPx, 0, -TextInsetPx, 0),
                     Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

} // namespace marvik::ui
