#include "welmo/platform/graphics/image_rep.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace welmo {
namespace {

TEST(BitmapImageRep, LayoutsChosenAndRefused)
{
    struct Case {
        int wide, high, bits, samples;
        bool alpha, planar;
        std::u16string_view space;
        std::ptrdiff_t rowBytes;
        int pixelBits;
        // Expected; bytesPerRow 0 means nil.
        std::ptrdiff_t bytesPerRow;
        int bitsPerPixel, planes;
    };
    const Case cases[] = {
        { 2, 1, 8, 4, true, false, NSCalibratedRGBColorSpace, 0, 0, 8, 32, 1 },
        { 2, 1, 8, 3, false, false, NSCalibratedRGBColorSpace, 0, 32, 8, 32, 1 }, // unused byte
        { 3, 2, 8, 3, false, false, NSDeviceRGBColorSpace, 12, 0, 12, 24, 1 },    // padded rows
        { 5, 2, 1, 1, false, false, NSCalibratedWhiteColorSpace, 0, 0, 1, 1, 1 },
        { 9, 2, 1, 1, false, false, NSCalibratedWhiteColorSpace, 0, 0, 2, 1, 1 },
        { 3, 2, 2, 1, false, false, NSDeviceWhiteColorSpace, 0, 0, 1, 2, 1 },
        { 3, 2, 4, 2, true, false, NSCalibratedWhiteColorSpace, 0, 0, 3, 8, 1 },
        { 3, 2, 16, 3, false, false, NSCalibratedRGBColorSpace, 0, 0, 18, 48, 1 },
        { 3, 2, 16, 4, true, true, NSCalibratedRGBColorSpace, 0, 0, 6, 16, 4 },
        { 3, 2, 8, 4, false, false, NSDeviceCMYKColorSpace, 0, 0, 12, 32, 1 },
        { 3, 2, 8, 5, true, true, NSDeviceCMYKColorSpace, 0, 0, 3, 8, 5 },
        // Refused.
        { 2, 1, 8, 3, true, false, NSCalibratedRGBColorSpace, 0, 0, 0, 0, 0 },   // RGB with alpha needs 4
        { 2, 1, 8, 2, false, false, NSCalibratedWhiteColorSpace, 0, 0, 0, 0, 0 }, // grey without alpha is 1
        { 0, 1, 8, 1, false, false, NSCalibratedWhiteColorSpace, 0, 0, 0, 0, 0 },
        { 2, -1, 8, 1, false, false, NSCalibratedWhiteColorSpace, 0, 0, 0, 0, 0 },
        { 2, 1, 12, 1, false, false, NSCalibratedWhiteColorSpace, 0, 0, 0, 0, 0 },
        { 2, 1, 8, 1, false, false, u"NSPatternColorSpace", 0, 0, 0, 0, 0 },
        { 4, 1, 8, 3, false, false, NSCalibratedRGBColorSpace, 11, 0, 0, 0, 0 },   // row too short
        { 2, 1, 8, 3, false, false, NSCalibratedRGBColorSpace, 0, 16, 0, 0, 0 },   // pixel too small
        { 2, 1, 8, 3, false, true, NSCalibratedRGBColorSpace, 0, 24, 0, 0, 0 },    // planar pixels are one sample
        { 3, 1, 16, 1, false, false, NSCalibratedWhiteColorSpace, 7, 0, 0, 0, 0 }, // odd rows of 16-bit samples
        { 20000, 20000, 8, 1, false, false, NSCalibratedWhiteColorSpace, 0, 0, 0, 0, 0 }, // over 2^28 pixels
        { 16384, 16384, 16, 4, true, false, NSCalibratedRGBColorSpace, 0, 0, 0, 0, 0 },   // over 1 GiB
    };
    for (const Case& c : cases) {
        const auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, c.wide, c.high, c.bits, c.samples,
                                                                       c.alpha, c.planar, c.space, c.rowBytes, c.pixelBits);
        SCOPED_TRACE(::testing::Message() << c.wide << "x" << c.high << " bits " << c.bits << " samples " << c.samples);
        if (c.bytesPerRow == 0) {
            EXPECT_EQ(bitmap, nullptr);
            continue;
        }
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->bytesPerRow(), c.bytesPerRow);
        EXPECT_EQ(bitmap->bitsPerPixel(), c.bitsPerPixel);
        EXPECT_EQ(bitmap->numberOfPlanes(), c.planes);
        EXPECT_EQ(bitmap->bytesPerPlane(), c.bytesPerRow * c.high);
        EXPECT_EQ(bitmap->isPlanar(), c.planar);
        EXPECT_EQ(bitmap->samplesPerPixel(), c.samples);
        EXPECT_EQ(bitmap->hasAlpha(), c.alpha);
        EXPECT_EQ(bitmap->colorSpaceName(), c.space);
        EXPECT_EQ(bitmap->size(), NSMakeSize(float(c.wide), float(c.high)));
        ASSERT_NE(bitmap->bitmapData(), nullptr);
        EXPECT_EQ(bitmap->bitmapData()[0], 0); // zero-filled
        std::uint8_t* planes[NSBitmapImageRep::kMaxPlanes];
        bitmap->getBitmapDataPlanes(planes);
        for (int p = 0; p < NSBitmapImageRep::kMaxPlanes; ++p) {
            if (p < c.planes)
                EXPECT_EQ(planes[p], bitmap->bitmapData() + p * bitmap->bytesPerPlane());
            else
                EXPECT_EQ(planes[p], nullptr);
        }
    }
}

TEST(BitmapImageRep, CallerPlanesAreUsedInPlace)
{
    std::uint8_t red[6] = { 1, 2, 3, 4, 5, 6 }, green[6] = {}, blue[6] = {};
    std::uint8_t* planes[] = { red, green, blue };
    const auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(planes, 3, 2, 8, 3, false, true,
                                                                   NSCalibratedRGBColorSpace, 0, 0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->bitmapData(), red);
    std::uint8_t* answered[NSBitmapImageRep::kMaxPlanes];
    bitmap->getBitmapDataPlanes(answered);
    EXPECT_EQ(answered[1], green);
    EXPECT_EQ(answered[2], blue);

    std::uint8_t* missing[] = { red, nullptr, blue };
    EXPECT_EQ(NSBitmapImageRep::initWithBitmapDataPlanes(missing, 3, 2, 8, 3, false, true, NSCalibratedRGBColorSpace, 0, 0),
              nullptr);
}

TEST(BitmapImageRep, CopyHasItsOwnBuffer)
{
    const auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 4, 3, 8, 2, true, false,
                                                                   NSCalibratedWhiteColorSpace, 10, 0);
    ASSERT_NE(bitmap, nullptr);
    bitmap->setSize(NSMakeSize(2, 1.5f));
    for (int i = 0; i < 30; ++i)
        bitmap->bitmapData()[i] = static_cast<std::uint8_t>(i);
    const auto copy = bitmap->copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->bitmapData(), bitmap->bitmapData());
    EXPECT_EQ(std::memcmp(copy->bitmapData(), bitmap->bitmapData(), 30), 0);
    EXPECT_EQ(copy->bytesPerRow(), 10);
    EXPECT_EQ(copy->size(), NSMakeSize(2, 1.5f));
    EXPECT_EQ(copy->colorSpaceName(), NSCalibratedWhiteColorSpace);
    copy->bitmapData()[0] = 99;
    EXPECT_EQ(bitmap->bitmapData()[0], 0);
}

TEST(ImageRep, KindsAreToldApartByClass)
{
    const std::shared_ptr<NSImageRep> bitmap =
        NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 1, 1, 8, 1, false, false, NSCalibratedWhiteColorSpace, 0, 0);
    const std::shared_ptr<NSImageRep> cache = NSCachedImageRep::initWithSize(NSMakeSize(2.5f, 3));
    ASSERT_TRUE(bitmap && cache);
    EXPECT_TRUE(bitmap->isKindOfClass<NSBitmapImageRep>());
    EXPECT_TRUE(bitmap->isKindOfClass<NSImageRep>());
    EXPECT_FALSE(bitmap->isKindOfClass<NSCachedImageRep>());
    EXPECT_TRUE(cache->isKindOfClass<NSCachedImageRep>());
    EXPECT_FALSE(cache->isKindOfClass<NSBitmapImageRep>());
    EXPECT_FALSE(cache->isKindOfClass<NSPDFImageRep>());
}

TEST(CachedImageRep, PixelsOfTheDrawing)
{
    const auto cache = NSCachedImageRep::initWithSize(NSMakeSize(2.5f, 3));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->pixelsWide(), 3);
    EXPECT_EQ(cache->pixelsHigh(), 3);
    EXPECT_EQ(cache->bytesPerRow(), 12);
    EXPECT_TRUE(cache->hasAlpha());
    EXPECT_EQ(cache->bitsPerSample(), 8);
    EXPECT_EQ(cache->size(), NSMakeSize(2.5f, 3));
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(cache->bitmapData()[i], 0);

    const auto retina = NSCachedImageRep::initWithSize(NSMakeSize(10, 5), 20, 10);
    ASSERT_NE(retina, nullptr);
    EXPECT_EQ(retina->pixelsWide(), 20);
    EXPECT_EQ(NSCachedImageRep::initWithSize(NSMakeSize(0, 5)), nullptr);
    EXPECT_EQ(NSCachedImageRep::initWithSize(NSMakeSize(100000, 100000)), nullptr);
}

} // namespace
} // namespace welmo
