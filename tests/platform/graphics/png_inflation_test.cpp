// A PNG's image data inflated whole (libdeflate, before libpng reads the
// rows) is held to the same file streamed through zlib row by row: the same
// bitmaps, pixels and rows decoded, for every colour type and depth, data
// split over many chunks, cut short, damaged, or followed by more. And a
// PNG written at any compression level holds the same pixels, whether its
// rows are deflated whole (libdeflate) or streamed (libpng and zlib).

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include "codec_fixtures.hpp"
#include "platform/graphics/codecs/codecs.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>

namespace welmo {
namespace {

using testing::Bytes;
using detail::PNGInflation;

std::uint32_t bigEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

void appendChunk(Bytes& file, const char* type, const std::uint8_t* data, std::size_t length)
{
    const std::uint8_t header[8] = { std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                     std::uint8_t(length), std::uint8_t(type[0]), std::uint8_t(type[1]),
                                     std::uint8_t(type[2]), std::uint8_t(type[3]) };
    file.insert(file.end(), header, header + 8);
    file.insert(file.end(), data, data + length);
    uLong sum = crc32(crc32(0, nullptr, 0), header + 4, 4);
    sum = crc32(sum, data, uInt(length));
    const std::uint8_t tail[4] = { std::uint8_t(sum >> 24), std::uint8_t(sum >> 16), std::uint8_t(sum >> 8), std::uint8_t(sum) };
    file.insert(file.end(), tail, tail + 4);
}

// The PNG with its image data (the zlib stream, edited) in chunks of at
// most piece bytes, and extra chunks after it.
Bytes rechunked(const Bytes& png, std::size_t piece, const std::function<void(Bytes&)>& edit = {})
{
    Bytes out(png.begin(), png.begin() + 8), stream, after;
    bool seenData = false;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = bigEndian32(png.data() + at);
        const std::string type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        if (type == "IDAT") {
            stream.insert(stream.end(), png.begin() + std::ptrdiff_t(at + 8), png.begin() + std::ptrdiff_t(at + 8 + length));
            seenData = true;
        } else if (!seenData) {
            out.insert(out.end(), png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(at + 12 + length));
        } else {
            after.insert(after.end(), png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(at + 12 + length));
        }
        at += length + 12;
    }
    if (edit)
        edit(stream);
    for (std::size_t at = 0; at < stream.size(); at += piece)
        appendChunk(out, "IDAT", stream.data() + at, std::min(piece, stream.size() - at));
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

void expectSameBitmaps(const std::shared_ptr<NSBitmapImageRep>& whole, const std::shared_ptr<NSBitmapImageRep>& streamed)
{
    ASSERT_EQ(bool(whole), bool(streamed));
    if (!whole)
        return;
    ASSERT_EQ(whole->pixelsWide(), streamed->pixelsWide());
    ASSERT_EQ(whole->pixelsHigh(), streamed->pixelsHigh());
    ASSERT_EQ(whole->bytesPerRow(), streamed->bytesPerRow());
    EXPECT_EQ(whole->bitsPerSample(), streamed->bitsPerSample());
    EXPECT_EQ(whole->samplesPerPixel(), streamed->samplesPerPixel());
    EXPECT_EQ(whole->rowsDecoded(), streamed->rowsDecoded());
    const std::size_t bytes = std::size_t(whole->bytesPerRow()) * std::size_t(whole->pixelsHigh());
    EXPECT_EQ(std::memcmp(whole->bitmapData(), streamed->bitmapData(), bytes), 0);
}

TEST(PNGInflation, WholeGivesWhatStreamingGives)
{
    struct Kind {
        int colourType, depth;
    };
    const Kind kinds[] = { { 0, 1 }, { 0, 2 }, { 0, 4 }, { 0, 8 }, { 0, 16 }, { 2, 8 }, { 2, 16 }, { 3, 1 }, { 3, 4 },
                           { 3, 8 }, { 4, 8 }, { 4, 16 }, { 6, 8 }, { 6, 16 } };
    for (const Kind& kind : kinds) {
        testing::PNGOptions options;
        options.width = 301; // rows of an odd length, and more than one stored block
        options.height = 250;
        options.colourType = kind.colourType;
        options.depth = kind.depth;
        options.transparency = kind.colourType == 3;
        const Bytes png = testing::makePNG(options);
        struct Variant {
            const char* name;
            Bytes file;
        };
        Bytes badSum = rechunked(png, 5000);
        badSum[badSum.size() / 2] ^= 0x40; // inside the image data: a chunk's checksum fails
        const Variant variants[] = {
            { "as made", png },
            { "in chunks of 7 bytes", rechunked(png, 7) },
            { "cut in its data", Bytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() * 2 / 3)) },
            { "a chunk's checksum wrong", badSum },
            { "zlib's sum wrong", rechunked(png, 1 << 20, [](Bytes& stream) { stream.back() ^= 1; }) },
            { "more data after the stream", rechunked(png, 1000, [](Bytes& stream) { stream.insert(stream.end(), 300, 7); }) },
            { "the stream cut short", rechunked(png, 1000, [](Bytes& stream) { stream.resize(stream.size() / 2); }) },
        };
        for (const Variant& variant : variants) {
            SCOPED_TRACE(std::string(variant.name) + ", colour type " + std::to_string(kind.colourType) + ", depth "
                         + std::to_string(kind.depth));
            const detail::Bytes bytes(variant.file.data(), variant.file.size());
            const detail::BitmapList whole = detail::readPNGWith(bytes, detail::ReadMode::Pixels, 0, PNGInflation::Whole);
            const detail::BitmapList streamed = detail::readPNGWith(bytes, detail::ReadMode::Pixels, 0, PNGInflation::Streamed);
            ASSERT_EQ(whole.size(), streamed.size());
            if (!whole.empty())
                expectSameBitmaps(whole.front(), streamed.front());
            const detail::ReducedBitmap reducedWhole = detail::readReducedPNGWith(bytes, 0, { 4 }, PNGInflation::Whole);
            const detail::ReducedBitmap reducedStreamed = detail::readReducedPNGWith(bytes, 0, { 4 }, PNGInflation::Streamed);
            EXPECT_EQ(reducedWhole.denominator, reducedStreamed.denominator);
            expectSameBitmaps(reducedWhole.bitmap, reducedStreamed.bitmap);
        }
    }
}

TEST(PNGWriting, EveryCompressionLevelHoldsThePixels)
{
    testing::PNGOptions options;
    options.width = 120;
    options.height = 90;
    options.colourType = 6;
    const Bytes made = testing::makePNG(options);
    const auto original = detail::readPNG(detail::Bytes(made.data(), made.size()), detail::ReadMode::Pixels, 0);
    ASSERT_EQ(original.size(), 1u);
    for (const int level : { 1, 6, 9, 0, 42 }) {
        SCOPED_TRACE(level);
        const NSData png = original.front()->representationUsingType(
            NSPNGFileType, dictionaryWithObjectsAndKeys({ { NSNumber::numberWithInt(level), WelmoPNGCompressionLevel } }));
        ASSERT_TRUE(png);
        const auto again = detail::readPNG(png.span(), detail::ReadMode::Pixels, 0);
        ASSERT_EQ(again.size(), 1u);
        expectSameBitmaps(again.front(), original.front());
    }
}

TEST(PNGWriting, WholeDeflationHoldsWhatStreamingHolds)
{
    struct Kind {
        int colourType, depth;
    };
    // Every form the writer writes (palette files are read as RGB or RGBA).
    const Kind kinds[] = { { 0, 1 }, { 0, 2 }, { 0, 4 }, { 0, 8 }, { 0, 16 }, { 2, 8 }, { 2, 16 },
                           { 3, 8 }, { 4, 8 }, { 4, 16 }, { 6, 8 }, { 6, 16 } };
    // A smooth picture with a little noise, whose rows choose every filter;
    // a hard pattern; noise, where Paeth's predictor meets its ties.
    const testing::SampleFunction pictures[] = {
        [](int x, int y, int s) { return unsigned(x * 3 + y * 2 + s * 40 + (x * 7 + y * 13) % 5); },
        testing::pattern(16),
        testing::noise(16),
    };
    for (const Kind& kind : kinds)
        for (const int width : { 1, 3, 301 })
            for (std::size_t picture = 0; picture < std::size(pictures); ++picture) {
                testing::PNGOptions options;
                options.width = width;
                options.height = 40;
                options.colourType = kind.colourType;
                options.depth = kind.depth;
                options.transparency = kind.colourType == 3;
                const unsigned top = (1u << kind.depth) - 1;
                options.samples = [&](int x, int y, int s) { return pictures[picture](x, y, s) % (top + 1); };
                const Bytes made = testing::makePNG(options);
                const auto original = detail::readPNG(detail::Bytes(made.data(), made.size()), detail::ReadMode::Pixels, 0);
                ASSERT_EQ(original.size(), 1u);
                for (const int level : { -1, 0, 1, 9 }) {
                    SCOPED_TRACE("colour type " + std::to_string(kind.colourType) + ", depth " + std::to_string(kind.depth)
                                 + ", " + std::to_string(width) + " wide, picture " + std::to_string(picture)
                                 + ", level " + std::to_string(level));
                    const NSData whole = detail::writePNGWith(*original.front(), level, detail::PNGDeflation::Whole);
                    const NSData streamed = detail::writePNGWith(*original.front(), level, detail::PNGDeflation::Streamed);
                    ASSERT_TRUE(whole);
                    ASSERT_TRUE(streamed);
                    const auto fromWhole = detail::readPNG(whole.span(), detail::ReadMode::Pixels, 0);
                    const auto fromStreamed = detail::readPNG(streamed.span(), detail::ReadMode::Pixels, 0);
                    ASSERT_EQ(fromWhole.size(), 1u);
                    ASSERT_EQ(fromStreamed.size(), 1u);
                    expectSameBitmaps(fromWhole.front(), fromStreamed.front());
                    expectSameBitmaps(fromWhole.front(), original.front());
                }
            }
}

} // namespace
} // namespace welmo
