#include "welmo/bitmap/convolution.hpp"

#include "bitmap_view.hpp"
#include "reference.hpp"
#include "vector_kernels.hpp"

#include <cstdlib>
#include <memory>
#include <new>

namespace welmo {

namespace {

using detail::MatrixJob;

// (a × multiplier) >> (16 + shift) == a / divisor for every a in [0, largest],
// with a multiplier of 16 bits; false when no shift gives one.
bool findDivision(std::uint32_t divisor, std::uint32_t largest, std::uint16_t& multiplier, int& shift)
{
    if (divisor > largest) {
        multiplier = 0; // every quotient is 0
        shift = 0;
        return true;
    }
    for (int s = 0; s < 16; ++s) {
        const std::uint64_t m = ((std::uint64_t(1) << (16 + s)) + divisor - 1) / divisor;
        if (m > 0xFFFF)
            return false;
        bool exact = true;
        for (std::uint32_t a = 0; a <= largest && exact; ++a)
            exact = ((a * m) >> (16 + s)) == a / divisor;
        if (exact) {
            multiplier = static_cast<std::uint16_t>(m);
            shift = s;
            return true;
        }
    }
    return false;
}

// A pass of one matrix in 16-bit lanes, when its sums and quotients fit them
// (MatrixJob); false when they do not.
bool prepareMatrix(const detail::BitmapView& view, const std::int32_t* weights, const std::ptrdiff_t* offsets,
                   std::uint32_t size, std::int32_t divisor, std::int32_t offset, MatrixJob& job)
{
    const std::size_t taps = std::size_t(size) * size;
    if (taps > std::size_t(MatrixJob::kMaxTaps))
        return false;
    std::int64_t weightSum = 0;
    job.taps = 0;
    for (std::size_t t = 0; t < taps; ++t) {
        if (weights[t] == 0)
            continue;
        weightSum += std::llabs(weights[t]);
        if (weightSum * 255 > 32767)
            return false;
        job.offsets[job.taps] = offsets[t];
        job.weights[job.taps] = static_cast<std::int16_t>(weights[t]);
        ++job.taps;
    }
    const std::uint32_t largestSum = std::uint32_t(weightSum * 255);
    const std::uint64_t magnitude = std::uint64_t(std::llabs(std::int64_t(divisor)));
    job.negate = divisor < 0;
    job.divide = magnitude != 1;
    std::uint32_t largestQuotient = largestSum;
    if (job.divide) {
        const std::uint32_t d = magnitude > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(magnitude);
        if (!findDivision(d, largestSum, job.multiplier, job.shift))
            return false;
        largestQuotient = largestSum / d;
    }
    if (std::llabs(std::int64_t(offset)) + std::int64_t(largestQuotient) > 32767)
        return false;
    job.offset = static_cast<std::int16_t>(offset);
    const int q = int(size / 2);
    job.bytesPerRow = view.bytesPerRow;
    job.bytesPerPixel = view.bytesPerPixel;
    job.hasAlpha = view.hasAlpha;
    job.firstRow = q;
    job.endRow = view.height - q;
    job.firstByte = std::size_t(q) * std::size_t(view.bytesPerPixel);
    job.endByte = std::size_t(view.width - q) * std::size_t(view.bytesPerPixel);
    return true;
}

// The matrix filter on vector registers; false (the bitmap untouched) when a
// pass does not fit them, the rows are too short for one step, or the
// machine has no vector kernels.
bool fastMatrices(NSBitmapImageRep& bitmap, const std::int32_t* matrices, std::uint32_t count, std::uint32_t size,
                  std::int32_t divisor, std::int32_t offset)
{
    const detail::VectorKernels* kernels = detail::vectorKernels();
    const auto view = detail::meshedView(bitmap);
    if (!kernels || !view || size <= 1 || size % 2 == 0 || divisor == 0 || count == 0 || !matrices)
        return false;
    if (std::uint32_t(view->width) < size || std::uint32_t(view->height) < size)
        return false;
    const auto offsets = detail::reference::windowOffsets(*view, size);
    if (!offsets)
        return false;
    const std::size_t taps = std::size_t(size) * size;
    std::unique_ptr<MatrixJob[]> jobs(new (std::nothrow) MatrixJob[count]);
    if (!jobs)
        return false;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (!prepareMatrix(*view, matrices + k * taps, offsets.get(), size, divisor, offset, jobs[k]))
            return false;
        if (jobs[k].endByte - jobs[k].firstByte < kernels->stepBytes)
            return false;
    }
    // Each pass reads the bitmap as the pass before left it. Without memory
    // for the band copy, a pass and those after it leave the bitmap as it is.
    for (std::uint32_t k = 0; k < count; ++k) {
        jobs[k].target = view->data;
        if (!detail::filterInBands(*view, int(size / 2), jobs[k], kernels->matrix))
            break;
    }
    return true;
}

} // namespace

void applyMatrixFilter(NSBitmapImageRep& bitmap, const std::int32_t (&matrix)[3][3], std::int32_t divisor,
                       std::int32_t offset, MatrixFilterCallback callback)
{
    // The callback sees the values in the documented order, so only the
    // plain loop calls it.
    if (callback || !fastMatrices(bitmap, &matrix[0][0], 1, 3, divisor, offset))
        detail::reference::applyMatrixFilter(bitmap, matrix, divisor, offset, callback);
}

void applyMatrixesFilter(NSBitmapImageRep& bitmap, const std::int32_t* matrices, std::uint32_t count,
                         std::uint32_t size, std::int32_t divisor, std::int32_t offset, MatrixFilterCallback callback)
{
    if (callback || !fastMatrices(bitmap, matrices, count, size, divisor, offset))
        detail::reference::applyMatrixesFilter(bitmap, matrices, count, size, divisor, offset, callback);
}

void edgeDetect(NSBitmapImageRep& bitmap, bool add)
{
    const detail::VectorKernels* kernels = detail::vectorKernels();
    const auto view = detail::meshedView(bitmap);
    if (!kernels || !view || view->width < 3 || view->height < 3
        || std::size_t(view->width - 2) * std::size_t(view->bytesPerPixel) < kernels->stepBytes) {
        detail::reference::edgeDetect(bitmap, add);
        return;
    }
    detail::NeighbourhoodJob job;
    job.target = view->data;
    job.bytesPerRow = view->bytesPerRow;
    job.bytesPerPixel = view->bytesPerPixel;
    job.hasAlpha = view->hasAlpha;
    job.firstRow = 1;
    job.endRow = view->height - 1;
    job.firstByte = std::size_t(view->bytesPerPixel);
    job.endByte = std::size_t(view->width - 1) * std::size_t(view->bytesPerPixel);
    detail::filterInBands(*view, 1, job, [&](const detail::NeighbourhoodJob& band) { kernels->edge(band, add); });
}

} // namespace welmo
