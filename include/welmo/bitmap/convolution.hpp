#pragma once
// Convolution filters (NSBitmapImageRepWelmoExtensions): each colour sample
// becomes a weighted sum of the same channel's samples in a square window.
// They work in place on 8-bit meshed bitmaps (layout.hpp), read neighbours
// from a copy of the buffer made before they start, and keep the border (the
// q = size / 2 outermost rows and columns) and every alpha byte. Without
// alpha every byte of a pixel is a channel, an unused fourth byte included.
// Other layouts, and bitmaps smaller than the window, are left unchanged.
//
// One sample: sum = Σ weight × neighbour (signed 32-bit, wrapping), then
// v = sum / divisor (truncated toward zero) + offset, then v = callback(v,
// centre sample before filtering) when a callback is given; 0 is stored for
// v ≤ 0 and 255 for v ≥ 255.

#include "welmo/platform/graphics/image_rep.hpp"

#include <cstdint>

namespace welmo {

// Finishes a computed value; receives it and the centre sample's value before
// filtering (0 to 255) and answers the value to store (held within 0 to 255).
using MatrixFilterCallback = std::int32_t (*)(std::int32_t value, std::int32_t original);

// A 3 × 3 filter; matrix[i][j] weighs the neighbour i − 1 rows below and
// j − 1 columns right of the centre (row 0 is the row above). A divisor of 0
// changes nothing.
//   {{0,0,0},{0,1,0},{0,0,0}}, 1, 0 => unchanged
//   nine ones, 9, 0 => each interior sample the truncated mean of its window
//   weights summing to 5, 2, 1 on a flat 100 => 251 (500 / 2 + 1)
void applyMatrixFilter(NSBitmapImageRep& bitmap, const std::int32_t (&matrix)[3][3], std::int32_t divisor,
                       std::int32_t offset, MatrixFilterCallback callback = nullptr);

// count matrices of size × size weights, one after the other, each row by
// row (element (i, j) of matrix k at k × size² + i × size + j). size must be
// odd and at least 3, the divisor not 0; otherwise, or with count 0 or a
// null matrices, nothing changes.
//
// Several matrices are applied one after the other: each pass filters the
// result of the pass before it (a fresh copy of the buffer is read), and the
// callback receives the centre sample as it was before that pass. One matrix
// of size 3 gives what applyMatrixFilter gives.
//   (two box matrices, 3, 9, 0) => the box mean of the box mean
void applyMatrixesFilter(NSBitmapImageRep& bitmap, const std::int32_t* matrices, std::uint32_t count,
                         std::uint32_t size, std::int32_t divisor, std::int32_t offset,
                         MatrixFilterCallback callback = nullptr);

// Prewitt edge strength e = max(|Gx|, |Gy|) / 3 (0 to 255) of each interior
// colour sample; add stores the sample plus e (held at 255), otherwise e.
//   flat area, false => 0
//   vertical step 0 | 255, false => 255 in the columns beside the step
void edgeDetect(NSBitmapImageRep& bitmap, bool add);

} // namespace welmo
