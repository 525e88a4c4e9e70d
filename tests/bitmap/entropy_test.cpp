/*
 * Checks entropy(), which reduces a rectangle of a bitmap to its mean brightness, the mean
 * absolute deviation from that mean and the root mean square deviation, each divided by 255. The
 * tests build small bitmaps with known bytes, pass them through measure() and compare with values
 * worked out in the same integer steps. Integer division truncates before the scaling to 0..1, so
 * the expected expressions must keep that order.
 */
#include "welmo/bitmap/entropy.hpp"

#include "bitmap_fixtures.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::bitmapWith;

struct Measure {
    bool ok;
    // A real result lies in 0..1, so -1 marks an output that was not written; the refusal test
    // relies on it.
    float entropy = -1, square = -1, brightness = -1;
};
Measure measure(const NSBitmapImageRep& bitmap, NSRect rect)
{
    Measure m { false };
    m.ok = entropy(bitmap, &m.entropy, &m.square, &m.brightness, rect);
    return m;
}

TEST(Entropy, FlatAndTwoPixels)
{
    auto flat = testing::makeBitmap(testing::kLayouts[0], 4, 3);
    std::memset(flat->bitmapData(), 51, 12);
    const Measure f = measure(*flat, NSMakeRect(0, 0, 4, 3));
    ASSERT_TRUE(f.ok);
    EXPECT_FLOAT_EQ(f.brightness, 0.2f);
    EXPECT_EQ(f.entropy, 0.0f);
    EXPECT_EQ(f.square, 0.0f);

    // The mean is 255 / 2 = 127, so the deviations are 127 and 128. They average 255 / 2 = 127,
    // and their squares 32513 / 2 = 16256 before the root.
    const auto pair = bitmapWith(2, 1, 1, false, { 0, 255 });
    const Measure p = measure(*pair, NSMakeRect(0, 0, 2, 1));
    ASSERT_TRUE(p.ok);
    EXPECT_FLOAT_EQ(p.brightness, 127.0f / 255);
    EXPECT_FLOAT_EQ(p.entropy, 127.0f / 255);
    EXPECT_FLOAT_EQ(p.square, float(std::sqrt(double((127 * 127 + 128 * 128) / 2)) / 255));
}

TEST(Entropy, PixelBrightness)
{
    struct Case {
        int samples;
        bool alpha;
        std::initializer_list<int> pixel;
        int brightness;
        int bitsPerPixel = 0;
    };
    // RGB and RGBA are weighted: full red gives 0.299 * 255 = 76. RGB in 32 bits takes a plain
    // mean with its unused byte, (10 + 20 + 30 + 41) / 4 = 25, where the weights would give 18.
    const Case cases[] = {
        { 3, false, { 255, 0, 0 }, 76 },         { 3, false, { 0, 255, 0 }, 150 },
        { 3, false, { 0, 0, 255 }, 29 },         { 4, true, { 255, 0, 0, 10 }, 76 }, // alpha never counts
        { 3, false, { 10, 20, 30, 41 }, 25, 32 }, { 2, true, { 77, 3 }, 77 },
        { 5, true, { 10, 20, 30, 40, 99 }, 25 },
    };
    for (const Case& c : cases) {
        const auto bitmap = bitmapWith(1, 1, c.samples, c.alpha, c.pixel, c.bitsPerPixel);
        ASSERT_NE(bitmap, nullptr);
        const Measure m = measure(*bitmap, NSMakeRect(0, 0, 1, 1));
        ASSERT_TRUE(m.ok);
        EXPECT_FLOAT_EQ(m.brightness, float(c.brightness) / 255) << c.samples << " samples";
    }
    // The weighted value is rounded per pixel before it is summed.
    const auto rg = bitmapWith(2, 1, 3, false, { 255, 0, 0, 0, 255, 0 });
    // 76 + 150 = 226 halves to 113; unrounded, 76.245 + 149.685 = 225.93 would truncate to 112.
    EXPECT_FLOAT_EQ(measure(*rg, NSMakeRect(0, 0, 2, 1)).brightness, float((76 + 150) / 2) / 255);
}

TEST(Entropy, RectangleOutputsAndRefusals)
{
    const auto rgba = bitmapWith(3, 1, 4, true, { 0, 0, 0, 1, 90, 90, 90, 2, 90, 90, 90, 3 });
    EXPECT_FLOAT_EQ(measure(*rgba, NSMakeRect(1, 0, 2, 1)).brightness, 90.0f / 255); // starts at the second pixel
    EXPECT_FLOAT_EQ(measure(*rgba, NSMakeRect(1.9f, 0, 2.9f, 1)).brightness, 90.0f / 255); // truncated
    // Clipped to the bitmap; nothing left of it answers false.
    EXPECT_FLOAT_EQ(measure(*rgba, NSMakeRect(1, -5, 50, 50)).brightness, 90.0f / 255);
    EXPECT_FALSE(measure(*rgba, NSMakeRect(3, 0, 1, 1)).ok);
    EXPECT_FALSE(measure(*rgba, NSMakeRect(0, 0, 0, 1)).ok);
    EXPECT_FALSE(measure(*rgba, NSMakeRect(NAN, 0, NAN, 1)).ok);

    float onlyEntropy = -1;
    EXPECT_TRUE(entropy(*rgba, &onlyEntropy, nullptr, nullptr, NSMakeRect(0, 0, 3, 1)));
    EXPECT_FLOAT_EQ(onlyEntropy, float(double((60 + 30 + 30) / 3) / 255)); // mean 60: |−60|, 30, 30

    for (const auto& refused : testing::refusedBitmaps()) {
        const Measure m = measure(*refused, NSMakeRect(0, 0, 2, 2));
        EXPECT_FALSE(m.ok);
        EXPECT_EQ(m.entropy, -1.0f);
        EXPECT_EQ(m.square, -1.0f);
        EXPECT_EQ(m.brightness, -1.0f);
    }
}

} // namespace
} // namespace welmo
