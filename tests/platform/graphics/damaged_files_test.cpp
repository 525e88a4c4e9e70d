// Cut and damaged files: a reader answers nil, or the rows it decoded, equal
// to the same rows of the whole file, with the rest zero and drawn clear;
// read by reference, the bitmap says the same (rowsDecoded, holdsPicture).
// Files are made now: PNG and WebP through their libraries, JPEG XL, HEIC and
// AVIF by cjxl and heif-enc from a PNG, Radiance HDR by hdr_fixtures.

#include "welmo/platform/graphics/image.hpp"

#include "codec_fixtures.hpp"
#include "hdr_fixtures.hpp"
#include "support/png_chunks.hpp"
#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace welmo {
namespace {

using testing::Bytes;

constexpr int kWide = 64, kHigh = 96;

// Noise, so that every row costs bytes and a cut falls inside the picture.
unsigned noise(int x, int y, int s)
{
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(s + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return (h ^ h >> 15) & 0xFF;
}

// Opaque noise, or noise whose alpha is at least 128.
testing::SampleFunction samples(bool alpha)
{
    return [alpha](int x, int y, int s) { return alpha && s == 3 ? 128 + noise(x, y, s) / 2 : noise(x, y, s); };
}

Bytes noisePNG(bool alpha, bool interlaced)
{
    testing::PNGOptions options;
    options.width = kWide;
    options.height = kHigh;
    options.colourType = alpha ? 6 : 2;
    options.interlaced = interlaced;
    options.samples = samples(alpha);
    return testing::makePNG(options);
}

Bytes byTool(std::vector<std::string> tool, const char* extension)
{
    return testing::madeByTool(std::move(tool), noisePNG(false, false), "in.png", std::string("out.") + extension);
}

// The offsets of a PNG's IDAT chunks.
std::vector<std::size_t> dataChunks(const Bytes& png)
{
    std::vector<std::size_t> found;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16
            | std::size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0)
            found.push_back(at);
        at += length + 12;
    }
    return found;
}

using Damage = std::function<Bytes(Bytes)>;

Damage cutTo(int numerator, int denominator)
{
    return [=](Bytes bytes) {
        bytes.resize(bytes.size() * std::size_t(numerator) / std::size_t(denominator));
        return bytes;
    };
}

Damage cutLast(std::size_t count)
{
    return [=](Bytes bytes) {
        bytes.resize(bytes.size() - count);
        return bytes;
    };
}

// One byte changed inside the data of the PNG's IDAT chunk `index`, so that
// its checksum no longer holds.
Damage damagedDataChunk(std::size_t index)
{
    return [=](Bytes bytes) {
        const auto chunks = dataChunks(bytes);
        if (index < chunks.size())
            bytes[chunks[index] + 8 + 100] ^= 0x5A;
        else
            bytes.clear();
        return bytes;
    };
}

// Every 7th byte from a fraction of the file on inverted.
Damage invertedFrom(int numerator, int denominator)
{
    return [=](Bytes bytes) {
        for (std::size_t i = bytes.size() * std::size_t(numerator) / std::size_t(denominator); i < bytes.size(); i += 7)
            bytes[i] = std::uint8_t(~bytes[i]);
        return bytes;
    };
}

enum class Answer {
    Nil,     // nil, and by reference a bitmap that holds no picture
    Partial, // a bitmap of the whole size, rows decoded above 0 and below the height
    Whole,   // every row
    // Damage the decoder cannot tell (WebP and the coded streams of HEIF
    // and AVIF carry no checksum): every row, as the decoder leaves them;
    // the rows above the damage (the top half here) are the whole file's.
    Undetected,
};

struct Case {
    const char* name;
    std::function<Bytes()> make;
    Damage damage;
    Answer answer;
};

Bytes png() { return noisePNG(false, false); }
Bytes pngWithAlpha() { return noisePNG(true, false); }
Bytes interlacedPNG() { return noisePNG(false, true); }
Bytes losslessWebP() { return testing::makeWebP(kWide, kHigh, false, samples(false)); }
Bytes lossyWebP() { return testing::makeLossyWebP(kWide, kHigh, false, 90, samples(false)); }
Bytes lossyWebPWithAlpha() { return testing::makeLossyWebP(kWide, kHigh, true, 90, samples(true)); }
Bytes losslessJPEGXL() { return byTool({ "cjxl", "IN", "OUT", "-d", "0" }, "jxl"); }
Bytes lossyJPEGXL() { return byTool({ "cjxl", "IN", "OUT", "-d", "1" }, "jxl"); }
Bytes heic() { return byTool({ "heif-enc", "-q", "90", "IN", "-o", "OUT" }, "heic"); }
Bytes noiseHDR(testing::HDRScanlines form, const char* first)
{
    testing::HDROptions options;
    options.width = kWide;
    options.height = kHigh;
    options.scanlines = form;
    options.first = first;
    options.pixels = [](int x, int y) {
        return testing::rgbeOf(noise(x, y, 0) / 255.0, noise(x, y, 1) / 64.0, noise(x, y, 2) / 4096.0);
    };
    return testing::makeHDR(options);
}
Bytes runLengthHDR() { return noiseHDR(testing::HDRScanlines::RunLength, "-Y"); }
Bytes flatHDR() { return noiseHDR(testing::HDRScanlines::Flat, "-Y"); }
Bytes bottomUpHDR() { return noiseHDR(testing::HDRScanlines::RunLength, "+Y"); }
Bytes avif() { return byTool({ "heif-enc", "-A", "-q", "90", "IN", "-o", "OUT" }, "avif"); }

const Case kCases[] = {
    { "PNG cut at a quarter", png, cutTo(1, 4), Answer::Partial },
    { "PNG cut in half", png, cutTo(1, 2), Answer::Partial },
    { "PNG cut in its end chunk", png, cutLast(4), Answer::Whole },
    { "PNG with its first IDAT damaged", png, damagedDataChunk(0), Answer::Nil },
    { "PNG with its second IDAT damaged", png, damagedDataChunk(1), Answer::Partial },
    { "PNG with alpha cut in half", pngWithAlpha, cutTo(1, 2), Answer::Partial },
    { "PNG with alpha, second IDAT damaged", pngWithAlpha, damagedDataChunk(1), Answer::Partial },
    { "interlaced PNG cut at a quarter", interlacedPNG, cutTo(1, 4), Answer::Nil },
    { "interlaced PNG cut at three quarters", interlacedPNG, cutTo(3, 4), Answer::Partial },
    { "lossless WebP cut in half", losslessWebP, cutTo(1, 2), Answer::Partial },
    { "lossless WebP cut at the last byte", losslessWebP, cutLast(1), Answer::Partial },
    { "lossy WebP cut in half", lossyWebP, cutTo(1, 2), Answer::Partial },
    { "lossy WebP cut at three quarters", lossyWebP, cutTo(3, 4), Answer::Partial },
    { "lossy WebP with alpha cut at three quarters", lossyWebPWithAlpha, cutTo(3, 4), Answer::Partial },
    { "lossless JPEG XL cut in half", losslessJPEGXL, cutTo(1, 2), Answer::Nil },
    { "lossless JPEG XL cut at the last byte", losslessJPEGXL, cutLast(1), Answer::Nil },
    { "lossy JPEG XL cut in half", lossyJPEGXL, cutTo(1, 2), Answer::Nil },
    { "lossy JPEG XL cut at the last byte", lossyJPEGXL, cutLast(1), Answer::Nil },
    { "lossless WebP inverted from three quarters", losslessWebP, invertedFrom(3, 4), Answer::Undetected },
    { "lossy WebP inverted from three quarters", lossyWebP, invertedFrom(3, 4), Answer::Undetected },
    { "lossless JPEG XL inverted from three quarters", losslessJPEGXL, invertedFrom(3, 4), Answer::Nil },
    { "lossy JPEG XL inverted from three quarters", lossyJPEGXL, invertedFrom(3, 4), Answer::Nil },
    { "HEIC inverted from three quarters", heic, invertedFrom(3, 4), Answer::Undetected },
    { "AVIF inverted from three quarters", avif, invertedFrom(3, 4), Answer::Undetected },
    { "HEIC cut in half", heic, cutTo(1, 2), Answer::Nil },
    { "HEIC cut at the last byte", heic, cutLast(1), Answer::Nil },
    { "AVIF cut in half", avif, cutTo(1, 2), Answer::Nil },
    { "AVIF cut at the last byte", avif, cutLast(1), Answer::Nil },
    { "run-length HDR cut in half", runLengthHDR, cutTo(1, 2), Answer::Partial },
    { "flat HDR cut at the last byte", flatHDR, cutLast(1), Answer::Partial },
    { "bottom-up HDR cut at the last byte", bottomUpHDR, cutLast(1), Answer::Nil },
};

std::shared_ptr<NSBitmapImageRep> onlyBitmap(const NSImage& image)
{
    const auto list = image.representations();
    return list.size() == 1 ? std::dynamic_pointer_cast<NSBitmapImageRep>(list.front()) : nullptr;
}

NSData dataOf(const Bytes& bytes) { return NSData(bytes.data(), bytes.size()); }

// The alpha of each pixel of the bitmap drawn into an image of wide × high
// points, rows from the top.
std::vector<std::uint8_t> drawnAlpha(const NSImage& image, int wide, int high)
{
    NSImage target = NSImage::initWithSize(NSMakeSize(float(wide), float(high)));
    target.lockFocus();
    NSGraphicsContext::currentContext()->setImageInterpolation(NSImageInterpolationHigh);
    image.drawInRect(NSMakeRect(0, 0, float(wide), float(high)), NSZeroRect, NSCompositeCopy, 1);
    target.unlockFocus();
    std::vector<std::uint8_t> alpha;
    const auto list = target.representations();
    const auto cache = list.empty() ? nullptr : std::dynamic_pointer_cast<NSCachedImageRep>(list.back());
    if (!cache)
        return alpha;
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x)
            alpha.push_back(cache->bitmapData()[y * cache->bytesPerRow() + x * 4 + 3]);
    return alpha;
}

TEST(DamagedFiles, AnswerNilOrTheRowsDecoded)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes whole = c.make();
        ASSERT_FALSE(whole.empty()) << "the file could not be made";
        const auto reference = onlyBitmap(NSImage::initWithData(dataOf(whole)));
        ASSERT_NE(reference, nullptr);
        ASSERT_EQ(reference->rowsDecoded(), kHigh);
        const Bytes damaged = c.damage(whole);
        ASSERT_FALSE(damaged.empty());
        ASSERT_NE(damaged, whole);

        const NSImage image = NSImage::initWithData(dataOf(damaged));
        if (c.answer == Answer::Nil) {
            EXPECT_TRUE(image.isNil());
        } else {
            const auto bitmap = onlyBitmap(image);
            ASSERT_NE(bitmap, nullptr);
            ASSERT_EQ(bitmap->pixelsWide(), kWide);
            ASSERT_EQ(bitmap->pixelsHigh(), kHigh);
            ASSERT_EQ(bitmap->bytesPerRow(), reference->bytesPerRow());
            const int rows = bitmap->rowsDecoded();
            if (c.answer == Answer::Whole || c.answer == Answer::Undetected)
                EXPECT_EQ(rows, kHigh);
            else
                EXPECT_TRUE(rows > 0 && rows < kHigh) << rows << " rows";
            // The rows that must be the whole file's.
            const int same = c.answer == Answer::Undetected ? kHigh / 2 : rows;
            EXPECT_TRUE(bitmap->holdsPicture());
            // The rows decoded are those of the whole file; the rest are zero.
            const std::size_t rowBytes = std::size_t(bitmap->bytesPerRow());
            for (int y = 0; y < kHigh; ++y) {
                const std::uint8_t* got = bitmap->bitmapData() + y * bitmap->bytesPerRow();
                if (y < same) {
                    ASSERT_EQ(std::memcmp(got, reference->bitmapData() + y * reference->bytesPerRow(), rowBytes), 0)
                        << "row " << y;
                } else if (y >= rows) {
                    ASSERT_EQ(std::count(got, got + rowBytes, 0), std::ptrdiff_t(rowBytes)) << "row " << y;
                }
            }
            // Drawn, at the size and at a quarter of it, the rows not
            // decoded are clear and are never shown as picture.
            const auto full = drawnAlpha(image, kWide, kHigh);
            ASSERT_EQ(full.size(), std::size_t(kWide * kHigh));
            for (int y = 0; y < kHigh; ++y) {
                const int expected = y >= rows ? 0 : bitmap->hasAlpha() ? -1 : 255;
                if (expected >= 0) {
                    ASSERT_EQ(full[std::size_t(y * kWide)], expected) << "row " << y;
                }
            }
            const auto quarter = drawnAlpha(image, kWide / 4, kHigh / 4);
            ASSERT_EQ(quarter.size(), std::size_t(kWide * kHigh / 16));
            for (int y = (rows + 3) / 4 + 1; y < kHigh / 4; ++y) {
                ASSERT_EQ(quarter[std::size_t(y * kWide / 4)], 0) << "quarter row " << y;
            }
        }

        // Read by reference, the header reads and the bitmap answers the same.
        testing::TemporaryDirectory directory;
        const NSString path = directory.file("damaged", std::string_view(reinterpret_cast<const char*>(damaged.data()), damaged.size()));
        const NSImage referenced = NSImage::initByReferencingFile(path);
        if (referenced.isNil()) {
            EXPECT_EQ(c.answer, Answer::Nil) << "by reference, the header did not read";
            continue;
        }
        const auto pending = onlyBitmap(referenced);
        ASSERT_NE(pending, nullptr);
        EXPECT_EQ(pending->holdsPicture(), c.answer != Answer::Nil);
        EXPECT_EQ(pending->rowsDecoded(), image.isNil() ? 0 : onlyBitmap(image)->rowsDecoded());
        if (c.answer == Answer::Nil) {
            // Nothing of it is drawn.
            const auto drawn = drawnAlpha(referenced, kWide, kHigh);
            EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 0), std::ptrdiff_t(drawn.size()));
        }
    }
}

// Every cut of a small PNG and WebP, from nothing to the whole: nil or a
// prefix of the whole file's rows, and more bytes never give fewer rows.
TEST(DamagedFiles, EveryCutGivesAPrefixThatGrows)
{
    const std::pair<const char*, Bytes> files[] = {
        { "PNG", png() },
        { "lossless WebP", losslessWebP() },
        { "lossy WebP", lossyWebP() },
        { "Radiance HDR", runLengthHDR() },
    };
    for (const auto& [name, whole] : files) {
        SCOPED_TRACE(name);
        const auto reference = onlyBitmap(NSImage::initWithData(dataOf(whole)));
        ASSERT_NE(reference, nullptr);
        int previous = 0;
        for (std::size_t length = 0; length < whole.size(); length += 97) {
            const auto bitmap = onlyBitmap(NSImage::initWithData(NSData(whole.data(), length)));
            const int rows = bitmap ? bitmap->rowsDecoded() : 0;
            ASSERT_GE(rows, previous) << "cut at " << length;
            ASSERT_TRUE(!bitmap || rows > 0) << "cut at " << length;
            previous = rows;
            if (bitmap) {
                ASSERT_EQ(std::memcmp(bitmap->bitmapData(), reference->bitmapData(),
                                      std::size_t(rows) * std::size_t(reference->bytesPerRow())),
                          0)
                    << "cut at " << length;
            }
        }
        EXPECT_GT(previous, 0);
    }
}

// Why each kind of file gives no image; a file that reads gives None.
TEST(ImageFileRefusal, EachReason)
{
    using Reason = ImageFileRefusal::Reason;
    using Damage = ImageFileRefusal::Damage;
    const Bytes whole = png();
    const Bytes damaged = damagedDataChunk(0)(whole);
    std::string random(3000, '\0');
    std::uint32_t state = 7;
    for (char& c : random) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    struct Case {
        const char* name;
        const char* file; // written in the folder unless null
        std::string bytes;
        ImageFileRefusal expected;
    };
    const Case cases[] = {
        { "missing", nullptr, "", { Reason::CannotOpen, Damage::None, ENOENT } },
        { "folder", nullptr, "", { Reason::CannotOpen, Damage::None, EISDIR } },
        { "empty with an image extension", "empty.png", "", { Reason::Damaged, Damage::Empty } },
        { "empty otherwise", "empty.dat", "", { Reason::NotAnImage } },
        { "random bytes", "random.png", random, { Reason::NotAnImage } },
        { "a PNG bomb", "bomb.png", testing::pngWithHeaderOnly(100000, 100000),
          { Reason::TooLarge, Damage::None, 0, 100000, 100000 } },
        { "a PNG signature and nothing", "broken.png", "\x89PNG\r\n\x1a\n and then nothing", { Reason::Damaged, Damage::Header } },
        { "a PNG whose first IDAT is damaged", "damaged.png", text(damaged), { Reason::Damaged, Damage::Pixels } },
        { "a PNG cut in half", "cut.png", text(cutTo(1, 2)(whole)), { Reason::None } },
        { "a whole PNG", "whole.png", text(whole), { Reason::None } },
    };
    testing::TemporaryDirectory directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NSString path = c.file ? directory.file(c.file, c.bytes)
            : NSString::fromUTF8((std::string(c.name) == "folder" ? directory.path() : directory.path() / "missing.png").string());
        const ImageFileRefusal refusal = refusalOfImageFile(path);
        EXPECT_EQ(refusal.reason, c.expected.reason);
        EXPECT_EQ(refusal.damage, c.expected.damage);
        EXPECT_EQ(refusal.error, c.expected.error);
        EXPECT_EQ(refusal.pixelsWide, c.expected.pixelsWide);
        EXPECT_EQ(refusal.pixelsHigh, c.expected.pixelsHigh);
        // A refusal is exactly a file that reads as no image.
        EXPECT_EQ(NSImage::initWithContentsOfFile(path).isNil(), c.expected.reason != Reason::None);
    }
}

} // namespace
} // namespace welmo
