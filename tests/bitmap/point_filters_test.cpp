/*
 * Checks the filters that treat each pixel by itself: a sample function, a callback per pixel, the
 * darkening of alternate rows and the conversion to grey. The callbacks take no context argument,
 * so they report through globals that a test must set or reset before it runs the filter. Alpha is
 * expected to survive unless the callback changes it. The last test also passes refused bitmaps to
 * three of the filters and expects their bytes unchanged.
 */
#include "welmo/bitmap/point_filters.hpp"

#include "bitmap_fixtures.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::bitmapWith;
using testing::bytesOf;

int g_sampleCalls;
std::int32_t inverse(std::int32_t i)
{
    ++g_sampleCalls;
    return 255 - i;
}
// Results keep their low byte: 255 + 256 = 511 is 0x1FF and becomes 255 again, so this acts as the
// identity. Clamping would turn every sample into 255.
std::int32_t wrapped(std::int32_t i) { return i + 256; }

TEST(PointFilters, Sample)
{
    auto rgba = bitmapWith(2, 1, 4, true, { 0, 10, 255, 77, 1, 2, 3, 4 });
    g_sampleCalls = 0;
    applySampleFilter(*rgba, inverse);
    // The function is called once for each possible byte value, not once per sample; this bitmap
    // has just six colour bytes.
    EXPECT_EQ(g_sampleCalls, 256);
    EXPECT_EQ(bytesOf(*rgba), (std::vector<std::uint8_t> { 255, 245, 0, 77, 254, 253, 252, 4 }));
    applySampleFilter(*rgba, wrapped);
    applySampleFilter(*rgba, nullptr);
    EXPECT_EQ(bytesOf(*rgba), (std::vector<std::uint8_t> { 255, 245, 0, 77, 254, 253, 252, 4 }));
}

// One callback call, with the pixel's position kept as an offset from g_base so that expected
// values can be written as constants. The defaulted comparison lets whole vectors of calls be
// compared.
struct PixelCall {
    std::ptrdiff_t byte;
    int colourBytes, columnsToEnd, rowsToEnd;
    bool operator==(const PixelCall&) const = default;
};
std::vector<PixelCall> g_pixelCalls;
const std::uint8_t* g_base;
void recordPixel(std::uint8_t* pixel, std::int32_t colourBytes, std::int32_t columnsToEnd, std::int32_t rowsToEnd)
{
    g_pixelCalls.push_back({ pixel - g_base, colourBytes, columnsToEnd, rowsToEnd });
    // Writes the fourth byte, so this callback needs pixels of at least four bytes.
    pixel[3] = 1; // alpha is the callback's to change
}

TEST(PointFilters, Pixel)
{
    auto rgba = testing::makeBitmap(testing::kLayouts[6], 3, 2); // RGBA, 17 bytes a row
    g_base = rgba->bitmapData();
    g_pixelCalls.clear();
    applyPixelFilter(*rgba, recordPixel);
    // Rows run from top to bottom, and both counts exclude the current pixel, so they end at 0.
    // Row 1 starts at offset 17, past the 5 unused bytes after the 12 pixel bytes of row 0.
    const std::vector<PixelCall> expected = {
        { 0, 3, 2, 1 }, { 4, 3, 1, 1 }, { 8, 3, 0, 1 }, { 17, 3, 2, 0 }, { 21, 3, 1, 0 }, { 25, 3, 0, 0 },
    };
    EXPECT_EQ(g_pixelCalls, expected);
    // The callback's write shows in the bitmap, so it was handed a pointer into the buffer and not
    // a copy of the pixel.
    EXPECT_EQ(rgba->bitmapData()[21 + 3], 1);
}

TEST(PointFilters, Interlace)
{
    struct Case {
        int high;
        std::uint32_t shift;
        std::vector<std::uint8_t> expected;
    };
    // Rows count from the bottom: the last one stays and every second one above it is shifted
    // right. Four rows darken 0 and 2, three rows darken row 1, and a single row is left alone.
    const Case cases[] = {
        { 4, 1, { 50, 100, 50, 100 } }, { 3, 1, { 100, 50, 100 } }, { 4, 8, { 0, 100, 0, 100 } },
        { 4, 0, { 100, 100, 100, 100 } }, { 1, 3, { 100 } },
    };
    for (const Case& c : cases) {
        auto grey = testing::makeBitmap(testing::kLayouts[0], 1, c.high);
        std::memset(grey->bitmapData(), 100, std::size_t(c.high));
        applyInterlaceFilter(*grey, c.shift);
        EXPECT_EQ(bytesOf(*grey), c.expected) << c.high << " rows, shift " << c.shift;
    }
    auto rgba = bitmapWith(1, 2, 4, true, { 200, 100, 50, 90, 200, 100, 50, 90 });
    // A shift of 9 exceeds the width of a byte and must give 0; alpha 90 is kept in the darkened
    // row.
    applyInterlaceFilter(*rgba, 9);
    EXPECT_EQ(bytesOf(*rgba), (std::vector<std::uint8_t> { 0, 0, 0, 90, 200, 100, 50, 90 }));
}

TEST(PointFilters, Greyscale)
{
    struct Case {
        int r, g, b, grey;
    };
    // The weighted sum is rounded to nearest: 29.9 + 88.05 + 22.8 = 140.75 gives 141.
    const Case cases[] = {
        { 255, 0, 0, 76 }, { 0, 255, 0, 150 }, { 0, 0, 255, 29 }, { 255, 255, 255, 255 }, { 100, 150, 200, 141 },
    };
    for (const Case& c : cases) {
        for (bool alpha : { true, false }) {
            // Twenty pixels: the vector loop and the tail both see the colour.
            auto bitmap = testing::makeBitmap(alpha ? testing::kLayouts[3] : testing::kLayouts[2], 20, 1);
            const int P = alpha ? 4 : 3;
            for (int x = 0; x < 20; ++x) {
                std::uint8_t* p = bitmap->bitmapData() + x * P;
                p[0] = std::uint8_t(c.r), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.b);
                if (alpha)
                    p[3] = 33;
            }
            grayScale(*bitmap, false, 0);
            for (int x = 0; x < 20; ++x) {
                const std::uint8_t* p = bitmap->bitmapData() + x * P;
                EXPECT_EQ(p[0], c.grey);
                EXPECT_EQ(p[1], c.grey);
                EXPECT_EQ(p[2], c.grey);
                if (alpha) {
                    EXPECT_EQ(p[3], 33);
                }
            }
        }
    }
    // Threshold: g = 128 is white against 127, g = 127 black; against 255 all black.
    auto grey = bitmapWith(3, 1, 1, false, { 128, 127, 255 });
    grayScale(*grey, true, 127);
    EXPECT_EQ(bytesOf(*grey), (std::vector<std::uint8_t> { 255, 0, 255 }));
    grayScale(*grey, true, 255);
    EXPECT_EQ(bytesOf(*grey), (std::vector<std::uint8_t> { 0, 0, 0 }));

    auto plain = bitmapWith(3, 1, 1, false, { 5, 6, 7 });
    grayScale(*plain, false, 0);
    EXPECT_EQ(bytesOf(*plain), (std::vector<std::uint8_t> { 5, 6, 7 }));
    auto rgb32 = bitmapWith(1, 1, 3, false, { 10, 20, 30, 41 }, 32);
    grayScale(*rgb32, false, 0);
    // The sum is 10 + 20 + 30 + 41 = 101, and 101 / 4 = 25 is written to the unused byte as well.
    EXPECT_EQ(bytesOf(*rgb32), (std::vector<std::uint8_t> { 25, 25, 25, 25 })); // mean of four bytes
    for (const auto& refused : testing::refusedBitmaps()) {
        const auto before = bytesOf(*refused);
        grayScale(*refused, false, 0);
        applyInterlaceFilter(*refused, 8);
        applySampleFilter(*refused, inverse);
        EXPECT_EQ(bytesOf(*refused), before);
    }
}

} // namespace
} // namespace welmo
