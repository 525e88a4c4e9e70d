#include "orientation.hpp"

#include <cstring>
#include <utility>

namespace welmo::detail {

namespace {

// Where a pixel of the picture as seen lies in the stored pixels: stored
// column = ax·x + bx·y + cx, stored row = ay·x + by·y + cy.
struct Mapping {
    long ax, bx, cx, ay, by, cy;
};

Mapping mappingOf(int orientation, long storedWide, long storedHigh)
{
    const long right = storedWide - 1, bottom = storedHigh - 1;
    switch (orientation) {
    case 2: return { -1, 0, right, 0, 1, 0 };
    case 3: return { -1, 0, right, 0, -1, bottom };
    case 4: return { 1, 0, 0, 0, -1, bottom };
    case 5: return { 0, 1, 0, 1, 0, 0 };
    case 6: return { 0, 1, 0, -1, 0, bottom };
    case 7: return { 0, -1, right, -1, 0, bottom };
    case 8: return { 0, -1, right, 1, 0, 0 };
    default: return { 1, 0, 0, 0, 1, 0 };
    }
}

// Copies whole pixels of Size bytes along one row of the picture as seen.
template <std::size_t Size>
void copyRow(std::uint8_t* out, const std::uint8_t* in, std::ptrdiff_t step, long count)
{
    for (long x = 0; x < count; ++x)
        std::memcpy(out + x * std::ptrdiff_t(Size), in + x * step, Size);
}

void copyRowOfSize(std::size_t size, std::uint8_t* out, const std::uint8_t* in, std::ptrdiff_t step, long count)
{
    switch (size) {
    case 1: return copyRow<1>(out, in, step, count);
    case 2: return copyRow<2>(out, in, step, count);
    case 3: return copyRow<3>(out, in, step, count);
    case 4: return copyRow<4>(out, in, step, count);
    case 6: return copyRow<6>(out, in, step, count);
    case 8: return copyRow<8>(out, in, step, count);
    default:
        for (long x = 0; x < count; ++x)
            std::memcpy(out + x * std::ptrdiff_t(size), in + x * step, size);
    }
}

// One plane of pixels of `bits` bits each (1, 2, 4 or a multiple of 8).
void orientPlane(const std::uint8_t* in, std::ptrdiff_t inRowBytes, std::uint8_t* out, std::ptrdiff_t outRowBytes,
                 long wide, long high, int bits, const Mapping& m)
{
    if (bits % 8 == 0) {
        const std::size_t size = std::size_t(bits / 8);
        const std::ptrdiff_t step = m.ax * std::ptrdiff_t(size) + m.ay * inRowBytes;
        for (long y = 0; y < high; ++y) {
            const long sx = m.bx * y + m.cx, sy = m.by * y + m.cy;
            copyRowOfSize(size, out + y * outRowBytes, in + sy * inRowBytes + sx * std::ptrdiff_t(size), step, wide);
        }
        return;
    }
    // Pixels smaller than a byte, or of an odd number of bits: bit by bit.
    for (long y = 0; y < high; ++y) {
        std::uint8_t* row = out + y * outRowBytes;
        for (long x = 0; x < wide; ++x) {
            const long sx = m.ax * x + m.bx * y + m.cx, sy = m.ay * x + m.by * y + m.cy;
            const std::uint8_t* source = in + sy * inRowBytes;
            const std::size_t inBit = std::size_t(sx) * std::size_t(bits);
            const std::size_t outBit = std::size_t(x) * std::size_t(bits);
            for (int b = 0; b < bits; ++b) {
                const std::size_t i = inBit + std::size_t(b), o = outBit + std::size_t(b);
                if (source[i >> 3] & (0x80 >> (i & 7)))
                    row[o >> 3] = std::uint8_t(row[o >> 3] | (0x80 >> (o & 7)));
            }
        }
    }
}

} // namespace

void orientLayout(BitmapLayout& layout, int orientation)
{
    if (!swapsSides(orientation))
        return;
    std::swap(layout.pixelsWide, layout.pixelsHigh);
    std::swap(layout.horizontalDPI, layout.verticalDPI);
    layout.bytesPerRow = 0;
}

std::shared_ptr<NSBitmapImageRep> orientedBitmap(std::shared_ptr<NSBitmapImageRep> bitmap, int orientation)
{
    if (!bitmap || orientation < 2 || orientation > 8)
        return bitmap;
    std::uint8_t* inPlanes[NSBitmapImageRep::kMaxPlanes];
    bitmap->getBitmapDataPlanes(inPlanes);
    if (!inPlanes[0])
        return nullptr;
    BitmapLayout layout = BitmapAccess::layoutOf(*bitmap);
    layout.bytesPerRow = 0;
    orientLayout(layout, orientation);
    auto oriented = BitmapAccess::make(layout, true);
    if (!oriented)
        return nullptr;
    BitmapAccess::setProfile(*oriented, BitmapAccess::profileOf(*bitmap));
    std::uint8_t* outPlanes[NSBitmapImageRep::kMaxPlanes];
    oriented->getBitmapDataPlanes(outPlanes);
    const Mapping mapping = mappingOf(orientation, bitmap->pixelsWide(), bitmap->pixelsHigh());
    for (int plane = 0; plane < bitmap->numberOfPlanes(); ++plane)
        orientPlane(inPlanes[plane], bitmap->bytesPerRow(), outPlanes[plane], oriented->bytesPerRow(),
                    oriented->pixelsWide(), oriented->pixelsHigh(), bitmap->bitsPerPixel(), mapping);
    return oriented;
}

} // namespace welmo::detail
