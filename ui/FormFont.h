// The window's font on each platform: the families that it is taken from
// (the form's own, "MS Sans Serif", where the system has it, or the nearest
// stand-in), and the font that draws its glyphs into a one-bit mask. One unit
// per platform says both (FormFontLinux.cpp, FormFontWindows.cpp), chosen by
// the build.
#pragma once

#include <QFont>
#include <span>

namespace marvik::ui {

// The families in order of preference; the window takes the first that the
// system really has, else the application's default font.
std::span<const char* const> FormFontFamilies();

// The font in which `font`'s glyphs are drawn into a one-bit mask, each pixel
// inked or not (the gauges' percentage), as the platform's font engine does
// that best.
QFont MaskFont(const QFont& font);

} // namespace marvik::ui
