// On Windows the form's own font, "MS Sans Serif", comes first: the system's
// bitmap font of that name (13 pixels of text height at 11). Where a system
// lacks it, its outline successor and then the older dialogs' font stand in,
// both of the same width class.
//
// GDI renders a glyph for a one-bit target as its antialiased alpha map,
// which Qt then dithers to one bit. A font that asks for no antialiasing
// gives the glyph's own pixels.
#include "FormFont.h"

#include <array>

namespace marvik::ui {
namespace {

constexpr std::array Families{"MS Sans Serif", "Microsoft Sans Serif", "Tahoma"};

} // namespace

std::span<const char* const> FormFontFamilies()
{
    return Families;
}

QFont MaskFont(const QFont& font)
{
    QFont mask = font;
    mask.setStyleStrategy(QFont::NoAntialias);
    return mask;
}

} // namespace marvik::ui
