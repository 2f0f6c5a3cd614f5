// The form's font, "MS Sans Serif", is not on Linux. The first of these that
// the system really has stands in for it; the first (DejaVu Sans Condensed,
// named by the build, which looks for it when it is configured) has the same
// text height (13 at 11 pixels) and is narrow enough for the check boxes'
// captions.
//
// FreeType renders the glyphs for a one-bit target without antialiasing from
// the font's own engine, so a mask is drawn in the font as it is. A font that
// asked for no antialiasing would need an engine of its own, made with a
// fontconfig match of its own, before the gauges' first picture.
#include "FormFont.h"

#include <array>

namespace marvik::ui {
namespace {

constexpr std::array Families{MARVIK_FORM_FONT_FAMILY, "Liberation Sans", "DejaVu Sans"};

} // namespace

std::span<const char* const> FormFontFamilies()
{
    return Families;
}

QFont MaskFont(const QFont& font)
{
    return font;
}

} // namespace marvik::ui
