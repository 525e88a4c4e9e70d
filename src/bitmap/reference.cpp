/*
 * Holds the scalar loops for table lookup, matrix filters, edge detection, median and grey
 * conversion, which callers use when vector kernels are missing or do not fit. The neighbourhood
 * filters read from a WorkingCopy and write to the bitmap, so a new sample never feeds its
 * neighbours within the same pass. The matrix filters share windowOffsets, which lays out the
 * window, and matrixSample, which computes one result. Checks and allocations come before the
 * first write, so a refused call leaves the bitmap unchanged.
 */
#include "reference.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace welmo::detail::reference {

void applyTransformationTable(const BitmapView& view, const std::uint8_t* table)
{
    const std::size_t P = std::size_t(view.bytesPerPixel);
    for (int y = view.height - 1; y >= 0; --y) {
        std::uint8_t* row = view.row(y);
        // Without alpha every byte is a colour sample, so pixel boundaries do not matter here.
        if (!view.hasAlpha) {
            for (std::size_t i = 0; i < view.pixelBytes(); ++i)
                row[i] = table[row[i]];
            continue;
        }
        for (int x = 0; x < view.width; ++x) {
            std::uint8_t* pixel = row + std::size_t(x) * P;
            for (int c = 0; c < view.colourBytes; ++c)
                pixel[c] = table[pixel[c]];
        }
    }
}

void applyTransformationTable(NSBitmapImageRep& bitmap, const std::uint8_t (&table)[256])
{
    if (const auto view = meshedView(bitmap))
        applyTransformationTable(*view, table);
}

// Computes one filtered sample as weighted sum, quotient, offset, optional callback and clamp, in
// that order. The divisor must not be 0, which both matrix filters check beforehand, and the whole
// window around centre must lie inside the bitmap.
std::uint8_t matrixSample(const std::uint8_t* centre, const std::ptrdiff_t* offsets, const std::int32_t* weights,
                          std::size_t taps, std::int32_t divisor, std::int32_t offset, MatrixFilterCallback callback)
{
    // The sum is unsigned so that overflow wraps instead of being undefined. Negative weights
    // still work: −1 × 200 becomes 2^32 − 200, which reads as −200 once converted back.
    std::uint32_t wrapped = 0;
    for (std::size_t t = 0; t < taps; ++t)
        wrapped += std::uint32_t(weights[t]) * std::uint32_t(centre[offsets[t]]);
    const std::int32_t sum = static_cast<std::int32_t>(wrapped);
    // The smallest int32 divided by −1 does not fit an int32, so the sum itself stands as the
    // wrapped quotient. Other divisions truncate toward zero: −7 / 2 gives −3.
    const std::int32_t quotient
        = (sum == std::numeric_limits<std::int32_t>::min() && divisor == -1) ? sum : sum / divisor;
    std::int32_t value = static_cast<std::int32_t>(std::uint32_t(quotient) + std::uint32_t(offset));
    // The callback sees the value before clamping, together with the old sample, and what it
    // returns is still clamped below.
    if (callback)
        value = callback(value, centre[0]);
    return value <= 0 ? 0 : value >= 255 ? 255 : static_cast<std::uint8_t>(value);
}

// Lists the byte distances from a sample to the same channel across the window, row by row, in the
// order of the weights. For size 3, 4 bytes per pixel and 100 bytes per row, the first is −104,
// the middle one 0 and the last 104. Returns null when memory runs out.
std::unique_ptr<std::ptrdiff_t[]> windowOffsets(const BitmapView& view, std::uint32_t size)
{
    const std::size_t count = std::size_t(size) * size;
    std::unique_ptr<std::ptrdiff_t[]> offsets(new (std::nothrow) std::ptrdiff_t[count]);
    if (!offsets)
        return nullptr;
    // Signed, so that i − q and j − q can go negative.
    const std::ptrdiff_t q = size / 2;
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(size); ++i)
        for (std::ptrdiff_t j = 0; j < std::ptrdiff_t(size); ++j)
            offsets[std::size_t(i * size + j)] = (i - q) * view.bytesPerRow + (j - q) * view.bytesPerPixel;
    return offsets;
}

void applyMatrixFilter(NSBitmapImageRep& bitmap, const std::int32_t (&matrix)[3][3], std::int32_t divisor,
                       std::int32_t offset, MatrixFilterCallback callback)
{
    const auto view = meshedView(bitmap);
    if (!view || divisor == 0 || view->width < 3 || view->height < 3)
        return;
    auto copy = WorkingCopy::of(*view);
    if (!copy)
        return;
    const auto offsets = windowOffsets(*view, 3);
    if (!offsets)
        return;
    const std::int32_t* weights = &matrix[0][0];
    const std::size_t P = std::size_t(view->bytesPerPixel);
    const auto store = [&](int y, std::size_t byte) {
        view->row(y)[byte] = matrixSample(copy->row(y) + byte, offsets.get(), weights, 9, divisor, offset, callback);
    };
    // As samples are read from the copy, the order of these loops matters only to a callback: last
    // colour channel first, rows from the bottom up, columns left to right.
    if (view->hasAlpha) {
        for (int c = view->colourBytes - 1; c >= 0; --c)
            for (int y = view->height - 2; y >= 1; --y)
                for (int x = 1; x <= view->width - 2; ++x)
                    store(y, std::size_t(x) * P + std::size_t(c));
        return;
    }
    // Without alpha the channels are visited interleaved instead. The bounds skip the first and
    // last pixel: with 5 pixels of 3 bytes, bytes 3 to 11 are filtered.
    for (int y = view->height - 2; y >= 1; --y)
        for (std::size_t byte = P; byte < std::size_t(view->width - 1) * P; ++byte)
            store(y, byte);
}

void applyMatrixesFilter(NSBitmapImageRep& bitmap, const std::int32_t* matrices, std::uint32_t count,
                         std::uint32_t size, std::int32_t divisor, std::int32_t offset, MatrixFilterCallback callback)
{
    const auto view = meshedView(bitmap);
    if (!view || size <= 1 || size % 2 == 0 || divisor == 0 || count == 0 || !matrices)
        return;
    if (std::uint32_t(view->width) < size || std::uint32_t(view->height) < size)
        return;
    // A border of q pixels on each side keeps its values, since the window would reach outside the
    // bitmap there.
    const int q = int(size / 2);
    const std::size_t taps = std::size_t(size) * size;
    const auto offsets = windowOffsets(*view, size);
    if (!offsets)
        return;
    auto copy = WorkingCopy::of(*view);
    if (!copy)
        return;
    const std::size_t P = std::size_t(view->bytesPerPixel);
    for (std::uint32_t k = 0; k < count; ++k) {
        // The copy is fresh for the first matrix. Later ones need it refreshed, so that each
        // filters the result of the one before.
        if (k > 0)
            copy->refresh();
        // The matrices lie one after another: at size 5 the second starts at weight 25.
        const std::int32_t* weights = matrices + k * taps;
        for (int c = view->colourBytes - 1; c >= 0; --c)
            for (int y = view->height - q - 1; y >= q; --y)
                for (int x = q; x <= view->width - q - 1; ++x) {
                    const std::size_t byte = std::size_t(x) * P + std::size_t(c);
                    view->row(y)[byte]
                        = matrixSample(copy->row(y) + byte, offsets.get(), weights, taps, divisor, offset, callback);
                }
    }
}

void edgeDetect(NSBitmapImageRep& bitmap, bool add)
{
    const auto view = meshedView(bitmap);
    if (!view || view->width < 3 || view->height < 3)
        return;
    auto copy = WorkingCopy::of(*view);
    if (!copy)
        return;
    const std::ptrdiff_t P = view->bytesPerPixel;
    for (int y = view->height - 2; y >= 1; --y) {
        const std::uint8_t* above = copy->row(y - 1);
        const std::uint8_t* here = copy->row(y);
        const std::uint8_t* below = copy->row(y + 1);
        for (int c = view->colourBytes - 1; c >= 0; --c) {
            for (int x = 1; x <= view->width - 2; ++x) {
                const std::ptrdiff_t l = (x - 1) * P + c, m = x * P + c, r = (x + 1) * P + c;
                // gx is the right column minus the left, gy the bottom row minus the top. With 10
                // in the left column and 100 in the right, and equal rows, gx is 270, gy is 0 and
                // e is 90.
                const int gx = (above[r] + here[r] + below[r]) - (above[l] + here[l] + below[l]);
                const int gy = (below[l] + below[m] + below[r]) - (above[l] + above[m] + above[r]);
                const int e = std::max(gx < 0 ? -gx : gx, gy < 0 ? -gy : gy) / 3;
                // The larger difference is at most 3 × 255, so e fits a byte by itself; only
                // adding it to the old sample needs the limit.
                const int value = add ? std::min(here[m] + e, 255) : e;
                view->row(y)[m] = static_cast<std::uint8_t>(value);
            }
        }
    }
}

void medianFilter(NSBitmapImageRep& bitmap, std::uint32_t size)
{
    const auto view = meshedView(bitmap);
    // Even sizes have no centre sample, and a size of 1 would change nothing.
    if (!view || size <= 2 || size % 2 == 0)
        return;
    if (std::uint32_t(view->width) < size || std::uint32_t(view->height) < size)
        return;
    const int q = int(size / 2);
    const std::size_t N = std::size_t(size) * size;
    const auto offsets = windowOffsets(*view, size);
    std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[N]);
    if (!offsets || !window)
        return;
    auto copy = WorkingCopy::of(*view);
    if (!copy)
        return;
    const std::size_t P = std::size_t(view->bytesPerPixel);
    for (int c = view->colourBytes - 1; c >= 0; --c) {
        for (int y = view->height - q - 1; y >= q; --y) {
            for (int x = q; x <= view->width - q - 1; ++x) {
                const std::size_t byte = std::size_t(x) * P + std::size_t(c);
                const std::uint8_t* centre = copy->row(y) + byte;
                for (std::size_t t = 0; t < N; ++t)
                    window[t] = centre[offsets[t]];
                // Shell sort, gaps N / 2 halving down to 1.
                for (std::size_t gap = N / 2; gap > 0; gap /= 2)
                    for (std::size_t i = gap; i < N; ++i)
                        for (std::size_t j = i; j >= gap && window[j - gap] > window[j]; j -= gap)
                            std::swap(window[j - gap], window[j]);
                // N is odd, so the sorted window has one middle element: index 4 of 9 for size 3.
                view->row(y)[byte] = window[N / 2];
            }
        }
    }
}

void grayScale(NSBitmapImageRep& bitmap, bool threshold, std::uint32_t level)
{
    const auto view = meshedView(bitmap);
    // Pixels without colour bytes are refused, as the mean below would divide by zero.
    if (!view || view->colourBytes == 0)
        return;
    const int C = view->colourBytes;
    for (int y = 0; y < view->height; ++y) {
        for (int x = 0; x < view->width; ++x) {
            std::uint8_t* p = view->row(y) + std::size_t(x) * std::size_t(view->bytesPerPixel);
            std::uint32_t g;
            if (C == 3) {
                // Adding 0.5 before the truncating cast rounds to the nearest: a pixel of 255, 0,
                // 0 gives 76.745 and so 76.
                g = static_cast<std::uint32_t>(0.587f * p[1] + 0.299f * p[0] + 0.114f * p[2] + 0.5f);
            } else {
                std::uint32_t sum = 0;
                for (int c = 0; c < C; ++c)
                    sum += p[c];
                // Other layouts take the mean, rounded down; a single colour byte stays as it is.
                g = sum / std::uint32_t(C);
            }
            // The comparison is strict: at level 128 a grey of 128 turns to 0 and 129 to 255.
            if (threshold)
                g = g > level ? 255 : 0;
            // Only the C colour bytes are overwritten, so alpha survives.
            std::memset(p, static_cast<std::uint8_t>(g), std::size_t(C));
        }
    }
}

} // namespace welmo::detail::reference
