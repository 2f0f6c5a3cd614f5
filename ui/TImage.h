// TImage: a picture control for the LED indicators. It shows a bitmap at its
// top-left corner, neither stretched nor centred, transparent by colour: every
// pixel with the colour of the bitmap's bottom-left pixel shows the parent's
// background instead. In a control larger than the bitmap (a scaled screen
// or form) the bitmap's pixels are squares of whole device pixels
// (LedScaleFor).
#pragma once

#include "TImageList.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace marvik::ui {

// How a picture stands in its control when the control is `cell` device
// pixels large (more than the picture's 16 where the screen's ratio of
// device pixels is above 1, or where the form was scaled for a larger font):
// each picture pixel becomes a square of `factor` device pixels, the largest
// whole number at which the picture fits the control (at least 1), so that
// all of them come out the same size; the picture's top-left corner lies
// `offset` device pixels into the control, half of what it leaves free
// (rounded down), so that it stays centred. Where it fits exactly it fills
// the control from its top-left corner.
struct LedScale {
    int factor;
    QPoint offset;
};
LedScale LedScaleFor(QSize cell);

class TImage : public QWidget {
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);

    // Copies picture `index` of `list` into this control's bitmap: a 16 by 16
    // bitmap that starts white on first use and is kept from then on, drawn
    // through the picture's mask. Does not repaint by itself.
    void CopyFrom(const TImageList& list, int index);

    const QImage& Picture() const { return picture_; }
    // The bitmap as it is painted, with its transparent colour left out.
    const QPixmap& Shown() const { return shown_; }
    // The index of the picture last copied in, -1 before the first copy.
    int PictureIndex() const { return pictureIndex_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_; // null until the first copy
    // shown_ with each pixel a square of `factor` device pixels; shown_
    // itself at 1.
    const QPixmap& Enlarged(int factor);

    QPixmap shown_; // picture_ with its transparent colour left out, as painted
    int pictureIndex_ = -1;
    QPixmap enlarged_; // shown_ enlarged enlargedBy_ times, for a scaled screen
    int enlargedBy_ = 1;
};

} // namespace marvik::ui
