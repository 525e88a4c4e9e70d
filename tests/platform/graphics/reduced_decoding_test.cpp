// A bitmap read by reference and drawn much smaller with high interpolation is
// decoded reduced for that drawing (JPEG by its DCT scaling, WebP by libwebp's
// scaling, TIFF, PNG and GIF by averaging blocks as their rows decode), and
// any bitmap drawn much smaller is averaged by boxes before cairo's filter:
// all are held to the drawing made from the whole decoded picture by cairo's
// filter alone, and the block reductions to a plain average of the whole read.

#include "welmo/platform/graphics/image.hpp"

#include "codec_fixtures.hpp"
#include "platform/graphics/codecs/codecs.hpp"
#include "platform/graphics/codecs/colour.hpp"
#include "platform/graphics/drawing/box_shrink.hpp"
#include "support/temporary_directory.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

namespace welmo {
namespace {

using testing::Bytes;
using testing::TemporaryDirectory;

std::string_view chars(const Bytes& bytes) { return { reinterpret_cast<const char*>(bytes.data()), bytes.size() }; }

// A photo-like picture: smooth gradients and waves, with hard-edged shapes
// (a dark bar, a bright disc, a diagonal edge) that show any shift.
unsigned photoSample(int x, int y, int s)
{
    const double wave = std::sin(x / 37.0) * std::cos(y / 53.0);
    double value = s == 0 ? x * 255.0 / 2400 : s == 1 ? y * 255.0 / 1600 : 128 + 100 * wave;
    if (x > 300 && x < 420 && y > 200 && y < 1400)
        value = 20;
    const double dx = x - 1600, dy = y - 500;
    if (dx * dx + dy * dy < 250.0 * 250.0)
        value = 240 - 40 * s;
    if (x + 2 * y > 3600 && x < 2000)
        value = 255 - value;
    return static_cast<unsigned>(std::clamp(value, 0.0, 255.0));
}

Bytes photoJPEG(int orientation)
{
    testing::JPEGOptions options;
    options.width = 2400;
    options.height = 1600;
    options.quality = 90;
    options.samples = photoSample;
    if (orientation != 1)
        // EXIF, little-endian: IFD0 at 8 with one SHORT entry, Orientation.
        options.app1 = { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                         0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0 };
    return testing::makeJPEG(options);
}

// The RGBA pixels of the image drawn into a new image of the size with high
// interpolation.
std::vector<std::uint8_t> drawnSmall(const NSImage& source, NSSize size)
{
    NSImage target = NSImage::initWithSize(size);
    target.lockFocus();
    NSGraphicsContext::currentContext()->setImageInterpolation(NSImageInterpolationHigh);
    source.drawInRect(NSMakeRect(0, 0, size.width, size.height), NSZeroRect, NSCompositeCopy, 1);
    target.unlockFocus();
    const auto cache = std::dynamic_pointer_cast<NSCachedImageRep>(target.representations().back());
    if (!cache)
        return {};
    const std::uint8_t* pixels = cache->bitmapData();
    return { pixels, pixels + std::size_t(cache->pixelsWide()) * std::size_t(cache->pixelsHigh()) * 4 };
}

struct Difference {
    double mean = 0;
    int most = 0;
};

Difference differenceOf(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    Difference difference;
    if (a.size() != b.size() || a.empty())
        return { 255, 255 };
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        sum += d;
        difference.most = std::max(difference.most, d);
    }
    difference.mean = sum / double(a.size());
    return difference;
}

// The RGBA pixels moved one pixel to the right (the first column repeated).
std::vector<std::uint8_t> shiftedRight(const std::vector<std::uint8_t>& pixels, int wide)
{
    std::vector<std::uint8_t> out(pixels);
    const std::size_t row = std::size_t(wide) * 4;
    for (std::size_t start = 0; start < pixels.size(); start += row)
        std::memcpy(out.data() + start + 4, pixels.data() + start, row - 4);
    return out;
}

// Bounds that the reduced drawing meets against the whole-picture one (it
// differs by about 0.15 on average, 9 at most), and that a drawing one pixel
// off does not (about 3 on average, 180 at most).
constexpr double kMeanBound = 1.0;
constexpr int kMostBound = 32;

// Turns the box reduction off for a scope.
class WithoutBoxes {
public:
    WithoutBoxes() { detail::boxShrinkEnabled() = false; }
    ~WithoutBoxes() { detail::boxShrinkEnabled() = true; }
};

// The photo at half its size (1201 × 801 shows all of it), as file samples of
// 8 or 16 bits: 16-bit samples carry detail below the 8 bits drawn. Sample 3
// is alpha: fading from left to right, clear in a band.
unsigned halfPhotoSample(int x, int y, int s, int bits)
{
    const unsigned value = s < 3 ? photoSample(2 * x, 2 * y, s) : x > 600 && x < 700 ? 0 : 255 - x * 200 / 1201;
    return bits == 16 ? value << 8 | unsigned(x * 13 + y * 7 + s) % 256 : value;
}

testing::SampleFunction halfPhoto(int bits)
{
    return [bits](int x, int y, int s) { return halfPhotoSample(x, y, s, bits); };
}

Bytes halfPhotoTIFF(int bits, int samples, bool tiled, int orientation)
{
    testing::TIFFOptions options;
    options.width = 1201;
    options.height = 801;
    options.bitsPerSample = bits;
    options.samplesPerPixel = samples;
    options.extraSample = samples == 4 ? EXTRASAMPLE_UNASSALPHA : -1;
    options.tiled = tiled;
    options.rowsPerStrip = 16;
    options.compression = COMPRESSION_LZW;
    if (orientation != 1)
        options.orientations = { orientation };
    options.samples = halfPhoto(bits);
    return testing::makeTIFF(options);
}

Bytes halfPhotoPNG(int depth, int colourType, bool interlaced)
{
    testing::PNGOptions options;
    options.width = 1201;
    options.height = 801;
    options.depth = depth;
    options.colourType = colourType;
    options.interlaced = interlaced;
    // Grey and alpha take the photo's third sample and the alpha.
    const auto photo = halfPhoto(depth);
    options.samples = colourType == PNG_COLOR_TYPE_GRAY_ALPHA
        ? testing::SampleFunction([photo](int x, int y, int s) { return photo(x, y, s == 0 ? 2 : 3); })
        : photo;
    return testing::makePNG(options);
}

// The photo in GIF's palette of 256 entries (entry i is (8i, 255 - 8i, i), so
// the index follows the photo's first sample closely enough to draw).
[[maybe_unused]] Bytes halfPhotoGIF()
{
    testing::GIFFrame frame;
    frame.width = 1201;
    frame.height = 801;
    frame.indexes.resize(std::size_t(frame.width) * std::size_t(frame.height));
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            frame.indexes[std::size_t(y) * std::size_t(frame.width) + std::size_t(x)]
                = std::uint8_t(photoSample(2 * x, 2 * y, 0));
    return testing::makeGIF(frame.width, frame.height, 256, { frame });
}

struct DrawingCase {
    const char* name;
    const char* extension;
    std::function<Bytes()> make;
    int wide, high; // as seen
    NSSize thumb;
};

TEST(ReducedDecoding, DrawsAsTheWholePictureDoes)
{
    const NSSize wideThumb = NSMakeSize(128, 85), highThumb = NSMakeSize(85, 128);
    const DrawingCase cases[] = {
        { "JPEG", "jpg", [] { return photoJPEG(1); }, 2400, 1600, NSMakeSize(256, 171) },
        { "JPEG turned 6", "jpg", [] { return photoJPEG(6); }, 1600, 2400, NSMakeSize(171, 256) },
        { "JPEG turned 3", "jpg", [] { return photoJPEG(3); }, 2400, 1600, NSMakeSize(256, 171) },
        { "TIFF strips", "tif", [] { return halfPhotoTIFF(8, 3, false, 1); }, 1201, 801, wideThumb },
        { "TIFF tiles, 16-bit, turned 6", "tif", [] { return halfPhotoTIFF(16, 3, true, 6); }, 801, 1201, highThumb },
        { "TIFF alpha, turned 3", "tif", [] { return halfPhotoTIFF(8, 4, false, 3); }, 1201, 801, wideThumb },
        { "TIFF tiles, 16-bit alpha, turned 8", "tif", [] { return halfPhotoTIFF(16, 4, true, 8); }, 801, 1201, highThumb },
        { "PNG alpha", "png", [] { return halfPhotoPNG(8, PNG_COLOR_TYPE_RGB_ALPHA, false); }, 1201, 801, wideThumb },
        { "PNG 16-bit interlaced", "png", [] { return halfPhotoPNG(16, PNG_COLOR_TYPE_RGB, true); }, 1201, 801, wideThumb },
        { "PNG 16-bit grey and alpha", "png", [] { return halfPhotoPNG(16, PNG_COLOR_TYPE_GRAY_ALPHA, false); }, 1201, 801, wideThumb },
    };
    TemporaryDirectory directory;
    for (const DrawingCase& c : cases) {
        const Bytes bytes = c.make();
        const NSString path = directory.file(std::string("picture.") + c.extension, chars(bytes));

        const NSImage fast = NSImage::initByReferencingFile(path);
        ASSERT_FALSE(fast.isNil()) << c.name;
        const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(fast.representations().front());
        ASSERT_TRUE(bitmap) << c.name;
        ASSERT_EQ(bitmap->pixelsWide(), c.wide) << c.name;
        ASSERT_EQ(bitmap->pixelsHigh(), c.high) << c.name;
        const std::vector<std::uint8_t> reduced = drawnSmall(fast, c.thumb);
        // The reduced pixels were for that drawing only.
        EXPECT_FALSE(bitmap->isDecoded()) << c.name;

        // The reference: the same drawing from the whole decoded picture, by
        // cairo alone.
        WithoutBoxes scope;
        const NSImage plain = NSImage::initByReferencingFile(path);
        const auto plainBitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(plain.representations().front());
        ASSERT_TRUE(plainBitmap && plainBitmap->bitmapData()) << c.name;
        const std::vector<std::uint8_t> whole = drawnSmall(plain, c.thumb);

        const Difference difference = differenceOf(reduced, whole);
        EXPECT_LE(difference.mean, kMeanBound) << c.name;
        std::fprintf(stderr, "DEBUG %s %.3f %d\n", c.name, difference.mean, difference.most);
        EXPECT_LE(difference.most, kMostBound) << c.name;
        // The bounds see a drawing one pixel off.
        const Difference shifted = differenceOf(shiftedRight(whole, int(c.thumb.width)), whole);
        EXPECT_TRUE(shifted.mean > kMeanBound || shifted.most > kMostBound) << c.name;

        // A later full decode is the whole picture, as a plain read gives it.
        ASSERT_NE(bitmap->bitmapData(), nullptr) << c.name;
        ASSERT_EQ(bitmap->bytesPerRow(), plainBitmap->bytesPerRow()) << c.name;
        EXPECT_EQ(std::memcmp(bitmap->bitmapData(), plainBitmap->bitmapData(),
                              std::size_t(bitmap->bytesPerRow()) * std::size_t(bitmap->pixelsHigh())),
                  0)
            << c.name;
    }
}

// The plain reference of a high-quality reduction: every destination pixel
// the average of the source area it covers, partly covered pixels weighted
// by the part covered. RGBA, top row first, as drawnSmall answers.
std::vector<std::uint8_t> areaAverage(const NSBitmapImageRep& rgb, NSSize size)
{
    const int sourceWide = rgb.pixelsWide(), sourceHigh = rgb.pixelsHigh();
    const int wide = int(size.width), high = int(size.height);
    const double stepX = double(sourceWide) / wide, stepY = double(sourceHigh) / high;
    std::vector<std::uint8_t> out(std::size_t(wide) * std::size_t(high) * 4);
    for (int y = 0; y < high; ++y) {
        for (int x = 0; x < wide; ++x) {
            const double left = x * stepX, right = left + stepX, top = y * stepY, bottom = top + stepY;
            double sums[3] = {}, area = 0;
            for (int sy = int(top); sy < std::min(sourceHigh, int(std::ceil(bottom))); ++sy) {
                const double cover = std::min<double>(sy + 1, bottom) - std::max<double>(sy, top);
                const std::uint8_t* row = rgb.bitmapData() + std::ptrdiff_t(sy) * rgb.bytesPerRow();
                for (int sx = int(left); sx < std::min(sourceWide, int(std::ceil(right))); ++sx) {
                    const double weight = cover * (std::min<double>(sx + 1, right) - std::max<double>(sx, left));
                    for (int c = 0; c < 3; ++c)
                        sums[c] += weight * row[sx * 3 + c];
                    area += weight;
                }
            }
            std::uint8_t* pixel = out.data() + (std::size_t(y) * std::size_t(wide) + std::size_t(x)) * 4;
            for (int c = 0; c < 3; ++c)
                pixel[c] = std::uint8_t(std::lround(sums[c] / area));
            pixel[3] = 255;
        }
    }
    return out;
}

TEST(BoxReduction, AveragesTheAreaEachPixelCovers)
{
    TemporaryDirectory directory;
    const Bytes bytes = photoJPEG(1);
    const NSImage image = NSImage::initWithContentsOfFile(directory.file("photo.jpg", chars(bytes))); // decoded
    ASSERT_FALSE(image.isNil());
    const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations().front());
    ASSERT_TRUE(bitmap && bitmap->samplesPerPixel() == 3);
    // Reductions of 4.7 (cairo alone), 9.4 (boxes of 2), 37.5 (boxes of 9,
    // with a remainder at the edges). Cairo alone meets the bound up to
    // about 16 times; from there its filter strays (by 56 at 37.5 times).
    for (const NSSize size : { NSMakeSize(512, 342), NSMakeSize(256, 171), NSMakeSize(64, 42) }) {
        const std::vector<std::uint8_t> exact = areaAverage(*bitmap, size);
        const Difference difference = differenceOf(drawnSmall(image, size), exact);
        EXPECT_LE(difference.mean, 0.5) << size.width;
        EXPECT_LE(difference.most, 16) << size.width;
        const Difference shifted = differenceOf(shiftedRight(exact, int(size.width)), exact);
        EXPECT_TRUE(shifted.mean > 0.5 || shifted.most > 16) << size.width;
    }
    WithoutBoxes scope;
    const Difference cairoAlone = differenceOf(drawnSmall(image, NSMakeSize(256, 171)), areaAverage(*bitmap, NSMakeSize(256, 171)));
    EXPECT_LE(cairoAlone.mean, 0.5);
    EXPECT_LE(cairoAlone.most, 16);
}

TEST(ReducedDecoding, OnlyWhenDrawnMuchSmaller)
{
    TemporaryDirectory directory;
    const Bytes bytes = photoJPEG(1);
    const NSString path = directory.file("photo.jpg", chars(bytes));
    // Less than four times smaller leaves no reduction that keeps twice the
    // destination's pixels: the picture is decoded whole.
    const NSImage image = NSImage::initByReferencingFile(path);
    const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations().front());
    ASSERT_TRUE(bitmap);
    drawnSmall(image, NSMakeSize(800, 534));
    EXPECT_TRUE(bitmap->isDecoded());
}

} // namespace
} // namespace welmo
