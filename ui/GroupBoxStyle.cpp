#include "GroupBoxStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>

namespace marvik::ui {

namespace {

constexpr int CaptionLeftPx = 8;    // from the box's left edge
constexpr int CaptionPaddingPx = 1; // either side of the caption, where the frame stops
constexpr int FramePx = 1;

// The frame's top edge runs through the middle of the caption's line.
int FrameTop(const QStyleOption& option)
{
    return option.fontMetrics.height() / 2;
}

} // namespace

// Over a style of the application's own kind, since a proxy owns its base.
TGroupBoxStyle::TGroupBoxStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

QRect TGroupBoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                     SubControl part, const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr)
        return QProxyStyle::subControlRect(control, option, part, widget);
    const QRect frame = option->rect.adjusted(0, FrameTop(*option), 0, 0);
    switch (part) {
    case SC_GroupBoxFrame:
        return frame;
    case SC_GroupBoxContents:
        return frame.adjusted(FramePx, FramePx, -FramePx, -FramePx);
    case SC_GroupBoxLabel: {
        // The caption's text with a space after it, as the platform styles
        // measure it, centred in its place.
        const QSize text = option->fontMetrics.size(Qt::TextShowMnemonic, box->text + u' ');
        const QRect caption(option->rect.left() + CaptionLeftPx, option->rect.top(),
                            text.width() + 2 * CaptionPaddingPx, option->fontMetrics.height());
        return visualRect(option->direction, option->rect, caption);
    }
    default:
        return {}; // no check box: the form's group boxes are not checkable
    }
}

void TGroupBoxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect caption = subControlRect(control, option, SC_GroupBoxLabel, widget);
    const bool captioned = (box->subControls & SC_GroupBoxLabel) && !box->text.isEmpty();
    if (box->subControls & SC_GroupBoxFrame) {
        painter->save();
        if (captioned)
            painter->setClipRegion(QRegion(option->rect).subtracted(caption));
        painter->setPen(option->palette.color(QPalette::Mid));
        painter->setBrush(Qt::NoBrush);
        const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
        painter->drawRect(frame.adjusted(0, 0, -FramePx, -FramePx));
        painter->restore();
    }
    if (captioned) {
        int alignment = Qt::TextShowMnemonic | Qt::AlignHCenter | int(box->textAlignment);
        if (!proxy()->styleHint(SH_UnderlineShortcut, option, widget))
            alignment |= Qt::TextHideMnemonic;
        proxy()->drawItemText(painter, caption.adjusted(CaptionPaddingPx, 0, -CaptionPaddingPx, 0),
                              alignment, box->palette, box->state & State_Enabled, box->text,
                              QPalette::WindowText);
    }
}

} // namespace marvik::ui
