// Camera RAW (DNG files written from the DNG format's description) and OpenEXR
// files (written through the OpenEXR library): sizes, pixels against
// LibRaw's own dcraw_emu, previews for reduced drawing, the OpenEXR layouts
// and compressions, and damaged files.

#include "welmo/platform/graphics/image.hpp"

#include "camera_fixtures.hpp"
#include "codec_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include "platform/graphics/codecs/codecs.hpp"

#include <ImfCompression.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace welmo {
namespace {

using testing::Bytes;
using testing::DNGOptions;
using testing::EXROptions;
using testing::TemporaryDirectory;

NSData dataOf(const Bytes& bytes) { return NSData(bytes.data(), bytes.size()); }

std::array<int, 4> sample16(const NSBitmapImageRep& bitmap, int x, int y)
{
    const int samples = bitmap.samplesPerPixel();
    const auto* p = reinterpret_cast<const std::uint16_t*>(bitmap.bitmapData() + y * bitmap.bytesPerRow()) + x * samples;
    std::array<int, 4> out { 0, 0, 0, 65535 };
    for (int s = 0; s < samples; ++s)
        out[std::size_t(s)] = p[s];
    return out;
}

// dcraw_emu's 16-bit development with the camera's white balance (a PPM),
// its samples; empty when the tool fails.
struct PPM {
    int wide = 0, high = 0;
    std::vector<std::uint16_t> samples;
};
PPM developedByDcrawEmu(const Bytes& dng)
{
    TemporaryDirectory directory;
    const auto in = directory.write("in.dng", std::string_view(reinterpret_cast<const char*>(dng.data()), dng.size()));
    const std::string command = "dcraw_emu -w -6 '" + in.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream file(in.string() + ".ppm", std::ios::binary);
    std::string magic;
    int maximum = 0;
    PPM ppm;
    file >> magic >> ppm.wide >> ppm.high >> maximum;
    file.get();
    if (magic != "P6" || maximum != 65535)
        return {};
    ppm.samples.resize(std::size_t(ppm.wide) * std::size_t(ppm.high) * 3);
    for (auto& sample : ppm.samples) {
        const int high = file.get(), low = file.get();
        sample = std::uint16_t(high << 8 | low);
    }
    return file ? ppm : PPM {};
}

TEST(CameraRAW, DNGDevelopsAsLibRawsOwnToolDoes)
{
    struct Case {
        const char* name;
        DNGOptions::Preview preview;
        int orientation;
        bool bigEndian;
    };
    const Case cases[] = {
        { "bitmap preview", DNGOptions::Preview::Bitmap, 1, false },
        { "JPEG preview, big-endian", DNGOptions::Preview::JPEG, 1, true },
        { "no preview, turned a quarter", DNGOptions::Preview::None, 6, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DNGOptions options;
        options.preview = c.preview;
        options.orientation = c.orientation;
        options.bigEndian = c.bigEndian;
        const Bytes dng = testing::makeDNG(options);
        ASSERT_TRUE(detail::sniffRAW(dng));
        const auto bitmap = NSBitmapImageRep::initWithData(dataOf(dng));
        ASSERT_TRUE(bitmap);
        const bool turned = c.orientation == 6;
        EXPECT_EQ(bitmap->pixelsWide(), turned ? options.height : options.width);
        EXPECT_EQ(bitmap->pixelsHigh(), turned ? options.width : options.height);
        EXPECT_EQ(bitmap->bitsPerSample(), 16);
        EXPECT_EQ(bitmap->samplesPerPixel(), 3);
        const PPM peer = developedByDcrawEmu(dng);
        ASSERT_EQ(peer.wide, bitmap->pixelsWide()) << "dcraw_emu failed or differs";
        ASSERT_EQ(peer.high, bitmap->pixelsHigh());
        int worst = 0;
        for (int y = 0; y < peer.high; ++y)
            for (int x = 0; x < peer.wide; ++x)
                for (int s = 0; s < 3; ++s)
                    worst = std::max(worst, std::abs(sample16(*bitmap, x, y)[std::size_t(s)]
                                                     - peer.samples[(std::size_t(y) * std::size_t(peer.wide) + std::size_t(x)) * 3 + std::size_t(s)]));
        EXPECT_LE(worst, 1);
        // The red quadrant is red where the picture is seen: top left as
        // stored, top right turned a quarter clockwise.
        const auto red = sample16(*bitmap, turned ? bitmap->pixelsWide() * 3 / 4 : bitmap->pixelsWide() / 4,
                                  bitmap->pixelsHigh() / 4);
        EXPECT_GT(red[0], red[1] * 2);
        EXPECT_GT(red[0], red[2] * 2);
    }
}

// The makers' signatures, and TIFF files that are and are not a camera's.
TEST(CameraRAW, SniffedByTheMakersSignatures)
{
    const auto bytes = [](std::string_view text) {
        Bytes b(text.begin(), text.end());
        b.resize(64, 0);
        return b;
    };
    // A little-endian TIFF whose IFD0 holds the entries given (tag, type, value).
    const auto tiff = [](std::vector<std::array<unsigned, 3>> entries, std::string make) {
        Bytes b { 'I', 'I', 42, 0, 8, 0, 0, 0 };
        b.push_back(std::uint8_t(entries.size() + (make.empty() ? 0 : 1)));
        b.push_back(0);
        const std::size_t makeAt = 8 + 2 + (entries.size() + 1) * 12 + 4;
        if (!make.empty())
            entries.insert(entries.begin(), { 271, 2, unsigned(makeAt) });
        for (const auto& [tag, type, value] : entries) {
            const unsigned count = tag == 271 ? unsigned(make.size() + 1) : 1;
            for (unsigned v : { tag & 0xFF, tag >> 8, type & 0xFF, type >> 8, count & 0xFF, count >> 8, 0u, 0u,
                                value & 0xFF, value >> 8 & 0xFF, value >> 16 & 0xFF, value >> 24 })
                b.push_back(std::uint8_t(v));
        }
        b.resize(makeAt, 0);
        b.insert(b.end(), make.begin(), make.end());
        b.resize(b.size() + 8, 0);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool raw;
    };
    const Case cases[] = {
        { "CR2", [] { Bytes b { 'I', 'I', 42, 0, 16, 0, 0, 0, 'C', 'R', 2, 0 }; b.resize(64, 0); return b; }(), true },
        { "CR3", bytes(std::string_view("\0\0\0\x18" "ftypcrx ", 12)), true },
        { "CRW", bytes(std::string_view("II\x1a\0\0\0HEAPCCDR", 14)), true },
        { "RAF", bytes("FUJIFILMCCD-RAW 0201"), true },
        { "MRW", bytes(std::string_view("\0MRM", 4)), true },
        { "X3F", bytes("FOVb"), true },
        { "ORF", bytes("IIRO"), true },
        { "RW2", bytes(std::string_view("IIU\0", 4)), true },
        { "NEF: NIKON with SubIFDs", tiff({ { 330, 4, 100 } }, "NIKON CORPORATION"), true },
        { "PEF: PENTAX's own compression", tiff({ { 259, 3, 65535 } }, "PENTAX"), true },
        { "a camera's plain TIFF", tiff({ { 259, 3, 1 }, { 262, 3, 2 } }, "Canon"), false },
        { "a scanner's TIFF with SubIFDs", tiff({ { 330, 4, 100 } }, "EPSON scanner"), false },
        { "DNG of any maker", tiff({ { 50706, 1, 0x00000401 } }, ""), true },
        { "plain TIFF", testing::makeTIFF({}), false },
        { "JPEG", testing::makeJPEG({}), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::sniffRAW(c.bytes), c.raw) << c.name;
}

TEST(CameraRAW, ClaimedBeforeTIFFAndReadByReference)
{
    const Bytes dng = testing::makeDNG({});
    const auto* codec = detail::codecFor(dng, u"");
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->name, u"Camera RAW");
    // A plain TIFF stays the TIFF reader's.
    const Bytes tiff = testing::makeTIFF({});
    EXPECT_FALSE(detail::sniffRAW(tiff));
    EXPECT_EQ(detail::codecFor(tiff, u"")->name, u"TIFF");
    const std::vector<NSString>& types = NSImage::imageFileTypes();
    for (std::u16string_view type : { u"dng", u"cr2", u"cr3", u"nef", u"arw", u"raf", u"orf", u"rw2", u"pef", u"srw", u"exr" })
        EXPECT_NE(std::find(types.begin(), types.end(), NSString(type)), types.end()) << toUTF8(type);

    TemporaryDirectory directory;
    const NSString path = directory.file("photo with spaces.bin", dataOf(dng).chars());
    const NSImage image = NSImage::initByReferencingFile(path);
    ASSERT_FALSE(image.isNil());
    const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations()[0]);
    ASSERT_TRUE(bitmap);
    EXPECT_FALSE(bitmap->isDecoded());
    EXPECT_EQ(bitmap->pixelsWide(), 64);
    EXPECT_EQ(bitmap->pixelsHigh(), 48);
    ASSERT_NE(bitmap->bitmapData(), nullptr);
}

// The developed bitmap is the image's best representation and what it exports.
TEST(CameraRAW, ExportsTheDevelopedBitmap)
{
    const NSImage image = NSImage::initWithData(dataOf(testing::makeDNG({})));
    ASSERT_FALSE(image.isNil());
    ASSERT_EQ(image.representations().size(), 1u);
    const auto best = std::dynamic_pointer_cast<NSBitmapImageRep>(image.bestRepresentationForDevice(nullptr));
    ASSERT_TRUE(best);
    EXPECT_EQ(best->pixelsWide(), 64);
    const auto exported = NSBitmapImageRep::initWithData(image.TIFFRepresentation());
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->pixelsWide(), 64);
    EXPECT_EQ(exported->pixelsHigh(), 48);
    EXPECT_EQ(exported->bitsPerSample(), 16);
    EXPECT_EQ(sample16(*exported, 10, 10), sample16(*best, 10, 10));
}

TEST(CameraRAW, ReducedFromThePreviewThatFillsElseHalfSize)
{
    struct Case {
        const char* name;
        DNGOptions::Preview preview;
        int previewWide, previewHigh;
        int largest;
        bool fromPreview;
    };
    // The raw picture is 600 × 400.
    const Case cases[] = {
        { "JPEG preview of 300 fills 1/2", DNGOptions::Preview::JPEG, 300, 200, 2, true },
        { "JPEG preview of 300 fills 1/8, shrunk on load", DNGOptions::Preview::JPEG, 300, 200, 8, true },
        { "bitmap preview of 150 fills 1/4", DNGOptions::Preview::Bitmap, 150, 100, 4, true },
        { "bitmap preview of 150 does not fill 1/2", DNGOptions::Preview::Bitmap, 150, 100, 2, false },
        { "preview of another shape", DNGOptions::Preview::JPEG, 300, 300, 2, false },
        { "no preview", DNGOptions::Preview::None, 0, 0, 4, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DNGOptions options;
        options.width = 600;
        options.height = 400;
        options.preview = c.preview;
        options.previewWidth = c.previewWide;
        options.previewHeight = c.previewHigh;
        const Bytes dng = testing::makeDNG(options);
        const detail::ReducedBitmap reduced = detail::readReducedRAW(dng, 0, { c.largest });
        ASSERT_TRUE(reduced.bitmap);
        const int denominator = c.fromPreview ? c.largest : 2;
        EXPECT_EQ(reduced.denominator, denominator);
        EXPECT_EQ(reduced.bitmap->pixelsWide(), (600 + denominator - 1) / denominator);
        EXPECT_EQ(reduced.bitmap->pixelsHigh(), (400 + denominator - 1) / denominator);
        // A preview is 8 bits, the development 16.
        EXPECT_EQ(reduced.bitmap->bitsPerSample(), c.fromPreview ? 8 : 16);
    }
}

TEST(CameraRAW, DamagedFilesAnswerNil)
{
    DNGOptions options;
    options.preview = DNGOptions::Preview::None;
    const Bytes whole = testing::makeDNG(options);
    options.stripOffsetShift = 1 << 20;
    const Bytes pastTheEnd = testing::makeDNG(options);
    const Bytes half(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
    options.stripOffsetShift = 0;
    options.claimedWidth = 60000;
    options.claimedHeight = 50000;
    const Bytes absurd = testing::makeDNG(options);
    // LibRaw reads a strip past the end as zeros: such files are refused
    // before it unpacks.
    EXPECT_TRUE(detail::readRAW(pastTheEnd, detail::ReadMode::Pixels, 0).empty());
    EXPECT_TRUE(detail::readReducedRAW(pastTheEnd, 0, { 4 }).bitmap == nullptr);
    EXPECT_FALSE(NSBitmapImageRep::initWithData(dataOf(half)));
    // 60000 x 50000 is refused for its size before LibRaw unpacks.
    detail::lastSizeRefusal() = {};
    EXPECT_FALSE(NSBitmapImageRep::initWithData(dataOf(absurd)));
    EXPECT_TRUE(detail::lastSizeRefusal().refused);
    EXPECT_EQ(detail::lastSizeRefusal().pixelsWide, 60000u);
    EXPECT_TRUE(NSBitmapImageRep::initWithData(dataOf(whole)));
}

// The sRGB encoding of a linear value, in 16 bits.
int encoded16(double linear)
{
    const double v = std::clamp(linear, 0.0, 1.0);
    return int(std::lround(65535 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
}

TEST(OpenEXR, LayoutsCompressionsAndTypes)
{
    struct Case {
        std::string channels;
        EXROptions::Type type;
        int compression;
        bool tiled;
        bool multiPart;
    };
    std::vector<Case> cases;
    // OpenEXR 3.1's C core reads every compression but DWAA and DWAB (below).
    for (int compression = Imf::NO_COMPRESSION; compression < Imf::DWAA_COMPRESSION; ++compression)
        cases.push_back({ "RGBA", EXROptions::Type::Half, compression, false, false });
    for (const char* channels : { "RGB", "Y", "YA" })
        cases.push_back({ channels, EXROptions::Type::Half, Imf::ZIP_COMPRESSION, false, false });
    cases.push_back({ "RGB", EXROptions::Type::Float, Imf::PIZ_COMPRESSION, false, false });
    cases.push_back({ "RGBA", EXROptions::Type::Half, Imf::ZIP_COMPRESSION, true, false });
    cases.push_back({ "RGBA", EXROptions::Type::Half, Imf::NO_COMPRESSION, true, false });
    cases.push_back({ "RGB", EXROptions::Type::Float, Imf::ZIP_COMPRESSION, true, false });
    cases.push_back({ "RGBA", EXROptions::Type::Half, Imf::ZIPS_COMPRESSION, false, true });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels + " compression " + std::to_string(c.compression) + (c.tiled ? " tiled" : "")
                     + (c.multiPart ? " multi-part" : "") + (c.type == EXROptions::Type::Float ? " float" : ""));
        EXROptions options;
        options.channels = c.channels;
        options.type = c.type;
        options.compression = c.compression;
        options.tiled = c.tiled;
        options.multiPart = c.multiPart;
        const Bytes exr = testing::makeEXR(options);
        const auto bitmap = NSBitmapImageRep::initWithData(dataOf(exr));
        ASSERT_TRUE(bitmap);
        const bool grey = c.channels[0] == 'Y', alpha = c.channels.back() == 'A';
        EXPECT_EQ(bitmap->pixelsWide(), options.width);
        EXPECT_EQ(bitmap->pixelsHigh(), options.height);
        EXPECT_EQ(bitmap->bitsPerSample(), 16);
        EXPECT_EQ(bitmap->hasAlpha(), alpha);
        EXPECT_EQ(bitmap->samplesPerPixel(), (grey ? 1 : 3) + (alpha ? 1 : 0));
        // Lossy compressions (B44, DWA) keep values near.
        const bool lossy = c.compression >= Imf::B44_COMPRESSION;
        const auto scene = testing::quadrantScene(options.width, options.height);
        for (int q = 0; q < 4; ++q) {
            const int x = (q % 2) * options.width / 2 + options.width / 4, y = (q / 2) * options.height / 2 + options.height / 4;
            const auto rgb = scene(x, y);
            const double a = alpha && q % 2 ? 0.5 : 1.0;
            const auto got = sample16(*bitmap, x, y);
            const double luminance = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
            for (int s = 0; s < (grey ? 1 : 3); ++s) {
                const int expected = int(std::lround(encoded16(grey ? luminance : rgb[std::size_t(s)]) * a));
                EXPECT_NEAR(got[std::size_t(s)], expected, lossy ? 1500 : 60) << "quadrant " << q << " sample " << s;
            }
            if (alpha) {
                EXPECT_NEAR(got[grey ? 1 : 3], int(a * 65535), 40);
            }
        }
    }
}

// Unsigned integer channels (object ids, counts) are shown as values like
// any other: 0 black, 1 and above white.
TEST(OpenEXR, UintChannelsClipLikeTheOthers)
{
    EXROptions options;
    options.channels = "RGB";
    options.type = EXROptions::Type::Uint; // 1 where the scene is above 0
    const auto bitmap = NSBitmapImageRep::initWithData(dataOf(testing::makeEXR(options)));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(sample16(*bitmap, 5, 5), (std::array<int, 4> { 65535, 65535, 65535, 65535 }));
}

TEST(OpenEXR, CompressionsTheCoreCannotReadAnswerNil)
{
    for (int compression : { Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION }) {
        EXROptions options;
        options.compression = compression;
        EXPECT_FALSE(NSBitmapImageRep::initWithData(dataOf(testing::makeEXR(options)))) << compression;
    }
}

TEST(OpenEXR, DataWindowPlacedInTheDisplayWindow)
{
    EXROptions options;
    options.channels = "RGBA";
    options.dataLeft = 10;
    options.dataTop = 5;
    options.dataWidth = 40; // runs past the display window's right edge
    options.dataHeight = 10;
    const auto bitmap = NSBitmapImageRep::initWithData(dataOf(testing::makeEXR(options)));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->pixelsWide(), 40);
    EXPECT_EQ(bitmap->pixelsHigh(), 30);
    EXPECT_EQ(sample16(*bitmap, 5, 7)[3], 0);       // outside the data window: clear
    EXPECT_EQ(sample16(*bitmap, 12, 20)[3], 0);
    EXPECT_EQ(sample16(*bitmap, 12, 7)[3], 65535);  // inside, left half: opaque
    EXPECT_GT(sample16(*bitmap, 12, 7)[0], 40000);  // red
}

// The reduced read is held to the whole read averaged by blocks.
TEST(OpenEXR, ReducedReadIsTheWholeReadByBlocks)
{
    struct Case {
        const char* name;
        EXROptions options;
        int factor;
    };
    EXROptions scanline;
    scanline.width = 70;
    scanline.height = 45;
    scanline.compression = Imf::ZIP_COMPRESSION;
    EXROptions tiled = scanline;
    tiled.tiled = true;
    tiled.channels = "RGB";
    EXROptions placed = scanline;
    placed.channels = "YA";
    placed.dataLeft = 7;
    placed.dataTop = 9;
    placed.dataWidth = 50;
    placed.dataHeight = 20;
    const Case cases[] = { { "scanline", scanline, 4 }, { "tiled", tiled, 3 }, { "data window inside", placed, 8 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes exr = testing::makeEXR(c.options);
        EXPECT_EQ(detail::exrHoldsPicture(exr, 0), std::optional<bool>(true));
        const auto whole = NSBitmapImageRep::initWithData(dataOf(exr));
        const detail::ReducedBitmap reduced = detail::readReducedEXR(exr, 0, { c.factor });
        ASSERT_TRUE(whole);
        ASSERT_TRUE(reduced.bitmap);
        ASSERT_EQ(reduced.denominator, c.factor);
        const int wide = (whole->pixelsWide() + c.factor - 1) / c.factor, high = (whole->pixelsHigh() + c.factor - 1) / c.factor;
        ASSERT_EQ(reduced.bitmap->pixelsWide(), wide);
        ASSERT_EQ(reduced.bitmap->pixelsHigh(), high);
        const int samples = whole->samplesPerPixel();
        for (int y = 0; y < high; ++y)
            for (int x = 0; x < wide; ++x)
                for (int s = 0; s < samples; ++s) {
                    std::uint64_t sum = 0, count = 0;
                    for (int yy = y * c.factor; yy < std::min((y + 1) * c.factor, whole->pixelsHigh()); ++yy)
                        for (int xx = x * c.factor; xx < std::min((x + 1) * c.factor, whole->pixelsWide()); ++xx, ++count)
                            sum += std::uint64_t(sample16(*whole, xx, yy)[std::size_t(s)]);
                    ASSERT_EQ(sample16(*reduced.bitmap, x, y)[std::size_t(s)], int((sum + count / 2) / count))
                        << x << ", " << y << " sample " << s;
                }
    }
}

TEST(OpenEXR, DamagedFilesAnswerRowsOrNil)
{
    EXROptions options;
    options.width = 64;
    options.height = 256;
    options.compression = Imf::ZIP_COMPRESSION;
    const Bytes whole = testing::makeEXR(options);
    const Bytes half(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
    const auto cut = NSBitmapImageRep::initWithData(dataOf(half));
    if (cut) {
        EXPECT_GT(cut->rowsDecoded(), 0);
        EXPECT_LT(cut->rowsDecoded(), 256);
    }
    // The header alone: no chunk decodes.
    const Bytes header(whole.begin(), whole.begin() + 600);
    EXPECT_EQ(detail::exrHoldsPicture(header, 0), std::optional<bool>(false));
    EXPECT_FALSE(detail::readReducedEXR(header, 0, { 4 }).bitmap);
}

} // namespace
} // namespace welmo
