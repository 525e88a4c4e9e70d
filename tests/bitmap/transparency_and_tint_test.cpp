/*
 * Checks keying a colour out to transparency and adding a tint, byte for byte on bitmaps of one or
 * two pixels. Keys, thresholds and tint amounts are fractions of 255. Keying needs an alpha sample
 * and scales the colours together with the new alpha; tinting adds to the colour samples and holds
 * them within 0 to 255. Several tint checks start from the bytes the previous one left, so their
 * order matters.
 */
#include "welmo/bitmap/transparency_and_tint.hpp"

#include "bitmap_fixtures.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::bitmapWith;
using testing::bytesOf;

// One opaque RGBA pixel, keyed on black.
std::vector<std::uint8_t> transparentOf(std::initializer_list<int> pixel, float threshold, float key = 0.0f)
{
    auto bitmap = bitmapWith(1, 1, 4, true, pixel);
    makeTransparentRed(*bitmap, key, key, key, threshold);
    return bytesOf(*bitmap);
}

TEST(TransparencyAndTint, Transparency)
{
    using Bytes = std::vector<std::uint8_t>;
    EXPECT_EQ(transparentOf({ 0, 0, 0, 255 }, 0.5f), (Bytes { 0, 0, 0, 0 }));
    EXPECT_EQ(transparentOf({ 51, 51, 51, 200 }, 0.7f, 0.2f), (Bytes { 0, 0, 0, 0 }));
    // Threshold 1.0 (T = 255): distance 100 gives alpha 10000 / 255 = 39.
    EXPECT_EQ(transparentOf({ 100, 50, 20, 255 }, 1.0f), (Bytes { 100 * 39 / 255, 50 * 39 / 255, 20 * 39 / 255, 39 }));
    EXPECT_EQ(transparentOf({ 255, 0, 0, 255 }, 1.0f), (Bytes { 255, 0, 0, 255 })); // q = 255 is not below 255
    // 15² / 255 is below 1 and truncates to 0, so a near match vanishes completely.
    EXPECT_EQ(transparentOf({ 15, 0, 0, 255 }, 1.0f), (Bytes { 0, 0, 0, 0 }));
    EXPECT_EQ(transparentOf({ 82, 0, 0, 255 }, 0.1f), (Bytes { 82, 0, 0, 255 })); // 82² / 26 = 258
    // q is 39 again; keying lowers alpha and does not raise it, so 30 stays.
    EXPECT_EQ(transparentOf({ 100, 0, 0, 30 }, 1.0f), (Bytes { 100, 0, 0, 30 })); // alpha already below q
    // T = 0 (or below): only the key colour itself.
    EXPECT_EQ(transparentOf({ 0, 0, 0, 255 }, 0.0f), (Bytes { 0, 0, 0, 0 }));
    EXPECT_EQ(transparentOf({ 1, 0, 0, 255 }, 0.0f), (Bytes { 1, 0, 0, 255 }));
    EXPECT_EQ(transparentOf({ 1, 0, 0, 255 }, -1.0f), (Bytes { 1, 0, 0, 255 }));

    // Without an alpha sample even an exact match is left alone.
    auto rgb = bitmapWith(1, 1, 3, false, { 0, 0, 0 });
    makeTransparentRed(*rgb, 0, 0, 0, 1.0f);
    EXPECT_EQ(bytesOf(*rgb), (Bytes { 0, 0, 0 }));
    // Grey and alpha: only the first key counts (threshold 0.001 gives T = 0).
    auto greyAlpha = bitmapWith(2, 1, 2, true, { 51, 255, 52, 255 });
    // 52 is one step from the key 0.2 × 255 = 51, which T = 0 no longer accepts.
    makeTransparentRed(*greyAlpha, 0.2f, 1.0f, 1.0f, 0.001f);
    EXPECT_EQ(bytesOf(*greyAlpha), (Bytes { 0, 0, 52, 255 }));
    auto rgba = bitmapWith(1, 1, 4, true, { 51, 51, 51, 255 });
    makeTransparentGray(*rgba, 0.2f, 0.001f);
    EXPECT_EQ(bytesOf(*rgba), (Bytes { 0, 0, 0, 0 }));
    // Five-byte pixels (four colours and alpha) use all four keys.
    auto cmyka = bitmapWith(1, 1, 5, true, { 0, 0, 0, 200, 255 });
    // The fourth sample is 200 away from its key of 0, which keeps the pixel; the next call keys
    // on 200 and clears it.
    makeTransparentSample1(*cmyka, 0, 0, 0, 0, 0.1f);
    EXPECT_EQ(bytesOf(*cmyka), (Bytes { 0, 0, 0, 200, 255 }));
    makeTransparentSample1(*cmyka, 0, 0, 0, 200.0f / 255, 0.1f);
    EXPECT_EQ(bytesOf(*cmyka), (Bytes { 0, 0, 0, 0, 0 }));
}

TEST(TransparencyAndTint, Tint)
{
    using Bytes = std::vector<std::uint8_t>;
    auto rgba = bitmapWith(2, 1, 4, true, { 100, 1, 2, 3, 200, 4, 5, 6 });
    tintRed(*rgba, 0.5f, 0, 0);
    EXPECT_EQ(bytesOf(*rgba), (Bytes { 228, 1, 2, 3, 255, 4, 5, 6 }));
    // +127.5 was rounded to 128 but −127.5 goes to −127, so opposite tints do not cancel: 100
    // returns as 101, and 200, held at 255 on the way, as 128.
    tintRed(*rgba, -0.5f, 0, 0); // −127, held at 0
    EXPECT_EQ(bytesOf(*rgba), (Bytes { 101, 1, 2, 3, 128, 4, 5, 6 }));
    tintGray(*rgba, 0.0f);
    EXPECT_EQ(bytesOf(*rgba), (Bytes { 101, 1, 2, 3, 128, 4, 5, 6 }));
    tintGray(*rgba, 1.0f);
    EXPECT_EQ(bytesOf(*rgba), (Bytes { 255, 255, 255, 3, 255, 255, 255, 6 }));
    tintRed(*rgba, -2.0f, -2.0f, -2.0f);
    EXPECT_EQ(bytesOf(*rgba), (Bytes { 0, 0, 0, 3, 0, 0, 0, 6 }));

    auto grey = bitmapWith(2, 1, 1, false, { 10, 20 });
    // Grey takes the first amount alone: 0.1 × 255 = 25.5 adds 26.
    tintSample1(*grey, 0.1f, 0.9f, 0.9f, 0.9f);
    EXPECT_EQ(bytesOf(*grey), (Bytes { 36, 46 }));
    auto rgb32 = bitmapWith(1, 1, 3, false, { 0, 0, 0, 0 }, 32);
    // The fourth byte takes the fourth amount, 0.2 × 255 = 51.
    tintSample1(*rgb32, 0, 0, 0, 0.2f);
    EXPECT_EQ(bytesOf(*rgb32), (Bytes { 0, 0, 0, 51 }));
    for (const auto& refused : testing::refusedBitmaps()) {
        const auto before = bytesOf(*refused);
        tintGray(*refused, 0.5f);
        makeTransparentGray(*refused, 0.5f, 1.0f);
        EXPECT_EQ(bytesOf(*refused), before);
    }
}

} // namespace
} // namespace welmo
