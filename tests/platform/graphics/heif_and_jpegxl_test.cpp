// HEIF, AVIF and JPEG XL files made by their reference tools (heif-enc,
// cjxl): sizes, alpha, pixels, orientation, reading by reference, and damaged
// files.

#include "welmo/platform/graphics/image.hpp"

#include "codec_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <array>
#include <libheif/heif.h>
#include <gtest/gtest.h>

namespace welmo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TemporaryDirectory;

// testing::madeByTool as data; nil when the tool failed.
NSData madeByTool(std::vector<std::string> arguments, const Bytes& input, const std::string& inName,
                  const std::string& outName)
{
    const Bytes bytes = testing::madeByTool(std::move(arguments), input, inName, outName);
    return bytes.empty() ? NSData() : NSData(bytes.data(), bytes.size());
}

// A 48 × 32 picture of four flat quadrants, the right half half-transparent
// when with alpha.
constexpr std::array<std::array<unsigned, 3>, 4> kColours { { { 220, 30, 30 }, { 30, 200, 40 }, { 40, 40, 210 }, { 230, 220, 40 } } };
constexpr int kWide = 48, kHigh = 32;
int quadrant(int x, int y) { return (y >= kHigh / 2 ? 2 : 0) + (x >= kWide / 2 ? 1 : 0); }

Bytes quadrantsPNG(bool alpha)
{
    testing::PNGOptions options;
    options.width = kWide;
    options.height = kHigh;
    options.colourType = alpha ? 6 : 2;
    options.samples = [](int x, int y, int s) {
        return s == 3 ? (x >= kWide / 2 ? 128u : 255u) : kColours[std::size_t(quadrant(x, y))][std::size_t(s)];
    };
    return testing::makePNG(options);
}

struct Format {
    const char* name;
    std::vector<std::string> tool;
    const char* extension;
    int tolerance; // largest difference of a quadrant's middle from its colour
};

const Format kFormats[] = {
    { "HEIC", { "heif-enc", "-q", "90", "IN", "-o", "OUT" }, "heic", 12 },
    { "AVIF", { "heif-enc", "-A", "-q", "90", "IN", "-o", "OUT" }, "avif", 12 },
    { "JPEG XL lossless", { "cjxl", "IN", "OUT", "-d", "0" }, "jxl", 0 },
    { "JPEG XL lossy", { "cjxl", "IN", "OUT", "-d", "1" }, "jxl", 16 },
};

NSData encoded(const Format& format, bool alpha)
{
    return madeByTool(format.tool, quadrantsPNG(alpha), "in.png", std::string("out.") + format.extension);
}

// The samples of a pixel, alpha last (255 without alpha).
std::array<int, 4> pixelAt(const NSBitmapImageRep& bitmap, int x, int y)
{
    const int samples = bitmap.samplesPerPixel();
    const std::uint8_t* p = bitmap.bitmapData() + y * bitmap.bytesPerRow() + x * samples;
    return { p[0], p[1], p[2], bitmap.hasAlpha() ? p[3] : 255 };
}

TEST(HEIFAndJPEGXL, ReadSizesPixelsAndAlpha)
{
    for (const Format& format : kFormats) {
        for (bool alpha : { false, true }) {
            SCOPED_TRACE(std::string(format.name) + (alpha ? " with alpha" : ""));
            const NSData data = encoded(format, alpha);
            ASSERT_FALSE(data.isNil()) << "the tool failed";
            const NSImage image = NSImage::initWithData(data);
            ASSERT_FALSE(image.isNil());
            ASSERT_EQ(image.representations().size(), 1u);
            const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(image.representations()[0].get());
            ASSERT_NE(bitmap, nullptr);
            EXPECT_EQ(bitmap->pixelsWide(), kWide);
            EXPECT_EQ(bitmap->pixelsHigh(), kHigh);
            EXPECT_EQ(image.size(), NSMakeSize(kWide, kHigh));
            EXPECT_EQ(bitmap->hasAlpha(), alpha);
            EXPECT_EQ(bitmap->bitsPerSample(), 8);
            // The middle of each quadrant; colour premultiplied by alpha.
            for (int q = 0; q < 4; ++q) {
                const int x = (q % 2) * kWide / 2 + kWide / 4, y = (q / 2) * kHigh / 2 + kHigh / 4;
                const int a = alpha && q % 2 ? 128 : 255;
                const auto got = pixelAt(*bitmap, x, y);
                EXPECT_NEAR(got[3], a, format.tolerance ? 2 : 0) << "quadrant " << q;
                for (int s = 0; s < 3; ++s)
                    EXPECT_NEAR(got[std::size_t(s)], int(kColours[std::size_t(q)][std::size_t(s)]) * a / 255,
                                format.tolerance + 1)
                        << "quadrant " << q << " sample " << s;
            }
        }
    }
}

TEST(HEIFAndJPEGXL, AreListedAndReadByReference)
{
    const std::vector<NSString>& types = NSImage::imageFileTypes();
    for (std::u16string_view type : { u"heic", u"heif", u"HEIC", u"avif", u"jxl", u"JXL" })
        EXPECT_NE(std::find(types.begin(), types.end(), NSString(type)), types.end()) << toUTF8(type);

    TemporaryDirectory directory;
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        // Recognised by content under any name.
        const NSString path = directory.file(std::string(format.name) + ".bin", encoded(format, true).chars());
        const NSImage image = NSImage::initByReferencingFile(path);
        ASSERT_FALSE(image.isNil());
        const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations()[0]);
        ASSERT_TRUE(bitmap);
        EXPECT_FALSE(bitmap->isDecoded());
        EXPECT_EQ(bitmap->pixelsWide(), kWide);
        EXPECT_TRUE(bitmap->hasAlpha());
        ASSERT_NE(bitmap->bitmapData(), nullptr);
        EXPECT_NEAR(pixelAt(*bitmap, 2, 2)[0], int(kColours[0][0]), 13);
    }
}

// The quadrants as HEIC with the HEIF transform of a quarter turn clockwise
// (an irot box), written through libheif's encoder.
NSData turnedHEIC()
{
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    Bytes written;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok
        && heif_image_create(kWide, kHigh, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok
        && heif_image_add_plane(image, heif_channel_interleaved, kWide, kHigh, 8).code == heif_error_Ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < kHigh; ++y)
            for (int x = 0; x < kWide; ++x)
                for (int s = 0; s < 3; ++s)
                    plane[y * stride + x * 3 + s] = std::uint8_t(kColours[std::size_t(quadrant(x, y))][std::size_t(s)]);
        heif_encoder_set_lossy_quality(encoder, 95);
        options->image_orientation = heif_orientation_rotate_90_cw;
        if (heif_context_encode_image(context, image, encoder, options, &handle).code == heif_error_Ok)
            written = testing::bytesOfHEIFContext(context);
    }
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_encoding_options_free(options);
    heif_context_free(context);
    return written.empty() ? NSData() : NSData(written.data(), written.size());
}

// A JPEG whose EXIF block says to turn it a quarter clockwise (orientation 6).
Bytes turnedJPEG()
{
    Bytes exif { 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0 };
    testing::JPEGOptions options;
    options.width = kWide;
    options.height = kHigh;
    options.quality = 95;
    options.samples = [](int x, int y, int s) { return kColours[std::size_t(quadrant(x, y))][std::size_t(s)]; };
    options.app1 = std::move(exif);
    return testing::makeJPEG(options);
}

TEST(HEIFAndJPEGXL, PhotosAreReadAsSeen)
{
    // 48 × 32 stored; turned a quarter clockwise it is 32 × 48, and the stored
    // top-left quadrant (red) is seen at the top right. A HEIF file turns by
    // its own transform boxes; the EXIF orientation that heif-enc copies from
    // a JPEG is not applied again. cjxl makes the JPEG's orientation the
    // picture's own.
    struct Case {
        const char* name;
        NSData data;
        bool turned;
    };
    const Case cases[] = {
        { "HEIC with a turn", turnedHEIC(), true },
        { "HEIC with EXIF orientation", madeByTool({ "heif-enc", "-q", "95", "IN", "-o", "OUT" }, turnedJPEG(), "in.jpg", "out.heic"), false },
        { "JPEG XL from a turned JPEG", madeByTool({ "cjxl", "IN", "OUT" }, turnedJPEG(), "in.jpg", "out.jxl"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.isNil());
        const auto bitmap = NSBitmapImageRep::initWithData(c.data);
        ASSERT_TRUE(bitmap);
        const int wide = c.turned ? kHigh : kWide, high = c.turned ? kWide : kHigh;
        EXPECT_EQ(bitmap->pixelsWide(), wide);
        EXPECT_EQ(bitmap->pixelsHigh(), high);
        const auto red = pixelAt(*bitmap, c.turned ? wide * 3 / 4 : wide / 4, high / 4);
        EXPECT_NEAR(red[0], int(kColours[0][0]), 16);
        EXPECT_NEAR(red[1], int(kColours[0][1]), 16);
        // The by-reference header shows the same size.
        TemporaryDirectory directory;
        const NSImage image = NSImage::initByReferencingFile(directory.file("picture", c.data.chars()));
        ASSERT_FALSE(image.isNil());
        EXPECT_EQ(image.size(), NSMakeSize(float(wide), float(high)));
    }
}

// ISO boxes for putting a HEIF file together by hand.
void putBig(Bytes& bytes, std::uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes.push_back(std::uint8_t(value >> (8 * i)));
}

Bytes box(const char* type, const Bytes& body, int version = -1, std::uint32_t flags = 0)
{
    Bytes bytes;
    putBig(bytes, 8 + (version >= 0 ? 4 : 0) + body.size(), 4);
    bytes.insert(bytes.end(), type, type + 4);
    if (version >= 0)
        putBig(bytes, std::uint32_t(version) << 24 | flags, 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// The whole box of the type (header and body) among the boxes of `bytes`,
// looked for inside the containers on the way; empty when missing.
Bytes findBox(const Bytes& bytes, std::string_view type, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    to = std::min(to, bytes.size());
    for (std::size_t at = from; at + 8 <= to;) {
        const std::size_t size = std::size_t(bytes[at]) << 24 | std::size_t(bytes[at + 1]) << 16
            | std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        const std::string_view name(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        if (size < 8 || at + size > to)
            return {};
        if (name == type)
            return Bytes(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
        const std::size_t inside = name == "meta" ? at + 12 : name == "iprp" || name == "ipco" ? at + 8 : 0;
        if (inside) {
            Bytes found = findBox(bytes, type, inside, at + size);
            if (!found.empty())
                return found;
        }
        at += size;
    }
    return {};
}

// The quadrants twice side by side as a grid of two tiles, each tile the
// single picture heif-enc makes of them: 96 × 32, with the record's sizes in
// 32 bits when `wideFields`.
NSData gridHEIC(bool wideFields)
{
    const NSData single = madeByTool({ "heif-enc", "-q", "95", "IN", "-o", "OUT" }, quadrantsPNG(false), "in.png", "out.heic");
    const Bytes made(single.bytes(), single.bytes() + single.length());
    const Bytes ftyp = findBox(made, "ftyp"), hdlr = findBox(made, "hdlr"), hvcC = findBox(made, "hvcC"),
                mdat = findBox(made, "mdat");
    if (ftyp.empty() || hdlr.empty() || hvcC.empty() || mdat.size() <= 8)
        return NSData();
    const Bytes coded(mdat.begin() + 8, mdat.end());

    Bytes record { 0, std::uint8_t(wideFields ? 1 : 0), 0, 1 }; // one row, two columns
    putBig(record, 2 * kWide, wideFields ? 4 : 2);
    putBig(record, kHigh, wideFields ? 4 : 2);

    // Each tile's data in the mdat box after the meta box, the record in idat.
    const auto metaFor = [&](std::uint32_t codedAt) {
        Bytes iloc { 0x44, 0x00 }; // 4-byte offsets and lengths
        putBig(iloc, 3, 2);
        for (std::uint16_t id : { 1, 2 }) {
            putBig(iloc, id, 2), putBig(iloc, 0, 2), putBig(iloc, 0, 2), putBig(iloc, 1, 2);
            putBig(iloc, codedAt + (id - 1) * coded.size(), 4), putBig(iloc, coded.size(), 4);
        }
        putBig(iloc, 3, 2), putBig(iloc, 1, 2), putBig(iloc, 0, 2), putBig(iloc, 1, 2); // in idat
        putBig(iloc, 0, 4), putBig(iloc, record.size(), 4);
        Bytes infes;
        putBig(infes, 3, 2);
        for (const auto& [id, type] : { std::pair { 1, "hvc1" }, { 2, "hvc1" }, { 3, "grid" } }) {
            Bytes infe;
            putBig(infe, std::uint64_t(id), 2), putBig(infe, 0, 2);
            infe.insert(infe.end(), type, type + 4);
            infe.push_back(0);
            infes = joined({ infes, box("infe", infe, 2) });
        }
        Bytes pitm, dimg, tileSize, gridSize;
        putBig(pitm, 3, 2);
        putBig(dimg, 3, 2), putBig(dimg, 2, 2), putBig(dimg, 1, 2), putBig(dimg, 2, 2);
        putBig(tileSize, kWide, 4), putBig(tileSize, kHigh, 4);
        putBig(gridSize, 2 * kWide, 4), putBig(gridSize, kHigh, 4);
        Bytes ipma;
        putBig(ipma, 3, 4);
        for (std::uint16_t id : { 1, 2 })
            putBig(ipma, id, 2), ipma.push_back(2), ipma.push_back(0x81), ipma.push_back(0x02);
        putBig(ipma, 3, 2), ipma.push_back(1), ipma.push_back(0x83);
        const Bytes ipco = box("ipco", joined({ hvcC, box("ispe", tileSize, 0), box("ispe", gridSize, 0) }));
        return box("meta",
                   joined({ hdlr, box("pitm", pitm, 0), box("iloc", iloc, 1), box("iinf", infes, 0),
                            box("iref", box("dimg", dimg), 0), box("iprp", joined({ ipco, box("ipma", ipma, 0) })),
                            box("idat", record) }),
                   0);
    };
    const std::size_t codedAt = ftyp.size() + metaFor(0).size() + 8;
    const Bytes file = joined({ ftyp, metaFor(std::uint32_t(codedAt)), box("mdat", joined({ coded, coded })) });
    return NSData(file.data(), file.size());
}

TEST(HEIFAndJPEGXL, GridsAreAssembled)
{
    // Phones write their photos as grids of tiles, whose records the reader
    // reads for their size before libheif assembles them (records declaring
    // far more are among the malformed files). When libheif decoded the
    // tiles on several threads, a tile's place now and then showed pixels of
    // its neighbour, so each grid is read a few times.
    for (const bool wideFields : { false, true }) {
        SCOPED_TRACE(wideFields ? "32-bit sizes" : "16-bit sizes");
        const NSData data = gridHEIC(wideFields);
        for (int round = 0; round < 6; ++round) {
            const auto bitmap = NSBitmapImageRep::initWithData(data);
            ASSERT_TRUE(bitmap);
            ASSERT_EQ(bitmap->pixelsWide(), 2 * kWide);
            ASSERT_EQ(bitmap->pixelsHigh(), kHigh);
            for (const int x : { kWide / 4, kWide * 3 / 4, kWide + kWide / 4, kWide + kWide * 3 / 4 })
                for (const int y : { kHigh / 4, kHigh * 3 / 4 }) {
                    const auto pixel = pixelAt(*bitmap, x, y);
                    const auto& colour = kColours[std::size_t(quadrant(x % kWide, y))];
                    for (std::size_t s = 0; s < 3; ++s)
                        ASSERT_NEAR(pixel[s], int(colour[s]), 16) << "round " << round << " at " << x << ", " << y;
                }
        }
    }
}

TEST(HEIFAndJPEGXL, DamagedFilesAnswerNil)
{
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        const NSData data = encoded(format, false);
        ASSERT_FALSE(data.isNil());
        // Every cut answers nil or a whole picture, never a crash.
        const std::size_t step = std::max<std::size_t>(1, data.length() / 61);
        for (std::size_t length = 0; length < data.length(); length += step) {
            const NSImage image = NSImage::initWithData(NSData(data.bytes(), length));
            if (!image.isNil()) {
                const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(image.representations()[0].get());
                ASSERT_NE(bitmap, nullptr);
                EXPECT_EQ(bitmap->pixelsWide() * bitmap->pixelsHigh(), kWide * kHigh) << "cut at " << length;
            }
        }
        // Cut in the middle of the picture: nil.
        EXPECT_TRUE(NSImage::initWithData(NSData(data.bytes(), data.length() * 2 / 3)).isNil());
        // Bytes flipped inside the picture: nil or a picture of the size, never more.
        std::string flipped(data.chars());
        for (std::size_t i = flipped.size() / 2; i < flipped.size(); i += 7)
            flipped[i] = char(~flipped[i]);
        const NSImage damaged = NSImage::initWithData(NSData(flipped.data(), flipped.size()));
        if (!damaged.isNil()) {
            EXPECT_EQ(damaged.size(), NSMakeSize(kWide, kHigh));
        }
    }
}

} // namespace
} // namespace welmo
