// Photoshop, Targa, SGI and MacPaint files, read by our own readers and held
// pixel for pixel (within a level) to independent decodings: ImageMagick,
// Pillow and netpbm, each where it reads the format as its description says.
// Files are written by the fixtures from the descriptions, or by the tools
// from a PNG. Where a tool is known wrong the case says so: ImageMagick 6
// keeps a Targa's bottom-left origin as a note and never flips the rows;
// Pillow inverts Photoshop's bitmap mode; ImageMagick's MacPaint reader is
// broken (netpbm's is used).

#include "welmo/platform/graphics/image.hpp"

#include "codec_fixtures.hpp"
#include "described_format_fixtures.hpp"
#include "platform/graphics/codecs/codecs.hpp"
#include "platform/graphics/codecs/colour.hpp"
#include "platform/graphics/pixels.hpp"
#include "support/temporary_directory.hpp"

#include <lcms2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace welmo {
namespace {

using namespace testing;

// Pattern: no tool reads the variant, and the pixels the fixture was given
// stand for a decoding.
enum class Tool { ImageMagick, Pillow, Netpbm, Pattern };

// The straight samples a fixture was made from, as a decoding.
Decoded patternOf(int width, int height, int channels, unsigned max, const SampleFunction& samples)
{
    Decoded d { width, height, channels, max, {} };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < channels; ++s)
                d.samples.push_back(samples(x, y, s));
    return d;
}

struct Case {
    Case(std::string name, Bytes file, std::string extension, Tool tool = Tool::ImageMagick, std::string netpbmTool = {})
        : name(std::move(name)), file(std::move(file)), extension(std::move(extension)), tool(tool), netpbmTool(std::move(netpbmTool))
    {
    }
    std::string name;
    Bytes file;
    std::string extension;
    Tool tool = Tool::ImageMagick;
    std::string netpbmTool; // for Tool::Netpbm
    bool toolKeepsBottomUp = false; // ImageMagick 6 and a bottom-left Targa
    bool toolInvertsBits = false;   // Pillow and Photoshop bitmaps
    int tolerance = 1;
    Decoded pattern; // for Tool::Pattern
};

Decoded decodedBy(const Case& c)
{
    const std::string name = "in." + c.extension;
    switch (c.tool) {
    case Tool::ImageMagick:
        return decodedByImageMagick(c.file, name);
    case Tool::Pillow:
        return decodedByPillow(c.file, name);
    case Tool::Netpbm:
        return decodedByNetpbm(c.netpbmTool, c.file, name);
    case Tool::Pattern:
        return c.pattern;
    }
    return {};
}

std::shared_ptr<NSBitmapImageRep> readOurs(const Bytes& file)
{
    const NSImage image = NSImage::initWithData(NSData(file.data(), file.size()));
    if (image.isNil() || image.representations().size() != 1)
        return nullptr;
    return std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations()[0]);
}

// Our pixels against the tool's, premultiplied as ours are, at the tool's depth.
void expectSamePixels(const NSBitmapImageRep& bitmap, const Decoded& theirs, const Case& c)
{
    ASSERT_GT(theirs.width, 0) << "the tool read nothing";
    ASSERT_EQ(bitmap.pixelsWide(), theirs.width);
    ASSERT_EQ(bitmap.pixelsHigh(), theirs.height);
    detail::RowFormat format;
    format.model = detail::colourModelOf(bitmap.colorSpaceName().view());
    format.alpha = bitmap.hasAlpha();
    format.bitsPerSample = theirs.maxValue > 255 ? 16 : 8;
    // Grey may come back as RGB of equal samples: its first is the grey.
    const bool greyAsRGB = format.model == detail::ColourModel::Grey && theirs.channels == format.samples() + 2;
    const int step = greyAsRGB ? 3 : 1;
    ASSERT_EQ(format.samples() + (greyAsRGB ? 2 : 0), theirs.channels) << "the tool gives other channels";
    detail::RowSource rows(bitmap, format, detail::RowSource::Path::Reference);
    const unsigned ourMax = format.bitsPerSample == 16 ? 65535 : 255;
    int differences = 0;
    for (int y = 0; y < theirs.height && differences < 5; ++y) {
        const std::uint8_t* row = rows.row(y);
        const int theirRow = c.toolKeepsBottomUp ? theirs.height - 1 - y : y;
        for (int x = 0; x < theirs.width && differences < 5; ++x) {
            const unsigned alpha = format.alpha ? theirs.at(x, theirRow, theirs.channels - 1) : theirs.maxValue;
            for (int s = 0; s < format.samples(); ++s) {
                const std::size_t i = std::size_t(x) * std::size_t(format.samples()) + std::size_t(s);
                const unsigned ours = format.bitsPerSample == 16 ? reinterpret_cast<const std::uint16_t*>(row)[i] : row[i];
                unsigned value = theirs.at(x, theirRow, s == format.samples() - 1 && format.alpha ? theirs.channels - 1 : s * step);
                if (c.toolInvertsBits)
                    value = theirs.maxValue - value;
                const bool colour = !format.alpha || s < format.samples() - 1;
                // Straight to premultiplied, and the tool's range to ours (1-bit PBM to 8).
                double expected = double(value) * ourMax / theirs.maxValue;
                if (colour)
                    expected = expected * alpha / theirs.maxValue;
                // The tolerance is in 8-bit levels.
                if (std::abs(double(ours) - expected) > (c.tolerance + 0.5) * ourMax / 255) {
                    ADD_FAILURE() << "(" << x << ", " << y << ") sample " << s << ": ours " << ours << ", theirs " << expected;
                    ++differences;
                }
            }
        }
    }
}

void checkCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty()) << "no file made";
        const auto ours = readOurs(c.file);
        ASSERT_TRUE(ours) << "we read nothing";
        expectSamePixels(*ours, decodedBy(c), c);
    }
}

// Opaque and half-clear patterns; noise across the picture so every row differs.
unsigned noise(int x, int y, int s)
{
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(s + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return (h ^ h >> 15) & 0xFFFF;
}
// Flat blocks, so that runs form, with noise in some.
unsigned blocks(int x, int y, int s, unsigned max)
{
    return (x / 4 + y / 3) % 3 == 0 ? noise(x, y, s) % (max + 1) : ((x / 4) * 37 + (y / 3) * 11 + unsigned(s) * 59) * 97 % (max + 1);
}

SampleFunction blockSamples(unsigned max, int alphaSample = -1)
{
    return [max, alphaSample](int x, int y, int s) {
        // Alpha at least half, so that premultiplied colour keeps its levels.
        return s == alphaSample ? max / 2 + blocks(x, y, s, max / 2) : blocks(x, y, s, max);
    };
}

Bytes pngOf(int width, int height, int colourType, int depth)
{
    PNGOptions options;
    options.width = width;
    options.height = height;
    options.colourType = colourType;
    options.depth = depth;
    const unsigned max = (1u << depth) - 1;
    const int alphaSample = colourType == 6 ? 3 : colourType == 4 ? 1 : -1;
    options.samples = blockSamples(max, alphaSample);
    return makePNG(options);
}

Bytes converted(const Bytes& png, const std::string& extension, std::vector<std::string> options = {})
{
    std::vector<std::string> arguments { "convert", "IN" };
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("OUT");
    return madeByTool(arguments, png, "in.png", "out." + extension);
}

TEST(DescribedFormats, PhotoshopVariantsMatchIndependentDecodings)
{
    std::vector<Case> cases;
    struct Variant {
        const char* name;
        int mode, depth, channels = 0;
        bool transparency = false;
        Tool tool = Tool::ImageMagick;
    };
    const Variant variants[] = {
        { "bitmap", 0, 1 },
        { "grey 8", 1, 8 },
        { "grey 16", 1, 16 },
        { "grey 32", 1, 32 },
        { "duotone", 8, 8 },
        { "indexed", 2, 8, 0, false, Tool::Pillow },
        { "RGB 8", 3, 8 },
        { "RGB 16", 3, 16 },
        { "RGB 32", 3, 32 },
        { "RGB with a spare channel, no transparency", 3, 8, 4 },
        // Neither tool reads the layer of one empty layer that says the
        // composite has transparency.
        { "RGBA 8", 3, 8, 0, true, Tool::Pattern },
        { "RGBA 16", 3, 16, 0, true, Tool::Pattern },
        { "grey and alpha", 1, 8, 0, true, Tool::Pattern },
        { "CMYK 8", 4, 8 },
        { "CMYK 16", 4, 16 },
        { "bitmap by Pillow", 0, 1, 0, false, Tool::Pillow },
        { "RGB 8 by Pillow", 3, 8, 0, false, Tool::Pillow },
    };
    for (const Variant& v : variants)
        for (bool packBits : { false, true })
            for (bool big : { false, true }) {
                if (v.tool == Tool::Pillow && big)
                    continue; // Pillow reads no PSB
                PSDOptions options;
                options.width = 13;
                options.height = 9;
                options.mode = v.mode;
                options.depth = v.depth;
                options.channels = v.channels;
                options.packBits = packBits;
                options.big = big;
                options.transparency = v.transparency;
                const unsigned max = v.depth == 1 ? 1 : v.depth == 8 ? 255 : 65535;
                const int colours = v.mode == 3 ? 3 : v.mode == 4 ? 4 : 1;
                options.samples = blockSamples(max, v.transparency ? colours : -1);
                if (v.transparency) {
                    // Colours matted against white, as Photoshop stores them.
                    options.samples = [max, colours](int x, int y, int s) {
                        const unsigned a = max / 2 + blocks(x, y, colours, max / 2);
                        if (s == colours)
                            return a;
                        return unsigned(std::lround(double(blocks(x, y, s, max)) * a / max + (max - a)));
                    };
                }
                Case c { std::string(v.name) + (packBits ? ", PackBits" : ", raw") + (big ? ", PSB" : ""),
                         makePSD(options), big ? "psb" : "psd", v.tool };
                c.toolInvertsBits = v.tool == Tool::Pillow && v.mode == 0;
                if (v.transparency)
                    c.pattern = patternOf(options.width, options.height, colours + 1, max, [max, colours](int x, int y, int s) {
                        return s == colours ? max / 2 + blocks(x, y, colours, max / 2) : blocks(x, y, s, max);
                    });
                // 32-bit samples pass through floats, and ImageMagick rounds them its own way.
                c.tolerance = v.depth == 32 ? 2 : 1;
                cases.push_back(std::move(c));
            }
    checkCases(cases);
}

TEST(DescribedFormats, PhotoshopFilesMadeByImageMagickMatchItsReading)
{
    std::vector<Case> cases;
    struct Source {
        const char* name;
        Bytes png;
        std::vector<std::string> options;
    };
    const Source sources[] = {
        { "RGB", pngOf(257, 255, 2, 8), {} },
        { "RGB, raw", pngOf(257, 255, 2, 8), { "-compress", "none" } },
        // (ImageMagick writes RGBA composites unmatted, and reads them back
        // matted: its own files are not Photoshop's.)
        { "RGB 16", pngOf(40, 30, 2, 16), {} },
        { "grey", pngOf(40, 30, 0, 8), {} },
        { "CMYK", pngOf(40, 30, 2, 8), { "-colorspace", "CMYK" } },
        { "1 x 1", pngOf(1, 1, 2, 8), {} },
        { "1 x 5000", pngOf(1, 5000, 2, 8), {} },
        { "5000 x 1", pngOf(5000, 1, 0, 8), {} },
    };
    for (const Source& s : sources)
        cases.push_back({ std::string("ImageMagick ") + s.name, converted(s.png, "psd", s.options), "psd" });
    checkCases(cases);
}

TEST(DescribedFormats, PhotoshopResourcesGiveProfileResolutionAndTransparentIndex)
{
    PSDOptions options;
    options.dpi = 300;
    const auto sRGB = detail::sRGBProfile();
    options.iccProfile = Bytes(sRGB.bytes(), sRGB.bytes() + sRGB.length());
    const auto rgb = readOurs(makePSD(options));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->size(), NSMakeSize(7 * 72.0 / 300, 5 * 72.0 / 300));
    EXPECT_EQ(detail::BitmapAccess::profileOf(*rgb).length(), sRGB.length());

    // A profile of another model than the samples' is not kept.
    options.mode = 1;
    const auto grey = readOurs(makePSD(options));
    ASSERT_TRUE(grey);
    EXPECT_TRUE(detail::BitmapAccess::profileOf(*grey).isNil());

    PSDOptions indexed;
    indexed.mode = 2;
    indexed.transparentIndex = 5;
    indexed.samples = [](int x, int, int) { return unsigned(x); };
    const auto clear = readOurs(makePSD(indexed));
    ASSERT_TRUE(clear);
    ASSERT_TRUE(clear->hasAlpha());
    const std::uint8_t* row = clear->bitmapData();
    EXPECT_EQ(row[5 * 4 + 3], 0);
    EXPECT_EQ(row[5 * 4 + 0], 0);
    EXPECT_EQ(row[4 * 4 + 3], 255);
    EXPECT_EQ(row[4 * 4 + 1], psdPaletteColour(4, 1));
}

// Lab through lcms2 here: L over the whole range to 0..100, a and b about the middle.
std::array<double, 3> labToSRGB(double L, double a, double b)
{
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr), sRGB = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(lab, TYPE_Lab_DBL, sRGB, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                                 cmsFLAGS_BLACKPOINTCOMPENSATION);
    const cmsCIELab in { L, a, b };
    double out[3] = {};
    cmsDoTransform(transform, &in, out, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(lab);
    cmsCloseProfile(sRGB);
    return { std::clamp(out[0], 0.0, 1.0), std::clamp(out[1], 0.0, 1.0), std::clamp(out[2], 0.0, 1.0) };
}

TEST(DescribedFormats, PhotoshopLabIsConvertedAsLcmsConvertsIt)
{
    for (int depth : { 8, 16 }) {
        SCOPED_TRACE(depth);
        PSDOptions options;
        options.mode = 9;
        options.depth = depth;
        options.width = 16;
        options.height = 4;
        const unsigned max = depth == 8 ? 255 : 65535;
        options.samples = [max](int x, int y, int s) { return s == 0 ? (20 + unsigned(x) * 4) * max / 100 : (unsigned(100 + y * 5 + x * (s == 1 ? 2 : 3))) * max / 255; };
        const auto bitmap = readOurs(makePSD(options));
        ASSERT_TRUE(bitmap);
        ASSERT_EQ(detail::colourModelOf(bitmap->colorSpaceName().view()), detail::ColourModel::RGB);
        ASSERT_EQ(bitmap->bitsPerSample(), depth);
        const double middle = depth == 8 ? 128 : 32768, unit = depth == 8 ? 1 : 256;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x) {
                const auto rgb = labToSRGB(options.samples(x, y, 0) * 100.0 / max, (options.samples(x, y, 1) - middle) / unit,
                                           (options.samples(x, y, 2) - middle) / unit);
                for (int s = 0; s < 3; ++s) {
                    const std::size_t i = std::size_t(y) * std::size_t(bitmap->bytesPerRow()) / (depth / 8) + std::size_t(x) * 3 + std::size_t(s);
                    const double ours = depth == 8 ? bitmap->bitmapData()[i] : reinterpret_cast<const std::uint16_t*>(bitmap->bitmapData())[i];
                    EXPECT_NEAR(ours, rgb[std::size_t(s)] * max, max / 255.0 * 1.5) << x << ", " << y << " sample " << s;
                }
            }
    }
}

TEST(DescribedFormats, TargaVariantsMatchIndependentDecodings)
{
    std::vector<Case> cases;
    struct Variant {
        const char* name;
        int type, depth, mapEntryBits = 0;
        int attributesType = -1;
    };
    const Variant variants[] = {
        { "true-colour 24", 2, 24 },
        { "true-colour 32", 2, 32 },
        { "true-colour 32, footer alpha", 2, 32, 0, 3 },
        { "true-colour 16", 2, 16 },
        { "true-colour 15", 2, 15 },
        { "grey 8", 3, 8 },
        { "grey 16 (alpha)", 3, 16 },
        { "colour-mapped 24", 1, 8, 24 },
        { "colour-mapped 32", 1, 8, 32 },
        { "colour-mapped 16", 1, 8, 16 },
    };
    for (const Variant& v : variants)
        for (bool runLength : { false, true })
            for (int origin = 0; origin < 3; ++origin) {
                TGAOptions options;
                options.width = 21;
                options.height = 11;
                options.type = v.type;
                options.depth = v.depth;
                options.mapEntryBits = v.mapEntryBits ? v.mapEntryBits : 24;
                options.runLength = runLength;
                options.topDown = origin == 1;
                options.rightToLeft = origin == 2;
                options.attributesType = v.attributesType;
                options.id = "made by a test";
                const int alphaSample = v.type == 3 ? 1 : 3;
                options.samples = v.type == 1 ? SampleFunction([](int x, int y, int) { return blocks(x, y, 0, 255); })
                                              : blockSamples(255, alphaSample);
                const std::string name = std::string(v.name) + (runLength ? ", run-length" : "")
                    + (origin == 1 ? ", top-left" : origin == 2 ? ", bottom-right" : ", bottom-left");
                // Pillow turns the rows and columns as the origin says.
                Case pillow { name + " by Pillow", makeTGA(options), "tga", Tool::Pillow };
                // 15- and 16-bit colour-mapped and grey-alpha Targas are beyond Pillow.
                const bool pillowReads = v.type == 2 ? v.depth >= 24 : v.type == 1 ? v.mapEntryBits == 24 : v.depth == 8;
                if (pillowReads)
                    cases.push_back(pillow);
                if (v.type == 3 && v.depth == 16) {
                    Case c { name, pillow.file, "tga", Tool::Pattern };
                    c.pattern = patternOf(options.width, options.height, 2, 255, options.samples);
                    cases.push_back(std::move(c));
                }
                // ImageMagick 6 leaves bottom-left rows as stored, and reads no right-to-left.
                if (origin != 2 && !(v.type == 3 && v.depth == 16)) {
                    Case magick { name + " by ImageMagick", pillow.file, "tga" };
                    magick.toolKeepsBottomUp = origin == 0;
                    cases.push_back(magick);
                }
            }
    checkCases(cases);
}

TEST(DescribedFormats, TargaAlphaFollowsTheFooter)
{
    // The extension area's attributes type: 0 to 2 are no alpha, 3 alpha, 4 premultiplied.
    struct Row {
        int attributesType;
        bool alpha;
        unsigned red; // of a pixel (200, 0, 0, 100)
    };
    const Row rows[] = { { -1, true, 78 }, { 0, false, 200 }, { 2, false, 200 }, { 3, true, 78 }, { 4, true, 200 } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attributesType);
        TGAOptions options;
        options.depth = 32;
        options.attributesType = row.attributesType;
        options.samples = [](int, int, int s) { return s == 0 ? 200u : s == 3 ? 100u : 0u; };
        const auto bitmap = readOurs(makeTGA(options));
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->hasAlpha(), row.alpha);
        EXPECT_NEAR(bitmap->bitmapData()[0], row.red, 1);
    }
}

TEST(DescribedFormats, TargaFilesMadeByToolsMatchPillowsReading)
{
    std::vector<Case> cases;
    const Bytes rgb = pngOf(257, 255, 2, 8), rgba = pngOf(40, 30, 6, 8), grey = pngOf(40, 30, 0, 8);
    cases.push_back({ "ImageMagick RGB", converted(rgb, "tga"), "tga" });
    cases.push_back({ "ImageMagick RGB run-length", converted(rgb, "tga", { "-compress", "RLE" }), "tga" });
    cases.push_back({ "ImageMagick RGBA", converted(rgba, "tga"), "tga" });
    cases.push_back({ "ImageMagick grey", converted(grey, "tga"), "tga" });
    cases.push_back({ "ImageMagick 1 x 5000", converted(pngOf(1, 5000, 2, 8), "tga"), "tga" });
    cases.push_back({ "ImageMagick 1 x 1", converted(pngOf(1, 1, 2, 8), "tga"), "tga" });
    // ImageMagick 6 writes its rows top first under a bottom-left origin, so
    // its files are held to Pillow's reading, not to the PNG.
    for (Case& c : cases)
        c.tool = Tool::Pillow;
    cases.push_back({ "ppmtotga", madeByTool({ "sh", "-c", "pngtopnm \"$0\" | ppmtotga -rgb > \"$1\"", "IN", "OUT" }, rgb, "in.png", "out.tga"),
                      "tga", Tool::Pillow });
    checkCases(cases);
}

TEST(DescribedFormats, SGIVariantsMatchIndependentDecodings)
{
    std::vector<Case> cases;
    for (int channels = 1; channels <= 4; ++channels)
        for (int sampleBytes : { 1, 2 })
            for (bool runLength : { false, true }) {
                SGIOptions options;
                options.width = 19;
                options.height = 7;
                options.channels = channels;
                options.sampleBytes = sampleBytes;
                options.runLength = runLength;
                const unsigned max = sampleBytes == 1 ? 255 : 65535;
                options.samples = blockSamples(max, channels == 2 ? 1 : channels == 4 ? 3 : -1);
                const std::string name = std::to_string(channels) + " channels, " + std::to_string(sampleBytes * 8) + " bits"
                    + (runLength ? ", run-length" : ", verbatim");
                const Bytes file = makeSGI(options);
                // Grey and alpha is beyond both tools.
                if (channels == 2) {
                    Case c { name, file, "sgi", Tool::Pattern };
                    c.pattern = patternOf(options.width, options.height, 2, max, options.samples);
                    cases.push_back(std::move(c));
                    continue;
                }
                cases.push_back({ name + " by Pillow", file, "sgi", Tool::Pillow });
                // ImageMagick reads 16-bit grey white as black; its other readings stand.
                if (!(sampleBytes == 2 && channels <= 2))
                    cases.push_back({ name + " by ImageMagick", file, "sgi" });
                if (channels == 1 || channels == 3)
                    cases.push_back({ name + " by sgitopnm", file, "sgi", Tool::Netpbm, "sgitopnm" });
            }
    const Bytes rgb = pngOf(257, 255, 2, 8);
    cases.push_back({ "ImageMagick RGB run-length 257 x 255", converted(rgb, "sgi"), "sgi", Tool::Pillow });
    cases.push_back({ "ImageMagick RGBA", converted(pngOf(40, 30, 6, 8), "sgi"), "sgi", Tool::Pillow });
    cases.push_back({ "ImageMagick 1 x 5000", converted(pngOf(1, 5000, 0, 8), "sgi"), "sgi", Tool::Pillow });
    cases.push_back({ "ImageMagick 1 x 1", converted(pngOf(1, 1, 2, 8), "sgi"), "sgi", Tool::Pillow });
    cases.push_back({ "pnmtosgi", madeByTool({ "sh", "-c", "pngtopnm \"$0\" | pnmtosgi > \"$1\"", "IN", "OUT" }, rgb, "in.png", "out.sgi"),
                      "sgi", Tool::Pillow });
    checkCases(cases);
}

TEST(DescribedFormats, MacPaintMatchesNetpbm)
{
    const auto black = [](int x, int y) { return ((x / 9 + y / 7) % 3 == 0) != (x * y % 31 == 0); };
    std::vector<Case> cases;
    for (bool macBinary : { false, true })
        cases.push_back({ macBinary ? "ours with MacBinary" : "ours", makeMacPaint(black, macBinary), "pntg", Tool::Netpbm,
                          macBinary ? "macptopbm -extraskip 128" : "macptopbm" });
    // pbmtomacp's file, read back by macptopbm.
    const Bytes pbm = [&] {
        std::string text = "P4\n576 720\n";
        Bytes bytes(text.begin(), text.end());
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 576; x += 8) {
                std::uint8_t byte = 0;
                for (int k = 0; k < 8; ++k)
                    byte = std::uint8_t(byte | (black(x + k, y) ? 0x80 >> k : 0));
                bytes.push_back(byte);
            }
        return bytes;
    }();
    cases.push_back({ "pbmtomacp", madeByTool({ "sh", "-c", "pbmtomacp \"$0\" > \"$1\"", "IN", "OUT" }, pbm, "in.pbm", "out.mac"),
                      "mac", Tool::Netpbm, "macptopbm" });
    checkCases(cases);

    // Known without an extension; a MacBinary header of another type is not one.
    const Bytes file = makeMacPaint(black, true);
    EXPECT_TRUE(detail::sniffMacPaint(file));
    Bytes other = file;
    std::memcpy(&other[65], "TEXT", 4);
    EXPECT_FALSE(detail::sniffMacPaint(other));
}

// Damaged files: nil or the rows before the damage, never a crash, a hang or
// an allocation past the cap.
TEST(DescribedFormats, DamagedFilesAnswerNilOrTheRowsDecoded)
{
    PSDOptions psd;
    psd.width = 64, psd.height = 40, psd.packBits = true, psd.samples = blockSamples(255);
    TGAOptions tga;
    tga.width = 64, tga.height = 40, tga.runLength = true, tga.topDown = true;
    SGIOptions sgi;
    sgi.width = 64, sgi.height = 40, sgi.runLength = true;
    const auto macPaint = makeMacPaint([](int x, int y) { return (x ^ y) & 1; }, false);
    struct File {
        const char* name;
        Bytes bytes;
    };
    const File files[] = {
        { "PSD", makePSD(psd) }, { "TGA", makeTGA(tga) }, { "SGI", makeSGI(sgi) }, { "MacPaint", macPaint },
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const auto whole = readOurs(f.bytes);
        ASSERT_TRUE(whole);
        for (std::size_t cut = 0; cut < f.bytes.size(); cut += 1 + f.bytes.size() / 97) {
            const Bytes part(f.bytes.begin(), f.bytes.begin() + std::ptrdiff_t(cut));
            const auto read = readOurs(part);
            if (!read)
                continue;
            ASSERT_EQ(read->pixelsWide(), whole->pixelsWide());
            const int rows = read->rowsDecoded();
            EXPECT_GT(rows, 0);
            EXPECT_LT(rows, whole->pixelsHigh()) << "a cut file cannot be whole at " << cut;
            for (int y = 0; y < rows; ++y)
                ASSERT_EQ(std::memcmp(read->bitmapData() + y * read->bytesPerRow(), whole->bitmapData() + y * whole->bytesPerRow(),
                                      std::size_t(read->bytesPerRow())), 0) << "row " << y << " at cut " << cut;
        }
    }
}

TEST(DescribedFormats, HostileHeadersAreRefusedWithAReason)
{
    using detail::ReadMode;
    // A PSD of 56 channels is allowed (its colours are read); 57 is not.
    PSDOptions many;
    many.channels = 56;
    EXPECT_TRUE(readOurs(makePSD(many)));
    many.channels = 57;
    EXPECT_FALSE(readOurs(makePSD(many)));

    // Sizes past the cap are refused from the header, before any allocation.
    PSDOptions huge;
    huge.width = 1, huge.height = 1, huge.big = true;
    Bytes psb = makePSD(huge);
    const auto setBig = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b[at + std::size_t(k)] = std::uint8_t(v >> (24 - 8 * k));
    };
    setBig(psb, 14, 300000), setBig(psb, 18, 300000);
    detail::lastSizeRefusal() = {};
    EXPECT_TRUE(detail::readPSD(psb, ReadMode::HeaderOnly, -1).empty());
    EXPECT_TRUE(detail::lastSizeRefusal().refused);
    EXPECT_EQ(detail::lastSizeRefusal().pixelsWide, 300000u);

    TGAOptions tga;
    Bytes wide = makeTGA(tga);
    wide[12] = wide[13] = wide[14] = wide[15] = 0xFF;
    wide[16] = 32;
    detail::lastSizeRefusal() = {};
    EXPECT_TRUE(detail::readTGA(wide, ReadMode::Pixels, -1).empty());
    EXPECT_TRUE(detail::lastSizeRefusal().refused);

    SGIOptions sgi;
    sgi.channels = 4, sgi.sampleBytes = 2;
    Bytes deep = makeSGI(sgi);
    deep[6] = deep[7] = deep[8] = deep[9] = 0xFF;
    detail::lastSizeRefusal() = {};
    EXPECT_TRUE(detail::readSGI(deep, ReadMode::Pixels, -1).empty());
    EXPECT_TRUE(detail::lastSizeRefusal().refused);

    // Runs past the row: PackBits longer than a Photoshop row, SGI runs past theirs.
    PSDOptions psd;
    psd.packBits = true;
    psd.width = 4, psd.height = 1, psd.channels = 3;
    psd.samples = [](int, int, int) { return 7u; };
    Bytes overrun = makePSD(psd);
    // Each row is FD 07 (four sevens): make the first a run of 100.
    const std::size_t rowsAt = overrun.size() - 6;
    ASSERT_EQ(overrun[rowsAt], 0xFD);
    overrun[rowsAt] = std::uint8_t(1 - 100);
    EXPECT_FALSE(readOurs(overrun));

    sgi = {};
    sgi.runLength = true, sgi.width = 4, sgi.height = 1, sgi.channels = 1;
    sgi.samples = [](int, int, int) { return 9u; };
    Bytes sgiRun = makeSGI(sgi);
    ASSERT_EQ(sgiRun[512 + 8], 4); // one run of four
    sgiRun[512 + 8] = 100;
    EXPECT_FALSE(readOurs(sgiRun));

    // MacPaint whose rows stop short of 720, or run past them.
    Bytes shortPaint = makeMacPaint([](int, int) { return false; }, false);
    shortPaint.resize(shortPaint.size() - 2);
    EXPECT_FALSE(readOurs(shortPaint));
    EXPECT_FALSE(detail::sniffMacPaint(shortPaint));
    Bytes longPaint = makeMacPaint([](int, int) { return false; }, false);
    longPaint[longPaint.size() - 2] = std::uint8_t(1 - 100); // the last row's run of 72 becomes 100
    EXPECT_FALSE(readOurs(longPaint));

    // A Photoshop file without a composite of its picture.
    PSDOptions layered;
    layered.noComposite = true;
    EXPECT_FALSE(readOurs(makePSD(layered)));
}

TEST(DescribedFormats, RefusalsSayWhy)
{
    using Reason = ImageFileRefusal::Reason;
    using Damage = ImageFileRefusal::Damage;
    const auto bigEndian = [](Bytes b, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b[at + std::size_t(k)] = std::uint8_t(v >> (24 - 8 * k));
        return b;
    };
    PSDOptions psb;
    psb.big = true;
    PSDOptions many;
    many.channels = 57;
    PSDOptions packed;
    packed.packBits = true;
    packed.width = 4, packed.height = 1;
    packed.samples = [](int, int, int) { return 7u; };
    Bytes overrun = makePSD(packed);
    overrun[overrun.size() - 6] = std::uint8_t(1 - 100);
    TGAOptions tga;
    Bytes hugeTGA = makeTGA(tga);
    hugeTGA[12] = hugeTGA[13] = hugeTGA[14] = hugeTGA[15] = 0xFF;
    const Bytes wholeTGA = makeTGA(tga);
    SGIOptions sgi;
    const Bytes wholeSGI = makeSGI(sgi);
    const Bytes paint = makeMacPaint([](int x, int) { return x % 3 == 0; }, false);
    struct Case {
        const char* name;
        Bytes bytes;
        ImageFileRefusal expected;
    };
    const Case cases[] = {
        { "a.psb", bigEndian(bigEndian(makePSD(psb), 14, 300000), 18, 300000), { Reason::TooLarge, Damage::None, 0, 300000, 300000 } },
        { "many.psd", makePSD(many), { Reason::Damaged, Damage::Header } },
        { "overrun.psd", overrun, { Reason::Damaged, Damage::Pixels } },
        { "huge.tga", hugeTGA, { Reason::TooLarge, Damage::None, 0, 65535, 65535 } },
        { "cut.tga", Bytes(wholeTGA.begin(), wholeTGA.begin() + 18 + 7 * 3 + 2), { Reason::Damaged, Damage::Pixels } },
        { "cut.sgi", Bytes(wholeSGI.begin(), wholeSGI.end() - 1), { Reason::Damaged, Damage::Pixels } },
        { "cut.mac", Bytes(paint.begin(), paint.end() - 1), { Reason::NotAnImage } },
        { "whole.mac", paint, { Reason::None } },
    };
    TemporaryDirectory directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NSString path = directory.file(c.name, std::string(c.bytes.begin(), c.bytes.end()));
        const ImageFileRefusal refusal = refusalOfImageFile(path);
        EXPECT_EQ(refusal.reason, c.expected.reason);
        EXPECT_EQ(refusal.damage, c.expected.damage);
        EXPECT_EQ(refusal.pixelsWide, c.expected.pixelsWide);
        EXPECT_EQ(refusal.pixelsHigh, c.expected.pixelsHigh);
        EXPECT_EQ(NSImage::initWithContentsOfFile(path).isNil(), c.expected.reason != Reason::None);
    }
}

TEST(DescribedFormats, AreListedAndKnownByContent)
{
    const std::vector<NSString>& types = NSImage::imageFileTypes();
    for (std::u16string_view type : { u"psd", u"PSB", u"tga", u"sgi", u"rgb", u"bw", u"pntg", u"mac", u"'8BPS'", u"'TPIC'",
                                      u"'.SGI'", u"'PNTG'" })
        EXPECT_NE(std::find(types.begin(), types.end(), NSString(type)), types.end()) << toUTF8(type);

    struct Known {
        const char* codec;
        Bytes bytes;
    };
    PSDOptions psd;
    TGAOptions tga;
    SGIOptions sgi;
    const Known files[] = {
        { "Photoshop", makePSD(psd) },
        { "TGA", makeTGA(tga) },
        { "SGI", makeSGI(sgi) },
        { "MacPaint", makeMacPaint([](int x, int) { return x % 2 == 0; }, false) },
    };
    for (const Known& f : files) {
        const detail::Codec* codec = detail::codecFor(f.bytes, u"");
        ASSERT_NE(codec, nullptr) << f.codec;
        EXPECT_EQ(toUTF8(codec->name), f.codec);
    }
}

} // namespace
} // namespace welmo
