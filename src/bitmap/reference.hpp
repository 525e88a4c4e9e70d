#pragma once
// The plain versions of the filters that have faster loops: each follows the
// documented steps one by one (loop order, Shell sort, one sample at a time).
// The filters fall back on them where a fast loop does not apply, and the
// tests hold every fast loop to them.

#include "bitmap_view.hpp"

#include "welmo/bitmap/convolution.hpp"

#include <cstdint>

namespace welmo::detail::reference {

// Rows from the last to the first, every colour byte through the table.
void applyTransformationTable(const BitmapView& view, const std::uint8_t* table);
void applyTransformationTable(NSBitmapImageRep& bitmap, const std::uint8_t (&table)[256]);

void applyMatrixFilter(NSBitmapImageRep& bitmap, const std::int32_t (&matrix)[3][3], std::int32_t divisor,
                       std::int32_t offset, MatrixFilterCallback callback);
void applyMatrixesFilter(NSBitmapImageRep& bitmap, const std::int32_t* matrices, std::uint32_t count,
                         std::uint32_t size, std::int32_t divisor, std::int32_t offset, MatrixFilterCallback callback);
void edgeDetect(NSBitmapImageRep& bitmap, bool add);
void medianFilter(NSBitmapImageRep& bitmap, std::uint32_t size);
void grayScale(NSBitmapImageRep& bitmap, bool threshold, std::uint32_t level);

// One sample of a matrix filter: the weighted sum (32-bit, wrapping), divided
// (truncated), offset, finished by the callback and held within 0 to 255.
std::uint8_t matrixSample(const std::uint8_t* centre, const std::ptrdiff_t* offsets, const std::int32_t* weights,
                          std::size_t taps, std::int32_t divisor, std::int32_t offset, MatrixFilterCallback callback);

// The n² offsets of a window of odd size n, row by row; null when memory runs out.
std::unique_ptr<std::ptrdiff_t[]> windowOffsets(const BitmapView& view, std::uint32_t size);

} // namespace welmo::detail::reference
