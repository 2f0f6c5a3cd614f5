// The form's font, "MS Sans Serif", is not on Linux. The first of these that
// the system really has stands in for it; the first (DejaVu Sans Condensed,
// named by the build, which looks for it when it is configured) has the same
// text height (13 at 11 pixels) and is narrow enough for the check boxes'
// captions.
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

} // namespace marvik::ui
