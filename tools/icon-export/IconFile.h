// The program icon as a Windows icon file (.ico): one 32 by 32 image of 4
// bits per pixel on the standard 16-colour palette, with its transparency
// mask, as the executable's MAINICON resource holds it.
#pragma once

#include <QByteArray>
#include <QImage>

namespace marvik::tools {

// The icon file of `picture`, a 32 by 32 image whose pixels are either fully
// transparent or opaque colours of the 16-colour palette; empty when a pixel
// is neither.
QByteArray IconFile(const QImage& picture);

} // namespace marvik::tools
