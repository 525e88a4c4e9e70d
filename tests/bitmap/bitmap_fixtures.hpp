#pragma once
// Bitmaps for the filter tests: every 8-bit layout the filters take, filled
// with random bytes (the unused bytes at row ends too, so that a filter that
// touches them is caught), and small hand-made ones.

#include "welmo/platform/graphics/image_rep.hpp"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace welmo::testing {

struct Layout {
    const char* name;
    int samples;
    bool alpha;
    std::u16string_view space;
    int bitsPerPixel;   // 0: samples × 8
    int extraRowBytes;  // unused bytes after each row's pixels
};

// P and C: grey 1/1, grey+alpha 2/1, RGB 3/3, RGBA 4/3, RGB in 32 bits 4/4,
// padded rows, CMYK+alpha 5/4, grey+alpha in 24 bits 3/2 (alpha the last byte).
inline const Layout kLayouts[] = {
    { "grey", 1, false, NSCalibratedWhiteColorSpace, 0, 0 },
    { "grey+alpha", 2, true, NSCalibratedWhiteColorSpace, 0, 0 },
    { "RGB", 3, false, NSCalibratedRGBColorSpace, 0, 0 },
    { "RGBA", 4, true, NSCalibratedRGBColorSpace, 0, 0 },
    { "RGB in 32 bits", 3, false, NSDeviceRGBColorSpace, 32, 0 },
    { "RGB, padded rows", 3, false, NSCalibratedRGBColorSpace, 0, 7 },
    { "RGBA, padded rows", 4, true, NSCalibratedRGBColorSpace, 0, 5 },
    { "CMYK+alpha", 5, true, NSDeviceCMYKColorSpace, 0, 0 },
    { "grey+alpha in 24 bits", 2, true, NSCalibratedWhiteColorSpace, 24, 3 },
};

inline std::shared_ptr<NSBitmapImageRep> makeBitmap(const Layout& layout, int wide, int high)
{
    const int bitsPerPixel = layout.bitsPerPixel ? layout.bitsPerPixel : layout.samples * 8;
    const std::ptrdiff_t bytesPerRow = std::ptrdiff_t(wide) * (bitsPerPixel / 8) + layout.extraRowBytes;
    return NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, layout.samples, layout.alpha, false,
                                                      layout.space, bytesPerRow, bitsPerPixel);
}

inline std::size_t bufferSize(const NSBitmapImageRep& bitmap)
{
    return std::size_t(bitmap.bytesPerRow()) * std::size_t(bitmap.pixelsHigh()) * std::size_t(bitmap.numberOfPlanes());
}

inline std::shared_ptr<NSBitmapImageRep> randomBitmap(const Layout& layout, int wide, int high, std::mt19937& random)
{
    auto bitmap = makeBitmap(layout, wide, high);
    if (!bitmap)
        return nullptr;
    std::uint8_t* data = bitmap->bitmapData();
    for (std::size_t i = 0; i < bufferSize(*bitmap); ++i)
        data[i] = static_cast<std::uint8_t>(random());
    return bitmap;
}

inline std::vector<std::uint8_t> bytesOf(const NSBitmapImageRep& bitmap)
{
    const std::uint8_t* data = bitmap.bitmapData();
    return std::vector<std::uint8_t>(data, data + bufferSize(bitmap));
}

// A bitmap with the given pixels, row after row without padding.
inline std::shared_ptr<NSBitmapImageRep> bitmapWith(int wide, int high, int samples, bool alpha,
                                                    std::initializer_list<int> bytes, int bitsPerPixel = 0)
{
    const std::u16string_view space = samples - (alpha ? 1 : 0) == 1 ? NSCalibratedWhiteColorSpace
                                      : samples - (alpha ? 1 : 0) == 3 ? NSCalibratedRGBColorSpace
                                                                       : NSDeviceCMYKColorSpace;
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, samples, alpha, false, space, 0,
                                                             bitsPerPixel);
    if (!bitmap)
        return nullptr;
    // Bytes past the bitmap's buffer are left out: one list serves several layouts.
    std::uint8_t* data = bitmap->bitmapData();
    const std::size_t size = std::size_t(bitmap->bytesPerRow()) * std::size_t(high);
    std::size_t i = 0;
    for (int value : bytes)
        if (i < size)
            data[i++] = static_cast<std::uint8_t>(value);
    return bitmap;
}

// A bitmap of every layout the filters refuse: 16-bit samples, planar RGB.
inline std::vector<std::shared_ptr<NSBitmapImageRep>> refusedBitmaps()
{
    std::vector<std::shared_ptr<NSBitmapImageRep>> bitmaps = {
        NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 6, 5, 16, 4, true, false, NSCalibratedRGBColorSpace, 0, 0),
        NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 6, 5, 8, 3, false, true, NSCalibratedRGBColorSpace, 0, 0),
    };
    std::mt19937 random(3);
    for (const auto& bitmap : bitmaps) {
        std::uint8_t* data = bitmap->bitmapData();
        for (std::size_t i = 0; i < bufferSize(*bitmap); ++i)
            data[i] = static_cast<std::uint8_t>(random() % 200 + 20);
    }
    return bitmaps;
}

} // namespace welmo::testing
