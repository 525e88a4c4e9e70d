/*
 * Tests the matrix filters and edge detection on small bitmaps. Each test fills a bitmap with
 * seeded random bytes or one flat value, filters it in place, and compares samples or the whole
 * buffer with values worked out from the untouched original. The cases cover interior sums,
 * rounding, limiting to a byte, borders, alpha, inputs that must be left alone, and several
 * matrices in one call. Fixed seeds make a failure repeatable.
 */
#include "welmo/bitmap/convolution.hpp"

#include "bitmap_fixtures.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::bytesOf;

// A grey bitmap of w × h with every sample value.
std::shared_ptr<NSBitmapImageRep> flatGrey(int wide, int high, int value)
{
    auto bitmap = testing::makeBitmap(testing::kLayouts[0], wide, high);
    std::memset(bitmap->bitmapData(), value, testing::bufferSize(*bitmap));
    return bitmap;
}

// c is a byte offset within the pixel. The step comes from bitsPerPixel and not from the number of
// samples, so c = 3 also reaches the unused byte of RGB in 32 bits.
std::uint8_t at(const NSBitmapImageRep& bitmap, int x, int y, int c = 0)
{
    return bitmap.bitmapData()[y * bitmap.bytesPerRow() + x * (bitmap.bitsPerPixel() / 8) + c];
}

constexpr std::int32_t kIdentity[3][3] = { { 0, 0, 0 }, { 0, 1, 0 }, { 0, 0, 0 } };
constexpr std::int32_t kBox[3][3] = { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } };

// Passed to the filters as the function that has the last word on a sample; its second argument is
// the value before filtering.
std::int32_t keepOriginal(std::int32_t, std::int32_t original) { return original; }
// More than a byte holds, to show that the function's result is limited as well.
std::int32_t threeHundred(std::int32_t, std::int32_t) { return 300; }

TEST(Convolution, InteriorValues)
{
    std::mt19937 random(1);
    const auto original = testing::randomBitmap(testing::kLayouts[0], 6, 5, random);
    // Reads the unfiltered bitmap, so a filter that picked up its own output from neighbours
    // already done would give other sums. Valid for interior pixels only, since it reads one pixel
    // further on each side.
    const auto boxMean = [&](int x, int y, int extra) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                sum += at(*original, x + dx, y + dy);
        // The mean is at most 255, so the limit matters only with the extra 10: 250 + 10 is held
        // at 255.
        return std::min(sum / 9 + extra, 255);
    };
    for (int extra : { 0, 10 }) {
        auto bitmap = original->copy();
        applyMatrixFilter(*bitmap, kBox, 9, extra);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                // Pixels without a full 3 × 3 neighbourhood must keep their value.
                const bool border = x == 0 || y == 0 || x == 5 || y == 4;
                EXPECT_EQ(at(*bitmap, x, y), border ? at(*original, x, y) : boxMean(x, y, extra)) << x << ", " << y;
            }
    }

    auto identity = original->copy();
    applyMatrixFilter(*identity, kIdentity, 1, 0);
    EXPECT_EQ(bytesOf(*identity), bytesOf(*original));

    auto negative = original->copy();
    const std::int32_t minusOnes[3][3] = { { -1, -1, -1 }, { -1, -1, -1 }, { -1, -1, -1 } };
    applyMatrixFilter(*negative, minusOnes, 1, 0);
    // A sum of negated samples is zero or less whatever the random bytes are, so 0 is the right
    // answer for any seed.
    EXPECT_EQ(at(*negative, 2, 2), 0);

    auto restored = original->copy();
    applyMatrixFilter(*restored, kBox, 9, 0, keepOriginal);
    EXPECT_EQ(bytesOf(*restored), bytesOf(*original));

    auto saturated = original->copy();
    applyMatrixFilter(*saturated, kBox, 9, 0, threeHundred);
    EXPECT_EQ(at(*saturated, 3, 2), 255);
    // The corner stays as it was although the function answers 300, so a border pixel does not
    // take the function's result.
    EXPECT_EQ(at(*saturated, 0, 0), at(*original, 0, 0));
}

TEST(Convolution, DivisionBeforeOffsetAndTruncation)
{
    // On a flat bitmap the weighted sum is simply flat times the sum of the matrix, which lets the
    // expected value be worked out by hand.
    struct Case {
        std::int32_t matrix[3][3];
        int flat, divisor, offset, expected;
    };
    // The cases tell the order and the rounding apart. Adding the offset first would give 501 / 2
    // = 250 in the first case, not 251. Rounding −7 / 2 down to −4 would give 1 in the third, not
    // 2. The second ends at 0 because −3 is held at the lower limit.
    const Case cases[] = {
        { { { 0, 1, 0 }, { 1, 1, 1 }, { 0, 1, 0 } }, 100, 2, 1, 251 },  // 500 / 2 + 1
        { { { 0, 0, 0 }, { 0, -7, 0 }, { 0, 0, 0 } }, 1, 2, 0, 0 },      // −7 / 2 = −3
        { { { 0, 0, 0 }, { 0, -7, 0 }, { 0, 0, 0 } }, 1, 2, 5, 2 },      // −3 + 5
        { { { 0, 0, 0 }, { 0, -7, 0 }, { 0, 0, 0 } }, 1, -2, 0, 3 },     // −7 / −2 = 3
        { { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } }, 50, 1, 0, 255 },    // divisor 1, held at 255
    };
    for (const Case& c : cases) {
        for (int wide : { 3, 40 }) { // one interior pixel, and rows a vector wide
            // Three rows leave row 1 as the only interior one, so the pixel at 1, 1 is filtered at
            // both widths.
            auto bitmap = flatGrey(wide, 3, c.flat);
            applyMatrixFilter(*bitmap, c.matrix, c.divisor, c.offset);
            EXPECT_EQ(at(*bitmap, 1, 1), c.expected) << c.flat << " / " << c.divisor << " + " << c.offset;
        }
    }
}

TEST(Convolution, AlphaBordersAndRefusals)
{
    std::mt19937 random(2);
    const auto rgba = testing::randomBitmap(testing::kLayouts[3], 40, 6, random);
    auto filtered = rgba->copy();
    // With divisor 1 the box sums nine samples without averaging them, so an alpha that was
    // filtered by mistake would very likely change.
    applyMatrixFilter(*filtered, kBox, 1, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(at(*filtered, x, y, 3), at(*rgba, x, y, 3));

    // At 3 × 3 only the middle pixel has all its neighbours, and the loop below sums the fourth
    // byte of all nine pixels.
    const auto rgb32 = testing::randomBitmap(testing::kLayouts[4], 3, 3, random);
    auto rgb32Filtered = rgb32->copy();
    applyMatrixFilter(*rgb32Filtered, kBox, 9, 0);
    int sum = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            sum += at(*rgb32, x, y, 3);
    EXPECT_EQ(at(*rgb32Filtered, 1, 1, 3), sum / 9); // the unused byte is filtered too

    // Room for one 9 × 9 matrix. With weights of 0 and an offset of 100, a filter that ran anyway
    // would write 100, which the comparison would show.
    const std::int32_t nine[81] = {};
    // Filters the given bitmap itself and compares it with bytes taken just before, so one bitmap
    // can go through several checks.
    const auto unchanged = [&](std::shared_ptr<NSBitmapImageRep> bitmap, auto filter) {
        const auto before = bytesOf(*bitmap);
        filter(*bitmap);
        EXPECT_EQ(bytesOf(*bitmap), before);
    };
    // std::function gives the three lambdas one type, which the list needs.
    for (auto& filter : std::initializer_list<std::function<void(NSBitmapImageRep&)>> {
             [](NSBitmapImageRep& b) { applyMatrixFilter(b, kBox, 1, 100); },
             [](NSBitmapImageRep& b) { edgeDetect(b, false); },
             [&](NSBitmapImageRep& b) { applyMatrixesFilter(b, &kBox[0][0], 1, 3, 1, 100); },
         })
        unchanged(testing::randomBitmap(testing::kLayouts[3], 40, 2, random), filter); // 2 rows high
    // A 9 × 9 matrix fits nowhere in 7 × 7 pixels.
    unchanged(testing::randomBitmap(testing::kLayouts[0], 7, 7, random),
              [&](NSBitmapImageRep& b) { applyMatrixesFilter(b, nine, 1, 9, 1, 100); });
    // The bitmap is large enough for both sizes, so it is the size itself, 1 or even, that must
    // make the filter do nothing.
    for (std::uint32_t size : { 1u, 4u })
        unchanged(testing::randomBitmap(testing::kLayouts[0], 9, 9, random),
                  [&](NSBitmapImageRep& b) { applyMatrixesFilter(b, nine, 1, size, 1, 100); });
    // A count of no matrices leaves the pixels alone, offset included.
    unchanged(testing::randomBitmap(testing::kLayouts[0], 9, 9, random),
              [&](NSBitmapImageRep& b) { applyMatrixesFilter(b, nine, 0, 3, 1, 100); });
    // A divisor of 0 must leave the bitmap as it is instead of dividing.
    unchanged(testing::randomBitmap(testing::kLayouts[0], 9, 9, random),
              [&](NSBitmapImageRep& b) { applyMatrixesFilter(b, &kBox[0][0], 1, 3, 0, 100); });
    for (const auto& refused : testing::refusedBitmaps()) {
        unchanged(refused, [](NSBitmapImageRep& b) { applyMatrixFilter(b, kBox, 1, 100); });
        unchanged(refused, [](NSBitmapImageRep& b) { edgeDetect(b, false); });
    }
}

TEST(Convolution, SeveralMatricesApplyOneAfterAnother)
{
    std::mt19937 random(4);
    for (const auto& layout : testing::kLayouts) {
        const auto original = testing::randomBitmap(layout, 45, 7, random);
        // Two 3 × 3 matrices end to end, row by row; the second starts at index 9. The first one's
        // weights add up to 1 (5 − 4), and the second adds up nine samples.
        const std::int32_t sharpenThenBox[18] = { 0, -1, 0, -1, 5, -1, 0, -1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
        auto both = original->copy();
        // The stepwise bitmap holds bytes between its two calls, so the single call must also
        // limit its results to 0 to 255 after the first matrix to match.
        applyMatrixesFilter(*both, sharpenThenBox, 2, 3, 1, 0);
        auto stepwise = original->copy();
        applyMatrixesFilter(*stepwise, sharpenThenBox, 1, 3, 1, 0);
        applyMatrixesFilter(*stepwise, sharpenThenBox + 9, 1, 3, 1, 0);
        EXPECT_EQ(bytesOf(*both), bytesOf(*stepwise)) << layout.name;

        auto general = original->copy();
        auto fixed = original->copy();
        // The general and the 3 × 3 entry points get the same matrix, divisor and offset, and with
        // keepOriginal both must give back the original bytes in each layout.
        applyMatrixesFilter(*general, sharpenThenBox, 1, 3, 3, 2, keepOriginal);
        applyMatrixFilter(*fixed, { { 0, -1, 0 }, { -1, 5, -1 }, { 0, -1, 0 } }, 3, 2, keepOriginal);
        EXPECT_EQ(bytesOf(*general), bytesOf(*original)) << layout.name;
        EXPECT_EQ(bytesOf(*fixed), bytesOf(*original)) << layout.name;
    }
}

TEST(Convolution, EdgeDetection)
{
    for (int wide : { 6, 50 }) {
        auto flat = flatGrey(wide, 4, 90);
        // Without differences between neighbours the interior becomes 0, while the border keeps
        // its 90.
        edgeDetect(*flat, false);
        EXPECT_EQ(at(*flat, 2, 1), 0);
        EXPECT_EQ(at(*flat, 0, 1), 90); // border

        for (bool add : { false, true }) {
            auto step = flatGrey(wide, 4, 0);
            // Makes columns from wide / 2 on bright, row by row because a row may be longer than
            // its pixels. At width 6 columns 0 to 2 are dark and 3 to 5 bright.
            for (int y = 0; y < 4; ++y)
                std::memset(step->bitmapData() + y * step->bytesPerRow() + wide / 2, 255, std::size_t(wide - wide / 2));
            edgeDetect(*step, add);
            // Columns wide/2 − 1 (dark) and wide/2 (bright) see the step.
            EXPECT_EQ(at(*step, wide / 2 - 1, 1), 255) << wide << (add ? " add" : "");
            EXPECT_EQ(at(*step, wide / 2, 2), 255) << wide << (add ? " add" : "");
            // This column and its neighbours are dark, so it stays 0 with add on or off. The
            // condition keeps the check off the border column; widths 6 and 50 give columns 1 and
            // 23.
            if (wide / 2 - 2 > 0) {
                EXPECT_EQ(at(*step, wide / 2 - 2, 1), 0);
            }
        }
    }
}

} // namespace
} // namespace welmo
