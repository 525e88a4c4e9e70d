#include "welmo/image/inspection.hpp"
#include "welmo/image/thumbnails.hpp"

#include "image_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace welmo {
namespace {

using testing::bitmapOf;
using testing::epsOf;
using testing::imageHolding;
using testing::kVersionThatFails;
using testing::kVersionThatHolds;
using testing::otherOf;
using testing::pdfOf;
using testing::pictOf;
using testing::PlatformVersion;
using testing::solidBitmap;
using Representations = std::vector<NSImage::Representation>;

NSImage imageOf(NSSize size, const Representations& representations)
{
    NSImage image = NSImage::initWithSize(size);
    for (const auto& representation : representations)
        image.addRepresentation(representation);
    return image;
}

std::shared_ptr<NSBitmapImageRep> layoutOf(int bits, int samples, bool alpha, bool planar)
{
    return NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 4, 3, bits, samples, alpha, planar,
                                                      samples < 3 ? NSCalibratedWhiteColorSpace
                                                                  : NSCalibratedRGBColorSpace,
                                                      0, 0);
}

TEST(ImageInspection, ReallyValid)
{
    const auto bitmap = bitmapOf(4, 4);
    struct Case {
        NSSize size;
        bool withBitmap, expected;
    };
    const Case cases[] = {
        { { 10, 10 }, true, true },  { { 0.5f, 0.5f }, true, true }, { { 0, 10 }, true, false },
        { { 10, 0 }, true, false },  { { -1, 10 }, true, false },    { { NAN, 10 }, true, false },
        { { 10, NAN }, true, false }, { { 10, 10 }, false, false },
    };
    for (const Case& c : cases) {
        const NSImage image = c.withBitmap ? imageOf(c.size, { bitmap }) : imageOf(c.size, {});
        EXPECT_EQ(isReallyValid(image), c.expected) << c.size.width << " × " << c.size.height;
    }
    EXPECT_FALSE(isReallyValid(NSImage()));
}

TEST(ImageInspection, PixelSizeAndBounds)
{
    const auto small = bitmapOf(100, 50), wide = bitmapOf(200, 100), tall = bitmapOf(200, 300);
    const auto pdf = pdfOf(40, 20);
    const auto cache = NSCachedImageRep::initWithSize({ 300, 30 });
    struct Case {
        const char* name;
        Representations representations;
        NSSize pixelSize;
        NSRect bounds;
    };
    const NSSize size { 30, 20 };
    const Case cases[] = {
        { "none", {}, size, { {}, size } },
        { "small, wide", { small, wide }, { 200, 100 }, { {}, { 200, 100 } } },
        { "wide, small", { wide, small }, { 200, 100 }, { {}, { 200, 100 } } },
        { "wide, tall: ties keep the first", { wide, tall }, { 200, 100 }, { {}, { 200, 100 } } },
        { "tall, wide", { tall, wide }, { 200, 300 }, { {}, { 200, 300 } } },
        { "small, PDF", { small, pdf }, { 100, 50 }, pdf->bounds() },
        { "PDF, wide", { pdf, wide }, { 200, 100 }, pdf->bounds() },
        { "PDF only", { pdf }, size, pdf->bounds() },
        { "cached, small", { cache, small }, { 300, 30 }, { {}, { 300, 30 } } },
        { "other only", { otherOf({ 5, 5 }) }, size, { {}, size } },
        { "PICT, small", { pictOf(), small }, { 100, 50 }, { {}, { 100, 50 } } },
    };
    for (const Case& c : cases) {
        const NSImage image = imageOf(size, c.representations);
        EXPECT_EQ(pixelSize(image), c.pixelSize) << c.name;
        EXPECT_EQ(bounds(image), c.bounds) << c.name;
    }
    EXPECT_EQ(pdf->bounds(), NSMakeRect(0, 0, 40, 20));
    EXPECT_EQ(pixelSize(NSImage()), NSZeroSize);
    EXPECT_EQ(bounds(NSImage()), NSZeroRect);
}

TEST(ImageInspection, BoundsOfAnEPSImage)
{
    {
        PlatformVersion set(kVersionThatFails);
        const auto eps = epsOf();
        EXPECT_EQ(bounds(imageOf({ 1, 1 }, { bitmapOf(500, 500), eps })), NSMakeRect(100, 200, 100, 50));
        EXPECT_EQ(PDFRepresentation(*eps), NSData());
    }
    PlatformVersion set(kVersionThatHolds);
    const auto eps = epsOf();
    const NSRect rect = bounds(imageOf({ 1, 1 }, { bitmapOf(500, 500), eps, pdfOf(40, 20) }));
    // Measured through its PDF conversion, which is made and kept.
    const auto conversion = PDFImageRep(*eps);
    ASSERT_NE(conversion, nullptr);
    EXPECT_EQ(rect, conversion->bounds());
    EXPECT_EQ(rect.size, NSMakeSize(100, 50));

    // A document that cannot be converted is measured by its bounding box.
    const auto broken = epsOf("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 5 6 25 16\nnosuchoperator\n");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(bounds(imageOf({ 1, 1 }, { broken })), NSMakeRect(5, 6, 20, 10));
    EXPECT_EQ(initPDFImageRep(*broken), nullptr);
}

TEST(ImageInspection, AspectRatio)
{
    const std::pair<NSSize, float> cases[] = {
        { { 200, 100 }, 2.0f }, { { 1, 3 }, 1.0f / 3.0f }, { { 10, 0 }, 0.0f },
        { { 10, -2 }, 0.0f },   { { 0, 5 }, 0.0f },        { { 10, NAN }, 0.0f },
    };
    for (const auto& [size, ratio] : cases)
        EXPECT_EQ(aspectRatio(imageOf(size, {})), ratio) << size.width << " × " << size.height;
    EXPECT_EQ(aspectRatio(NSImage()), 0.0f);
}

TEST(ImageInspection, KindsAndAlpha)
{
    const auto bitmap = bitmapOf(4, 4);
    const auto withAlpha = solidBitmap(4, 4, { 0, 0, 0, 0 }, true);
    const auto cache = NSCachedImageRep::initWithSize({ 4, 4 });
    const auto pdf = pdfOf(40, 20), otherPDF = pdfOf(10, 10);
    const auto eps = epsOf();
    const auto pict = pictOf();
    const auto other = otherOf({ 4, 4 });
    struct Case {
        const char* name;
        Representations representations;
        bool bitmapKind, eps, pict, pdfWhereHolds, pdfWhereFails, alpha;
    };
    const Case cases[] = {
        { "none", {}, false, false, false, false, false, false },
        { "bitmap", { bitmap }, true, false, false, false, false, false },
        { "bitmap, bitmap with alpha", { bitmap, withAlpha }, true, false, false, false, false, true },
        { "bitmap, cached", { bitmap, cache }, true, false, false, false, false, true },
        { "cached only", { cache }, false, false, false, false, false, true },
        { "bitmap, PDF", { bitmap, pdf }, false, false, false, false, false, true },
        { "PDF, cached, PDF", { pdf, cache, otherPDF }, false, false, false, true, true, true },
        { "PDF", { pdf }, false, false, false, true, true, true },
        { "bitmap, EPS", { bitmap, eps }, false, false, false, true, false, true },
        { "EPS, cached", { eps, cache }, false, true, false, true, false, true },
        { "PICT, PDF", { pict, pdf }, false, false, false, false, false, true },
        { "cached, PICT", { cache, pict }, false, false, true, false, false, true },
        { "other", { other }, false, false, false, false, false, true },
        { "bitmap, other", { bitmap, other }, false, false, false, false, false, true },
        { "other, PDF, EPS", { other, pdf, eps }, false, false, false, true, false, true },
    };
    for (const Case& c : cases) {
        const NSImage image = imageOf({ 4, 4 }, c.representations);
        EXPECT_EQ(isBitmapImage(image), c.bitmapKind) << c.name;
        EXPECT_EQ(isEPSImage(image), c.eps) << c.name;
        EXPECT_EQ(isPICTImage(image), c.pict) << c.name;
        EXPECT_EQ(hasAlpha(image), c.alpha) << c.name;
        {
            PlatformVersion set(kVersionThatHolds);
            EXPECT_EQ(isPDFImage(image), c.pdfWhereHolds) << c.name;
        }
        PlatformVersion set(kVersionThatFails);
        EXPECT_EQ(isPDFImage(image), c.pdfWhereFails) << c.name;
    }
}

TEST(ImageInspection, SearchesAnswerTheLastOfTheirKind)
{
    const auto first = bitmapOf(4, 4), second = bitmapOf(8, 8);
    const auto cache = NSCachedImageRep::initWithSize({ 4, 4 }), laterCache = NSCachedImageRep::initWithSize({ 2, 2 });
    const auto pdf = pdfOf(40, 20), laterPDF = pdfOf(10, 10);
    const auto eps = epsOf(), laterEPS = epsOf();
    const auto pict = pictOf(), laterPict = pictOf();
    const auto other = otherOf({ 1, 1 });
    const NSImage image
        = imageOf({ 4, 4 }, { first, pdf, cache, eps, pict, second, laterPDF, laterCache, laterEPS, laterPict, other });

    EXPECT_EQ(bitmapImageRep(image), second);
    EXPECT_EQ(cachedImageRep(image), laterCache);
    EXPECT_EQ(EPSImageRep(image), laterEPS);
    EXPECT_EQ(PICTImageRep(image), laterPict);
    EXPECT_EQ(PDFImageRep(image), laterPDF);
    EXPECT_EQ(imageRepOfClass<NSPDFImageRep>(image), laterPDF);
    EXPECT_EQ(imageRepOfClass<NSImageRep>(image), other);
    EXPECT_EQ(imageRepOfClass<testing::OtherImageRep>(image), other);

    const NSImage bitmaps = imageOf({ 4, 4 }, { first, second });
    EXPECT_EQ(cachedImageRep(bitmaps), nullptr);
    EXPECT_EQ(EPSImageRep(bitmaps), nullptr);
    EXPECT_EQ(PICTImageRep(bitmaps), nullptr);
    EXPECT_EQ(PDFImageRep(bitmaps), nullptr);
    EXPECT_EQ(imageRepOfClass<testing::OtherImageRep>(bitmaps), nullptr);

    for (const NSImage& empty : { imageOf({ 4, 4 }, {}), NSImage() }) {
        EXPECT_EQ(bitmapImageRep(empty), nullptr);
        EXPECT_EQ(cachedImageRep(empty), nullptr);
        EXPECT_EQ(EPSImageRep(empty), nullptr);
        EXPECT_EQ(PICTImageRep(empty), nullptr);
        EXPECT_EQ(PDFImageRep(empty), nullptr);
        EXPECT_EQ(imageRepOfClass<NSImageRep>(empty), nullptr);
        EXPECT_FALSE(canFilter(empty));
        EXPECT_FALSE(hasAlpha(empty));
        EXPECT_FALSE(isBitmapImage(empty));
        EXPECT_FALSE(isPDFImage(empty));
    }
}

TEST(ImageInspection, CanFilter)
{
    struct Case {
        const char* name;
        Representations representations;
        bool expected;
    };
    const Case cases[] = {
        { "RGBA 8-bit", { layoutOf(8, 4, true, false) }, true },
        { "RGB 8-bit", { layoutOf(8, 3, false, false) }, true },
        { "grey 8-bit, one plane", { layoutOf(8, 1, false, true) }, true },
        { "RGB 16-bit", { layoutOf(16, 3, false, false) }, false },
        { "RGB planar", { layoutOf(8, 3, false, true) }, false },
        { "grey and alpha planar", { layoutOf(8, 2, true, true) }, false },
        { "grey 4-bit", { layoutOf(4, 1, false, false) }, false },
        { "16-bit, then 8-bit", { layoutOf(16, 3, false, false), layoutOf(8, 3, false, false) }, true },
        { "8-bit, then planar", { layoutOf(8, 3, false, false), layoutOf(8, 3, false, true) }, true },
        { "cached", { NSCachedImageRep::initWithSize({ 4, 4 }) }, false },
        { "PDF", { pdfOf(10, 10) }, false },
    };
    for (const Case& c : cases) {
        for (const auto& representation : c.representations)
            ASSERT_NE(representation, nullptr) << c.name;
        EXPECT_EQ(canFilter(imageOf({ 4, 3 }, c.representations)), c.expected) << c.name;
    }
}

TEST(ImageInspection, EPSConversionToPDF)
{
    PlatformVersion set(kVersionThatHolds);
    const auto eps = epsOf();
    const NSImage image = imageOf({ 100, 50 }, { bitmapOf(4, 4), eps });
    // Nothing is converted until something draws it.
    EXPECT_EQ(PDFImageRep(*eps), nullptr);
    EXPECT_TRUE(PDFRepresentation(*eps).isNil());
    EXPECT_EQ(PDFImageRep(image), nullptr);

    const auto conversion = initPDFImageRep(*eps);
    ASSERT_NE(conversion, nullptr);
    EXPECT_EQ(initPDFImageRep(*eps), conversion);
    EXPECT_EQ(PDFImageRep(*eps), conversion);
    EXPECT_EQ(PDFImageRep(image), conversion);
    const NSData bytes = PDFRepresentation(*eps);
    EXPECT_EQ(bytes.chars().substr(0, 5), "%PDF-");
    EXPECT_TRUE(bytes.isSameObject(conversion->PDFRepresentation()));

    // A page far larger than any bitmap the platform would draw it into
    // converts all the same.
    const auto poster = epsOf("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100000 100000\n"
                              "0 setgray 0 0 10 10 rectfill\n");
    ASSERT_NE(poster, nullptr);
    const auto posterConversion = initPDFImageRep(*poster);
    ASSERT_NE(posterConversion, nullptr);
    EXPECT_EQ(PDFRepresentation(*poster).chars().substr(0, 5), "%PDF-");
    EXPECT_EQ(bounds(imageOf({ 1, 1 }, { poster })), posterConversion->bounds());
    EXPECT_EQ(posterConversion->bounds().size, NSMakeSize(100000, 100000));

    // Where the version test fails, no conversion is answered, even one made.
    PlatformVersion fails(kVersionThatFails);
    EXPECT_EQ(initPDFImageRep(*eps), nullptr);
    EXPECT_EQ(PDFImageRep(*eps), nullptr);
    EXPECT_TRUE(PDFRepresentation(*eps).isNil());
    EXPECT_EQ(PDFImageRep(image), nullptr);
    EXPECT_EQ(initPDFImageRep(*epsOf()), nullptr);
}

TEST(ImageInspection, FilesOfEachKind)
{
    testing::TemporaryDirectory folder;
    const NSData png = solidBitmap(6, 4, { 0, 0, 0, 0 }, true)->representationUsingType(NSPNGFileType);
    const NSData jpeg = solidBitmap(6, 4, { 9, 9, 9, 255 })->representationUsingType(NSJPEGFileType);
    const NSData tiff = solidBitmap(6, 4, { 9, 9, 9, 255 })->TIFFRepresentation();
    struct Case {
        std::string name;
        std::string bytes;
        bool bitmap, pdf, eps, alpha, filter;
        NSSize pixels;
    };
    const Case cases[] = {
        { "clear.png", std::string(png.chars()), true, false, false, true, true, { 6, 4 } },
        { "grey.jpg", std::string(jpeg.chars()), true, false, false, false, true, { 6, 4 } },
        { "grey.tiff", std::string(tiff.chars()), true, false, false, false, true, { 6, 4 } },
        { "page.pdf", std::string(testing::makePDF(40, 20).chars()), false, true, false, true, false, { 40, 20 } },
        { "drawing.eps", std::string(testing::kHalfBlackEPS), false, true, true, true, false, { 100, 50 } },
    };
    for (const Case& c : cases) {
        const NSImage image = NSImage::initWithContentsOfFile(folder.file(c.name, c.bytes));
        ASSERT_FALSE(image.isNil()) << c.name;
        EXPECT_TRUE(isReallyValid(image)) << c.name;
        EXPECT_EQ(isBitmapImage(image), c.bitmap) << c.name;
        EXPECT_EQ(isPDFImage(image), c.pdf) << c.name;
        EXPECT_EQ(isEPSImage(image), c.eps) << c.name;
        EXPECT_EQ(hasAlpha(image), c.alpha) << c.name;
        EXPECT_EQ(canFilter(image), c.filter) << c.name;
        EXPECT_EQ(pixelSize(image), c.pixels) << c.name;
    }
}

// An opaque RGB PNG of noise, by our writer: a few IDAT chunks long.
std::string noisePNG(int wide, int high)
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, 3, false, false,
                                                             NSCalibratedRGBColorSpace, 0, 0);
    std::uint32_t state = 12345;
    for (std::ptrdiff_t i = 0; i < bitmap->bytesPerPlane(); ++i) {
        state = state * 1103515245u + 12345u;
        bitmap->bitmapData()[i] = std::uint8_t(state >> 16);
    }
    return std::string(bitmap->representationUsingType(NSPNGFileType).chars());
}

// The helper reads a file by reference and checks it with isReallyValid
// before it draws the thumbnail: the check refuses what would draw nothing,
// and a thumbnail of what it accepts shows the rows the file holds.
TEST(ImageInspection, ReallyValidAgreesWithTheThumbnailOfADamagedFile)
{
    const std::string whole = noisePNG(40, 64);
    const std::size_t firstData = whole.find("IDAT");
    ASSERT_NE(firstData, std::string::npos);
    std::string damagedFirst = whole;
    damagedFirst[firstData + 200] = char(damagedFirst[firstData + 200] ^ 0x5A);
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        bool wholeThumbnail;
    };
    const Case cases[] = {
        { "whole", whole, true, true },
        { "cut in half", whole.substr(0, whole.size() / 2), true, false },
        { "first IDAT damaged", damagedFirst, false, false },
    };
    testing::TemporaryDirectory folder;
    for (const Case& c : cases) {
        const NSString path = folder.file(std::string(c.name) + ".png", c.bytes);
        NSImage image = NSImage::initByReferencingFile(path);
        ASSERT_FALSE(image.isNil()) << c.name << ": the header reads";
        EXPECT_EQ(isReallyValid(image), c.valid) << c.name;
        // Read whole, the file answers nil exactly when the check refuses it.
        EXPECT_EQ(NSImage::initWithContentsOfFile(path).isNil(), !c.valid) << c.name;
        if (!c.valid)
            continue;
        image.setScalesWhenResized(true);
        image.setSize(pixelSize(image));
        const auto thumbnail = NSBitmapImageRep::initWithData(
            TIFFRepresentationWithSize(image, NSMakeSize(20, 32), true, NSImageInterpolationHigh, false));
        ASSERT_NE(thumbnail, nullptr) << c.name;
        ASSERT_TRUE(thumbnail->hasAlpha()) << c.name;
        const auto alphaAt = [&](int y) {
            return thumbnail->bitmapData()[y * thumbnail->bytesPerRow() + thumbnail->samplesPerPixel() - 1];
        };
        EXPECT_EQ(alphaAt(0), 255) << c.name;
        EXPECT_EQ(alphaAt(31), c.wholeThumbnail ? 255 : 0) << c.name;
    }
}

} // namespace
} // namespace welmo
