// A bitmap read by reference and drawn much smaller with high interpolation is
// decoded reduced for that drawing (JPEG by its DCT scaling, WebP by libwebp's
// scaling, TIFF, PNG and GIF by averaging blocks as their rows decode), and
// any bitmap drawn much smaller is averaged by boxes before cairo's filter:
// all are held to the drawing made from the whole decoded picture by cairo's
// filter alone, and the block reductions to a plain average of the whole read.

#include "welmo/platform/graphics/image.hpp"

#include "codec_fixtures.hpp"
#include "drawn_pixels.hpp"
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
using testing::Difference;
using testing::differenceOf;
using testing::drawnSmall;
using testing::TemporaryDirectory;

std::string_view chars(const Bytes& bytes) { return { reinterpret_cast<const char*>(bytes.data()), bytes.size() }; }

// The photo-like picture, at whole pixels of its frame.
unsigned photoSample(int x, int y, int s) { return static_cast<unsigned>(testing::photoAt(x, y, s)); }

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

// Display P3, whose samples are converted to sRGB where they are drawn.
Bytes displayP3()
{
    detail::Chromaticities p3;
    p3.whiteX = 0.3127, p3.whiteY = 0.3290;
    p3.redX = 0.680, p3.redY = 0.320, p3.greenX = 0.265, p3.greenY = 0.690, p3.blueX = 0.150, p3.blueY = 0.060;
    const NSData profile = detail::profileWithPrimaries(p3, detail::TransferCurve::sRGB);
    return Bytes(profile.span().begin(), profile.span().end());
}

Bytes halfPhotoTIFF(int bits, int samples, bool tiled, int orientation, bool profile = false)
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
    if (profile)
        options.iccProfile = displayP3();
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
Bytes halfPhotoGIF()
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
        { "TIFF 16-bit in Display P3", "tif", [] { return halfPhotoTIFF(16, 3, false, 1, true); }, 1201, 801, wideThumb },
        { "PNG alpha", "png", [] { return halfPhotoPNG(8, PNG_COLOR_TYPE_RGB_ALPHA, false); }, 1201, 801, wideThumb },
        { "PNG 16-bit interlaced", "png", [] { return halfPhotoPNG(16, PNG_COLOR_TYPE_RGB, true); }, 1201, 801, wideThumb },
        { "PNG 16-bit grey and alpha", "png", [] { return halfPhotoPNG(16, PNG_COLOR_TYPE_GRAY_ALPHA, false); }, 1201, 801, wideThumb },
        { "GIF", "gif", halfPhotoGIF, 1201, 801, wideThumb },
        { "WebP lossy", "webp", [] { return testing::makeLossyWebP(1201, 801, false, 90, halfPhoto(8)); }, 1201, 801, wideThumb },
        { "WebP lossless alpha", "webp", [] { return testing::makeWebP(1201, 801, true, halfPhoto(8)); }, 1201, 801, wideThumb },
        { "WebP lossy, sides the scaling divides", "webp", [] { return testing::makeLossyWebP(1200, 800, false, 90, halfPhoto(8)); }, 1200, 800, NSMakeSize(128, 85) },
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

// A sample of a meshed bitmap of 1 to 16 bits a sample.
unsigned sampleAt(const NSBitmapImageRep& bitmap, int x, int y, int s)
{
    const std::uint8_t* row = bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow();
    const int bits = bitmap.bitsPerSample();
    const std::size_t index = std::size_t(x) * std::size_t(bitmap.bitsPerPixel() / bits) + std::size_t(s);
    if (bits == 16) {
        std::uint16_t value;
        std::memcpy(&value, row + index * 2, 2);
        return value;
    }
    if (bits == 8)
        return row[index];
    const std::size_t bit = index * std::size_t(bits);
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The plain reference of a block reduction: each sample of each block of
// denominator × denominator pixels of the whole read (from the top left, of
// the rows it decoded) averaged and rounded to the nearest, at `bits` (the
// whole read's samples scaled up when it has fewer).
std::vector<unsigned> blockAverage(const NSBitmapImageRep& whole, int denominator, int bits)
{
    const int wide = (whole.pixelsWide() + denominator - 1) / denominator;
    const int rows = std::clamp(whole.rowsDecoded(), 0, whole.pixelsHigh());
    const int high = (rows + denominator - 1) / denominator;
    const int samples = whole.samplesPerPixel();
    const unsigned scale = ((1u << bits) - 1) / ((1u << whole.bitsPerSample()) - 1);
    std::vector<unsigned> out;
    for (int by = 0; by < high; ++by)
        for (int bx = 0; bx < wide; ++bx)
            for (int s = 0; s < samples; ++s) {
                std::uint64_t sum = 0, count = 0;
                for (int y = by * denominator; y < std::min(rows, (by + 1) * denominator); ++y)
                    for (int x = bx * denominator; x < std::min(whole.pixelsWide(), (bx + 1) * denominator); ++x)
                        sum += sampleAt(whole, x, y, s) * scale, ++count;
                out.push_back(unsigned((sum + count / 2) / count));
            }
    return out;
}

// The samples of the rows of a bitmap that hold the picture.
std::vector<unsigned> samplesOf(const NSBitmapImageRep& bitmap)
{
    std::vector<unsigned> out;
    for (int y = 0; y < std::clamp(bitmap.rowsDecoded(), 0, bitmap.pixelsHigh()); ++y)
        for (int x = 0; x < bitmap.pixelsWide(); ++x)
            for (int s = 0; s < bitmap.samplesPerPixel(); ++s)
                out.push_back(sampleAt(bitmap, x, y, s));
    return out;
}

Bytes smallTIFF(std::function<void(testing::TIFFOptions&)> edit)
{
    testing::TIFFOptions options;
    options.width = 61;
    options.height = 43;
    options.rowsPerStrip = 5;
    edit(options);
    if (options.bitsPerSample == 16)
        options.samples = testing::pattern(16);
    return testing::makeTIFF(options);
}

Bytes smallPNG(std::function<void(testing::PNGOptions&)> edit)
{
    testing::PNGOptions options;
    options.width = 61;
    options.height = 43;
    edit(options);
    options.samples = testing::pattern(options.depth);
    return testing::makePNG(options);
}

// A frame of the pattern's indexes below `colours`, at a place on the screen.
testing::GIFFrame gifFrame(int left, int top, int wide, int high, int colours, int transparentIndex = -1)
{
    testing::GIFFrame frame { left, top, wide, high, transparentIndex, 0, {} };
    const auto indexes = testing::pattern(8);
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x)
            frame.indexes.push_back(std::uint8_t(indexes(x, y, 0) % unsigned(colours)));
    return frame;
}

// The first part of a file: a file cut short.
Bytes cut(Bytes bytes, double part)
{
    bytes.resize(std::size_t(double(bytes.size()) * part));
    return bytes;
}

// What a reduced read must give for a file.
enum class Reduces { Yes, No };

struct BlockCase {
    const char* name;
    const char* extension;
    std::function<Bytes()> make;
    Reduces reduces = Reduces::Yes;
    // 0: the block average exactly. Else a scaling of the decoder's own, held
    // to it within this much for any sample (and a fifth of it on average).
    int tolerance = 0;
};

// The largest difference of two sets of samples over the first ones both
// hold, and the mean difference.
Difference sampleDifference(const std::vector<unsigned>& a, const std::vector<unsigned>& b)
{
    const std::size_t count = std::min(a.size(), b.size());
    if (count == 0)
        return { 255, 255 };
    Difference difference;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        sum += d;
        difference.most = std::max(difference.most, d);
    }
    difference.mean = sum / double(count);
    return difference;
}

Bytes smallWebP(bool alpha, bool lossy, int high = 42)
{
    // Smooth, as photos are: a lossy encoding of the pattern would be noise.
    const auto samples = [high](int x, int y, int s) {
        return s == 3 ? 255u - unsigned(x * 2) : unsigned(x * 2 + y * 84 / high + s * 15);
    };
    return lossy ? testing::makeLossyWebP(60, high, alpha, 95, samples) : testing::makeWebP(60, high, alpha, samples);
}

TEST(ReducedDecoding, AveragesBlocksOfTheWholeRead)
{
    const NSData profile = detail::profileWithGamma(0.3, std::nullopt, detail::ColourModel::RGB);
    ASSERT_FALSE(profile.isNil());
    const Bytes profileBytes(profile.span().begin(), profile.span().end());
    const BlockCase cases[] = {
        { "TIFF RGB strips", "tif", [] { return smallTIFF([](auto&) {}); } },
        { "TIFF RGB one strip", "tif", [] { return smallTIFF([](auto& o) { o.rowsPerStrip = 43; }); } },
        { "TIFF RGB one strip of 4.3 MB, LZW, read a row at a time", "tif", [] { return smallTIFF([](auto& o) { o.width = 1100, o.height = 1300, o.rowsPerStrip = 1300, o.compression = COMPRESSION_LZW; }); } },
        { "TIFF RGB tiles", "tif", [] { return smallTIFF([](auto& o) { o.tiled = true; }); } },
        { "TIFF RGB 16-bit", "tif", [] { return smallTIFF([](auto& o) { o.bitsPerSample = 16; }); } },
        { "TIFF RGB 16-bit tiles, LZW", "tif", [] { return smallTIFF([](auto& o) { o.bitsPerSample = 16, o.tiled = true, o.compression = COMPRESSION_LZW; }); } },
        { "TIFF associated alpha", "tif", [] { return smallTIFF([](auto& o) { o.samplesPerPixel = 4, o.extraSample = EXTRASAMPLE_ASSOCALPHA; o.samples = [](int x, int y, int s) { return s == 3 ? 255u : unsigned(x * 3 + y + s) % 256; }; }); } },
        { "TIFF unassociated alpha", "tif", [] { return smallTIFF([](auto& o) { o.samplesPerPixel = 4, o.extraSample = EXTRASAMPLE_UNASSALPHA; }); } },
        { "TIFF unassociated alpha, 16-bit tiles", "tif", [] { return smallTIFF([](auto& o) { o.samplesPerPixel = 4, o.extraSample = EXTRASAMPLE_UNASSALPHA, o.bitsPerSample = 16, o.tiled = true; }); } },
        { "TIFF grey", "tif", [] { return smallTIFF([](auto& o) { o.samplesPerPixel = 1, o.photometric = PHOTOMETRIC_MINISBLACK; }); } },
        { "TIFF min-is-white", "tif", [] { return smallTIFF([](auto& o) { o.samplesPerPixel = 1, o.photometric = PHOTOMETRIC_MINISWHITE; }); } },
        { "TIFF min-is-white, unassociated alpha", "tif", [] { return smallTIFF([](auto& o) { o.samplesPerPixel = 2, o.photometric = PHOTOMETRIC_MINISWHITE, o.extraSample = EXTRASAMPLE_UNASSALPHA; }); } },
        { "TIFF CMYK", "tif", [] { return smallTIFF([](auto& o) { o.samplesPerPixel = 4, o.photometric = PHOTOMETRIC_SEPARATED; }); } },
        { "TIFF with a profile", "tif", [&] { return smallTIFF([&](auto& o) { o.iccProfile = profileBytes; }); } },
        { "TIFF turned 3", "tif", [] { return smallTIFF([](auto& o) { o.orientations = { 3 }; }); } },
        { "TIFF mirrored 2", "tif", [] { return smallTIFF([](auto& o) { o.orientations = { 2 }; }); } },
        { "TIFF flipped 4", "tif", [] { return smallTIFF([](auto& o) { o.orientations = { 4 }; }); } },
        { "TIFF transposed 5", "tif", [] { return smallTIFF([](auto& o) { o.orientations = { 5 }; }); } },
        { "TIFF turned 6, tiles", "tif", [] { return smallTIFF([](auto& o) { o.orientations = { 6 }, o.tiled = true; }); } },
        { "TIFF transversed 7, 16-bit", "tif", [] { return smallTIFF([](auto& o) { o.orientations = { 7 }, o.bitsPerSample = 16; }); } },
        { "TIFF turned 8", "tif", [] { return smallTIFF([](auto& o) { o.orientations = { 8 }; }); } },
        { "TIFF second page", "tif", [] { return smallTIFF([](auto& o) { o.pages = 2; }); } },
        { "TIFF cut short", "tif", [] { return cut(smallTIFF([](auto&) {}), 0.6); }, Reduces::No },
        { "TIFF planar", "tif", [] { return smallTIFF([](auto& o) { o.planar = true; }); }, Reduces::No },
        { "TIFF palette", "tif", [] { return smallTIFF([](auto& o) { o.samplesPerPixel = 1, o.photometric = PHOTOMETRIC_PALETTE, o.colourMap = true; }); } },
        { "TIFF palette of 4 bits, tiles, LZW", "tif", [] { return smallTIFF([](auto& o) { o.samplesPerPixel = 1, o.photometric = PHOTOMETRIC_PALETTE, o.colourMap = true, o.bitsPerSample = 4, o.samples = testing::pattern(4), o.tiled = true, o.compression = COMPRESSION_LZW; }); } },
        { "TIFF palette of 2 bits, turned 6", "tif", [] { return smallTIFF([](auto& o) { o.samplesPerPixel = 1, o.photometric = PHOTOMETRIC_PALETTE, o.colourMap = true, o.bitsPerSample = 2, o.samples = testing::pattern(2), o.orientations = { 6 }; }); } },
        { "TIFF 4-bit grey", "tif", [] { return smallTIFF([](auto& o) { o.samplesPerPixel = 1, o.photometric = PHOTOMETRIC_MINISBLACK, o.bitsPerSample = 4, o.samples = testing::pattern(4); }); }, Reduces::No },
        { "PNG RGB", "png", [] { return smallPNG([](auto&) {}); } },
        { "PNG RGBA", "png", [] { return smallPNG([](auto& o) { o.colourType = PNG_COLOR_TYPE_RGB_ALPHA; }); } },
        { "PNG RGB 16-bit", "png", [] { return smallPNG([](auto& o) { o.depth = 16; }); } },
        { "PNG grey and alpha 16-bit", "png", [] { return smallPNG([](auto& o) { o.colourType = PNG_COLOR_TYPE_GRAY_ALPHA, o.depth = 16; }); } },
        { "PNG RGBA interlaced", "png", [] { return smallPNG([](auto& o) { o.colourType = PNG_COLOR_TYPE_RGB_ALPHA, o.interlaced = true; }); } },
        { "PNG RGBA 16-bit interlaced", "png", [] { return smallPNG([](auto& o) { o.colourType = PNG_COLOR_TYPE_RGB_ALPHA, o.depth = 16, o.interlaced = true; }); } },
        { "PNG palette with transparency", "png", [] { return smallPNG([](auto& o) { o.colourType = PNG_COLOR_TYPE_PALETTE, o.transparency = true; }); } },
        { "PNG 2-bit grey", "png", [] { return smallPNG([](auto& o) { o.colourType = PNG_COLOR_TYPE_GRAY, o.depth = 2; }); } },
        { "PNG with a profile", "png", [&] { return smallPNG([&](auto& o) { o.iccProfile = profileBytes; }); } },
        { "PNG cut short", "png", [] { return cut(smallPNG([](auto&) {}), 0.6); } },
        { "PNG interlaced, cut short", "png", [] { return cut(smallPNG([](auto& o) { o.interlaced = true; }), 0.9); } },
        { "GIF", "gif", [] { return testing::makeGIF(61, 43, 64, { gifFrame(0, 0, 61, 43, 64) }); } },
        { "GIF with a transparent colour, inside the screen", "gif", [] { return testing::makeGIF(61, 43, 64, { gifFrame(5, 3, 40, 33, 64, 7) }); } },
        { "GIF reaching out of the screen", "gif", [] { return testing::makeGIF(61, 43, 64, { gifFrame(30, 20, 40, 33, 64) }); } },
        { "GIF of two frames, the second with alpha", "gif", [] { return testing::makeGIF(61, 43, 64, { gifFrame(0, 0, 61, 43, 64), gifFrame(2, 2, 9, 9, 64, 3) }); } },
        { "GIF cut short", "gif", [] { return cut(testing::makeGIF(61, 43, 64, { gifFrame(0, 0, 61, 43, 64) }), 0.6); }, Reduces::No },
        { "WebP lossless", "webp", [] { return smallWebP(false, false); }, Reduces::Yes, 4 },
        { "WebP lossless alpha", "webp", [] { return smallWebP(true, false); }, Reduces::Yes, 4 },
        { "WebP lossy alpha", "webp", [] { return smallWebP(true, true); }, Reduces::Yes, 8 },
        { "WebP cut short", "webp", [] { return cut(smallWebP(false, true, 240), 0.6); }, Reduces::Yes, 8 },
    };
    for (const BlockCase& c : cases) {
        const Bytes bytes = c.make();
        const detail::Codec* codec = detail::codecFor(bytes, u"");
        ASSERT_TRUE(codec && codec->readReduced) << c.name;
        const int page = std::string_view(c.name).find("second page") != std::string_view::npos ? 1 : 0;
        const detail::BitmapList read = codec->read(bytes, detail::ReadMode::Pixels, page);
        const bool cutShort = std::string_view(c.name).find("cut short") != std::string_view::npos;
        // The probe a bitmap by reference answers holdsPicture with, without
        // decoding whole, agrees with the whole read; only pages that decode
        // whole leave it to the whole decoding.
        ASSERT_TRUE(codec->holdsPicture) << c.name;
        const std::optional<bool> probed = codec->holdsPicture(bytes, page);
        if (probed)
            EXPECT_EQ(*probed, !read.empty() && read.front()->rowsDecoded() > 0) << c.name;
        else
            EXPECT_TRUE(c.reduces == Reduces::No && !cutShort) << c.name;
        for (const int asked : { 2, 3, 8, 100 }) {
            // A decoder's own scaling to a single pixel tells nothing.
            if (c.tolerance > 0 && asked == 100)
                continue;
            const detail::ReducedBitmap reduced = codec->readReduced(bytes, page, { asked });
            if (c.reduces == Reduces::No) {
                EXPECT_FALSE(reduced.bitmap) << c.name;
                // Nothing reduced, yet the whole read gives the picture (or,
                // cut short, nothing).
                EXPECT_EQ(read.size(), cutShort ? 0u : 1u) << c.name;
                continue;
            }
            ASSERT_EQ(read.size(), 1u) << c.name;
            const NSBitmapImageRep& whole = *read.front();
            ASSERT_TRUE(reduced.bitmap) << c.name << " 1/" << asked;
            const NSBitmapImageRep& small = *reduced.bitmap;
            // Block reductions take the factor asked; a decoder's own scaling
            // may take one a little smaller that fits the sides better.
            if (c.tolerance == 0)
                EXPECT_EQ(reduced.denominator, asked) << c.name;
            else
                EXPECT_TRUE(reduced.denominator <= asked && reduced.denominator >= asked - asked / 4) << c.name;
            const int denominator = reduced.denominator;
            if (cutShort) {
                EXPECT_TRUE(whole.rowsDecoded() > 0 && whole.rowsDecoded() < whole.pixelsHigh()) << c.name;
            }
            // The whole read's layout, at 1/denominator rounded up.
            EXPECT_EQ(small.pixelsWide(), (whole.pixelsWide() + denominator - 1) / denominator) << c.name;
            EXPECT_EQ(small.pixelsHigh(), (whole.pixelsHigh() + denominator - 1) / denominator) << c.name;
            EXPECT_EQ(small.samplesPerPixel(), whole.samplesPerPixel()) << c.name;
            EXPECT_EQ(small.hasAlpha(), whole.hasAlpha()) << c.name;
            EXPECT_EQ(small.colorSpaceName(), whole.colorSpaceName()) << c.name;
            EXPECT_EQ(small.bitsPerSample(), std::max(whole.bitsPerSample(), 8)) << c.name;
            EXPECT_EQ(detail::BitmapAccess::profileOf(small), detail::BitmapAccess::profileOf(whole)) << c.name;
            // The rows it decoded, averaged: a block row begun by the rows
            // decoded counts as decoded.
            const int rows = (whole.rowsDecoded() + denominator - 1) / denominator;
            if (c.tolerance == 0) {
                EXPECT_EQ(small.rowsDecoded(), rows) << c.name;
                EXPECT_EQ(samplesOf(small), blockAverage(whole, denominator, small.bitsPerSample()))
                    << c.name << " 1/" << denominator;
                continue;
            }
            // Cut short, libwebp holds back the rows its loop filter may still
            // change, up to a macroblock row of 16 (fewer when it scales).
            EXPECT_LE(std::abs(small.rowsDecoded() - rows), 16 / denominator + 1) << c.name << " 1/" << denominator;
            const Difference difference = sampleDifference(samplesOf(small), blockAverage(whole, denominator, 8));
            EXPECT_LE(difference.most, c.tolerance) << c.name << " 1/" << denominator;
            EXPECT_LE(difference.mean, c.tolerance / 5.0) << c.name << " 1/" << denominator;
        }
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
