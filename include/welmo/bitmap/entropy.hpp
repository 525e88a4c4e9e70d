#pragma once
// Entropy and brightness of a rectangle (NSBitmapImageRepWelmoExtensions).

#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

namespace welmo {

// Measures a rectangle of an 8-bit meshed bitmap without changing it: the
// mean brightness (brightness), the mean absolute deviation of the pixels'
// brightness from it (entropy) and a quadratic spread (entropySquare,
// √(Σ over rows of the row's mean squared deviation) / rows), each / 255.
// A pixel's brightness: with three colour bytes rint(0.299 red + 0.587 green
// + 0.114 blue), with one its byte, with any other number the integer mean
// of its colour bytes. The rectangle (origin counted in whole pixels from the
// left and in rows from the first row in memory, parts truncated) is clipped
// to the bitmap. Each output may be null. Answers false, storing nothing,
// for a layout that is not 8-bit meshed or a rectangle with no pixel in the
// bitmap.
//   flat grey 51 => brightness 0.2, entropy 0, entropySquare 0
//   grey 0 | 255 (2 × 1) => brightness 127/255, entropy 127/255
bool entropy(const NSBitmapImageRep& bitmap, float* entropy, float* entropySquare, float* brightness, NSRect rect);

} // namespace welmo
