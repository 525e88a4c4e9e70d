#include "welmo/image/thumbnails.hpp"

#include "welmo/image/inspection.hpp"

#include "image_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace welmo {
namespace {

using testing::imageHolding;
using testing::solidBitmap;

using Pixel = std::array<int, 4>; // premultiplied R, G, B, A
const Pixel kRed { 255, 0, 0, 255 }, kBlue { 0, 0, 255, 255 }, kGreen { 0, 255, 0, 255 };
const Pixel kWhite { 255, 255, 255, 255 }, kBlack { 0, 0, 0, 255 }, kClear { 0, 0, 0, 0 };

std::string text(NSSize size) { return NSStringFromSize(size).UTF8String(); }

// Pixel (x, y), row 0 at the top, of an image's last cached representation,
// or else of its last 8-bit RGBA bitmap.
Pixel pixelAt(const NSImage& image, int x, int y)
{
    if (const auto cache = cachedImageRep(image)) {
        const std::uint8_t* p = cache->bitmapData() + y * cache->bytesPerRow() + x * 4;
        return { p[0], p[1], p[2], p[3] };
    }
    if (const auto bitmap = bitmapImageRep(image); bitmap && bitmap->samplesPerPixel() == 4) {
        const std::uint8_t* p = bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * 4;
        return { p[0], p[1], p[2], p[3] };
    }
    return { -1, -1, -1, -1 };
}

// An RGB bitmap, red over its top half and blue over its bottom half.
std::shared_ptr<NSBitmapImageRep> redOverBlue(int wide, int high)
{
    auto bitmap = solidBitmap(wide, high, { 0, 0, 255, 255 });
    for (int y = 0; y < high / 2; ++y)
        for (int x = 0; x < wide; ++x) {
            std::uint8_t* p = bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * 3;
            p[0] = 255, p[1] = 0, p[2] = 0;
        }
    return bitmap;
}

TEST(Thumbnails, ThumbnailRule)
{
    struct Case {
        NSSize box, size, expected;
    };
    const NSSize box { 256, 256 };
    const Case cases[] = {
        { box, { 1000, 500 }, { 256, 128 } },   { box, { 300, 1200 }, { 64, 256 } },
        { box, { 640, 480 }, { 256, 192 } },    { box, { 3000, 2000 }, { 256, 170 } },
        { box, { 257, 256 }, { 256, 255 } },    { box, { 256, 300 }, { 218, 256 } },
        { box, { 1000, 1 }, { 256, 1 } },       { box, { 0, 500 }, { 1, 256 } },
        { box, { 500, 0 }, { 256, 1 } },        { box, { 100, 80 }, { 100, 80 } },
        { box, { 100.5f, 80.25f }, { 100.5f, 80.25f } }, // fits: not rounded
        { box, { 256, 256 }, { 256, 256 } },    { box, { 0, 0 }, { 0, 0 } },
        { box, { 100000, 3 }, { 256, 1 } },     { box, { 2000, 1000 }, { 256, 128 } },
        { { 100, 50 }, { 200, 100 }, { 100, 50 } }, { { 100, 50 }, { 300, 100 }, { 100, 33 } },
        { { 0, 0 }, { 10, 10 }, { 1, 1 } },     { { 64, 256 }, { 1000, 500 }, { 64, 32 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(thumb(c.box, c.size), c.expected) << text(c.box) << " " << text(c.size);
}

TEST(Thumbnails, ScaleRule)
{
    struct Case {
        float factor;
        NSSize size, expected;
    };
    const Case cases[] = {
        { 0.5f, { 101, 51 }, { 50, 25 } },  { 0.001f, { 100, 100 }, { 0, 0 } }, { 0, { 7, 9 }, { 7, 9 } },
        { -1, { 7, 9 }, { 7, 9 } },          { 2, { 7, 9 }, { 14, 18 } },        { 1, { 7.5f, 9.9f }, { 7, 9 } },
        { 0.1f, { 30, 30 }, { 3, 3 } },      { NAN, { 7.5f, 9 }, { 7.5f, 9 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(scale(c.factor, c.size), c.expected) << c.factor << " " << text(c.size);
}

TEST(Thumbnails, SizesComeFromPixelsNotPoints)
{
    NSImage image = imageHolding({ 100, 50 }, { testing::bitmapOf(2000, 1000) });
    EXPECT_EQ(thumbSize(image, { 256, 256 }), NSMakeSize(256, 128));
    EXPECT_EQ(scaledSize(image, 0.5f), NSMakeSize(1000, 500));

    scaleToThumbSize(image, { 256, 256 });
    EXPECT_TRUE(image.scalesWhenResized());
    EXPECT_EQ(image.size(), NSMakeSize(256, 128));

    // Without pixels, the image's size stands in.
    const NSImage document = imageHolding({ 512, 128 }, { testing::pdfOf(40, 20) });
    EXPECT_EQ(thumbSize(document, { 256, 256 }), NSMakeSize(256, 64));
}

TEST(Thumbnails, OpaqueBitmapDrawnUnchanged)
{
    NSImage source = imageHolding({ 4, 2 }, { solidBitmap(4, 2, { 255, 0, 0, 255 }) });
    source.setBackgroundColor(NSColor::blackColor().colorWithAlphaComponent(1)); // hidden by the opaque pixels
    const NSImage result = imageWithSize(source, { 8, 4 }, false);
    ASSERT_EQ(result.representations().size(), 1u);
    EXPECT_TRUE(result.representations().front()->isKindOfClass<NSCachedImageRep>());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(pixelAt(result, x, y), kRed) << x << ", " << y;
    EXPECT_EQ(source.representations().size(), 1u);
    EXPECT_EQ(source.backgroundColor(), NSColor::blackColor());
}

TEST(Thumbnails, BitmapWithAlphaOverTheSourceBackground)
{
    // Left column opaque blue, right column clear.
    auto bitmap = solidBitmap(2, 2, { 0, 0, 0, 0 }, true);
    for (int y = 0; y < 2; ++y) {
        std::uint8_t* p = bitmap->bitmapData() + y * bitmap->bytesPerRow();
        p[2] = 255, p[3] = 255;
    }
    NSImage source = imageHolding({ 2, 2 }, { bitmap });

    const NSImage clear = imageWithSize(source, { 4, 2 }, false);
    EXPECT_EQ(pixelAt(clear, 0, 0), kBlue);
    EXPECT_EQ(pixelAt(clear, 0, 1), kBlue);
    EXPECT_EQ(pixelAt(clear, 3, 0), kClear);
    EXPECT_EQ(pixelAt(clear, 3, 1), kClear);

    source.setBackgroundColor(NSColor::colorWithDeviceRed(0, 1, 0, 1));
    const NSImage green = imageWithSize(source, { 4, 2 }, false);
    EXPECT_EQ(pixelAt(green, 0, 0), kBlue);
    EXPECT_EQ(pixelAt(green, 3, 1), kGreen);
    EXPECT_EQ(source.backgroundColor(), NSColor::colorWithDeviceRed(0, 1, 0, 1));
}

TEST(Thumbnails, DocumentsDrawnOnWhite)
{
    const NSImage pdf = imageHolding({ 40, 20 }, { testing::pdfOf(40, 20) });
    const NSImage eps = imageHolding({ 100, 50 }, { testing::epsOf() });
    for (const NSImage& source : { pdf, eps }) {
        const NSImage result = imageWithSize(source, { 40, 20 }, false);
        EXPECT_EQ(pixelAt(result, 2, 10), kBlack);
        EXPECT_EQ(pixelAt(result, 37, 10), kWhite);
        EXPECT_EQ(pixelAt(result, 37, 0), kWhite);
        EXPECT_EQ(source.backgroundColor(), NSColor::clearColor());
    }
}

TEST(Thumbnails, NothingToDrawGivesAnEmptyImage)
{
    const NSImage empty = NSImage::initWithSize({ 10, 10 });
    const NSImage result = imageWithSize(empty, { 3, 2 }, true);
    ASSERT_FALSE(result.isNil());
    EXPECT_EQ(result.size(), NSMakeSize(3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(pixelAt(result, x, y), kClear);
    EXPECT_TRUE(TIFFRepresentationWithSize(empty, { 3, 2 }, false).length() > 0);

    // A destination without a size draws nothing and has nothing to write.
    EXPECT_TRUE(imageWithSize(empty, { 0, 5 }, false).representations().empty());
    EXPECT_TRUE(bitmapImageWithSize(empty, { 0, 5 }, false).representations().empty());
    EXPECT_TRUE(TIFFRepresentationWithSize(empty, { NAN, 5 }, false).isNil());
}

// A 16 × 16 checkerboard of single black and white pixels.
NSImage checkerboard()
{
    auto bitmap = solidBitmap(16, 16, { 0, 0, 0, 255 });
    for (int y = 0; y < 16; ++y)
        for (int x = (y & 1); x < 16; x += 2) {
            std::uint8_t* p = bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * 3;
            p[0] = p[1] = p[2] = 255;
        }
    return imageHolding({ 16, 16 }, { bitmap });
}

TEST(Thumbnails, InterpolationIsSetForTheDrawing)
{
    const NSImage source = checkerboard();
    const NSImage high = imageWithSize(source, { 4, 4 }, true, NSImageInterpolationHigh, false);
    const NSImage none = imageWithSize(source, { 4, 4 }, true, NSImageInterpolationNone, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int averaged = pixelAt(high, x, y)[0];
            EXPECT_NEAR(averaged, 128, 8) << x << ", " << y;
            const int nearest = pixelAt(none, x, y)[0];
            EXPECT_TRUE(nearest == 0 || nearest == 255) << nearest;
        }
}

TEST(Thumbnails, DrawingSettingsAreLeftAsFound)
{
    const NSImage source = checkerboard();
    NSImage outer = NSImage::initWithSize({ 4, 4 });
    outer.lockFocus();
    NSGraphicsContext* context = NSGraphicsContext::currentContext();
    ASSERT_NE(context, nullptr);
    context->setShouldAntialias(false);
    context->setImageInterpolation(NSImageInterpolationNone);

    const NSImage thumb = thumbForSize(source, { 8, 8 }, true, NSImageInterpolationHigh, false);
    const NSImage copy = bitmapImageWithSize(source, { 4, 4 }, true, NSImageInterpolationLow, false);
    const NSData tiff = TIFFRepresentationWithSize(source, { 4, 4 }, true, NSImageInterpolationHigh, false);

    EXPECT_EQ(NSGraphicsContext::currentContext(), context);
    EXPECT_FALSE(context->shouldAntialias());
    EXPECT_EQ(context->imageInterpolation(), NSImageInterpolationNone);
    outer.unlockFocus();
    EXPECT_EQ(NSGraphicsContext::currentContext(), nullptr);
    EXPECT_EQ(thumb.size(), NSMakeSize(8, 8));
    EXPECT_EQ(copy.representations().size(), 1u);
    EXPECT_FALSE(tiff.isNil());
}

TEST(Thumbnails, BitmapImageHoldsOneBitmapOfTheDrawing)
{
    const NSImage source = imageHolding({ 10, 10 }, { redOverBlue(10, 10), testing::pdfOf(10, 10) });
    for (const NSImage& result : { bitmapImageWithSize(source, { 6, 4 }, true),
                                   bitmapImageWithSize(source, { 6, 4 }, true, NSImageInterpolationHigh, true) }) {
        ASSERT_EQ(result.representations().size(), 1u);
        const auto bitmap = bitmapImageRep(result);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->pixelsWide(), 6);
        EXPECT_EQ(bitmap->pixelsHigh(), 4);
        EXPECT_TRUE(result.cachedSeparately());
        EXPECT_EQ(pixelAt(result, 0, 0), kRed);
        EXPECT_EQ(pixelAt(result, 5, 3), kBlue);
    }
}

// The one bitmap is the drawing's TIFF data read back, made without the
// round trip where the drawing is whole pixels: held here to the reference.
TEST(Thumbnails, BitmapImageIsTheDrawingsTIFFReadBack)
{
    const NSImage opaque = imageHolding({ 10, 10 }, { redOverBlue(10, 10) });
    const NSImage document = imageHolding({ 10, 10 }, { testing::pdfOf(10, 10) });
    struct Case {
        const NSImage* source;
        NSSize size;
        bool cachedSeparately;
    };
    const Case cases[] = {
        { &opaque, { 6, 4 }, false },   { &opaque, { 6, 4 }, true },     { &opaque, { 1, 1 }, false },
        { &document, { 7, 3 }, false }, { &opaque, { 6.5f, 4.25f }, false }, { &document, { 2.75f, 9 }, true },
        { &opaque, { 256, 171 }, false },
    };
    for (const Case& c : cases) {
        const NSImage result = bitmapImageWithSize(*c.source, c.size, true, NSImageInterpolationHigh, c.cachedSeparately);
        const NSImage drawn = imageWithSize(*c.source, c.size, true, NSImageInterpolationHigh, c.cachedSeparately);
        const auto reference = NSBitmapImageRep::initWithData(drawn.TIFFRepresentation());
        ASSERT_EQ(result.representations().size(), 1u) << text(c.size);
        const auto bitmap = bitmapImageRep(result);
        ASSERT_NE(bitmap, nullptr) << text(c.size);
        ASSERT_NE(reference, nullptr) << text(c.size);
        EXPECT_EQ(result.size(), drawn.size()) << text(c.size);
        EXPECT_EQ(result.cachedSeparately(), c.cachedSeparately) << text(c.size);
        EXPECT_EQ(bitmap->pixelsWide(), reference->pixelsWide()) << text(c.size);
        EXPECT_EQ(bitmap->pixelsHigh(), reference->pixelsHigh()) << text(c.size);
        EXPECT_EQ(text(bitmap->size()), text(reference->size())) << text(c.size);
        EXPECT_EQ(bitmap->bitsPerSample(), reference->bitsPerSample()) << text(c.size);
        EXPECT_EQ(bitmap->samplesPerPixel(), reference->samplesPerPixel()) << text(c.size);
        EXPECT_EQ(bitmap->bitsPerPixel(), reference->bitsPerPixel()) << text(c.size);
        EXPECT_EQ(bitmap->bytesPerRow(), reference->bytesPerRow()) << text(c.size);
        EXPECT_EQ(bitmap->isPlanar(), reference->isPlanar()) << text(c.size);
        EXPECT_EQ(bitmap->hasAlpha(), reference->hasAlpha()) << text(c.size);
        EXPECT_EQ(bitmap->colorSpaceName(), reference->colorSpaceName()) << text(c.size);
        EXPECT_EQ(bitmap->isDecoded(), reference->isDecoded()) << text(c.size);
        EXPECT_EQ(bitmap->rowsDecoded(), reference->rowsDecoded()) << text(c.size);
        EXPECT_EQ(bitmap->valueForProperty(NSImageColorSyncProfileData).isNil(),
                  reference->valueForProperty(NSImageColorSyncProfileData).isNil())
            << text(c.size);
        const std::size_t bytes = std::size_t(reference->bytesPerPlane());
        ASSERT_EQ(std::size_t(bitmap->bytesPerPlane()), bytes) << text(c.size);
        EXPECT_EQ(std::memcmp(bitmap->bitmapData(), reference->bitmapData(), bytes), 0) << text(c.size);
    }
}

TEST(Thumbnails, TIFFOfTheRedrawnImage)
{
    const NSImage source = imageHolding({ 10, 10 }, { redOverBlue(10, 10) });
    const NSData plain = TIFFRepresentationWithSize(source, { 6, 4 }, false);
    EXPECT_EQ(plain, TIFFRepresentationWithSize(source, { 6, 4 }, true));
    const NSData set = TIFFRepresentationWithSize(source, { 6, 4 }, true, NSImageInterpolationHigh, false);
    EXPECT_EQ(set, TIFFRepresentationWithSize(source, { 6, 4 }, true, NSImageInterpolationHigh, true));
    for (const NSData& data : { plain, set }) {
        const NSImage read = NSImage::initWithData(data);
        ASSERT_FALSE(read.isNil());
        ASSERT_EQ(read.representations().size(), 1u);
        EXPECT_EQ(read.representations().front()->pixelsWide(), 6);
        EXPECT_EQ(read.representations().front()->pixelsHigh(), 4);
        EXPECT_EQ(pixelAt(read, 0, 0), kRed);
        EXPECT_EQ(pixelAt(read, 5, 3), kBlue);
    }
}

TEST(Thumbnails, ThumbnailOfAPhotographFile)
{
    testing::TemporaryDirectory folder;
    const NSData png = redOverBlue(2000, 1000)->representationUsingType(NSPNGFileType);
    ASSERT_FALSE(png.isNil());
    const NSString path = folder.file("photo.png", std::string(png.chars()));
    const NSImage image = NSImage::initByReferencingFile(path);
    ASSERT_FALSE(image.isNil());
    const NSSize size = thumbSize(image, { 256, 256 });
    EXPECT_EQ(size, NSMakeSize(256, 128));

    const NSImage thumb = thumbForSize(image, { 256, 256 }, true, NSImageInterpolationHigh, true);
    EXPECT_EQ(thumb.size(), size);
    EXPECT_TRUE(thumb.cachedSeparately());
    EXPECT_EQ(pixelAt(thumb, 0, 0), kRed);
    EXPECT_EQ(pixelAt(thumb, 255, 127), kBlue);
    EXPECT_FALSE(thumbForSize(image, { 256, 256 }, false).cachedSeparately());

    const NSImage read = NSImage::initWithData(TIFFRepresentationWithSize(image, size, true, NSImageInterpolationHigh, false));
    ASSERT_FALSE(read.isNil());
    EXPECT_EQ(pixelSize(read), NSMakeSize(256, 128));
    EXPECT_EQ(pixelAt(read, 10, 10), kRed);
    EXPECT_EQ(pixelAt(read, 10, 120), kBlue);
    // The source keeps its size and representations.
    EXPECT_EQ(image.size(), NSMakeSize(2000, 1000));
    EXPECT_TRUE(isBitmapImage(image));
}

TEST(Thumbnails, BitmapCopiesFromTIFF)
{
    const NSImage source = imageHolding({ 10, 10 }, { redOverBlue(10, 10) });
    for (bool flag : { false, true }) {
        for (const NSImage& copy : { bitmapImageCachedSeparately(source, flag),
                                     copyOfBitmapImageCachedSeparately(source, flag) }) {
            ASSERT_FALSE(copy.isNil());
            EXPECT_FALSE(copy.isSameObject(source));
            EXPECT_EQ(copy.cachedSeparately(), flag);
            EXPECT_TRUE(isBitmapImage(copy));
            EXPECT_EQ(pixelSize(copy), NSMakeSize(10, 10));
        }
    }
    EXPECT_TRUE(bitmapImageCachedSeparately(NSImage::initWithSize({ 5, 5 }), true).isNil());
}

TEST(Thumbnails, MakersSetTheFlag)
{
    testing::TemporaryDirectory folder;
    const NSData png = solidBitmap(3, 2, { 1, 2, 3, 255 })->representationUsingType(NSPNGFileType);
    const NSString path = folder.file("small.png", std::string(png.chars()));
    const NSString url = NSString::fromUTF8("file://" + folder.path().string() + "/small.png");
    for (bool flag : { false, true }) {
        const NSImage made[] = {
            initWithSize({ 3, 2 }, flag),         initWithData(png, flag),
            initWithContentsOfFile(path, flag),   initWithContentsOfURL(url, flag),
            initByReferencingFile(path, flag),
        };
        for (const NSImage& image : made) {
            ASSERT_FALSE(image.isNil());
            EXPECT_EQ(image.cachedSeparately(), flag);
            EXPECT_EQ(image.size(), NSMakeSize(3, 2));
        }
    }
    EXPECT_TRUE(initWithData(NSData("junk", 4), true).isNil());
    EXPECT_TRUE(initWithContentsOfFile(NSString(u"/no/such/file.png"), true).isNil());
    EXPECT_TRUE(initWithContentsOfURL(NSString(u"http://example.com/a.png"), true).isNil());
    EXPECT_TRUE(initByReferencingFile(NSString(u"/no/such/file.png"), true).isNil());
}

} // namespace
} // namespace welmo

namespace welmo {
namespace {

// A picture with something everywhere: gradients under a diagonal band.
std::shared_ptr<NSBitmapImageRep> gradientBitmap(int wide, int high)
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, 3, false, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    if (!bitmap)
        return nullptr;
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x) {
            std::uint8_t* p = bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * 3;
            const bool band = std::abs(x - 2 * y) < wide / 10;
            p[0] = static_cast<std::uint8_t>(band ? 30 : x * 255 / wide);
            p[1] = static_cast<std::uint8_t>(y * 255 / high);
            p[2] = static_cast<std::uint8_t>(band ? 220 : (x + y) % 256);
        }
    return bitmap;
}

TEST(Thumbnails, ThreadsMakeTheSameThumbnailsAsOne)
{
    testing::TemporaryDirectory folder;
    const auto picture = gradientBitmap(1024, 683);
    ASSERT_TRUE(picture);
    // Four kinds of file; the JPEG and its small copy go through reduced
    // decoding, the PDF through poppler.
    const std::vector<NSString> paths {
        folder.file("photo.jpg", std::string(picture->representationUsingType(NSJPEGFileType).chars())),
        folder.file("picture.png", std::string(picture->representationUsingType(NSPNGFileType).chars())),
        folder.file("picture.tif", std::string(picture->TIFFRepresentationUsingCompression(NSTIFFCompressionLZW, 0).chars())),
        folder.file("page.pdf", std::string(testing::makePDF(300, 400).chars())),
        folder.file("small.jpg",
                    std::string(gradientBitmap(600, 900)->representationUsingType(NSJPEGFileType).chars())),
    };
    const auto thumbnail = [](const NSString& path) {
        const NSImage image = NSImage::initByReferencingFile(path);
        const NSSize size = thumb({ 256, 256 }, pixelSize(image));
        return TIFFRepresentationWithSize(image, size, true, NSImageInterpolationHigh, false);
    };
    std::vector<NSData> expected;
    for (const NSString& path : paths) {
        expected.push_back(thumbnail(path));
        ASSERT_FALSE(expected.back().isNil()) << path.UTF8String();
    }

    constexpr int kThreads = 4, kRounds = 3;
    std::vector<std::vector<NSData>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread starts at another file, so different formats run at once.
            for (std::size_t i = 0; i < kRounds * paths.size(); ++i)
                results[std::size_t(t)].push_back(thumbnail(paths[(i + std::size_t(t)) % paths.size()]));
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (std::size_t i = 0; i < results[std::size_t(t)].size(); ++i) {
            const std::size_t file = (i + std::size_t(t)) % paths.size();
            EXPECT_EQ(results[std::size_t(t)][i], expected[file]) << "thread " << t << ", " << paths[file].UTF8String();
        }
}

} // namespace
} // namespace welmo
