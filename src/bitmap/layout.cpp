/*
 * Describes, compares, fills and copies bitmaps at the level of their stored bytes. The functions
 * share no state. The two tests ask the bitmap's own accessors, while the fill and the copy go
 * through detail::meshedView and give up, with nothing changed or a null result, when it yields no
 * view. The copy takes one view of the source and one of the new bitmap, because the two may
 * differ in pixel size and row length.
 */
#include "welmo/bitmap/layout.hpp"

#include "bitmap_view.hpp"

#include <cstring>

namespace welmo {

NSString fileExtensionForBitmapImageFileType(std::uint32_t type)
{
    static const NSString extensions[] = { u"tiff", u"bmp", u"gif", u"jpg", u"png", u"jp2" };
    return type < std::size(extensions) ? extensions[type] : NSString();
}

bool isNotPlanarWithBitsPerSample(const NSBitmapImageRep& bitmap, std::uint32_t bitsPerSample)
{
    // The test for 0 has to come before the remainder below, which would otherwise divide by zero.
    if (bitmap.numberOfPlanes() != 1 || std::uint32_t(bitmap.bitsPerSample()) != bitsPerSample || bitsPerSample == 0)
        return false;
    return std::uint32_t(bitmap.bitsPerPixel()) % bitsPerSample == 0;
}

bool isIdentical(const NSBitmapImageRep& bitmap, const NSBitmapImageRep* other)
{
    if (!other)
        return false;
    const int w = bitmap.pixelsWide(), h = bitmap.pixelsHigh();
    // One row step serves both buffers. The equal heights and bytes per plane checked next are
    // what allow it.
    const std::ptrdiff_t bytesPerRow = bitmap.bytesPerRow();
    if (other->pixelsWide() != w || other->pixelsHigh() != h || other->numberOfPlanes() != bitmap.numberOfPlanes()
        || other->bytesPerPlane() != bitmap.bytesPerPlane())
        return false;
    const std::uint8_t* mine = bitmap.bitmapData();
    const std::uint8_t* theirs = other->bitmapData();
    // When either bitmap has no data, the two match only if both have none.
    if (!mine || !theirs)
        return mine == theirs;
    const std::uint64_t bits = std::uint64_t(bitmap.bitsPerPixel()) * std::uint64_t(w);
    const std::size_t wholeBytes = std::size_t(bits / 8);
    // Pixels of fewer than 8 bits are packed from the high bit: the last byte
    // of a row may hold a few of them and bits of no pixel.
    const unsigned usedBits = unsigned(bits % 8);
    // The low byte of the shifted value has its top usedBits bits set. A row of 11 one-bit pixels
    // has one whole byte and 3 used bits: 0xFF00 >> 3 is 0x1FE0, so the mask is 0xE0.
    const std::uint8_t usedMask = static_cast<std::uint8_t>(0xFF00u >> usedBits);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* a = mine + y * bytesPerRow;
        const std::uint8_t* b = theirs + y * bytesPerRow;
        if (std::memcmp(a, b, wholeBytes) != 0)
            return false;
        // With usedBits at 0 the pixels end on a byte boundary, and the byte at wholeBytes is not
        // part of them, so it must not be read.
        if (usedBits && ((a[wholeBytes] ^ b[wholeBytes]) & usedMask) != 0)
            return false;
    }
    return true;
}

void clear(NSBitmapImageRep& bitmap, std::uint32_t value)
{
    const auto view = detail::meshedView(bitmap);
    if (!view)
        return;
    // Only the low eight bits count: 0x1FF fills with 0xFF.
    const std::uint8_t byte = static_cast<std::uint8_t>(value);
    const std::size_t P = std::size_t(view->bytesPerPixel);
    for (int y = 0; y < view->height; ++y) {
        std::uint8_t* row = view->row(y);
        // Without alpha the row is filled in one go; with alpha each pixel is filled apart, so
        // that its alpha keeps its value.
        if (!view->hasAlpha) {
            std::memset(row, byte, view->pixelBytes());
            continue;
        }
        for (int x = 0; x < view->width; ++x)
            std::memset(row + std::size_t(x) * P, byte, std::size_t(view->colourBytes));
    }
}

std::shared_ptr<NSBitmapImageRep> bitmapImageRepWithAlpha(const NSBitmapImageRep& bitmap)
{
    const auto source = detail::meshedView(bitmap);
    if (!source)
        return nullptr;
    // A bitmap with alpha keeps its sample count; one without gains a sample, so RGB goes from 3
    // to 4.
    const int samples = bitmap.samplesPerPixel() + (bitmap.hasAlpha() ? 0 : 1);
    auto copy = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, source->width, source->height, 8, samples, true,
                                                           false, bitmap.colorSpaceName().view(), 0, 0);
    if (!copy)
        return nullptr;
    const auto target = detail::meshedView(*copy);
    if (!target)
        return nullptr;
    const std::size_t Ps = std::size_t(source->bytesPerPixel), Pd = std::size_t(target->bytesPerPixel);
    for (int y = 0; y < source->height; ++y) {
        const std::uint8_t* from = source->row(y);
        std::uint8_t* to = target->row(y);
        if (source->hasAlpha && Ps == Pd) {
            std::memcpy(to, from, source->pixelBytes());
            continue;
        }
        // The first Pd − 1 bytes are colour; alpha comes from the last byte
        // of a pixel with alpha and is 255 otherwise.
        for (int x = 0; x < source->width; ++x, from += Ps, to += Pd) {
            std::memcpy(to, from, Pd - 1);
            to[Pd - 1] = source->hasAlpha ? from[Ps - 1] : 0xFF;
        }
    }
    // The size is separate from the pixel counts given at creation, so it has to be carried over.
    copy->setSize(bitmap.size());
    return copy;
}

} // namespace welmo
