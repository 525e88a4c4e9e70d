/*
 * Filters whose result depends on the samples already in the bitmap. Two of them measure it first,
 * by histogram or by lowest and highest value, and turn the measurement into a 256-entry table for
 * the colour bytes; the third replaces a sample by the median of the window around it. Each starts
 * from detail::meshedView and leaves the pixels alone when that gives no view. The median
 * describes its work as a NeighbourhoodJob, which either a vector kernel or a plain nth_element
 * loop carries out.
 */
#include "welmo/bitmap/statistical_filters.hpp"

#include "bitmap_view.hpp"
#include "reference.hpp"
#include "vector_kernels.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace welmo {

// The callback reads the histogram, fills the table and answers whether to apply it. In mono mode
// it is called once, with the counts of all colour channels added up and samplesPerPixel where a
// channel index would stand; otherwise once for each channel, the last one first.
void applyStatisticalFilter(NSBitmapImageRep& bitmap, StatisticalFilterCallback callback, bool mono)
{
    if (!callback)
        return;
    const auto view = detail::meshedView(bitmap);
    if (!view)
        return;
    std::uint32_t histogram[256] = {};
    std::uint8_t table[256] = {};
    const std::size_t P = std::size_t(view->bytesPerPixel);
    const auto count = [&](int c) {
        for (int y = 0; y < view->height; ++y) {
            const std::uint8_t* p = view->row(y) + c;
            for (int x = 0; x < view->width; ++x, p += P)
                ++histogram[*p];
        }
    };
    if (mono) {
        for (int c = view->colourBytes - 1; c >= 0; --c)
            count(c);
        if (callback(bitmap, bitmap.samplesPerPixel(), histogram, table))
            detail::applyTable(*view, table);
        return;
    }
    for (int c = view->colourBytes - 1; c >= 0; --c) {
        count(c);
        if (callback(bitmap, c, histogram, table)) {
            for (int y = 0; y < view->height; ++y) {
                std::uint8_t* p = view->row(y) + c;
                for (int x = 0; x < view->width; ++x, p += P)
                    *p = table[*p];
            }
        }
        // The next channel needs a fresh start: counts would pile up otherwise, and entries its
        // callback leaves unset would map to this channel's values instead of 0.
        std::memset(histogram, 0, sizeof histogram);
        std::memset(table, 0, sizeof table);
    }
}

// With no callback, the range from lowest to highest is stretched linearly over 0 to 255; a
// callback supplies the entries itself, asked from 255 down to 0. Mono takes the range from pixel
// means, but the table still goes over single samples, which may lie outside it.
void applyNormalizeFilter(NSBitmapImageRep& bitmap, NormalizeFilterCallback callback, bool mono)
{
    const auto view = detail::meshedView(bitmap);
    if (!view || view->colourBytes == 0)
        return;
    const int C = view->colourBytes;
    const std::size_t P = std::size_t(view->bytesPerPixel);
    // Both start beyond the byte range, so the first value read replaces them.
    int lowest = 256, highest = -1;
    for (int y = 0; y < view->height; ++y) {
        const std::uint8_t* p = view->row(y);
        for (int x = 0; x < view->width; ++x, p += P) {
            if (mono) {
                int sum = 0;
                for (int c = 0; c < C; ++c)
                    sum += p[c];
                const int mean = sum / C;
                lowest = std::min(lowest, mean);
                highest = std::max(highest, mean);
            } else {
                for (int c = 0; c < C; ++c) {
                    lowest = std::min(lowest, int(p[c]));
                    highest = std::max(highest, int(p[c]));
                }
            }
        }
        if (lowest <= 0 && highest >= 255)
            break; // the range is already full
    }
    // A flat image has no range to stretch, and the division below would be by zero.
    if (lowest == highest)
        return;
    std::uint8_t table[256];
    for (int i = 255; i >= 0; --i) {
        if (callback) {
            table[i] = static_cast<std::uint8_t>(callback(i, lowest, highest));
        } else {
            // With lowest 50 and highest 200, 125 gives 75 × 255 / 150 = 127, while 40 gives −17
            // and is held at 0.
            const int value = (i - lowest) * 255 / (highest - lowest);
            table[i] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
        }
    }
    detail::applyTable(*view, table);
}

void medianFilter(NSBitmapImageRep& bitmap, std::uint32_t size)
{
    const auto view = detail::meshedView(bitmap);
    if (!view || size <= 2 || size % 2 == 0)
        return;
    // A window has to fit at least once. This also keeps endByte above firstByte, so their
    // unsigned difference further down cannot wrap.
    if (std::uint32_t(view->width) < size || std::uint32_t(view->height) < size)
        return;
    const int q = int(size / 2);
    const std::size_t N = std::size_t(size) * size;
    const auto offsets = detail::reference::windowOffsets(*view, size);
    std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[N]);
    if (!offsets || !window)
        return;
    detail::NeighbourhoodJob job;
    job.target = view->data;
    job.bytesPerRow = view->bytesPerRow;
    job.bytesPerPixel = view->bytesPerPixel;
    job.hasAlpha = view->hasAlpha;
    // A border of q pixels keeps its values, as windows there would reach outside the bitmap. For
    // size 5 and width 100, q is 2 and columns 2 to 97 are filtered.
    job.firstRow = q;
    job.endRow = view->height - q;
    job.firstByte = std::size_t(q) * std::size_t(view->bytesPerPixel);
    job.endByte = std::size_t(view->width - q) * std::size_t(view->bytesPerPixel);
    // 3 × 3 and 5 × 5 windows go through selection networks on vector
    // registers, the 3 × 3 one reading the bitmap once with three rows of
    // scratch; other sizes, and rows too short for one step, select the
    // middle element of each window with nth_element, band by band.
    const detail::VectorKernels* kernels = detail::vectorKernels();
    const bool vector = kernels && (size == 3 || size == 5) && job.endByte - job.firstByte >= kernels->stepBytes;
    if (vector && size == 3) {
        const BulkBuffer scratch = BulkBuffer::allocate(3 * std::size_t(view->bytesPerRow));
        // Without scratch the bitmap stays as it was. When the kernel answers false it has written
        // nothing, and the plain loop below takes over.
        if (!scratch || kernels->median3(job, scratch.data()))
            return;
    }
    // The bands share the one window buffer, so they cannot run at the same time.
    detail::filterInBands(*view, q, job, [&](const detail::NeighbourhoodJob& band) {
        if (vector && size == 5) {
            kernels->median5(band, offsets.get());
            return;
        }
        for (int y = band.firstRow; y < band.endRow; ++y) {
            for (std::size_t byte = band.firstByte; byte < band.endByte; ++byte) {
                if (!detail::isColourByte(*view, byte))
                    continue;
                const std::uint8_t* centre = band.sourceRow(y) + byte;
                for (std::size_t t = 0; t < N; ++t)
                    window[t] = centre[offsets[t]];
                // N is odd, so entry N / 2 is the true middle: size 7 gives 49 values and entry
                // 24, with 24 on either side.
                std::nth_element(window.get(), window.get() + N / 2, window.get() + N);
                view->row(y)[byte] = window[N / 2];
            }
        }
    });
}

} // namespace welmo
