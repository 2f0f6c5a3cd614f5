// How the form's group boxes look on every platform: a frame 1 pixel wide in
// the palette's mid colour, the caption standing in the frame's top edge 8
// pixels from its left, and the inside showing what lies beneath (the form's
// face). The style is set on the group boxes alone, over the application's
// style; the controls in them keep the application's.
//
// A style sheet gives the same picture, but it takes over the style of every
// control on the form (each is polished under its rules before the window
// first shows), and the platform styles' own group boxes differ from one
// another (Fusion's frame is a rounded picture loaded for each box).
#pragma once

#include <QProxyStyle>

namespace marvik::ui {

class TGroupBoxStyle : public QProxyStyle {
public:
    TGroupBoxStyle();

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;
};

} // namespace marvik::ui
