/*
 * Each target pixel finds its source pixel by integer division, so colours never blend.
 */
#include "PixelRepeat.h"

namespace marvik::ui {

QImage Repeated(const QImage& picture, int factor)
{
    // The loops below read pixels as 32-bit QRgb values.
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    if (factor <= 1)
        return source;
    QImage image(source.width() * factor, source.height() * factor, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y / factor));
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        // At factor 3, columns 3 to 5 take source column 1.
        for (int x = 0; x < image.width(); ++x)
            to[x] = from[x / factor];
    }
    return image;
}

} // namespace marvik::ui
