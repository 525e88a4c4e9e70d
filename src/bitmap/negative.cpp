/*
 * Replaces colour bytes by their complement, 255 − v, either in place or in a copy. The in-place
 * functions all run one shared loop and differ in how many leading bytes they invert and how small
 * a pixel they accept. negativeImageRep copies the bitmap and picks the inversion by sample count,
 * so its source stays as it was.
 */
#include "welmo/bitmap/negative.hpp"

#include "bitmap_view.hpp"

namespace welmo {

namespace {

// Inverts the first count bytes of every pixel of an 8-bit meshed bitmap
// whose pixels have at least minimumBytes bytes; others are left alone.
NSBitmapImageRep& invertLeadingBytes(NSBitmapImageRep& bitmap, int count, int minimumBytes)
{
    const auto view = detail::meshedView(bitmap);
    if (!view || view->bytesPerPixel < minimumBytes)
        return bitmap;
    const std::size_t P = std::size_t(view->bytesPerPixel);
    for (int y = 0; y < view->height; ++y) {
        std::uint8_t* row = view->row(y);
        // When the inverted bytes make up the whole pixel there is nothing to skip, and the row is
        // handled as one run of bytes.
        if (std::size_t(count) == P) {
            for (std::size_t i = 0; i < view->pixelBytes(); ++i)
                row[i] = static_cast<std::uint8_t>(~row[i]);
            continue;
        }
        for (int x = 0; x < view->width; ++x) {
            std::uint8_t* p = row + std::size_t(x) * P;
            for (int c = 0; c < count; ++c)
                p[c] = static_cast<std::uint8_t>(~p[c]);
        }
    }
    return bitmap;
}

} // namespace

NSBitmapImageRep& invertGrey(NSBitmapImageRep& bitmap) { return invertLeadingBytes(bitmap, 1, 1); }
// The minimum of 2 makes this a no-op on one-byte pixels, which invertGrey would invert.
NSBitmapImageRep& invertGreyAlpha(NSBitmapImageRep& bitmap) { return invertLeadingBytes(bitmap, 1, 2); }
NSBitmapImageRep& invertRGB(NSBitmapImageRep& bitmap) { return invertLeadingBytes(bitmap, 3, 3); }
NSBitmapImageRep& invertRGBA(NSBitmapImageRep& bitmap) { return invertLeadingBytes(bitmap, 3, 4); }

std::shared_ptr<NSBitmapImageRep> negativeImageRep(const NSBitmapImageRep& bitmap)
{
    const int samples = bitmap.samplesPerPixel();
    // The view is checked before copying: the inversion skips a bitmap without one, and the caller
    // would get a plain copy back.
    if (samples < 1 || samples > 4 || !detail::meshedView(bitmap))
        return nullptr;
    auto copy = bitmap.copy();
    if (!copy)
        return nullptr;
    switch (samples) {
    case 1:
        invertGrey(*copy);
        break;
    case 2:
        invertGreyAlpha(*copy);
        break;
    case 3:
        invertRGB(*copy);
        break;
    default:
        // Four colour samples without alpha (CMYK) are all colour.
        if (bitmap.hasAlpha())
            invertRGBA(*copy);
        else
            invertLeadingBytes(*copy, 4, 4);
        break;
    }
    return copy;
}

} // namespace welmo
