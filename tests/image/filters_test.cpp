#include "welmo/image/filters.hpp"

#include "welmo/bitmap/layout.hpp"
#include "welmo/bitmap/transparency_and_tint.hpp"
#include "welmo/bitmap/transformation_tables.hpp"
#include "welmo/image/inspection.hpp"

#include "image_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace welmo {
namespace {

using testing::bitmapOf;
using testing::imageHolding;
using testing::pdfOf;
using testing::solidBitmap;
using Pixel = std::array<int, 4>; // premultiplied R, G, B, A
using Representations = std::vector<NSImage::Representation>;

const Pixel kRed { 255, 0, 0, 255 }, kBlack { 0, 0, 0, 255 }, kClear { 0, 0, 0, 0 };

// An opaque 6 × 5 RGBA bitmap of curved ramps (no window mean equals its
// centre), shifted by seed.
std::shared_ptr<NSBitmapImageRep> rampBitmap(int seed)
{
    auto bitmap = solidBitmap(6, 5, { 0, 0, 0, 255 }, true);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            std::uint8_t* p = bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * 4;
            p[0] = std::uint8_t(10 + x * x * 6 + y * y * 5 + seed);
            p[1] = std::uint8_t(200 - x * 20 - seed);
            p[2] = std::uint8_t(20 + y * y * 9 + x + seed);
        }
    return bitmap;
}

// Pixel (x, y), row 0 at the top, of the image's cached drawing, else of its
// last 8-bit bitmap (RGB read as opaque).
Pixel pixelAt(const NSImage& image, int x, int y)
{
    if (const auto cache = cachedImageRep(image)) {
        const std::uint8_t* p = cache->bitmapData() + y * cache->bytesPerRow() + x * 4;
        return { p[0], p[1], p[2], p[3] };
    }
    if (const auto bitmap = bitmapImageRep(image)) {
        const int samples = bitmap->samplesPerPixel();
        const std::uint8_t* p = bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * samples;
        return { p[0], p[1], p[2], samples == 4 ? p[3] : 255 };
    }
    return { -1, -1, -1, -1 };
}

void expectNear(const Pixel& actual, const Pixel& expected, int tolerance, const char* what)
{
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_LE(std::abs(actual[i] - expected[i]), tolerance)
            << what << ": channel " << i << " is " << actual[i] << ", expected " << expected[i];
}

TEST(ImageFilters, IsIdentical)
{
    const auto a = rampBitmap(0), aAgain = rampBitmap(0), b = rampBitmap(9);
    const auto cacheOne = NSCachedImageRep::initWithSize({ 6, 5 });
    const auto cacheTwo = NSCachedImageRep::initWithSize({ 6, 5 });
    cacheTwo->bitmapData()[0] = 99;
    const auto pdf = pdfOf(6, 5);
    struct Case {
        const char* name;
        Representations mine, theirs;
        bool expected;
    };
    const Case cases[] = {
        { "equal bitmaps, distinct objects", { a }, { aAgain }, true },
        { "the same bitmap", { a }, { a }, true },
        { "a pixel differs", { a }, { b }, false },
        { "bitmaps equal, caches differ", { a, cacheOne }, { aAgain, cacheTwo }, true },
        { "a bitmap beside a cache is not compared", { a, b }, { aAgain, cacheOne }, true },
        { "the first pair differs", { b, a }, { a, a }, false },
        { "the last pair differs", { a, a }, { a, b }, false },
        { "with a PDF: not bitmap images", { a, pdf }, { a, pdf }, false },
        { "different counts", { a }, { a, a }, false },
        { "no representations", {}, {}, false },
        { "caches only", { cacheOne }, { cacheOne }, false },
    };
    for (const Case& c : cases) {
        NSImage mine = NSImage::initWithSize({ 6, 5 });
        NSImage theirs = NSImage::initWithSize({ 6, 5 });
        for (const auto& representation : c.mine)
            mine.addRepresentation(representation);
        for (const auto& representation : c.theirs)
            theirs.addRepresentation(representation);
        EXPECT_EQ(isIdentical(mine, theirs), c.expected) << c.name;
        EXPECT_EQ(isIdentical(theirs, mine), c.expected) << c.name << " (exchanged)";
    }
    EXPECT_FALSE(isIdentical(imageHolding({ 6, 5 }, { a }), NSImage()));
    EXPECT_FALSE(isIdentical(NSImage(), NSImage()));
}

// A filter in its two forms: on an image and on one bitmap.
struct Filter {
    const char* name;
    std::function<void(NSImage&)> onImage;
    std::function<void(NSBitmapImageRep&)> onBitmap;
};

template <typename Apply>
Filter both(const char* name, Apply apply)
{
    return { name, apply, apply };
}

const std::int32_t kBox[3][3] = { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } };
const std::int32_t kTwoBoxes[18] = { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };

std::vector<Filter> everyFilter()
{
    return {
        both("scaleWithDivisor", [](auto& target) { scaleWithDivisor(target, 2.0f, 10.0f); }),
        both("applyMatrixFilter", [](auto& target) { applyMatrixFilter(target, kBox, 9, 0); }),
        both("applyMatrixFilter with callback",
             [](auto& target) {
                 applyMatrixFilter(target, kBox, 9, 3, +[](std::int32_t value, std::int32_t original) {
                     return (value + original) / 2;
                 });
             }),
        both("applyMatrixesFilter", [](auto& target) { applyMatrixesFilter(target, kTwoBoxes, 2, 3, 9, 0); }),
        both("edgeDetect", [](auto& target) { edgeDetect(target, true); }),
        both("applyStatisticalFilter",
             [](auto& target) {
                 applyStatisticalFilter(
                     target,
                     +[](NSBitmapImageRep&, std::int32_t, const std::uint32_t*, std::uint8_t* table) {
                         for (int i = 0; i < 256; ++i)
                             table[i] = std::uint8_t(255 - i);
                         return true;
                     },
                     false);
             }),
        both("applyNormalizeFilter", [](auto& target) { applyNormalizeFilter(target, nullptr, false); }),
        both("medianFilter", [](auto& target) { medianFilter(target, 3); }),
        both("applySampleFilter",
             [](auto& target) { applySampleFilter(target, +[](std::int32_t sample) { return 255 - sample; }); }),
        both("applyPixelFilter",
             [](auto& target) {
                 applyPixelFilter(target, +[](std::uint8_t* pixel, std::int32_t, std::int32_t column, std::int32_t) {
                     pixel[0] = std::uint8_t(column * 40);
                 });
             }),
        both("applyInterlaceFilter", [](auto& target) { applyInterlaceFilter(target, 1); }),
        both("grayScale", [](auto& target) { grayScale(target, false, 0); }),
        both("grayScale with threshold", [](auto& target) { grayScale(target, true, 100); }),
        both("tintSample1", [](auto& target) { tintSample1(target, 0.1f, -0.2f, 0.3f, 0.4f); }),
        both("tintRed", [](auto& target) { tintRed(target, 0.2f, 0.0f, -0.1f); }),
        both("tintGray", [](auto& target) { tintGray(target, 0.25f); }),
        both("makeTransparentSample1",
             [](auto& target) { makeTransparentSample1(target, 0.1f, 0.7f, 0.1f, 0.0f, 0.5f); }),
        both("makeTransparentRed", [](auto& target) { makeTransparentRed(target, 0.1f, 0.7f, 0.1f, 0.5f); }),
        both("makeTransparentGray", [](auto& target) { makeTransparentGray(target, 0.4f, 0.5f); }),
    };
}

// Each image form changes every bitmap as the bitmap form does, and nothing
// else: a PDF and a cache between them keep their state.
TEST(ImageFilters, EveryFilterActsOnEachBitmapAsTheBitmapForm)
{
    for (const Filter& filter : everyFilter()) {
        const auto first = rampBitmap(0), second = rampBitmap(23);
        const auto pdf = pdfOf(6, 5);
        const auto cache = NSCachedImageRep::initWithSize({ 6, 5 });
        cache->bitmapData()[5] = 77;
        NSImage image = imageHolding({ 6, 5 }, { first, pdf, cache, second });

        const auto expectedFirst = first->copy(), expectedSecond = second->copy();
        filter.onBitmap(*expectedFirst);
        filter.onBitmap(*expectedSecond);
        ASSERT_FALSE(isIdentical(*expectedFirst, rampBitmap(0).get())) << filter.name << " changes nothing here";

        filter.onImage(image);
        const auto list = image.representations();
        ASSERT_EQ(list.size(), 4u) << filter.name;
        EXPECT_EQ(list[0], first) << filter.name;
        EXPECT_EQ(list[1], pdf) << filter.name;
        EXPECT_EQ(list[2], cache) << filter.name;
        EXPECT_EQ(list[3], second) << filter.name;
        EXPECT_TRUE(isIdentical(*first, expectedFirst.get())) << filter.name;
        EXPECT_TRUE(isIdentical(*second, expectedSecond.get())) << filter.name;
        EXPECT_EQ(cache->bitmapData()[5], 77) << filter.name;
    }
}

TEST(ImageFilters, ImagesWithoutBitmapsAreLeftAlone)
{
    for (const Filter& filter : everyFilter()) {
        const auto pdf = pdfOf(6, 5);
        const auto cache = NSCachedImageRep::initWithSize({ 6, 5 });
        cache->bitmapData()[5] = 77;
        NSImage image = imageHolding({ 6, 5 }, { pdf, cache });
        filter.onImage(image);
        EXPECT_EQ(image.representations(), (Representations { pdf, cache })) << filter.name;
        EXPECT_EQ(cache->bitmapData()[5], 77) << filter.name;
        NSImage nil;
        filter.onImage(nil);
        EXPECT_TRUE(nil.isNil());
    }
}

std::vector<const NSBitmapImageRep*> g_visited;

TEST(ImageFilters, BitmapsAreVisitedLastFirstWithStatisticsOfTheirOwn)
{
    const auto first = solidBitmap(4, 4, { 10, 10, 10, 255 }, true);
    const auto second = solidBitmap(4, 4, { 200, 200, 200, 255 }, true);
    NSImage image = imageHolding({ 4, 4 }, { first, pdfOf(4, 4), second });
    g_visited.clear();
    applyStatisticalFilter(
        image,
        +[](NSBitmapImageRep& bitmap, std::int32_t, const std::uint32_t* histogram, std::uint8_t* table) {
            g_visited.push_back(&bitmap);
            // Each bitmap sees only its own samples: 16 pixels × 3 colour bytes of one value.
            for (int i = 0; i < 256; ++i) {
                if (histogram[i] != 0 && histogram[i] != 48)
                    return false;
                table[i] = std::uint8_t(histogram[i] ? 255 - i : 0);
            }
            return true;
        },
        true);
    EXPECT_EQ(g_visited, (std::vector<const NSBitmapImageRep*> { second.get(), first.get() }));
    EXPECT_EQ(first->bitmapData()[0], 245);
    EXPECT_EQ(second->bitmapData()[0], 55);
}

TEST(ImageFilters, TransparencyGivesAlphaToBitmapsWithoutIt)
{
    // One RGB bitmap: replaced by one RGBA bitmap, clear where it had the key colour.
    auto rgb = solidBitmap(3, 1, { 0, 255, 0, 255 });
    rgb->bitmapData()[0] = 255, rgb->bitmapData()[1] = 0; // pixel 0 red, pixels 1 and 2 green
    NSImage image = imageHolding({ 3, 1 }, { rgb });
    makeTransparentRed(image, 0.0f, 1.0f, 0.0f, 0.1f);
    const auto list = image.representations();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_NE(list[0], rgb);
    const auto rgba = bitmapImageRep(image);
    ASSERT_TRUE(rgba);
    EXPECT_TRUE(rgba->hasAlpha());
    EXPECT_EQ(pixelAt(image, 0, 0), kRed);
    EXPECT_EQ(pixelAt(image, 1, 0), kClear);
    EXPECT_EQ(pixelAt(image, 2, 0), kClear);

    // A bitmap with alpha stays in place; one without moves to the end; a
    // PDF is kept; every bitmap is made transparent once.
    const auto opaque = solidBitmap(2, 1, { 0, 255, 0, 255 });
    const auto withAlpha = solidBitmap(2, 1, { 0, 255, 0, 255 }, true);
    const auto pdf = pdfOf(2, 1);
    NSImage mixed = imageHolding({ 2, 1 }, { opaque, pdf, withAlpha });
    makeTransparentGray(mixed, 0.5f, 0.2f);
    auto after = mixed.representations();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], pdf);
    EXPECT_EQ(after[1], withAlpha);
    ASSERT_TRUE(after[2]->isKindOfClass<NSBitmapImageRep>());
    auto moved = std::static_pointer_cast<NSBitmapImageRep>(after[2]);
    // Both had the same pixels, so both end alike.
    EXPECT_TRUE(isIdentical(*moved, withAlpha.get()));
    EXPECT_TRUE(moved->hasAlpha());
}

TEST(ImageFilters, TintedImageLeavesClearPixelsClear)
{
    // Pixel 0 opaque red, pixel 1 clear.
    auto bitmap = solidBitmap(2, 1, { 255, 0, 0, 255 }, true);
    std::fill_n(bitmap->bitmapData() + 4, 4, 0);
    const auto untouched = bitmap->copy();
    const NSImage image = imageHolding({ 2, 1 }, { bitmap });
    const NSColor halfBlue = NSColor::colorWithDeviceRed(0, 0, 1, 0.5f);

    // Source-atop: R = S × Da + D × (1 − Sa) with S = (0, 0, 0.5, 0.5).
    const NSImage tinted = tintedImageWithColor(image, halfBlue);
    ASSERT_FALSE(tinted.isNil());
    EXPECT_FALSE(tinted.isSameObject(image));
    EXPECT_EQ(tinted.size(), image.size());
    expectNear(pixelAt(tinted, 0, 0), { 128, 0, 128, 255 }, 1, "tinted red");
    EXPECT_EQ(pixelAt(tinted, 1, 0), kClear);
    // The receiver is unchanged.
    EXPECT_EQ(image.representations(), (Representations { bitmap }));
    EXPECT_TRUE(isIdentical(*bitmap, untouched.get()));

    // Copy paints clear pixels too.
    const NSImage copied = tintedImageWithColor(image, halfBlue, NSCompositeCopy);
    expectNear(pixelAt(copied, 0, 0), { 0, 0, 128, 128 }, 1, "copy over red");
    expectNear(pixelAt(copied, 1, 0), { 0, 0, 128, 128 }, 1, "copy over clear");

    EXPECT_TRUE(tintedImageWithColor(NSImage(), halfBlue).isNil());
}

TEST(ImageFilters, TintInPlaceDrawsIntoTheImage)
{
    auto bitmap = solidBitmap(2, 1, { 255, 0, 0, 255 }, true);
    std::fill_n(bitmap->bitmapData() + 4, 4, 0);
    const auto untouched = bitmap->copy();
    NSImage image = imageHolding({ 2, 1 }, { bitmap });
    tintWithColor(image, NSColor::colorWithDeviceRed(0, 1, 0, 1));
    EXPECT_EQ(pixelAt(image, 0, 0), (Pixel { 0, 255, 0, 255 }));
    EXPECT_EQ(pixelAt(image, 1, 0), kClear);
    // The drawing is the image's cache; the bitmap itself is kept.
    const auto list = image.representations();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], bitmap);
    EXPECT_TRUE(isIdentical(*bitmap, untouched.get()));

    NSImage second = imageHolding({ 2, 1 }, { bitmap });
    tintWithColor(second, NSColor::whiteColor(), NSCompositeSourceOver);
    EXPECT_EQ(pixelAt(second, 1, 0), (Pixel { 255, 255, 255, 255 }));
}

TEST(ImageFilters, NegativeImage)
{
    auto rgb = solidBitmap(2, 2, { 10, 20, 30, 255 });
    const auto untouched = rgb->copy();
    const auto pdf = pdfOf(2, 2);
    const NSImage image = imageHolding({ 2, 2 }, { rgb, pdf });
    const NSImage negative = negativeImage(image);
    ASSERT_FALSE(negative.isNil());
    EXPECT_EQ(negative.size(), image.size());
    const auto list = negative.representations();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0], rgb);
    EXPECT_EQ(pixelAt(negative, 1, 1), (Pixel { 245, 235, 225, 255 }));
    EXPECT_TRUE(isIdentical(*rgb, untouched.get()));
    EXPECT_EQ(image.representations().size(), 2u);

    EXPECT_TRUE(negativeImage(NSImage::initWithSize({ 2, 2 })).isNil());
    EXPECT_TRUE(negativeImage(NSImage()).isNil());
    EXPECT_TRUE(negativeImage(imageHolding({ 2, 2 }, { pdf, rgb })).isNil());
    const auto sixteen = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 2, 2, 16, 3, false, false,
                                                                    NSDeviceRGBColorSpace, 0, 0);
    EXPECT_TRUE(negativeImage(imageHolding({ 2, 2 }, { sixteen })).isNil());
}

// An opaque RGB bitmap of 2 × 1 pixels.
std::shared_ptr<NSBitmapImageRep> pairOf(std::array<std::uint8_t, 3> left, std::array<std::uint8_t, 3> right)
{
    auto bitmap = solidBitmap(2, 1, { 0, 0, 0, 255 });
    std::copy(left.begin(), left.end(), bitmap->bitmapData());
    std::copy(right.begin(), right.end(), bitmap->bitmapData() + 3);
    return bitmap;
}

TEST(ImageFilters, Difference)
{
    const NSImage a = imageHolding({ 2, 1 }, { pairOf({ 200, 50, 10 }, { 0, 255, 128 }) });
    const NSImage b = imageHolding({ 2, 1 }, { pairOf({ 100, 80, 10 }, { 255, 0, 127 }) });

    const NSImage itself = differenceFromImage(a, a);
    ASSERT_FALSE(itself.isNil());
    EXPECT_EQ(itself.size(), a.size());
    EXPECT_EQ(pixelAt(itself, 0, 0), kBlack);
    EXPECT_EQ(pixelAt(itself, 1, 0), kBlack);

    for (const auto& [receiver, argument] : { std::pair { a, b }, std::pair { b, a } }) {
        const NSImage difference = differenceFromImage(receiver, argument);
        ASSERT_FALSE(difference.isNil());
        EXPECT_EQ(pixelAt(difference, 0, 0), (Pixel { 100, 30, 0, 255 }));
        EXPECT_EQ(pixelAt(difference, 1, 0), (Pixel { 255, 255, 1, 255 }));
    }
    // Neither image is changed.
    EXPECT_EQ(a.representations().size(), 1u);
    EXPECT_EQ(pixelAt(a, 0, 0), (Pixel { 200, 50, 10, 255 }));

    EXPECT_TRUE(differenceFromImage(a, NSImage()).isSameObject(a));
    // Without a negative there is no difference to compute.
    EXPECT_TRUE(differenceFromImage(imageHolding({ 2, 1 }, { pdfOf(2, 1) }), a).isNil());
    EXPECT_TRUE(differenceFromImage(a, NSImage::initWithSize({ 2, 1 })).isNil());
}

TEST(ImageFilters, CroppedToHalf)
{
    const NSImage image = imageHolding({ 4, 2 }, { solidBitmap(4, 2, { 255, 0, 0, 255 }) });
    for (const bool antialias : { false, true }) {
        const NSImage cropped
            = croppedImage(image, NSBezierPath::bezierPathWithRect({ { 0, 0 }, { 2, 2 } }), antialias);
        ASSERT_FALSE(cropped.isNil());
        EXPECT_EQ(cropped.size(), image.size());
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(pixelAt(cropped, x, y), x < 2 ? kRed : kClear) << x << ", " << y;
    }
    EXPECT_EQ(image.representations().size(), 1u);
}

TEST(ImageFilters, CroppedToEllipse)
{
    const NSImage image = imageHolding({ 20, 20 }, { solidBitmap(20, 20, { 255, 0, 0, 255 }) });
    const NSBezierPath oval = NSBezierPath::bezierPathWithOvalInRect({ { 0, 0 }, { 20, 20 } });
    for (const bool antialias : { false, true }) {
        const NSImage cropped = croppedImage(image, oval, antialias);
        int partial = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const Pixel p = pixelAt(cropped, x, y);
                // Premultiplied red weighted by coverage, nothing else.
                EXPECT_EQ(p[0], p[3]) << x << ", " << y;
                EXPECT_EQ(p[1], 0);
                EXPECT_EQ(p[2], 0);
                partial += p[3] > 0 && p[3] < 255;
            }
        EXPECT_EQ(pixelAt(cropped, 10, 10), kRed);
        EXPECT_EQ(pixelAt(cropped, 9, 1), kRed) << "inside, next to the top";
        EXPECT_EQ(pixelAt(cropped, 0, 0), kClear);
        EXPECT_EQ(pixelAt(cropped, 19, 19), kClear);
        if (antialias)
            EXPECT_GT(partial, 0);
        else
            EXPECT_EQ(partial, 0);
    }
}

} // namespace
} // namespace welmo
