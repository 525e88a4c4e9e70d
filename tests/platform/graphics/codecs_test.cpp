// Readers against files written by the codec libraries themselves, and every
// writer through its reader.

#include "welmo/platform/graphics/image.hpp"

#include "codec_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

namespace welmo {
namespace {

using testing::Bytes;
using testing::SampleFunction;

NSData dataOf(const Bytes& bytes) { return NSData(bytes.data(), bytes.size()); }

// Sample s of pixel (x, y), read the plain way.
unsigned sampleAt(const NSBitmapImageRep& bitmap, int x, int y, int s)
{
    std::uint8_t* planes[NSBitmapImageRep::kMaxPlanes];
    bitmap.getBitmapDataPlanes(planes);
    const int bits = bitmap.bitsPerSample();
    const bool planar = bitmap.isPlanar();
    const std::uint8_t* row = planes[planar ? s : 0] + std::ptrdiff_t(y) * bitmap.bytesPerRow();
    const std::size_t bit = planar ? std::size_t(x) * bits : std::size_t(x) * bitmap.bitsPerPixel() + std::size_t(s) * bits;
    if (bits == 16) {
        std::uint16_t value;
        std::memcpy(&value, row + bit / 8, 2);
        return value;
    }
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

struct Layout {
    int bitsPerSample, samplesPerPixel;
    bool hasAlpha, isPlanar;
    std::u16string_view colorSpaceName;
};

void expectLayout(const NSBitmapImageRep& bitmap, int wide, int high, const Layout& layout)
{
    EXPECT_EQ(bitmap.pixelsWide(), wide);
    EXPECT_EQ(bitmap.pixelsHigh(), high);
    EXPECT_EQ(bitmap.bitsPerSample(), layout.bitsPerSample);
    EXPECT_EQ(bitmap.samplesPerPixel(), layout.samplesPerPixel);
    EXPECT_EQ(bitmap.hasAlpha(), layout.hasAlpha);
    EXPECT_EQ(bitmap.isPlanar(), layout.isPlanar);
    EXPECT_EQ(bitmap.colorSpaceName(), layout.colorSpaceName);
}

// Counts samples that differ from expected(x, y, s) by more than tolerance.
int countDifferences(const NSBitmapImageRep& bitmap, const SampleFunction& expected, unsigned tolerance = 0)
{
    int differences = 0;
    for (int y = 0; y < bitmap.pixelsHigh(); ++y)
        for (int x = 0; x < bitmap.pixelsWide(); ++x)
            for (int s = 0; s < bitmap.samplesPerPixel(); ++s) {
                const unsigned got = sampleAt(bitmap, x, y, s), want = expected(x, y, s);
                if ((got > want ? got - want : want - got) > tolerance)
                    ++differences;
            }
    return differences;
}

std::shared_ptr<NSBitmapImageRep> onlyBitmap(const Bytes& bytes)
{
    auto bitmaps = NSBitmapImageRep::imageRepsWithData(dataOf(bytes));
    return bitmaps.size() == 1 ? bitmaps.front() : nullptr;
}

unsigned premultiplied(unsigned colour, unsigned alpha, unsigned maximum)
{
    return (colour * alpha + maximum / 2) / maximum;
}

// TIFF.

TEST(TIFFReader, Layouts)
{
    using testing::TIFFOptions;
    const auto eight = testing::pattern(8), sixteen = testing::pattern(16);
    struct Case {
        const char* name;
        TIFFOptions options;
        Layout layout;
        SampleFunction expected;
    };
    const auto options = [](auto edit) {
        TIFFOptions o;
        edit(o);
        return o;
    };
    const Case cases[] = {
        { "rgb strips", options([](TIFFOptions&) {}), { 8, 3, false, false, NSCalibratedRGBColorSpace }, eight },
        { "rgb planar", options([](TIFFOptions& o) { o.planar = true; }),
          { 8, 3, false, true, NSCalibratedRGBColorSpace }, eight },
        { "grey 1-bit", options([](TIFFOptions& o) {
              o.width = 13, o.bitsPerSample = 1, o.samplesPerPixel = 1, o.photometric = PHOTOMETRIC_MINISBLACK;
              o.samples = testing::pattern(1);
          }),
          { 1, 1, false, false, NSCalibratedWhiteColorSpace }, testing::pattern(1) },
        { "grey 1-bit white is zero", options([](TIFFOptions& o) {
              o.bitsPerSample = 1, o.samplesPerPixel = 1, o.photometric = PHOTOMETRIC_MINISWHITE;
              o.samples = testing::pattern(1);
          }),
          { 1, 1, false, false, NSCalibratedWhiteColorSpace },
          [](int x, int y, int s) { return 1 - testing::pattern(1)(x, y, s); } },
        { "grey 2-bit", options([](TIFFOptions& o) {
              o.bitsPerSample = 2, o.samplesPerPixel = 1, o.photometric = PHOTOMETRIC_MINISBLACK;
              o.samples = testing::pattern(2);
          }),
          { 2, 1, false, false, NSCalibratedWhiteColorSpace }, testing::pattern(2) },
        { "grey 4-bit packbits", options([](TIFFOptions& o) {
              o.width = 9, o.bitsPerSample = 4, o.samplesPerPixel = 1, o.photometric = PHOTOMETRIC_MINISBLACK;
              o.compression = COMPRESSION_PACKBITS, o.samples = testing::pattern(4);
          }),
          { 4, 1, false, false, NSCalibratedWhiteColorSpace }, testing::pattern(4) },
        { "grey and unassociated alpha", options([](TIFFOptions& o) {
              o.samplesPerPixel = 2, o.photometric = PHOTOMETRIC_MINISBLACK, o.extraSample = EXTRASAMPLE_UNASSALPHA;
          }),
          { 8, 2, true, false, NSCalibratedWhiteColorSpace },
          [eight](int x, int y, int s) { return s == 1 ? eight(x, y, 1) : premultiplied(eight(x, y, 0), eight(x, y, 1), 255); } },
        { "rgba 16-bit associated, tiles, lzw", options([sixteen](TIFFOptions& o) {
              o.width = 20, o.height = 18, o.bitsPerSample = 16, o.samplesPerPixel = 4, o.tiled = true;
              o.extraSample = EXTRASAMPLE_ASSOCALPHA, o.compression = COMPRESSION_LZW;
              o.samples = [sixteen](int x, int y, int s) { return s == 3 ? 65535u : sixteen(x, y, s); };
          }),
          { 16, 4, true, false, NSCalibratedRGBColorSpace },
          [sixteen](int x, int y, int s) { return s == 3 ? 65535u : sixteen(x, y, s); } },
        { "cmyk deflate", options([](TIFFOptions& o) {
              o.samplesPerPixel = 4, o.photometric = PHOTOMETRIC_SEPARATED, o.compression = COMPRESSION_ADOBE_DEFLATE;
          }),
          { 8, 4, false, false, NSDeviceCMYKColorSpace }, eight },
        { "rgb 16-bit planar tiles", options([sixteen](TIFFOptions& o) {
              o.width = 17, o.height = 3, o.bitsPerSample = 16, o.planar = true, o.tiled = true, o.samples = sixteen;
          }),
          { 16, 3, false, true, NSCalibratedRGBColorSpace }, sixteen },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bitmap = onlyBitmap(testing::makeTIFF(c.options));
        ASSERT_NE(bitmap, nullptr);
        expectLayout(*bitmap, c.options.width, c.options.height, c.layout);
        EXPECT_EQ(countDifferences(*bitmap, c.expected), 0);
    }
}

TEST(TIFFReader, PaletteBecomesRGB)
{
    testing::TIFFOptions o;
    o.samplesPerPixel = 1, o.photometric = PHOTOMETRIC_PALETTE, o.bitsPerSample = 4, o.colourMap = true;
    o.samples = testing::pattern(4);
    const auto bitmap = onlyBitmap(testing::makeTIFF(o));
    ASSERT_NE(bitmap, nullptr);
    expectLayout(*bitmap, o.width, o.height, { 8, 3, false, false, NSCalibratedRGBColorSpace });
    EXPECT_EQ(countDifferences(*bitmap, [&](int x, int y, int s) {
        const unsigned i = o.samples(x, y, 0);
        return s == 0 ? (i * 16) & 255 : s == 1 ? (255 - i * 16) & 255 : (i * 8) & 255;
    }), 0);
}

TEST(TIFFReader, ResolutionGivesTheSizeInPoints)
{
    testing::TIFFOptions o;
    o.width = 20, o.height = 10, o.dpi = 144;
    const NSImage image = NSImage::initWithData(dataOf(testing::makeTIFF(o)));
    ASSERT_FALSE(image.isNil());
    EXPECT_EQ(image.size(), NSMakeSize(10, 5));
    EXPECT_EQ(image.representations()[0]->pixelsWide(), 20);
    o.dpi = 36;
    EXPECT_EQ(NSImage::initWithData(dataOf(testing::makeTIFF(o))).size(), NSMakeSize(40, 20));
}

TEST(TIFFReader, EveryPageIsARepresentation)
{
    testing::TIFFOptions o;
    o.pages = 3;
    const NSImage image = NSImage::initWithData(dataOf(testing::makeTIFF(o)));
    ASSERT_EQ(image.representations().size(), 3u);
    for (int page = 0; page < 3; ++page) {
        const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations()[page]);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(countDifferences(*bitmap, [page](int x, int y, int s) { return testing::pattern(8)(x + page, y, s); }), 0);
    }
    // initWithData of a bitmap answers the first page.
    const auto first = NSBitmapImageRep::initWithData(dataOf(testing::makeTIFF(o)));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(countDifferences(*first, testing::pattern(8)), 0);
}

// PNG.

TEST(PNGReader, EveryColourTypeAndDepth)
{
    using testing::PNGOptions;
    struct Case {
        int colourType, depth;
        bool transparency;
        Layout layout;
    };
    const Case cases[] = {
        { PNG_COLOR_TYPE_GRAY, 1, false, { 1, 1, false, false, NSCalibratedWhiteColorSpace } },
        { PNG_COLOR_TYPE_GRAY, 2, false, { 2, 1, false, false, NSCalibratedWhiteColorSpace } },
        { PNG_COLOR_TYPE_GRAY, 4, false, { 4, 1, false, false, NSCalibratedWhiteColorSpace } },
        { PNG_COLOR_TYPE_GRAY, 8, false, { 8, 1, false, false, NSCalibratedWhiteColorSpace } },
        { PNG_COLOR_TYPE_GRAY, 16, false, { 16, 1, false, false, NSCalibratedWhiteColorSpace } },
        { PNG_COLOR_TYPE_GRAY, 4, true, { 8, 2, true, false, NSCalibratedWhiteColorSpace } },
        { PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, { 8, 2, true, false, NSCalibratedWhiteColorSpace } },
        { PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, { 16, 2, true, false, NSCalibratedWhiteColorSpace } },
        { PNG_COLOR_TYPE_RGB, 8, false, { 8, 3, false, false, NSCalibratedRGBColorSpace } },
        { PNG_COLOR_TYPE_RGB, 16, false, { 16, 3, false, false, NSCalibratedRGBColorSpace } },
        { PNG_COLOR_TYPE_RGB, 8, true, { 8, 4, true, false, NSCalibratedRGBColorSpace } },
        { PNG_COLOR_TYPE_RGB_ALPHA, 8, false, { 8, 4, true, false, NSCalibratedRGBColorSpace } },
        { PNG_COLOR_TYPE_RGB_ALPHA, 16, false, { 16, 4, true, false, NSCalibratedRGBColorSpace } },
        { PNG_COLOR_TYPE_PALETTE, 1, false, { 8, 3, false, false, NSCalibratedRGBColorSpace } },
        { PNG_COLOR_TYPE_PALETTE, 4, false, { 8, 3, false, false, NSCalibratedRGBColorSpace } },
        { PNG_COLOR_TYPE_PALETTE, 8, false, { 8, 3, false, false, NSCalibratedRGBColorSpace } },
        { PNG_COLOR_TYPE_PALETTE, 2, true, { 8, 4, true, false, NSCalibratedRGBColorSpace } },
    };
    for (const Case& c : cases) {
        for (bool interlaced : { false, true }) {
            SCOPED_TRACE(::testing::Message() << "type " << c.colourType << " depth " << c.depth << " tRNS "
                                            << c.transparency << " interlaced " << interlaced);
            PNGOptions o;
            o.colourType = c.colourType, o.depth = c.depth, o.transparency = c.transparency, o.interlaced = interlaced;
            o.samples = testing::pattern(c.depth);
            const auto bitmap = onlyBitmap(testing::makePNG(o));
            ASSERT_NE(bitmap, nullptr);
            expectLayout(*bitmap, o.width, o.height, c.layout);
            const int colours = c.layout.hasAlpha ? c.layout.samplesPerPixel - 1 : c.layout.samplesPerPixel;
            const unsigned top = (1u << c.layout.bitsPerSample) - 1;
            const auto stored = [&](int x, int y, int s) -> unsigned {
                if (c.colourType != PNG_COLOR_TYPE_PALETTE) {
                    const unsigned value = o.samples(x, y, s);
                    // A grey of 4 bits widened to 8 for its alpha.
                    return c.depth < c.layout.bitsPerSample ? value * 255 / ((1u << c.depth) - 1) : value;
                }
                const unsigned index = o.samples(x, y, 0);
                return s == 0 ? index : s == 1 ? 255 - index : index / 2;
            };
            const auto alpha = [&](int x, int y) -> unsigned {
                if (!c.layout.hasAlpha)
                    return top;
                if (!c.transparency)
                    return o.samples(x, y, colours);
                if (c.colourType == PNG_COLOR_TYPE_PALETTE)
                    return o.samples(x, y, 0) == 0 ? 128 : 255;
                bool zero = true;
                for (int s = 0; s < colours; ++s)
                    zero = zero && o.samples(x, y, s) == 0;
                return zero ? 0 : top;
            };
            EXPECT_EQ(countDifferences(*bitmap, [&](int x, int y, int s) {
                return s == colours ? alpha(x, y) : premultiplied(stored(x, y, s), alpha(x, y), top);
            }), 0);
        }
    }
}

TEST(PNGReader, PhysicalPixelSizeGivesPoints)
{
    testing::PNGOptions o;
    o.width = 20, o.height = 10, o.pixelsPerMetre = 5669; // 144 dpi
    const NSImage image = NSImage::initWithData(dataOf(testing::makePNG(o)));
    EXPECT_EQ(image.size(), NSMakeSize(10, 5));
}

// JPEG.

SampleFunction smooth(int components)
{
    return [components](int x, int y, int s) { return unsigned(40 + x * 4 + y * 3 + s * 30 / components); };
}

TEST(JPEGReader, ColourSpacesAndProgressive)
{
    struct Case {
        const char* name;
        int components;
        bool adobe, progressive;
        Layout layout;
    };
    const Case cases[] = {
        { "grey", 1, false, false, { 8, 1, false, false, NSCalibratedWhiteColorSpace } },
        { "rgb", 3, false, false, { 8, 3, false, false, NSCalibratedRGBColorSpace } },
        { "rgb progressive", 3, false, true, { 8, 3, false, false, NSCalibratedRGBColorSpace } },
        { "cmyk", 4, false, false, { 8, 4, false, false, NSDeviceCMYKColorSpace } },
        { "cmyk adobe inverted", 4, true, false, { 8, 4, false, false, NSDeviceCMYKColorSpace } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::JPEGOptions o;
        o.components = c.components, o.adobeInverted = c.adobe, o.progressive = c.progressive;
        o.samples = smooth(c.components);
        const auto bitmap = onlyBitmap(testing::makeJPEG(o));
        ASSERT_NE(bitmap, nullptr);
        expectLayout(*bitmap, o.width, o.height, c.layout);
        EXPECT_EQ(countDifferences(*bitmap, o.samples, 12), 0);
    }
}

TEST(JPEGReader, DensityGivesPoints)
{
    testing::JPEGOptions o;
    o.width = 32, o.height = 16, o.densityUnit = 1, o.density = 144;
    EXPECT_EQ(NSImage::initWithData(dataOf(testing::makeJPEG(o))).size(), NSMakeSize(16, 8));
    o.densityUnit = 2, o.density = 10; // 25.4 dpi
    EXPECT_NEAR(NSImage::initWithData(dataOf(testing::makeJPEG(o))).size().width, 32 * 72 / 25.4, 0.01);
}

// GIF.

TEST(GIFReader, PaletteFramesAndTransparency)
{
    testing::GIFFrame first { 0, 0, 4, 3, -1, 1, {} };
    for (int i = 0; i < 12; ++i)
        first.indexes.push_back(static_cast<std::uint8_t>(i));
    // The second frame covers the middle two pixels of row 1; index 5 is clear.
    testing::GIFFrame second { 1, 1, 2, 1, 5, 0, { 7, 5 } };
    const Bytes bytes = testing::makeGIF(4, 3, 16, { first, second });
    const NSImage image = NSImage::initWithData(dataOf(bytes));
    ASSERT_EQ(image.representations().size(), 2u);
    const auto frame0 = std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations()[0]);
    const auto frame1 = std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations()[1]);
    ASSERT_TRUE(frame0 && frame1);
    expectLayout(*frame0, 4, 3, { 8, 4, true, false, NSCalibratedRGBColorSpace });
    const auto colourOf = [](int index, int s) { return s == 3 ? 255u : (testing::gifPaletteColour(index) >> (16 - 8 * s)) & 255; };
    EXPECT_EQ(countDifferences(*frame0, [&](int x, int y, int s) { return colourOf(y * 4 + x, s); }), 0);
    // Frame 1 is drawn over frame 0; its clear pixel lets frame 0 show.
    EXPECT_EQ(countDifferences(*frame1, [&](int x, int y, int s) {
        return colourOf(y == 1 && x == 1 ? 7 : y * 4 + x, s);
    }), 0);
}

TEST(GIFReader, OpaqueGIFsAreRGB)
{
    testing::GIFFrame frame { 0, 0, 3, 2, -1, 0, { 0, 1, 2, 3, 2, 1 } };
    const auto bitmap = onlyBitmap(testing::makeGIF(3, 2, 4, { frame }));
    ASSERT_NE(bitmap, nullptr);
    expectLayout(*bitmap, 3, 2, { 8, 3, false, false, NSCalibratedRGBColorSpace });
}

// WebP.

TEST(WebPReader, LosslessRGBAndRGBA)
{
    const auto straight = [](int x, int y, int s) { return s == 3 ? unsigned(x * 40 + y * 7) % 256 : testing::pattern(8)(x, y, s); };
    const auto rgba = onlyBitmap(testing::makeWebP(6, 5, true, straight));
    ASSERT_NE(rgba, nullptr);
    expectLayout(*rgba, 6, 5, { 8, 4, true, false, NSCalibratedRGBColorSpace });
    // The decoder premultiplies with its own rounding.
    EXPECT_EQ(countDifferences(*rgba, [&](int x, int y, int s) {
        return s == 3 ? straight(x, y, 3) : premultiplied(straight(x, y, s), straight(x, y, 3), 255);
    }, 1), 0);
    const auto rgb = onlyBitmap(testing::makeWebP(6, 5, false, testing::pattern(8)));
    ASSERT_NE(rgb, nullptr);
    expectLayout(*rgb, 6, 5, { 8, 3, false, false, NSCalibratedRGBColorSpace });
    EXPECT_EQ(countDifferences(*rgb, testing::pattern(8)), 0);
}

// JPEG 2000: the colour spaces a file names. YCbCr, its chroma whole or
// subsampled, is read as RGB; its colours hold over 2 × 2 blocks, so that
// subsampling loses nothing. A palette's indices become its colours.
TEST(JPEG2000Reader, ColourSpaces)
{
    const SampleFunction blocks = [](int x, int y, int s) {
        const unsigned across = unsigned(x / 2), down = unsigned(y / 2);
        switch (s) {
        case 0: return 30 + 50 * across;
        case 1: return 220 - 60 * down;
        case 2: return 40 + 30 * (across + down);
        default: return 90 + 15 * unsigned(x) + unsigned(y);
        }
    };
    struct Case {
        const char* name;
        int components;
        bool yCbCr;
        int across, down;
        bool codeStream;
        std::uint32_t enumeratedSpace;
        std::u16string_view colorSpaceName;
        bool palette = false;
    };
    const Case cases[] = {
        { "sYCC 4:4:4", 3, true, 1, 1, false, 0, NSCalibratedRGBColorSpace },
        { "sYCC 4:2:2", 3, true, 2, 1, false, 0, NSCalibratedRGBColorSpace },
        { "sYCC 4:2:0", 3, true, 2, 2, false, 0, NSCalibratedRGBColorSpace },
        { "sYCC 4:2:0 with alpha", 4, true, 2, 2, false, 0, NSCalibratedRGBColorSpace },
        { "e-sYCC", 3, true, 2, 2, false, 24, NSCalibratedRGBColorSpace },
        { "code stream, 4:2:0, no space named", 3, true, 2, 2, true, 0, NSCalibratedRGBColorSpace },
        { "CMYK", 4, false, 1, 1, false, 12, NSDeviceCMYKColorSpace },
        { "palette of RGB", 1, false, 1, 1, false, 0, NSCalibratedRGBColorSpace, true },
    };
    // The palette holds the colours of the blocks, in the order of their
    // indices: block (across, down) is entry across + 5 * down.
    Bytes palette;
    for (int down = 0; down < 4; ++down)
        for (int across = 0; across < 5; ++across)
            for (int s = 0; s < 3; ++s)
                palette.push_back(std::uint8_t(blocks(across * 2, down * 2, s)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::JP2Options o;
        o.width = 9;
        o.height = 7;
        o.components = c.components;
        o.samples = blocks;
        o.yCbCr = c.yCbCr;
        o.chromaAcross = c.across;
        o.chromaDown = c.down;
        o.codeStream = c.codeStream;
        o.enumeratedSpace = c.enumeratedSpace;
        if (c.palette) {
            o.palette = palette;
            o.samples = [](int x, int y, int) { return unsigned(x / 2 + 5 * (y / 2)); };
        }
        const auto bitmap = onlyBitmap(testing::makeJP2(o));
        ASSERT_NE(bitmap, nullptr);
        const bool alpha = c.components == 4 && c.yCbCr;
        expectLayout(*bitmap, 9, 7, { 8, c.palette ? 3 : c.components, alpha, false, c.colorSpaceName });
        EXPECT_EQ(countDifferences(*bitmap, [&](int x, int y, int s) {
            return alpha && s < 3 ? premultiplied(blocks(x, y, s), blocks(x, y, 3), 255) : blocks(x, y, s);
        }, c.yCbCr ? 2 : 0), 0);
    }
}

// BMP, our own reader: files put together by hand.

struct BMPBuilder {
    Bytes bytes;
    void u16(unsigned v) { bytes.push_back(std::uint8_t(v)), bytes.push_back(std::uint8_t(v >> 8)); }
    void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    // File and 40-byte info headers; the data offset is patched by finish().
    BMPBuilder(int width, int height, int bits, int compression, int colours)
    {
        bytes = { 'B', 'M' };
        u32(0), u32(0), u32(0);
        u32(40), u32(std::uint32_t(width)), u32(std::uint32_t(height)), u16(1), u16(unsigned(bits));
        u32(std::uint32_t(compression)), u32(0), u32(2835), u32(2835), u32(std::uint32_t(colours)), u32(0);
    }
    void startPixels()
    {
        const auto offset = static_cast<std::uint32_t>(bytes.size());
        std::memcpy(&bytes[10], &offset, 4);
    }
};

TEST(BMPReader, PaletteRunLengthAndTopDown)
{
    {
        // 1-bit, 3 × 2, bottom-up: rows are stored last row first.
        BMPBuilder b(3, 2, 1, 0, 2);
        b.u32(0x000000), b.u32(0xFFFFFF); // black, white: a grey palette
        b.startPixels();
        b.u32(0x000000A0); // bottom row: 1 0 1
        b.u32(0x00000040); // top row: 0 1 0
        const auto bitmap = onlyBitmap(b.bytes);
        ASSERT_NE(bitmap, nullptr);
        expectLayout(*bitmap, 3, 2, { 8, 1, false, false, NSCalibratedWhiteColorSpace });
        EXPECT_EQ(countDifferences(*bitmap, [](int x, int y, int) { return (y == 0) == (x == 1) ? 255u : 0u; }), 0);
    }
    {
        // RLE8, 4 × 2 with a colour palette: a run, then an absolute block.
        BMPBuilder b(4, 2, 8, 1, 3);
        b.u32(0x0000FF), b.u32(0x00FF00), b.u32(0xFF0000); // blue, green, red
        b.startPixels();
        const std::uint8_t data[] = { 4, 2, 0, 0, 0, 4, 0, 1, 1, 0, 0, 0, 0, 1 };
        b.bytes.insert(b.bytes.end(), data, data + sizeof data);
        const auto bitmap = onlyBitmap(b.bytes);
        ASSERT_NE(bitmap, nullptr);
        expectLayout(*bitmap, 4, 2, { 8, 3, false, false, NSCalibratedRGBColorSpace });
        // Bottom row (y 1) is all red (index 2); top row is 0 1 1 0.
        const unsigned red[] = { 255, 0, 0 }, green[] = { 0, 255, 0 }, blue[] = { 0, 0, 255 };
        EXPECT_EQ(countDifferences(*bitmap, [&](int x, int y, int s) {
            if (y == 1)
                return red[s];
            return x == 1 || x == 2 ? green[s] : blue[s];
        }), 0);
    }
    {
        // 32-bit BI_RGB, top-down: RGB in 32-bit pixels with an unused byte.
        BMPBuilder b(2, -2, 32, 0, 0);
        b.startPixels();
        for (std::uint32_t pixel : { 0x00102030u, 0x00405060u, 0x00708090u, 0x00A0B0C0u })
            b.u32(pixel);
        const auto bitmap = onlyBitmap(b.bytes);
        ASSERT_NE(bitmap, nullptr);
        expectLayout(*bitmap, 2, 2, { 8, 3, false, false, NSCalibratedRGBColorSpace });
        EXPECT_EQ(bitmap->bitsPerPixel(), 32);
        EXPECT_EQ(bitmap->bytesPerRow(), 8);
        EXPECT_EQ(sampleAt(*bitmap, 0, 0, 0), 0x10u);
        EXPECT_EQ(sampleAt(*bitmap, 1, 1, 2), 0xC0u);
    }
}

// Writers through readers.

// A bitmap of a layout filled with a pattern; colour never exceeds alpha.
std::shared_ptr<NSBitmapImageRep> patterned(int bits, int samples, bool alpha, bool planar, std::u16string_view space,
                                            int bitsPerPixel = 0, std::ptrdiff_t bytesPerRow = 0, int wide = 11, int high = 7)
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, bits, samples, alpha, planar, space,
                                                             bytesPerRow, bitsPerPixel);
    if (!bitmap)
        return nullptr;
    const unsigned top = (1u << bits) - 1;
    std::uint8_t* planes[NSBitmapImageRep::kMaxPlanes];
    bitmap->getBitmapDataPlanes(planes);
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x) {
            const unsigned a = alpha ? (x == 0 ? 0 : x == 1 ? top : top / 2 + unsigned(y * 5) % (top / 2 + 1)) : top;
            for (int s = 0; s < samples; ++s) {
                unsigned value = testing::pattern(bits)(x, y, s);
                if (alpha)
                    value = s == samples - 1 ? a : std::min(value, a);
                std::uint8_t* row = planes[planar ? s : 0] + std::ptrdiff_t(y) * bitmap->bytesPerRow();
                const std::size_t bit = planar ? std::size_t(x) * bits
                                               : std::size_t(x) * bitmap->bitsPerPixel() + std::size_t(s) * bits;
                if (bits == 16) {
                    const auto v = static_cast<std::uint16_t>(value);
                    std::memcpy(row + bit / 8, &v, 2);
                } else {
                    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | value << (8 - bits - bit % 8));
                }
            }
        }
    return bitmap;
}

struct Source {
    const char* name;
    std::shared_ptr<NSBitmapImageRep> bitmap;
};

std::vector<Source> sources()
{
    return {
        { "grey 1-bit", patterned(1, 1, false, false, NSCalibratedWhiteColorSpace) },
        { "grey 4-bit", patterned(4, 1, false, false, NSCalibratedWhiteColorSpace) },
        { "grey", patterned(8, 1, false, false, NSCalibratedWhiteColorSpace) },
        { "grey 16-bit", patterned(16, 1, false, false, NSCalibratedWhiteColorSpace) },
        { "grey alpha", patterned(8, 2, true, false, NSCalibratedWhiteColorSpace) },
        { "rgb", patterned(8, 3, false, false, NSCalibratedRGBColorSpace) },
        { "rgb padded rows", patterned(8, 3, false, false, NSDeviceRGBColorSpace, 0, 40) },
        { "rgb 32-bit pixels", patterned(8, 3, false, false, NSCalibratedRGBColorSpace, 32) },
        { "rgba", patterned(8, 4, true, false, NSCalibratedRGBColorSpace) },
        { "rgb 16-bit", patterned(16, 3, false, false, NSCalibratedRGBColorSpace) },
        { "rgba 16-bit", patterned(16, 4, true, false, NSCalibratedRGBColorSpace) },
        { "rgb planar", patterned(8, 3, false, true, NSCalibratedRGBColorSpace) },
        { "cmyk", patterned(8, 4, false, false, NSDeviceCMYKColorSpace) },
    };
}

// The samples of a bitmap as its 8- or 16-bit meshed form would hold them.
SampleFunction samplesOf(const NSBitmapImageRep& bitmap)
{
    return [&bitmap](int x, int y, int s) { return sampleAt(bitmap, x, y, s); };
}

// Colour spaces as the TIFF reader names them.
std::u16string_view colourSpaceForTIFF(const NSBitmapImageRep& bitmap)
{
    const NSString& space = bitmap.colorSpaceName();
    if (space == NSDeviceCMYKColorSpace)
        return NSDeviceCMYKColorSpace;
    if (space == NSCalibratedRGBColorSpace || space == NSDeviceRGBColorSpace)
        return NSCalibratedRGBColorSpace;
    return NSCalibratedWhiteColorSpace;
}

TEST(Writers, TIFFKeepsEveryLayoutLosslessly)
{
    for (const Source& source : sources()) {
        for (NSTIFFCompression compression : { NSTIFFCompressionNone, NSTIFFCompressionLZW, NSTIFFCompressionPackBits,
                                               NSTIFFCompressionAdobeDeflate }) {
            SCOPED_TRACE(::testing::Message() << source.name << " compression " << compression);
            ASSERT_NE(source.bitmap, nullptr);
            const NSData data = source.bitmap->TIFFRepresentationUsingCompression(compression, 0);
            ASSERT_FALSE(data.isNil());
            const auto back = NSBitmapImageRep::initWithData(data);
            ASSERT_NE(back, nullptr);
            const NSBitmapImageRep& original = *source.bitmap;
            expectLayout(*back, original.pixelsWide(), original.pixelsHigh(),
                         { original.bitsPerSample(), original.samplesPerPixel(), original.hasAlpha(), original.isPlanar(),
                           colourSpaceForTIFF(original) });
            EXPECT_EQ(countDifferences(*back, samplesOf(original)), 0);
        }
    }
}

TEST(Writers, TIFFFaxAndJPEGCompressions)
{
    const auto bilevel = patterned(1, 1, false, false, NSCalibratedWhiteColorSpace, 0, 0, 40, 9);
    for (NSTIFFCompression fax : { NSTIFFCompressionCCITTFAX3, NSTIFFCompressionCCITTFAX4 }) {
        const auto back = NSBitmapImageRep::initWithData(bilevel->TIFFRepresentationUsingCompression(fax, 0));
        ASSERT_NE(back, nullptr) << fax;
        EXPECT_EQ(countDifferences(*back, samplesOf(*bilevel)), 0) << fax;
    }
    const auto rgb = patterned(8, 3, false, false, NSCalibratedRGBColorSpace);
    EXPECT_TRUE(rgb->TIFFRepresentationUsingCompression(NSTIFFCompressionCCITTFAX4, 0).isNil());
    const auto rgba = patterned(8, 4, true, false, NSCalibratedRGBColorSpace);
    EXPECT_TRUE(rgba->TIFFRepresentationUsingCompression(NSTIFFCompressionJPEG, 0.9f).isNil());
    EXPECT_TRUE(rgb->TIFFRepresentationUsingCompression(static_cast<NSTIFFCompression>(12345), 0).isNil());

    auto smoothRGB = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 32, 16, 8, 3, false, false,
                                                                 NSCalibratedRGBColorSpace, 0, 0);
    for (int i = 0; i < 32 * 16 * 3; ++i)
        smoothRGB->bitmapData()[i] = static_cast<std::uint8_t>(smooth(3)(i / 3 % 32, i / 96, i % 3));
    const auto back = NSBitmapImageRep::initWithData(smoothRGB->TIFFRepresentationUsingCompression(NSTIFFCompressionJPEG, 0.95f));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(countDifferences(*back, smooth(3), 12), 0);
}

TEST(Writers, ImageTIFFHasOnePagePerBitmap)
{
    NSImage image = NSImage::initWithSize(NSMakeSize(5, 5));
    const auto grey = patterned(8, 1, false, false, NSCalibratedWhiteColorSpace);
    const auto rgba = patterned(16, 4, true, false, NSCalibratedRGBColorSpace, 0, 0, 4, 3);
    rgba->setSize(NSMakeSize(2, 1.5f)); // 144 dpi
    image.addRepresentation(grey);
    image.addRepresentation(rgba);
    const NSImage back = NSImage::initWithData(image.TIFFRepresentationUsingCompression(NSTIFFCompressionLZW, 0));
    ASSERT_EQ(back.representations().size(), 2u);
    const auto page0 = std::dynamic_pointer_cast<NSBitmapImageRep>(back.representations()[0]);
    const auto page1 = std::dynamic_pointer_cast<NSBitmapImageRep>(back.representations()[1]);
    EXPECT_EQ(countDifferences(*page0, samplesOf(*grey)), 0);
    EXPECT_EQ(countDifferences(*page1, samplesOf(*rgba)), 0);
    EXPECT_EQ(page1->size(), NSMakeSize(2, 1.5f));
    EXPECT_EQ(back.TIFFRepresentation().isNil(), false);
    EXPECT_TRUE(NSImage::initWithSize(NSMakeSize(1, 1)).TIFFRepresentation().isNil());
}

TEST(Writers, LosslessFormatsGiveThePixelsBack)
{
    // Which sources each format keeps exactly, as the reader then lays them out.
    struct Format {
        NSBitmapImageFileType type;
        std::vector<std::string> exact;
    };
    const Format formats[] = {
        { NSPNGFileType, { "grey 1-bit", "grey 4-bit", "grey", "grey 16-bit", "grey alpha", "rgb", "rgb padded rows",
                           "rgb 32-bit pixels", "rgba", "rgb 16-bit", "rgba 16-bit", "rgb planar" } },
        { NSBMPFileType, { "grey", "rgb", "rgb padded rows", "rgb 32-bit pixels", "rgba", "rgb planar" } },
        { NSJPEG2000FileType, { "grey", "grey 16-bit", "grey alpha", "rgb", "rgb padded rows", "rgb 32-bit pixels",
                                "rgba", "rgb 16-bit", "rgba 16-bit", "rgb planar" } },
        { NSGIFFileType, { "rgb planar" } },
    };
    const auto sourceList = sources();
    for (const Format& format : formats) {
        for (const std::string& name : format.exact) {
            SCOPED_TRACE(::testing::Message() << "type " << format.type << " " << name);
            const auto found = std::find_if(sourceList.begin(), sourceList.end(), [&](const Source& s) { return s.name == name; });
            ASSERT_NE(found, sourceList.end());
            const NSBitmapImageRep& original = *found->bitmap;
            const NSData data = original.representationUsingType(format.type);
            ASSERT_FALSE(data.isNil());
            const auto back = NSBitmapImageRep::initWithData(data);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->pixelsWide(), original.pixelsWide());
            EXPECT_EQ(back->hasAlpha(), original.hasAlpha());
            EXPECT_EQ(back->isPlanar(), false);
            // Compare in the writer's form: same colour samples, alpha last.
            const int samples = back->samplesPerPixel();
            EXPECT_EQ(countDifferences(*back, [&](int x, int y, int s) {
                const int from = original.hasAlpha() && s == samples - 1 ? original.samplesPerPixel() - 1 : s;
                return sampleAt(original, x, y, std::min(from, original.samplesPerPixel() - 1));
            }), 0);
        }
    }
}

TEST(Writers, GIFKeepsFewColoursAndClearPixels)
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 9, 4, 8, 4, true, false, NSCalibratedRGBColorSpace, 0, 0);
    for (int i = 0; i < 36; ++i) {
        std::uint8_t* pixel = bitmap->bitmapData() + i * 4;
        const bool clear = i % 5 == 0;
        pixel[0] = clear ? 0 : static_cast<std::uint8_t>(i * 7);
        pixel[1] = clear ? 0 : static_cast<std::uint8_t>(255 - i);
        pixel[2] = clear ? 0 : 40;
        pixel[3] = clear ? 0 : 255;
    }
    const auto back = NSBitmapImageRep::initWithData(bitmap->representationUsingType(NSGIFFileType));
    ASSERT_NE(back, nullptr);
    expectLayout(*back, 9, 4, { 8, 4, true, false, NSCalibratedRGBColorSpace });
    EXPECT_EQ(countDifferences(*back, samplesOf(*bitmap)), 0);

    // Many colours go through a palette of at most 256: close, not exact.
    auto many = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 64, 64, 8, 3, false, false, NSCalibratedRGBColorSpace, 0, 0);
    for (int i = 0; i < 64 * 64 * 3; ++i)
        many->bitmapData()[i] = static_cast<std::uint8_t>(i % 3 == 0 ? (i / 3) % 64 * 4 : i % 3 == 1 ? (i / 192) * 4 : 128);
    const auto quantised = NSBitmapImageRep::initWithData(many->representationUsingType(NSGIFFileType));
    ASSERT_NE(quantised, nullptr);
    EXPECT_EQ(countDifferences(*quantised, samplesOf(*many), 40), 0);
}

TEST(Writers, JPEGIsCloseAndHonoursTheFactor)
{
    for (int components : { 1, 3, 4 }) {
        SCOPED_TRACE(components);
        const std::u16string_view space = components == 1 ? NSCalibratedWhiteColorSpace
            : components == 3                              ? NSCalibratedRGBColorSpace
                                                           : NSDeviceCMYKColorSpace;
        auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 32, 16, 8, components, false, false, space, 0, 0);
        for (int i = 0; i < 32 * 16 * components; ++i)
            bitmap->bitmapData()[i] = static_cast<std::uint8_t>(smooth(components)(i / components % 32, i / components / 32, i % components));
        NSMutableDictionary properties;
        properties.setObject(NSNumber::numberWithFloat(0.95f), NSString(NSImageCompressionFactor));
        const NSData best = bitmap->representationUsingType(NSJPEGFileType, properties.copy());
        properties.setObject(NSNumber::numberWithFloat(0.05f), NSString(NSImageCompressionFactor));
        const NSData worst = bitmap->representationUsingType(NSJPEGFileType, properties.copy());
        ASSERT_FALSE(best.isNil() || worst.isNil());
        EXPECT_LT(worst.length(), best.length());
        const auto back = NSBitmapImageRep::initWithData(best);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->samplesPerPixel(), components);
        EXPECT_EQ(back->colorSpaceName(), components == 3 ? NSCalibratedRGBColorSpace : space);
        EXPECT_EQ(countDifferences(*back, smooth(components), 12), 0);
    }
}

TEST(Writers, JPEG2000LossyIsSmaller)
{
    const auto bitmap = patterned(8, 3, false, false, NSCalibratedRGBColorSpace, 0, 0, 64, 64);
    NSMutableDictionary properties;
    properties.setObject(NSNumber::numberWithFloat(0.2f), NSString(NSImageCompressionFactor));
    const NSData lossy = bitmap->representationUsingType(NSJPEG2000FileType, properties.copy());
    const NSData lossless = bitmap->representationUsingType(NSJPEG2000FileType);
    ASSERT_FALSE(lossy.isNil() || lossless.isNil());
    EXPECT_LT(lossy.length(), lossless.length());
    const auto back = NSBitmapImageRep::initWithData(lossy);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->pixelsWide(), 64);
}

TEST(Writers, UnknownTypesAnswerNil)
{
    const auto bitmap = patterned(8, 3, false, false, NSCalibratedRGBColorSpace);
    EXPECT_TRUE(bitmap->representationUsingType(static_cast<NSBitmapImageFileType>(6)).isNil());
    EXPECT_TRUE(bitmap->representationUsingType(static_cast<NSBitmapImageFileType>(0xFFFFFFFF)).isNil());
}

TEST(Writers, ResolutionTravelsWithTheFile)
{
    const auto bitmap = patterned(8, 3, false, false, NSCalibratedRGBColorSpace, 0, 0, 20, 10);
    bitmap->setSize(NSMakeSize(10, 5));
    for (NSBitmapImageFileType type : { NSTIFFFileType, NSPNGFileType, NSJPEGFileType, NSBMPFileType }) {
        const NSImage back = NSImage::initWithData(bitmap->representationUsingType(type));
        EXPECT_EQ(back.size(), NSMakeSize(10, 5)) << type;
    }
}

} // namespace
} // namespace welmo
