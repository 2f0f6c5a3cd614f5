#include "IconFile.h"

#include "AppIcon.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace marvik::tools {
namespace {

// The standard 16-colour palette, in the order of its indices.
constexpr std::array<QRgb, 16> Palette{
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};

constexpr int IconSide = ui::MainIconSize;                  // pixels
constexpr int BitsPerPixel = 4;                             // 16 colours
constexpr int ColourRowBytes = IconSide * BitsPerPixel / 8; // a multiple of 4 already
constexpr int MaskRowBytes = 4;                             // 32 bits, one per pixel, padded to 4
constexpr int DirectoryBytes = 6;                           // ICONDIR
constexpr int EntryBytes = 16;                              // ICONDIRENTRY
constexpr int HeaderBytes = 40;                             // BITMAPINFOHEADER
constexpr int PaletteBytes = 16 * 4;                        // RGBQUAD
constexpr int ImageBytes =
    HeaderBytes + PaletteBytes + IconSide * ColourRowBytes + IconSide * MaskRowBytes;

void Put16(QByteArray& out, std::uint16_t value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void Put32(QByteArray& out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QByteArray IconFile(const QImage& source)
{
    if (source.size() != QSize(IconSide, IconSide))
        return {};
    const QImage picture = source.convertToFormat(QImage::Format_ARGB32);

    // The colour indices and the mask (1: transparent), top row first.
    std::array<std::array<std::uint8_t, IconSide>, IconSide> index{};
    std::array<std::array<bool, IconSide>, IconSide> transparent{};
    for (int y = 0; y < IconSide; ++y) {
        for (int x = 0; x < IconSide; ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (qAlpha(pixel) == 0) {
                transparent[y][x] = true;
                continue;
            }
            const auto found = std::find(Palette.begin(), Palette.end(), pixel);
            if (found == Palette.end())
                return {};
            index[y][x] = static_cast<std::uint8_t>(std::distance(Palette.begin(), found));
        }
    }

    QByteArray out;
    // ICONDIR: reserved, type 1 (icon), one image.
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, 1);
    // ICONDIRENTRY: width, height, colours, reserved, planes, bits, size, offset.
    out.append(char(IconSide));
    out.append(char(IconSide));
    out.append(char(Palette.size()));
    out.append(char(0));
    Put16(out, 1);
    Put16(out, BitsPerPixel);
    Put32(out, ImageBytes);
    Put32(out, DirectoryBytes + EntryBytes);
    // BITMAPINFOHEADER: the height counts the colour image and the mask.
    Put32(out, HeaderBytes);
    Put32(out, IconSide);
    Put32(out, 2 * IconSide);
    Put16(out, 1);
    Put16(out, BitsPerPixel);
    Put32(out, 0); // no compression
    Put32(out, IconSide * (ColourRowBytes + MaskRowBytes));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, Palette.size());
    Put32(out, 0);
    for (const QRgb colour : Palette) { // blue, green, red, reserved
        out.append(char(qBlue(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qRed(colour)));
        out.append(char(0));
    }
    // The rows bottom up: first the colours, two pixels a byte, high nibble
    // first; then the mask, a bit a pixel, most significant first.
    for (int y = IconSide - 1; y >= 0; --y)
        for (int x = 0; x < IconSide; x += 2)
            out.append(char(index[y][x] << 4 | index[y][x + 1]));
    for (int y = IconSide - 1; y >= 0; --y) {
        for (int byte = 0; byte < MaskRowBytes; ++byte) {
            std::uint8_t bits = 0;
            for (int bit = 0; bit < 8; ++bit)
                bits |= transparent[y][byte * 8 + bit] ? 0x80 >> bit : 0;
            out.append(char(bits));
        }
    }
    return out;
}

} // namespace marvik::tools
