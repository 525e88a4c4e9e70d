/*
 * Checks colour inversion, which turns each colour byte v into 255 - v and leaves alpha and unused
 * bytes as they are. negativeImageRep() returns a new bitmap, or null for layouts it does not
 * take, while the invert functions change their argument and return a reference to it so that
 * calls can be chained.
 */
#include "welmo/bitmap/negative.hpp"

#include "bitmap_fixtures.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::bitmapWith;
using testing::bytesOf;
using Bytes = std::vector<std::uint8_t>;

TEST(Negative, Copies)
{
    const auto rgba = bitmapWith(1, 1, 4, true, { 10, 20, 30, 128 });
    const auto negative = negativeImageRep(*rgba);
    ASSERT_NE(negative, nullptr);
    EXPECT_EQ(bytesOf(*negative), (Bytes { 245, 235, 225, 128 }));
    EXPECT_EQ(bytesOf(*rgba), (Bytes { 10, 20, 30, 128 }));

    // The temporary bitmaps live until the end of the full expression, so they can be dereferenced
    // inline here.
    EXPECT_EQ(bytesOf(*negativeImageRep(*bitmapWith(2, 1, 1, false, { 0, 255 }))), (Bytes { 255, 0 }));
    EXPECT_EQ(bytesOf(*negativeImageRep(*bitmapWith(1, 1, 2, true, { 200, 0 }))), (Bytes { 55, 0 }));
    EXPECT_EQ(bytesOf(*negativeImageRep(*bitmapWith(1, 1, 3, false, { 1, 2, 3 }))), (Bytes { 254, 253, 252 }));
    // 32-bit RGB: the unused byte stays; CMYK: all four are colour.
    EXPECT_EQ(bytesOf(*negativeImageRep(*bitmapWith(1, 1, 3, false, { 1, 2, 3, 4 }, 32))),
              (Bytes { 254, 253, 252, 4 }));
    // Four samples without alpha differ from RGBA only in the alpha flag, and that flag decides
    // whether the last byte is inverted: 4 becomes 251.
    EXPECT_EQ(bytesOf(*negativeImageRep(*bitmapWith(1, 1, 4, false, { 1, 2, 3, 4 }))), (Bytes { 254, 253, 252, 251 }));

    EXPECT_EQ(negativeImageRep(*bitmapWith(1, 1, 5, true, { 1, 2, 3, 4, 5 })), nullptr);
    for (const auto& refused : testing::refusedBitmaps())
        EXPECT_EQ(negativeImageRep(*refused), nullptr);
}

TEST(Negative, InPlaceByTheRealLayout)
{
    std::mt19937 random(8);
    for (const auto& layout : testing::kLayouts) {
        const auto original = testing::randomBitmap(layout, 5, 3, random);
        auto bitmap = original->copy();
        // Two inversions cancel, and a layout that is left alone does not change either, so one
        // expectation serves each layout.
        NSBitmapImageRep& answer = invertRGB(invertRGB(*bitmap));
        EXPECT_EQ(&answer, bitmap.get());
        EXPECT_EQ(bytesOf(*bitmap), bytesOf(*original)) << layout.name;
    }
    // Padded rows: the unused bytes at the row ends are never touched.
    auto padded = testing::makeBitmap(testing::kLayouts[6], 2, 2); // RGBA, 13 bytes a row
    // 0x0F inverts to 0xF0, so changed and kept bytes are easy to tell apart. Each row has 8 pixel
    // bytes, with alpha at 3 and 7, then 5 unused ones.
    std::memset(padded->bitmapData(), 0x0F, testing::bufferSize(*padded));
    invertRGBA(*padded);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(padded->bitmapData()[y * 13 + i], i < 8 && i % 4 != 3 ? 0xF0 : 0x0F) << y << ", " << i;
    // An inversion for wider pixels leaves narrower ones alone.
    auto grey = bitmapWith(3, 1, 1, false, { 1, 2, 3 });
    EXPECT_EQ(&invertRGB(*grey), grey.get());
    EXPECT_EQ(bytesOf(*grey), (Bytes { 1, 2, 3 }));
    EXPECT_EQ(bytesOf(invertGrey(*grey)), (Bytes { 254, 253, 252 }));
    auto greyAlpha = bitmapWith(2, 1, 2, true, { 1, 2, 3, 4 });
    EXPECT_EQ(bytesOf(invertGreyAlpha(*greyAlpha)), (Bytes { 254, 2, 252, 4 }));
}

} // namespace
} // namespace welmo
