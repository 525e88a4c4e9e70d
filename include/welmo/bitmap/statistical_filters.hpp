#pragma once
// Statistical, normalising and median filters (NSBitmapImageRepWelmoExtensions).
// They work on the colour bytes of 8-bit meshed bitmaps (layout.hpp); alpha
// bytes never change and other layouts are left unchanged.

#include "welmo/platform/graphics/image_rep.hpp"

#include <cstdint>

namespace welmo {

// Receives the bitmap, the channel (or samplesPerPixel in mono mode), the
// 256 counts of the sample values and a table of 256 zeros to fill; answers
// true to have the table applied.
using StatisticalFilterCallback = bool (*)(NSBitmapImageRep& bitmap, std::int32_t channel,
                                           const std::uint32_t* histogram, std::uint8_t* table);
// Receives a sample value i (0 to 255) and the lowest and highest values
// found; answers the new value for i, of which the low 8 bits are kept.
using NormalizeFilterCallback = std::int32_t (*)(std::int32_t value, std::int32_t lowest, std::int32_t highest);

// Counts the sample values and lets callback turn the counts into a table.
// mono: one count of all colour bytes, one call with samplesPerPixel as the
// channel, the table applied to every colour byte. Otherwise one count and
// call per colour channel, the last channel first, each table applied to its
// channel only. A table left unfilled sets the samples to 0. A null callback
// changes nothing.
//   table[i] = 255 − i, true => colour inverted    answers false => unchanged
void applyStatisticalFilter(NSBitmapImageRep& bitmap, StatisticalFilterCallback callback, bool mono);

// Stretches the range of sample values found to 0 to 255: value i becomes
// (i − lowest) × 255 / (highest − lowest), truncated and held within 0 to
// 255, or callback(i, lowest, highest) when given (called for i = 255 down
// to 0). mono ranges the per-pixel means of the colour bytes instead of
// every byte. A flat bitmap, or one without colour bytes, is left unchanged
// and the callback not called.
//   grey 50..150 => 50 → 0, 100 → 127, 150 → 255
//   RGB mono, (255, 0, 0) the brightest mean 85 => its red byte 255
void applyNormalizeFilter(NSBitmapImageRep& bitmap, NormalizeFilterCallback callback, bool mono);

// Replaces each interior colour sample by the median of the same channel's
// size × size window (the middle of the sorted window); the size / 2
// outermost rows and columns keep their values. size must be odd and at
// least 3; bitmaps smaller than the window are left unchanged.
//   3: a 255 in a flat 100 => 100    3: a window of 0 to 8 => 4
void medianFilter(NSBitmapImageRep& bitmap, std::uint32_t size);

} // namespace welmo
