#pragma once
// Transformation tables and linear scaling (NSBitmapImageRepWelmoExtensions).
// A transformation table holds 256 bytes: entry i is the new value of a
// colour sample i. Pixels are addressed as in layout.hpp.

#include "welmo/platform/graphics/image_rep.hpp"

#include <cstdint>

namespace welmo {

// Replaces every colour byte b of an 8-bit meshed bitmap by table[b] (an
// unused byte of a pixel without alpha too); alpha bytes and row ends keep
// their values. Any other layout is left unchanged.
//   table[i] = 255 − i on RGBA => colour inverted, alpha kept
void applyTransformationTable(NSBitmapImageRep& bitmap, const std::uint8_t (&table)[256]);

// Turns each colour sample s into s / divisor + offset, rounded half up and
// held within 0 to 255, through a table built in single precision
// (trunc(i / divisor + (offset + 0.5))). A divisor of 0, divisor 1 with offset
// 0, a NaN argument or a layout that is not 8-bit meshed change nothing.
//   (2, 0): 255 => 128, 3 => 2, 1 => 1    (0.5, 0): 200 => 255
//   (−1, 255): s => 255 − s               (1, −10): 5 => 0, 20 => 10
void scaleWithDivisor(NSBitmapImageRep& bitmap, float divisor, float offset);

} // namespace welmo
