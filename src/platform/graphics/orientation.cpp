#include "orientation.hpp"

#include <cstring>
#include <utility>

namespace welmo::detail {

namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kShortType = 3;

std::uint16_t read16(const std::uint8_t* p, bool little)
{
    return little ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
}

std::uint32_t read32(const std::uint8_t* p, bool little)
{
    return little ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
                  : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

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

int orientationOfTIFFStructure(Bytes tiff)
{
    if (tiff.size() < 8)
        return 1;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return 1;
    if (read16(tiff.data() + 2, little) != 42)
        return 1;
    const std::uint64_t directory = read32(tiff.data() + 4, little);
    if (directory + 2 > tiff.size())
        return 1;
    const std::uint64_t count = read16(tiff.data() + directory, little);
    // Entries past the end of the data are not read; the loop ends there.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = directory + 2 + i * 12;
        if (entry + 12 > tiff.size())
            break;
        const std::uint8_t* p = tiff.data() + entry;
        if (read16(p, little) != kOrientationTag)
            continue;
        if (read16(p + 2, little) != kShortType || read32(p + 4, little) < 1)
            return 1;
        // One SHORT sits at the start of the value field.
        const int value = read16(p + 8, little);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

int orientationOfJPEG(Bytes jpeg)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return 1;
    std::size_t at = 2;
    // Every step moves forward, so the walk ends at the first scan, the end
    // of the data or the first byte that is not a marker.
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF)
            return 1;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return 1;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2)
            return 1;
        const std::size_t start = at + 4;
        const std::size_t end = std::min(at + 2 + length, jpeg.size());
        static constexpr std::uint8_t kExif[] = { 'E', 'x', 'i', 'f', 0, 0 };
        if (marker == 0xE1 && end >= start + sizeof kExif
            && std::memcmp(jpeg.data() + start, kExif, sizeof kExif) == 0)
            return orientationOfTIFFStructure(jpeg.subspan(start + sizeof kExif, end - start - sizeof kExif));
        at += 2 + length;
    }
    return 1;
}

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
    std::uint8_t* outPlanes[NSBitmapImageRep::kMaxPlanes];
    oriented->getBitmapDataPlanes(outPlanes);
    const Mapping mapping = mappingOf(orientation, bitmap->pixelsWide(), bitmap->pixelsHigh());
    for (int plane = 0; plane < bitmap->numberOfPlanes(); ++plane)
        orientPlane(inPlanes[plane], bitmap->bytesPerRow(), outPlanes[plane], oriented->bytesPerRow(),
                    oriented->pixelsWide(), oriented->pixelsHigh(), bitmap->bitsPerPixel(), mapping);
    return oriented;
}

} // namespace welmo::detail
