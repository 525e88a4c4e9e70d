#pragma once
// Negative bitmaps (the Negative group): every colour sample v becomes
// 255 − v, alpha keeps its value. Colour stays as stored; the inversion does
// not undo premultiplication.
//
// Pixels are addressed by the bitmap's real layout (rows by bytesPerRow,
// pixels by P as in layout.hpp), so padded rows and 32-bit pixels with an
// unused byte are inverted correctly and nothing past a row is touched.

#include "welmo/platform/graphics/image_rep.hpp"

#include <memory>

namespace welmo {

// A negative copy of an 8-bit meshed bitmap of 1 to 4 samples a pixel: grey,
// grey and alpha, RGB and RGBA invert their colour bytes; four samples
// without alpha (CMYK) invert all four. nil for other layouts or sample counts.
//   RGBA (10, 20, 30, 128) => (245, 235, 225, 128); the receiver is unchanged
std::shared_ptr<NSBitmapImageRep> negativeImageRep(const NSBitmapImageRep& bitmap);

// In place, on 8-bit meshed bitmaps whose pixels have at least 1, 2, 3 or 4
// bytes (others are left unchanged); each answers the receiver.
//   invertGrey: 0 => 255          invertGreyAlpha: (200, 0) => (55, 0)
//   invertRGB: the first three bytes of each pixel
//   invertRGBA: the first three bytes, the fourth kept
NSBitmapImageRep& invertGrey(NSBitmapImageRep& bitmap);
NSBitmapImageRep& invertGreyAlpha(NSBitmapImageRep& bitmap);
NSBitmapImageRep& invertRGB(NSBitmapImageRep& bitmap);
NSBitmapImageRep& invertRGBA(NSBitmapImageRep& bitmap);

} // namespace welmo
