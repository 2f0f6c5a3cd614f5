// TImageList: the LED pictures, 16 by 16 pixels, each with a mask, built from
// pixel maps in the code. Picture 0 is LedOffImage, picture 2 LedOnImage; no
// other number names a picture.
#pragma once

#include <QBitmap>
#include <QImage>
#include <QPixmap>

namespace marvik::ui {

inline constexpr int LedOffImage = 0;
inline constexpr int LedOnImage = 2;
inline constexpr int LedPictureSize = 16; // pixels, square

class TImageList {
public:
    // The two pictures of the LED indicators.
    static TImageList LedImages();

    // Picture `index` (LedOffImage or LedOnImage) in ARGB32: opaque where its
    // mask is set, transparent elsewhere.
    const QImage& Image(int index) const;

    // Draws picture `index` at the top-left corner of `target` through its
    // mask: the pixels under its transparent part stay untouched.
    void Draw(QImage& target, int index) const;

    // Picture `index` drawn through its mask into a white bitmap, and that
    // bitmap as an LED shows it: every pixel of the colour of its bottom-left
    // pixel (white) left out. Each is made once, on first use. Both pictures
    // share one mask, so a copy over the other leaves exactly this bitmap.
    const QImage& OnWhite(int index) const;
    const QPixmap& Shown(int index) const;

private:
    struct Made {
        QImage onWhite;
        QPixmap shown;
    };
    const Made& MadeFor(int index) const;

    QImage off_; // LedOffImage
    QImage on_;  // LedOnImage
    mutable Made madeOff_;
    mutable Made madeOn_;
};

} // namespace marvik::ui
