// Photos read as seen: the EXIF orientation of a JPEG and the Orientation tag
// of a TIFF turn the pixels and the sizes, read whole or by reference.

#include "welmo/platform/graphics/image.hpp"

#include "codec_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace welmo {
namespace {

using testing::Bytes;
using testing::TemporaryDirectory;

// The stored picture: 32×16 pixels in four flat 16×8 quadrants.
enum Corner { TopLeft, TopRight, BottomLeft, BottomRight };
constexpr std::array<std::array<unsigned, 3>, 4> kColours { { { 230, 20, 20 }, { 20, 230, 20 }, { 20, 20, 230 }, { 230, 230, 20 } } };
// Grey levels of the same quadrants, for 4-bit grey.
constexpr std::array<unsigned, 4> kGreys { 1, 5, 10, 15 };
constexpr int kWide = 32, kHigh = 16;

Corner cornerAt(int x, int y) { return Corner((y >= kHigh / 2 ? 2 : 0) + (x >= kWide / 2 ? 1 : 0)); }

// An EXIF block (what follows the APP1 marker and length) whose IFD0 holds
// the entries given, each (tag, type, count, value).
Bytes exifBlock(bool little, std::initializer_list<std::array<std::uint32_t, 4>> entries, std::uint32_t ifdOffset = 8)
{
    Bytes out { 'E', 'x', 'i', 'f', 0, 0 };
    const auto put16 = [&](std::uint32_t v) {
        if (little)
            out.insert(out.end(), { std::uint8_t(v), std::uint8_t(v >> 8) });
        else
            out.insert(out.end(), { std::uint8_t(v >> 8), std::uint8_t(v) });
    };
    const auto put32 = [&](std::uint32_t v) {
        if (little) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        } else {
            put16(v >> 16);
            put16(v & 0xFFFF);
        }
    };
    out.insert(out.end(), { std::uint8_t(little ? 'I' : 'M'), std::uint8_t(little ? 'I' : 'M') });
    put16(42);
    put32(ifdOffset);
    put16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& entry : entries) {
        put16(entry[0]);
        put16(entry[1]);
        put32(entry[2]);
        if (entry[1] == 3) { // a SHORT sits first in the value field
            put16(entry[3]);
            put16(0);
        } else {
            put32(entry[3]);
        }
    }
    put32(0); // no next IFD
    return out;
}

// The four-colour picture as a JPEG at 72 × 144 dpi, with an APP1 block.
Bytes cornersJPEG(Bytes app1)
{
    testing::JPEGOptions options;
    options.width = kWide;
    options.height = kHigh;
    options.densityUnit = 1;
    options.density = 72;
    options.verticalDensity = 144;
    options.samples = [](int x, int y, int s) { return kColours[cornerAt(x, y)][std::size_t(s)]; };
    options.app1 = std::move(app1);
    return testing::makeJPEG(options);
}

Bytes orientedJPEG(int orientation, bool little)
{
    if (!orientation)
        return cornersJPEG({});
    return cornersJPEG(exifBlock(little, { { 0x010F, 2, 4, 0 }, { 0x0112, 3, 1, std::uint32_t(orientation) } }));
}

// 8-bit RGB, 4-bit grey, or RGB with an unspecified fourth sample (which
// goes through libtiff's RGBA interface).
enum class TIFFKind { RGB, Grey4, RGBAInterface };

Bytes orientedTIFF(std::vector<int> orientations, TIFFKind kind)
{
    const int bits = kind == TIFFKind::Grey4 ? 4 : 8;
    testing::TIFFOptions options;
    options.width = kWide;
    options.height = kHigh;
    options.dpi = 72;
    options.verticalDPI = 144;
    options.orientations = std::move(orientations);
    options.pages = static_cast<int>(options.orientations.size());
    options.rowsPerStrip = 3;
    options.bitsPerSample = bits;
    options.samplesPerPixel = kind == TIFFKind::RGB ? 3 : kind == TIFFKind::RGBAInterface ? 4 : 1;
    if (kind == TIFFKind::RGBAInterface)
        options.extraSample = EXTRASAMPLE_UNSPECIFIED;
    options.photometric = bits == 8 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    // makeTIFF shifts page p's pattern by p columns: undo it so that every
    // page holds the same quadrants.
    options.samples = [bits](int x, int y, int s) {
        const Corner corner = cornerAt(std::min(x, kWide - 1), y);
        return bits == 4 ? kGreys[corner] : s == 3 ? 255u : kColours[corner][std::size_t(s)];
    };
    return testing::makeTIFF(options);
}

// Sample s of pixel (x, y) of an 8-bit meshed or 4-bit grey bitmap.
unsigned sampleAt(const NSBitmapImageRep& bitmap, int x, int y, int s)
{
    const std::uint8_t* row = bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow();
    if (bitmap.bitsPerSample() == 4)
        return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
    return row[x * (bitmap.bitsPerPixel() / 8) + s];
}

// Which stored quadrant each corner of the picture as seen shows (top left,
// top right, bottom left, bottom right), for orientations 1 to 8.
constexpr std::array<std::array<Corner, 4>, 8> kSeenCorners { {
    { TopLeft, TopRight, BottomLeft, BottomRight },
    { TopRight, TopLeft, BottomRight, BottomLeft },
    { BottomRight, BottomLeft, TopRight, TopLeft },
    { BottomLeft, BottomRight, TopLeft, TopRight },
    { TopLeft, BottomLeft, TopRight, BottomRight },
    { BottomLeft, TopLeft, BottomRight, TopRight },
    { BottomRight, TopRight, BottomLeft, TopLeft },
    { TopRight, BottomRight, TopLeft, BottomLeft },
} };

void expectSeenAs(const NSBitmapImageRep& bitmap, int orientation, const std::string& what)
{
    const bool swapped = orientation >= 5;
    ASSERT_EQ(bitmap.pixelsWide(), swapped ? kHigh : kWide) << what;
    ASSERT_EQ(bitmap.pixelsHigh(), swapped ? kWide : kHigh) << what;
    // Stored at 72 × 144 dpi: 32 × 8 points, turned 8 × 32.
    EXPECT_FLOAT_EQ(bitmap.size().width, swapped ? 8.0f : 32.0f) << what;
    EXPECT_FLOAT_EQ(bitmap.size().height, swapped ? 32.0f : 8.0f) << what;
    const int wide = bitmap.pixelsWide(), high = bitmap.pixelsHigh();
    // Quadrant centres, away from JPEG's ringing at the edges between them.
    const std::array<std::pair<int, int>, 4> probes { { { wide / 4, high / 4 }, { 3 * wide / 4, high / 4 },
                                                        { wide / 4, 3 * high / 4 }, { 3 * wide / 4, 3 * high / 4 } } };
    for (std::size_t corner = 0; corner < 4; ++corner) {
        const Corner stored = kSeenCorners[std::size_t(orientation - 1)][corner];
        const auto [x, y] = probes[corner];
        if (bitmap.bitsPerSample() == 4) {
            EXPECT_EQ(sampleAt(bitmap, x, y, 0), kGreys[stored]) << what << " corner " << corner;
            continue;
        }
        for (int s = 0; s < 3; ++s)
            EXPECT_NEAR(int(sampleAt(bitmap, x, y, s)), int(kColours[stored][std::size_t(s)]), 12)
                << what << " corner " << corner << " sample " << s;
    }
}

std::string_view chars(const Bytes& bytes) { return { reinterpret_cast<const char*>(bytes.data()), bytes.size() }; }

TEST(Orientation, PhotosAreReadAsSeen)
{
    TemporaryDirectory directory;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const struct {
            std::string name;
            Bytes bytes;
        } files[] = {
            { "exif-ii.jpg", orientedJPEG(orientation, true) },
            { "exif-mm.jpg", orientedJPEG(orientation, false) },
            { "rgb.tif", orientedTIFF({ orientation }, TIFFKind::RGB) },
            { "grey4.tif", orientedTIFF({ orientation }, TIFFKind::Grey4) },
            { "rgba-interface.tif", orientedTIFF({ orientation }, TIFFKind::RGBAInterface) },
        };
        for (const auto& file : files) {
            const std::string what = file.name + " orientation " + std::to_string(orientation);
            const auto read = NSBitmapImageRep::initWithData(NSData(file.bytes.data(), file.bytes.size()));
            ASSERT_TRUE(read) << what;
            expectSeenAs(*read, orientation, what + " (read)");

            // By reference: the size as seen before any pixel is decoded.
            const NSImage referenced = NSImage::initByReferencingFile(
                directory.file(std::to_string(orientation) + file.name, chars(file.bytes)));
            ASSERT_FALSE(referenced.isNil()) << what;
            const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(referenced.representations().front());
            ASSERT_TRUE(bitmap && !bitmap->isDecoded()) << what;
            EXPECT_EQ(referenced.size().width, orientation >= 5 ? 8.0f : 32.0f) << what;
            EXPECT_EQ(bitmap->pixelsWide(), orientation >= 5 ? kHigh : kWide) << what;
            expectSeenAs(*bitmap, orientation, what + " (referenced)");
            EXPECT_TRUE(bitmap->isDecoded()) << what;
        }
    }
}

TEST(Orientation, EachTIFFPageHasItsOwn)
{
    const Bytes bytes = orientedTIFF({ 6, 1, 3 }, TIFFKind::RGB);
    const auto pages = NSBitmapImageRep::imageRepsWithData(NSData(bytes.data(), bytes.size()));
    ASSERT_EQ(pages.size(), 3u);
    expectSeenAs(*pages[0], 6, "page 0");
    expectSeenAs(*pages[1], 1, "page 1");
    expectSeenAs(*pages[2], 3, "page 2");
}

TEST(Orientation, DamagedOrOddEXIFMeansAsStored)
{
    const std::uint32_t six = 6;
    const struct {
        const char* name;
        Bytes block;
    } cases[] = {
        { "IFD0 past the end", exifBlock(true, { { 0x0112, 3, 1, six } }, 0xFFFFFFF0u) },
        { "IFD0 at the last byte", exifBlock(false, { { 0x0112, 3, 1, six } }, 25) },
        { "IFD0 before the header", exifBlock(true, { { 0x0112, 3, 1, six } }, 0) },
        { "value 0", exifBlock(true, { { 0x0112, 3, 1, 0 } }) },
        { "value 9", exifBlock(false, { { 0x0112, 3, 1, 9 } }) },
        { "value 0xFFFF", exifBlock(true, { { 0x0112, 3, 1, 0xFFFF } }) },
        { "not a SHORT", exifBlock(true, { { 0x0112, 4, 1, six } }) },
        { "count 0", exifBlock(true, { { 0x0112, 3, 0, six } }) },
        { "no orientation", exifBlock(true, { { 0x010F, 2, 4, 0 } }) },
        { "IFD0 pointing at itself", exifBlock(false, { { 0x8769, 4, 1, 8 } }) },
        { "no EXIF header", Bytes { 'E', 'x', 'i', 'f' } },
        { "header cut short", Bytes { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0 } },
        { "no byte order", Bytes { 'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0 } },
        { "not an EXIF block", Bytes { 'h', 't', 't', 'p', ':', '/', '/' } },
    };
    for (const auto& c : cases) {
        const Bytes bytes = cornersJPEG(c.block);
        const auto bitmap = NSBitmapImageRep::initWithData(NSData(bytes.data(), bytes.size()));
        ASSERT_TRUE(bitmap) << c.name;
        expectSeenAs(*bitmap, 1, c.name);
    }

    // An IFD0 that claims 65535 entries, of which the data holds a few: the
    // entries present are read, the rest are not looked for.
    Bytes huge = exifBlock(true, { { 0x010F, 2, 4, 0 }, { 0x0112, 3, 1, six } });
    huge[6 + 8] = 0xFF;
    huge[6 + 9] = 0xFF;
    huge.resize(huge.size() - 4);
    Bytes bytes = cornersJPEG(huge);
    auto bitmap = NSBitmapImageRep::initWithData(NSData(bytes.data(), bytes.size()));
    ASSERT_TRUE(bitmap);
    expectSeenAs(*bitmap, 6, "huge count");

    // A file cut inside its EXIF block neither crashes nor turns anything.
    for (std::size_t keep : { std::size_t(3), std::size_t(8), std::size_t(20), std::size_t(40) }) {
        const Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep));
        EXPECT_FALSE(NSBitmapImageRep::initWithData(NSData(cut.data(), cut.size()))) << keep;
    }
}

} // namespace
} // namespace welmo
