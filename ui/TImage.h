// TImage: a picture control for the LED indicators. It shows a bitmap at its
// top-left corner, neither stretched nor centred, transparent by colour: every
// pixel with the colour of the bitmap's bottom-left pixel shows the parent's
// background instead.
#pragma once

#include "TImageList.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace marvik::ui {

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
    QPixmap shown_;  // picture_ with its transparent colour left out, as painted
    int pictureIndex_ = -1;
};

} // namespace marvik::ui
