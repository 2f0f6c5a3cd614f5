// TImageList: the LED pictures, 16 by 16 pixels, each with a mask, built from
// pixel maps in the code. Picture 0 is LedOffImage, picture 2 LedOnImage.
#pragma once

#include <QBitmap>
#include <QImage>
#include <QVector>

namespace marvik::ui {

inline constexpr int LedOffImage = 0;
inline constexpr int LedOnImage = 2;
inline constexpr int LedPictureSize = 16; // pixels, square

class TImageList {
public:
    // The four pictures of the LED indicators (pictures 1 and 3 are never shown).
    static TImageList LedImages();

    int Count() const { return images_.size(); }
    // Picture `index` in ARGB32: opaque where its mask is set, transparent elsewhere.
    const QImage& Image(int index) const { return images_.at(index); }

    // Draws picture `index` at the top-left corner of `target` through its
    // mask: the pixels under its transparent part stay untouched.
    void Draw(QImage& target, int index) const;

private:
    QVector<QImage> images_;
};

} // namespace marvik::ui
