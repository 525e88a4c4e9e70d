/*
 * Feeds bitmaps through scaleWithDivisor and applyTransformationTable and compares the resulting
 * bytes. The arithmetic is pinned down first on a single grey pixel, then bitmaps with several
 * samples show which bytes of a row are rewritten. Refused bitmaps must come back unchanged.
 */
#include "welmo/bitmap/transformation_tables.hpp"

#include "bitmap_fixtures.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::bitmapWith;
using testing::bytesOf;

std::uint8_t scaled(int sample, float divisor, float offset)
{
    auto bitmap = bitmapWith(1, 1, 1, false, { sample });
    scaleWithDivisor(*bitmap, divisor, offset);
    return bitmap->bitmapData()[0];
}

TEST(TransformationTables, Scaling)
{
    struct Case {
        float divisor, offset;
        int sample, expected;
    };
    // The result is sample / divisor + offset, rounded with halves going up and held within 0 to
    // 255: 3 / 2 = 1.5 gives 2. A divisor of 0 or NaN leaves the sample alone, while an infinite
    // one reduces it to the offset.
    const Case cases[] = {
        { 2, 0, 255, 128 }, { 2, 0, 3, 2 },     { 2, 0, 1, 1 },     { 0.5f, 0, 100, 200 }, { 0.5f, 0, 200, 255 },
        { -1, 255, 0, 255 }, { -1, 255, 200, 55 }, { 1, -10, 5, 0 }, { 1, -10, 20, 10 },   { 1, 0, 77, 77 },
        { 0, 50, 77, 77 },  { 3, 0.4f, 10, 4 }, { 1, INFINITY, 3, 255 }, { 1, -INFINITY, 3, 0 }, { NAN, 1, 9, 9 },
        { INFINITY, 5, 200, 5 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaled(c.sample, c.divisor, c.offset), c.expected)
            << c.sample << " / " << c.divisor << " + " << c.offset;
}

TEST(TransformationTables, ColourBytesOnly)
{
    auto rgba = bitmapWith(2, 1, 4, true, { 10, 20, 30, 40, 50, 60, 70, 80 });
    scaleWithDivisor(*rgba, 0.5f, 0);
    EXPECT_EQ(bytesOf(*rgba), (std::vector<std::uint8_t> { 20, 40, 60, 40, 100, 120, 140, 80 }));

    // With no alpha declared, the fourth byte of a 32-bit pixel is scaled like the others.
    auto rgb32 = bitmapWith(1, 1, 3, false, { 10, 20, 30, 40 }, 32);
    scaleWithDivisor(*rgb32, 0.5f, 0);
    EXPECT_EQ(bytesOf(*rgb32), (std::vector<std::uint8_t> { 20, 40, 60, 80 }));

    std::uint8_t inverse[256];
    for (int i = 0; i < 256; ++i)
        inverse[i] = static_cast<std::uint8_t>(255 - i);
    auto padded = testing::makeBitmap(testing::kLayouts[6], 2, 2); // RGBA, 5 unused bytes a row
    std::memset(padded->bitmapData(), 0x11, testing::bufferSize(*padded));
    applyTransformationTable(*padded, inverse);
    // Of the 13 bytes in a row, 3 and 7 are alpha and 8 to 12 padding; those keep 0x11, the rest
    // become 255 − 17 = 238, or 0xEE.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(padded->bitmapData()[y * 13 + i], i < 8 && i % 4 != 3 ? 0xEE : 0x11) << y << ", " << i;

    for (const auto& refused : testing::refusedBitmaps()) {
        const auto before = bytesOf(*refused);
        scaleWithDivisor(*refused, 2, 0);
        applyTransformationTable(*refused, inverse);
        EXPECT_EQ(bytesOf(*refused), before);
    }
}

} // namespace
} // namespace welmo
