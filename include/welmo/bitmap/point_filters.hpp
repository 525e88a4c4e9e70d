#pragma once
// Sample, pixel, interlace and greyscale filters (NSBitmapImageRepWelmoExtensions).
// Each works in place on an 8-bit meshed bitmap (layout.hpp) and leaves any
// other unchanged; alpha bytes keep their values unless a pixel callback
// writes them.

#include "welmo/platform/graphics/image_rep.hpp"

#include <cstdint>

namespace welmo {

// Receives a sample value (0 to 255); the low 8 bits of the answer are the new value.
using SampleFilterCallback = std::int32_t (*)(std::int32_t sample);
// Receives a pixel's first byte (P writable bytes), the number of colour
// bytes C, and the pixel's column and row counted from the far end (the last
// pixel of the last row has 0, 0).
using PixelFilterCallback = void (*)(std::uint8_t* pixel, std::int32_t colourBytes, std::int32_t columnsToEnd,
                                     std::int32_t rowsToEnd);

// Maps every colour byte through callback, which is called once for each
// value 255 down to 0 whatever the bitmap's size. A null callback changes nothing.
//   f(i) = 255 − i => colour inverted    f(i) = i + 256 => unchanged
void applySampleFilter(NSBitmapImageRep& bitmap, SampleFilterCallback callback);

// Calls callback once for each pixel, rows top first, pixels left first.
//   3 × 2 bitmap => (pixel 0 of row 0, C, 2, 1) first, (pixel 2 of row 1, C, 0, 0) last
void applyPixelFilter(NSBitmapImageRep& bitmap, PixelFilterCallback callback);

// Darkens every second row counted from the last, which is left alone: the
// colour bytes b of those rows become b >> shift, or 0 for a shift above 7.
//   1 on 4 rows => rows 0 and 2 halved    1 on 3 rows => row 1 halved
void applyInterlaceFilter(NSBitmapImageRep& bitmap, std::uint32_t shift);

// Sets every colour byte of each pixel to its grey value g: with three colour
// bytes g = 0.587 × green + 0.299 × red + 0.114 × blue + 0.5 in single
// precision, truncated; otherwise the integer mean of the colour bytes. With
// threshold, 255 where g > level and 0 elsewhere.
//   (255, 0, 0) => 76   (0, 255, 0) => 150   (100, 150, 200) => 141
//   threshold, 127: g 128 => 255, g 127 => 0
void grayScale(NSBitmapImageRep& bitmap, bool threshold, std::uint32_t level);

} // namespace welmo
