// Icons (ICO, CUR, ICNS), netpbm, QOI and X bitmaps (XBM, XPM): files made
// by independent tools (ImageMagick, netpbm, Pillow, png2icns) compared
// pixel for pixel with an independent decoding; files made here for what no
// tool writes; damaged and hostile files.

#include "welmo/platform/graphics/image.hpp"

#include "platform/graphics/codecs/codecs.hpp"
#include "platform/graphics/codecs/colour.hpp"
#include "platform/graphics/pixels.hpp"

#include "codec_fixtures.hpp"
#include "icon_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <glib.h>
#include <zlib.h>
#include <qoi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

namespace welmo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TemporaryDirectory;

NSData dataOf(const Bytes& bytes) { return NSData(bytes.data(), bytes.size()); }
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Runs a command in a folder; false when it failed.
bool run(std::vector<std::string> arguments, const fs::path& folder)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    gint status = -1;
    return g_spawn_sync(folder.c_str(), argv.data(), nullptr,
                        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                        nullptr, nullptr, nullptr, &status, nullptr)
        && g_spawn_check_wait_status(status, nullptr);
}

// RGBA of a bitmap, premultiplied, 8 bits.
Bytes rgbaOf(const NSBitmapImageRep& bitmap)
{
    detail::RowSource rows(bitmap, detail::RowFormat { detail::ColourModel::RGB, true, 8, false });
    Bytes out;
    for (int y = 0; y < bitmap.pixelsHigh(); ++y) {
        const std::uint8_t* row = rows.row(y);
        out.insert(out.end(), row, row + std::size_t(bitmap.pixelsWide()) * 4);
    }
    return out;
}

// Straight RGBA premultiplied, as the bitmaps hold it.
Bytes premultiplied(Bytes rgba)
{
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c)
            rgba[i + c] = std::uint8_t((rgba[i + c] * rgba[i + 3] + 127) / 255);
    return rgba;
}

// The largest difference of two pictures' samples, or 1000 when their sizes differ.
int largestDifference(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size())
        return 1000;
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

// ImageMagick's decoding of a file's frame (-1: its only one), premultiplied.
Bytes decodedByImageMagick(const fs::path& file, int frame = -1)
{
    const fs::path out = file.parent_path() / "decoded.rgba";
    const std::string in = file.string() + (frame >= 0 ? "[" + std::to_string(frame) + "]" : "");
    if (!run({ "convert", in, "-depth", "8", "rgba:" + out.string() }, file.parent_path()))
        return {};
    return premultiplied(readFile(out));
}

// Pillow's decoding of every size of an icon (ICO or ICNS): pixels wide ×
// high => premultiplied RGBA.
std::map<std::pair<int, int>, Bytes> decodedByPillow(const fs::path& file)
{
    const fs::path folder = file.parent_path() / "pillow";
    fs::create_directories(folder);
    const std::string script = R"(
import sys
from PIL import Image
image = Image.open(sys.argv[1])
sizes = image.info['sizes'] if 'sizes' in image.info else image.ico.sizes()
for size in sizes:
    image.size = size
    image.load()
    picture = image.convert('RGBA')
    open('%s/%dx%d.rgba' % (sys.argv[2], picture.width, picture.height), 'wb').write(picture.tobytes())
)";
    std::map<std::pair<int, int>, Bytes> pictures;
    if (!run({ "/usr/bin/python3", "-c", script, file.string(), folder.string() }, folder))
        return pictures;
    for (const auto& entry : fs::directory_iterator(folder)) {
        int wide = 0, high = 0;
        if (std::sscanf(entry.path().filename().c_str(), "%dx%d", &wide, &high) == 2)
            pictures[{ wide, high }] = premultiplied(readFile(entry.path()));
    }
    return pictures;
}

std::vector<std::shared_ptr<NSBitmapImageRep>> bitmapsOf(const NSImage& image)
{
    std::vector<std::shared_ptr<NSBitmapImageRep>> bitmaps;
    if (!image.isNil())
        for (const auto& representation : image.representations())
            if (auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(representation))
                bitmaps.push_back(bitmap);
    return bitmaps;
}

// A picture of every alpha and colour, straight: pattern(8) in RGBA.
Bytes sourcePNG(int wide, int high, bool alpha = true)
{
    testing::PNGOptions options;
    options.width = wide;
    options.height = high;
    options.colourType = alpha ? 6 : 2;
    return testing::makePNG(options);
}

struct ToolCase {
    const char* name;
    std::vector<std::string> command; // {in}: the source PNG, {out}: the file made
    const char* extension;
};

// Each: the file of the tool, read by us, against ImageMagick's reading of it.
const ToolCase kToolCases[] = {
    { "PPM raw, maxval 255", { "convert", "{in}", "-alpha", "off", "-depth", "8", "{out}" }, "ppm" },
    { "PPM raw, maxval 65535", { "convert", "{in}", "-alpha", "off", "-depth", "16", "{out}" }, "ppm" },
    { "PPM plain", { "convert", "{in}", "-alpha", "off", "-depth", "8", "-compress", "none", "{out}" }, "ppm" },
    { "PPM raw, maxval 1000", { "sh", "-c", "pngtopam {in} | pamdepth 1000 > {out}" }, "ppm" },
    { "PPM plain, maxval 1000", { "sh", "-c", "pngtopam {in} | pamdepth 1000 | pnmtoplainpnm > {out}" }, "ppm" },
    { "PGM raw, maxval 255", { "convert", "{in}", "-alpha", "off", "-colorspace", "gray", "-depth", "8", "{out}" }, "pgm" },
    { "PGM raw, maxval 65535", { "convert", "{in}", "-alpha", "off", "-colorspace", "gray", "-depth", "16", "{out}" }, "pgm" },
    { "PGM plain, maxval 65535", { "convert", "{in}", "-alpha", "off", "-colorspace", "gray", "-depth", "16", "-compress", "none", "{out}" }, "pgm" },
    { "PBM raw", { "convert", "{in}", "-alpha", "off", "-monochrome", "{out}" }, "pbm" },
    { "PBM plain", { "convert", "{in}", "-alpha", "off", "-monochrome", "-compress", "none", "{out}" }, "pbm" },
    { "PAM RGB_ALPHA", { "convert", "{in}", "-depth", "8", "{out}" }, "pam" },
    { "PAM RGB, 16 bits", { "convert", "{in}", "-alpha", "off", "-depth", "16", "{out}" }, "pam" },
    { "PAM GRAYSCALE_ALPHA", { "convert", "{in}", "-colorspace", "gray", "-depth", "8", "{out}" }, "pam" },
    { "PAM GRAYSCALE", { "convert", "{in}", "-alpha", "off", "-colorspace", "gray", "-depth", "8", "{out}" }, "pam" },
    { "PAM BLACKANDWHITE", { "sh", "-c", "pngtopam {in} | ppmtopgm | pamditherbw -threshold | pamtopam > {out}" }, "pam" },
    { "PAM RGB_ALPHA by netpbm", { "sh", "-c", "pngtopam -alphapam {in} > {out}" }, "pam" },
    { "XBM", { "convert", "{in}", "-alpha", "off", "-monochrome", "{out}" }, "xbm" },
    { "XPM", { "convert", "{in}", "{out}" }, "xpm" },
};

TEST(IconsNetpbmAndX, ToolMadeFilesReadAsTheToolsReadThem)
{
    for (const auto& [wide, high] : { std::pair { 1, 1 }, std::pair { 1, 5000 }, std::pair { 257, 255 } }) {
        for (const ToolCase& c : kToolCases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(wide) + "x" + std::to_string(high));
            TemporaryDirectory directory;
            const Bytes source = sourcePNG(wide, high);
            const fs::path in = directory.write("in.png", std::string_view(reinterpret_cast<const char*>(source.data()), source.size()));
            const fs::path out = directory.path() / (std::string("out.") + c.extension);
            std::vector<std::string> command = c.command;
            for (std::string& argument : command) {
                for (const auto& [word, path] : { std::pair { std::string("{in}"), in }, std::pair { std::string("{out}"), out } }) {
                    const std::size_t at = argument.find(word);
                    if (at != std::string::npos)
                        argument.replace(at, word.size(), path.string());
                }
            }
            ASSERT_TRUE(run(command, directory.path())) << "the tool failed";
            const Bytes truth = decodedByImageMagick(out);
            ASSERT_FALSE(truth.empty());
            // Under another name too: the content decides.
            const fs::path renamed = directory.path() / "picture.bin";
            fs::copy_file(out, renamed);
            const auto bitmaps = bitmapsOf(NSImage::initWithContentsOfFile(NSString::fromUTF8(renamed.string())));
            ASSERT_EQ(bitmaps.size(), 1u);
            EXPECT_EQ(bitmaps[0]->pixelsWide(), wide);
            EXPECT_EQ(bitmaps[0]->pixelsHigh(), high);
            EXPECT_EQ(bitmaps[0]->rowsDecoded(), high);
            EXPECT_LE(largestDifference(rgbaOf(*bitmaps[0]), truth), 1);
        }
    }
}

TEST(IconsNetpbmAndX, IconsHoldEverySizeLargestFirst)
{
    TemporaryDirectory directory;
    const Bytes source = sourcePNG(257, 255);
    const fs::path in = directory.write("in.png", std::string_view(reinterpret_cast<const char*>(source.data()), source.size()));
    // Sources of each size for png2icns.
    std::vector<std::string> icnsCommand = { "png2icns", "made.icns" };
    for (int side : { 16, 32, 48, 128, 256, 512 }) {
        const Bytes square = sourcePNG(side, side);
        const std::string name = "s" + std::to_string(side) + ".png";
        directory.write(name, std::string_view(reinterpret_cast<const char*>(square.data()), square.size()));
        icnsCommand.push_back(name);
    }
    const std::string pillowIcons = R"(
from PIL import Image
image = Image.open('in.png')
image.save('pillow.icns')
square = Image.open('s256.png')
square.save('pillow.ico', sizes=[(256, 256), (64, 64), (32, 32), (16, 16)])
square.save('pillow-bmp.ico', sizes=[(128, 128), (48, 48), (16, 16)], bitmap_format='bmp')
)";
    ASSERT_TRUE(run(icnsCommand, directory.path()));
    ASSERT_TRUE(run({ "/usr/bin/python3", "-c", pillowIcons }, directory.path()));
    ASSERT_TRUE(run({ "convert", "in.png", "-define", "icon:auto-resize=256,48,32,16", "magick.ico" }, directory.path()));
    ASSERT_TRUE(run({ "convert", "in.png", "-resize", "24x24!", "-colors", "12", "-alpha", "off", "-define", "icon:auto-resize=24", "magick-palette.ico" }, directory.path()));

    struct Case {
        const char* file;
        std::vector<std::pair<int, int>> sizes; // in order
        bool byImageMagick;                     // else Pillow decodes
        int tolerance;
    };
    const Case cases[] = {
        // RLE24 with masks (16 to 128) and JPEG 2000 (256, 512).
        { "made.icns", { { 512, 512 }, { 256, 256 }, { 128, 128 }, { 48, 48 }, { 32, 32 }, { 16, 16 } }, false, 1 },
        // PNG elements, the retina ones among them: ic10 holds 1024 pixels.
        { "pillow.icns", { { 1024, 1024 }, { 512, 512 }, { 512, 512 }, { 256, 256 }, { 256, 256 }, { 128, 128 }, { 64, 64 }, { 32, 32 } }, false, 1 },
        { "pillow.ico", { { 256, 256 }, { 64, 64 }, { 32, 32 }, { 16, 16 } }, false, 1 },
        { "pillow-bmp.ico", { { 128, 128 }, { 48, 48 }, { 16, 16 } }, false, 1 },
        // A PNG entry of 256, 32-bit BMP entries with masks below it.
        { "magick.ico", { { 256, 256 }, { 48, 48 }, { 32, 32 }, { 16, 16 } }, true, 1 },
        { "magick-palette.ico", { { 24, 24 } }, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = directory.path() / c.file;
        const NSImage image = NSImage::initWithContentsOfFile(NSString::fromUTF8(file.string()));
        const auto bitmaps = bitmapsOf(image);
        ASSERT_EQ(bitmaps.size(), c.sizes.size());
        EXPECT_EQ(image.size(), NSMakeSize(c.sizes[0].first, c.sizes[0].second));
        const auto byPillow = c.byImageMagick ? std::map<std::pair<int, int>, Bytes> {} : decodedByPillow(file);
        for (std::size_t i = 0; i < bitmaps.size(); ++i) {
            const auto [wide, high] = c.sizes[i];
            SCOPED_TRACE(std::to_string(wide) + "x" + std::to_string(high));
            EXPECT_EQ(bitmaps[i]->pixelsWide(), wide);
            EXPECT_EQ(bitmaps[i]->pixelsHigh(), high);
            // One point a pixel, a retina element too.
            EXPECT_EQ(bitmaps[i]->size(), NSMakeSize(wide, high));
            EXPECT_TRUE(bitmaps[i]->hasAlpha());
            Bytes truth;
            if (c.byImageMagick) {
                // ImageMagick's frames are in file order: find the one of this size.
                for (int frame = 0; frame < int(c.sizes.size()) && truth.size() != std::size_t(wide * high * 4); ++frame)
                    truth = decodedByImageMagick(file, frame);
            } else {
                truth = byPillow.count({ wide, high }) ? byPillow.at({ wide, high }) : Bytes {};
            }
            EXPECT_LE(largestDifference(rgbaOf(*bitmaps[i]), truth), c.tolerance);
        }
        // Read by reference, each size decodes as its own page.
        const auto referenced = bitmapsOf(NSImage::initByReferencingFile(NSString::fromUTF8(file.string())));
        ASSERT_EQ(referenced.size(), bitmaps.size());
        for (std::size_t i = 0; i < bitmaps.size(); ++i)
            EXPECT_EQ(rgbaOf(*referenced[i]), rgbaOf(*bitmaps[i])) << i;
    }
}

// A grey BMP of our writer (an 8-bit palette) as an ICO or CUR entry with a
// mask, a PNG entry beside it.
TEST(IconsNetpbmAndX, BitmapEntriesTakeTheirMaskAndCursorsReadAsIcons)
{
    const auto grey = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 5, 3, 8, 1, false, false, NSCalibratedWhiteColorSpace, 0, 0);
    ASSERT_NE(grey, nullptr);
    for (int i = 0; i < 15; ++i)
        grey->bitmapData()[i] = std::uint8_t(i * 17);
    const NSData bmp = grey->representationUsingType(NSBMPFileType);
    const Bytes bmpBytes(bmp.bytes(), bmp.bytes() + bmp.length());
    const auto masked = [](int x, int y) { return x == y; };
    const Bytes png = sourcePNG(7, 5);
    for (int type : { 1, 2 }) {
        SCOPED_TRACE(type == 1 ? "icon" : "cursor");
        const Bytes file = testing::makeICO({ { testing::icoBitmapOfBMP(bmpBytes, masked), 5, 3 }, { png, 7, 5 } }, type);
        const NSImage image = NSImage::initWithData(dataOf(file));
        const auto bitmaps = bitmapsOf(image);
        ASSERT_EQ(bitmaps.size(), 2u);
        EXPECT_EQ(bitmaps[0]->pixelsWide(), 7);
        EXPECT_EQ(bitmaps[1]->pixelsWide(), 5);
        const Bytes rgba = rgbaOf(*bitmaps[1]);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const std::uint8_t* p = &rgba[std::size_t(y * 5 + x) * 4];
                const int v = masked(x, y) ? 0 : (y * 5 + x) * 17;
                EXPECT_EQ((std::vector<int> { p[0], p[1], p[2], p[3] }), (std::vector<int> { v, v, v, masked(x, y) ? 0 : 255 }))
                    << x << "," << y;
            }
    }
}

// ICNS's ARGB elements (no tool here writes them) and an RLE24 element
// without its mask, against the samples they were made of.
TEST(IconsNetpbmAndX, ARGBAndUnmaskedRLEElements)
{
    const auto sample = testing::pattern(8);
    const auto planesOf = [&](int side, std::initializer_list<int> samples) {
        std::vector<Bytes> planes;
        for (int s : samples) {
            Bytes plane;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    plane.push_back(std::uint8_t(s == 9 ? 7 : sample(x, y, s))); // 9: a flat plane, in runs
            planes.push_back(plane);
        }
        return planes;
    };
    Bytes argb = { 'A', 'R', 'G', 'B' };
    const Bytes runs = testing::icnsRuns(planesOf(32, { 3, 0, 1, 9 }));
    argb.insert(argb.end(), runs.begin(), runs.end());
    const Bytes file = testing::makeICNS({ { "ic05", argb }, { "is32", testing::icnsRuns(planesOf(16, { 0, 9, 2 })) } });
    const auto bitmaps = bitmapsOf(NSImage::initWithData(dataOf(file)));
    ASSERT_EQ(bitmaps.size(), 2u);
    ASSERT_EQ(bitmaps[0]->pixelsWide(), 32);
    EXPECT_TRUE(bitmaps[0]->hasAlpha());
    ASSERT_EQ(bitmaps[1]->pixelsWide(), 16);
    EXPECT_FALSE(bitmaps[1]->hasAlpha());
    for (int which = 0; which < 2; ++which) {
        const int side = which == 0 ? 32 : 16;
        Bytes expected;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const unsigned alpha = which == 0 ? sample(x, y, 3) : 255;
                for (unsigned v : { sample(x, y, 0), which == 0 ? sample(x, y, 1) : 7u, which == 0 ? 7u : sample(x, y, 2) })
                    expected.push_back(std::uint8_t(v));
                expected.push_back(std::uint8_t(alpha));
            }
        EXPECT_LE(largestDifference(rgbaOf(*bitmaps[std::size_t(which)]), premultiplied(expected)), 1) << which;
    }
}

// QOI through its reference encoder; the samples it was given are the truth.
TEST(IconsNetpbmAndX, QOIFilesOfTheReferenceEncoder)
{
    const auto sample = testing::pattern(8);
    for (int channels : { 3, 4 })
        for (const auto& [wide, high] : { std::pair { 1, 1 }, std::pair { 1, 5000 }, std::pair { 257, 255 } }) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(wide) + "x" + std::to_string(high));
            Bytes pixels, expected;
            for (int y = 0; y < high; ++y)
                for (int x = 0; x < wide; ++x) {
                    // Runs and small steps as well as new colours.
                    const bool flat = (x / 8 + y / 8) % 3 == 0;
                    for (int s = 0; s < channels; ++s)
                        pixels.push_back(std::uint8_t(flat ? 90 + s : sample(x, y, s)));
                    for (int s = 0; s < 4; ++s)
                        expected.push_back(s < channels ? pixels[pixels.size() - std::size_t(channels - s)] : 255);
                }
            const qoi_desc description { unsigned(wide), unsigned(high), std::uint8_t(channels), QOI_SRGB };
            int length = 0;
            void* encoded = qoi_encode(pixels.data(), &description, &length);
            ASSERT_NE(encoded, nullptr);
            const Bytes file(static_cast<std::uint8_t*>(encoded), static_cast<std::uint8_t*>(encoded) + length);
            std::free(encoded);
            const auto bitmaps = bitmapsOf(NSImage::initWithData(dataOf(file)));
            ASSERT_EQ(bitmaps.size(), 1u);
            EXPECT_EQ(bitmaps[0]->hasAlpha(), channels == 4);
            EXPECT_LE(largestDifference(rgbaOf(*bitmaps[0]), premultiplied(expected)), 1);
            EXPECT_TRUE(bitmaps[0]->valueForProperty(NSImageColorSyncProfileData).isNil()) << "sRGB";

            // Cut in the middle: the rows the chunks still cover, or nil.
            if (high > 1) {
                const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() / 2));
                const auto partial = bitmapsOf(NSImage::initWithData(dataOf(cut)));
                ASSERT_EQ(partial.size(), 1u);
                EXPECT_GT(partial[0]->rowsDecoded(), 0);
                EXPECT_LT(partial[0]->rowsDecoded(), high);
                const std::ptrdiff_t kept = std::ptrdiff_t(partial[0]->rowsDecoded()) * wide * 4;
                const Bytes cutPixels = rgbaOf(*partial[0]), wholePixels = rgbaOf(*bitmaps[0]);
                EXPECT_EQ(Bytes(cutPixels.begin(), cutPixels.begin() + kept), Bytes(wholePixels.begin(), wholePixels.begin() + kept));
            }
        }
}

// A QOI file of linear samples keeps a profile that says so: its mid grey
// draws lighter than sRGB's.
TEST(IconsNetpbmAndX, LinearQOIFilesKeepALinearProfile)
{
    const std::uint8_t grey[3] = { 128, 128, 128 };
    const qoi_desc description { 1, 1, 3, QOI_LINEAR };
    int length = 0;
    void* encoded = qoi_encode(grey, &description, &length);
    ASSERT_NE(encoded, nullptr);
    const NSData file(static_cast<const std::uint8_t*>(encoded), std::size_t(length));
    std::free(encoded);
    const auto bitmaps = bitmapsOf(NSImage::initWithData(file));
    ASSERT_EQ(bitmaps.size(), 1u);
    const id value = bitmaps[0]->valueForProperty(NSImageColorSyncProfileData);
    ASSERT_NE(value.as<NSData>(), nullptr);
    const NSData profile = *value.as<NSData>();
    const auto toSRGB = detail::transformToSRGB(profile, detail::RowFormat { detail::ColourModel::RGB, false, 8, false });
    ASSERT_NE(toSRGB, nullptr);
    std::uint8_t rgba[4] {};
    detail::convertRow(*toSRGB, grey, rgba, 1);
    EXPECT_NEAR(rgba[0], 188, 2); // linear 0.502 in sRGB
}

// Text formats written here for what the tools do not write: the expected
// grey (or RGBA) samples of each.
TEST(IconsNetpbmAndX, TextFormatsOfEveryForm)
{
    static constexpr char kBlackAndWhiteAlpha[] = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n\x01\x01\x01\x00";
    struct Case {
        const char* name;
        std::string text;
        int wide, high;
        std::vector<int> rgba; // premultiplied, row by row
    };
    const Case cases[] = {
        // In PBM a 1 is black; plain digits need no space between them.
        { "PBM plain, digits together", "P1\n# a comment\n3 2\n100\n01 1", 3, 2,
          { 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255 } },
        // In PAM's BLACKANDWHITE a 1 is white.
        { "PAM BLACKANDWHITE_ALPHA", std::string(kBlackAndWhiteAlpha, sizeof kBlackAndWhiteAlpha - 1), 2, 1,
          { 255, 255, 255, 255, 0, 0, 0, 0 } },
        { "PGM plain, maxval 3", "P2 2 1 3 1 3", 2, 1, { 85, 85, 85, 255, 255, 255, 255, 255 } },
        // X11 bytes: the first pixel is the lowest bit; a set bit is black.
        { "XBM", "#define a_width 3\n#define a_height 2\n#define a_x_hot 1\n#define a_y_hot 0\nstatic unsigned char a_bits[] = {\n 0x01, 0x06 };\n", 3, 2,
          { 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255 } },
        // X10 words of 16 bits.
        { "XBM of words", "/* old */\n#define b_width 17\n#define b_height 1\nstatic short b_bits[] = { 0x0001, 0x0001 };", 17, 1,
          [] {
              std::vector<int> row;
              for (int x = 0; x < 17; ++x)
                  for (int s = 0; s < 4; ++s)
                      row.push_back(s == 3 || (x != 0 && x != 16) ? 255 : 0);
              return row;
          }() },
        { "XPM with None and names", "/* XPM */\nstatic char *p[] = {\n\"3 1 3 2\",\n\"aa c #FF0000\",\n\"bb c None\",\n\"cc s x c white\",\n\"aabbcc\"};\n", 3, 1,
          { 255, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255 } },
        // Pixels of '/' and '*': a string's "/*" is no comment.
        { "XPM with comment marks among its pixels", "/* XPM */\nstatic char *p[] = {\n\"2 1 2 1\",\n\"/ c #FF0000\",\n\"* c #0000FF\",\n\"/*\"};\n", 2, 1,
          { 255, 0, 0, 255, 0, 0, 255, 255 } },
        { "XPM of X's grey levels", "/* XPM */\nstatic char *p[] = {\n\"3 1 3 1\",\n\"a c gray50\",\n\"b c Grey100\",\n\"c c grey 1\",\n\"abc\"};\n", 3, 1,
          { 127, 127, 127, 255, 255, 255, 255, 255, 3, 3, 3, 255 } },
        { "XPM 2", "! XPM2\n2 1 2 1\na c #0000FFFF0000\nb c #00f\nab\n", 2, 1, { 0, 255, 0, 255, 0, 0, 255, 255 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bitmaps = bitmapsOf(NSImage::initWithData(dataOf(bytesOf(c.text))));
        ASSERT_EQ(bitmaps.size(), 1u);
        ASSERT_EQ(bitmaps[0]->pixelsWide(), c.wide);
        ASSERT_EQ(bitmaps[0]->pixelsHigh(), c.high);
        const Bytes rgba = rgbaOf(*bitmaps[0]);
        EXPECT_EQ(std::vector<int>(rgba.begin(), rgba.end()), c.rgba);
    }
}

// The signature and header of a PNG file of a size, and no picture.
Bytes pngHeaderOfSize(std::uint32_t wide, std::uint32_t high)
{
    Bytes chunk = { 'I', 'H', 'D', 'R' };
    for (std::uint32_t v : { wide, high })
        for (int i = 3; i >= 0; --i)
            chunk.push_back(std::uint8_t(v >> (8 * i)));
    chunk.insert(chunk.end(), { 8, 6, 0, 0, 0 });
    const auto crc = std::uint32_t(crc32(0, chunk.data(), unsigned(chunk.size())));
    Bytes png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13 };
    png.insert(png.end(), chunk.begin(), chunk.end());
    for (int i = 3; i >= 0; --i)
        png.push_back(std::uint8_t(crc >> (8 * i)));
    // An empty IDAT chunk, for the header to be read.
    png.insert(png.end(), { 0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E });
    return png;
}

// Damaged and hostile files: nil, the rows before the damage, or a refusal
// for size, each with its reason; never a crash, a hang, or an allocation
// past the cap.
TEST(IconsNetpbmAndX, DamagedAndHostileFilesAnswerPartOrNil)
{
    using Reason = ImageFileRefusal::Reason;
    const Bytes png = sourcePNG(16, 16);
    const Bytes ppm = bytesOf("P6 4 4 255\n" + std::string(48, '\x50'));
    const auto big = [](std::string text) { return bytesOf(text); };
    Bytes icoPastEnd = testing::makeICO({ { png, 16, 16 } });
    icoPastEnd[18] = 0x00, icoPastEnd[19] = 0x10; // the entry's offset past the end
    Bytes icoHugeBitmap = testing::makeICO({ { Bytes(40, 0), 0, 0 } });
    for (auto [at, value] : { std::pair { 22, 40 }, { 26, 0xFF }, { 27, 0xFF }, { 28, 0xFF }, { 30, 0xFF }, { 31, 0xFF }, { 32, 0x7F }, { 34, 1 }, { 36, 32 } })
        icoHugeBitmap[std::size_t(at)] = std::uint8_t(value);
    Bytes qoiHuge = { 'q', 'o', 'i', 'f', 0, 1, 0, 0, 0, 1, 0, 0, 4, 0 };
    qoiHuge.resize(64, 0);
    const Bytes cutPNG(png.begin(), png.begin() + std::ptrdiff_t(png.size() - 40));

    struct Case {
        const char* name;
        Bytes bytes;
        const char* extension;
        Reason reason;
        bool partial; // a bitmap with some rows but not all; else nil
        int pages = -1; // the bitmaps a read gives, when said
    };
    const Case cases[] = {
        { "PPM cut", Bytes(ppm.begin(), ppm.end() - 20), "ppm", Reason::None, true },
        { "PPM cut in its header", bytesOf("P6 4 "), "ppm", Reason::Damaged, false },
        { "PPM of absurd size", big("P6 100000 100000 255\n"), "ppm", Reason::TooLarge, false },
        { "PGM maxval past 65535", big("P5 1 1 65536\n\x01"), "pgm", Reason::Damaged, false },
        { "PAM depth against its tuple type", big("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\nabc"), "pam", Reason::Damaged, false },
        { "PAM BLACKANDWHITE of maxval 255", big("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\na"), "pam", Reason::Damaged, false },
        { "PBM plain whose digits stop", big("P1 2 3 0 1 1 0 1"), "pbm", Reason::None, true },
        { "XBM of absurd size", big("#define a_width 100000\n#define a_height 100000\nstatic char a_bits[] = { 0 };"), "xbm", Reason::TooLarge, false },
        { "XBM whose numbers stop", big("#define a_width 8\n#define a_height 3\nstatic char a_bits[] = { 0x01, 0x02, "), "xbm", Reason::None, true },
        { "XBM without its array", big("#define a_width 8\n#define a_height 3\n"), "xbm", Reason::Damaged, false },
        { "XPM of absurd size", big("/* XPM */\nstatic char *p[] = {\n\"100000 100000 1 1\",\n\"a c red\",\n"), "xpm", Reason::TooLarge, false },
        { "XPM whose pixels are missing", big("/* XPM */\nstatic char *p[] = {\n\"40 40 1 1\",\n\"a c red\",\n\"aaaa\"};"), "xpm", Reason::Damaged, false },
        { "XPM of too many colours", big("/* XPM */\nstatic char *p[] = {\n\"1 1 100000 1\",\n" + std::string(300000, ' ') + "};"), "xpm", Reason::Damaged, false },
        { "XPM whose comment never closes", big("/* XPM */\nstatic char *p[] = {\n\"2 1 1 1\",\n\"a c red\",\n\"aa\" /* and on"), "xpm", Reason::Damaged, false },
        { "QOI of absurd size", qoiHuge, "qoi", Reason::TooLarge, false },
        { "QOI shorter than a header and its end", Bytes { 'q', 'o', 'i', 'f', 0, 0, 0, 2, 0, 0, 0, 2, 3, 0, 0, 0 }, "qoi", Reason::Damaged, false },
        { "ICO entry past the end", icoPastEnd, "ico", Reason::Damaged, false },
        { "ICO bitmap of absurd size", icoHugeBitmap, "ico", Reason::TooLarge, false },
        { "ICO of a cut PNG", testing::makeICO({ { cutPNG, 16, 16 } }), "ico", Reason::None, true },
        // Entries of one picture are one bitmap.
        { "ICO of 65535 entries of one PNG", [&] {
              std::vector<testing::ICOEntry> entries(1, { png, 16, 16 });
              for (int i = 1; i < 65535; ++i)
                  entries.push_back({ {}, 16, 16, 6 + 16 * 65535, std::uint32_t(png.size()) });
              return testing::makeICO(entries);
          }(), "ico", Reason::None, false, 1 },
        { "ICNS element past the end", [&] {
              Bytes file = testing::makeICNS({ { "ic07", png } });
              file.resize(file.size() - 40);
              return file;
          }(), "icns", Reason::None, true },
        { "ICNS RLE24 whose runs stop", testing::makeICNS({ { "il32", Bytes { 0x7F, 1, 2, 3 } } }), "icns", Reason::Damaged, false },
        { "ICO of a PNG entry of absurd size", testing::makeICO({ { pngHeaderOfSize(100000, 100000), 0, 0 } }), "ico", Reason::TooLarge, false },
        { "ICNS of a PNG element of absurd size", testing::makeICNS({ { "ic10", pngHeaderOfSize(100000, 100000) } }), "icns", Reason::TooLarge, false },
        // Each picture finds its mask at once, however many elements there are.
        { "ICNS of 100000 empty elements and masks", [] {
              std::vector<testing::ICNSElement> elements;
              for (int i = 0; i < 50000; ++i)
                  elements.push_back({ i % 2 ? "is32" : "il32", {} }), elements.push_back({ i % 2 ? "s8mk" : "l8mk", {} });
              return testing::makeICNS(elements);
          }(), "icns", Reason::Damaged, false },
        { "ICNS with no picture", testing::makeICNS({ { "TOC ", Bytes(8, 0) } }), "icns", Reason::Damaged, false },
    };
    TemporaryDirectory directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NSString path = directory.file(std::string("damaged.") + c.extension, std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()));
        const ImageFileRefusal refusal = refusalOfImageFile(path);
        EXPECT_EQ(refusal.reason, c.reason);
        const auto bitmaps = bitmapsOf(NSImage::initWithContentsOfFile(path));
        if (c.partial) {
            ASSERT_FALSE(bitmaps.empty());
            EXPECT_GT(bitmaps[0]->rowsDecoded(), 0);
            EXPECT_LT(bitmaps[0]->rowsDecoded(), bitmaps[0]->pixelsHigh());
        } else if (c.reason != Reason::None && c.pages < 0) {
            EXPECT_TRUE(bitmaps.empty());
        }
        if (c.pages >= 0) {
            EXPECT_EQ(bitmaps.size(), std::size_t(c.pages));
        }
    }
}

// Sizes that fit the pixel cap one by one but not together: the largest
// first, those that fit together are kept. Two entries of one 12000 × 12000
// one-bit bitmap (read as two: their lengths differ) and a small PNG.
TEST(IconsNetpbmAndX, IconSizesTogetherStayWithinTheCap)
{
    constexpr int kSide = 12000;
    Bytes bitmap(40 + 8 + std::size_t(kSide) / 8 * kSide, 0);
    for (auto [at, value] : { std::pair { 0, 40 }, { 4, kSide }, { 8, 2 * kSide }, { 12, 1 }, { 14, 1 } })
        for (int i = 0; i < 4 && (at != 12 && at != 14 ? true : i < 2); ++i)
            bitmap[std::size_t(at + i)] = std::uint8_t(std::uint32_t(value) >> (8 * i));
    const Bytes png = sourcePNG(16, 16);
    const std::uint32_t bitmapAt = 6 + 16 * 3;
    const Bytes file = testing::makeICO({ { bitmap, 0, 0, bitmapAt, std::uint32_t(bitmap.size()) },
                                          { {}, 0, 0, bitmapAt, std::uint32_t(bitmap.size() - 1) },
                                          { png, 16, 16, bitmapAt + std::uint32_t(bitmap.size()) } });
    // makeICO places the data in order; the second entry brings none of its own.
    const detail::BitmapList pages = detail::readICO(file, detail::ReadMode::HeaderOnly, -1);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]->pixelsWide(), kSide);
    EXPECT_EQ(pages[1]->pixelsWide(), 16);
}

} // namespace
} // namespace welmo
