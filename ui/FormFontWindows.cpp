// On Windows the form's own font, "MS Sans Serif", comes first: the system's
// bitmap font of that name (13 pixels of text height at 11). Where a system
// lacks it, its outline successor and then the older dialogs' font stand in,
// both of the same width class.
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

} // namespace marvik::ui
