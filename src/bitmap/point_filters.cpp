/*
 * Changes samples in place without reading neighbouring pixels, through a caller's function, a
 * shift or a grey conversion. Each filter first takes a meshed view and leaves the bitmap alone
 * when there is none. Only grayScale has a vector path; it hands other layouts to the plain loop
 * in detail::reference.
 */
#include "welmo/bitmap/point_filters.hpp"

#include "bitmap_view.hpp"
#include "reference.hpp"
#include "vector_kernels.hpp"

#include <cstring>

namespace welmo {

void applySampleFilter(NSBitmapImageRep& bitmap, SampleFilterCallback callback)
{
    if (!callback)
        return;
    const auto view = detail::meshedView(bitmap);
    if (!view)
        return;
    std::uint8_t table[256];
    // The callback runs 256 times, from 255 down to 0, whatever the size of the bitmap. The cast
    // does not clamp its result.
    for (int i = 255; i >= 0; --i)
        table[i] = static_cast<std::uint8_t>(callback(i));
    detail::applyTable(*view, table);
}

void applyPixelFilter(NSBitmapImageRep& bitmap, PixelFilterCallback callback)
{
    if (!callback)
        return;
    const auto view = detail::meshedView(bitmap);
    if (!view)
        return;
    const std::size_t P = std::size_t(view->bytesPerPixel);
    for (int y = 0; y < view->height; ++y) {
        std::uint8_t* p = view->row(y);
        // The last two arguments count the pixels left in the row and the rows left below: in a 4
        // × 3 bitmap the first pixel gets 3 and 2, the last 0 and 0.
        for (int x = 0; x < view->width; ++x, p += P)
            callback(p, view->colourBytes, view->width - 1 - x, view->height - 1 - y);
    }
}

void applyInterlaceFilter(NSBitmapImageRep& bitmap, std::uint32_t shift)
{
    const auto view = detail::meshedView(bitmap);
    if (!view || shift == 0)
        return;
    const std::size_t P = std::size_t(view->bytesPerPixel);
    // The rows y with h − 1 − y odd: the last row is left alone.
    for (int y = view->height - 2; y >= 0; y -= 2) {
        // A height of 5 gives rows 3 and 1; a height of 1 gives none.
        std::uint8_t* row = view->row(y);
        if (!view->hasAlpha) {
            // Shifts above 7 leave nothing of an 8-bit sample and are handled apart, since
            // shifting by the width of int or more is undefined.
            if (shift > 7) {
                std::memset(row, 0, view->pixelBytes());
                continue;
            }
            for (std::size_t i = 0; i < view->pixelBytes(); ++i)
                row[i] = static_cast<std::uint8_t>(row[i] >> shift);
            continue;
        }
        for (int x = 0; x < view->width; ++x) {
            std::uint8_t* p = row + std::size_t(x) * P;
            for (int c = 0; c < view->colourBytes; ++c)
                p[c] = shift > 7 ? 0 : static_cast<std::uint8_t>(p[c] >> shift);
        }
    }
}

void grayScale(NSBitmapImageRep& bitmap, bool threshold, std::uint32_t level)
{
    const auto view = detail::meshedView(bitmap);
    const detail::VectorKernels* kernels = detail::vectorKernels();
    // RGBA pixels (three colour bytes and alpha) go eight or sixteen at a time.
    if (view && kernels && view->hasAlpha && view->bytesPerPixel == 4) {
        for (int y = 0; y < view->height; ++y)
            kernels->greyRGBA(view->row(y), std::size_t(view->width), threshold, level);
        return;
    }
    // This also takes the case of no view, where the reference loop returns by itself.
    detail::reference::grayScale(bitmap, threshold, level);
}

} // namespace welmo
