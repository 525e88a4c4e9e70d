#pragma once
// Transparency by key colour and tint (NSBitmapImageRepWelmoExtensions), on
// 8-bit meshed bitmaps (layout.hpp). Components are fractions, 1.0 standing
// for 255: component k (s1 to s4) applies to colour byte k − 1, and becomes
// the integer trunc(s × 255.0 + 0.5) (NaN counts as 0).

#include "welmo/platform/graphics/image_rep.hpp"

namespace welmo {

// Pixels near the key colour lose opacity. d is the largest difference
// between a colour byte and its key (grey and alpha: byte 0 only; three or
// four colours and alpha: each); q = d² / T with T = trunc(threshold × 255
// + 0.5). Where q is below the pixel's alpha a, alpha becomes q and each
// colour byte b becomes b × q / a (colour is premultiplied); opacity never
// increases. A threshold whose T is 0 or negative makes only pixels of
// exactly the key colour transparent. Bitmaps without alpha, and pixels of
// other than 2, 4 or 5 bytes, are left unchanged.
//   an RGBA pixel of the key colour => (0, 0, 0, 0)
//   threshold 1.0, opaque pixel at distance 100 => alpha 39, colour b × 39 / 255
void makeTransparentSample1(NSBitmapImageRep& bitmap, float sample1, float sample2, float sample3, float sample4,
                            float threshold);
// The same with the fourth component 0.
void makeTransparentRed(NSBitmapImageRep& bitmap, float red, float green, float blue, float threshold);
// The same with red, green and blue all gray.
void makeTransparentGray(NSBitmapImageRep& bitmap, float gray, float threshold);

// Adds each component's amount to its colour channel, held at 255; channels
// after the fourth get nothing and alpha never changes. A negative amount
// is taken away, held at 0.
//   tintRed(0.5, 0, 0) => red + 128 (at most 255)    tintGray(1.0) => all colour 255
//   tintRed(−0.5, 0, 0) => red − 127 (at least 0)
void tintSample1(NSBitmapImageRep& bitmap, float sample1, float sample2, float sample3, float sample4);
void tintRed(NSBitmapImageRep& bitmap, float red, float green, float blue);
void tintGray(NSBitmapImageRep& bitmap, float gray);

} // namespace welmo
