// Radiance HDR files written by the tests (hdr_fixtures): flat and in both
// run-length forms against ImageMagick's reading of the same file, every
// scanline order against the standard one, the exposure, XYZE, and damaged
// files.

#include "welmo/platform/graphics/image.hpp"

#include "codec_fixtures.hpp"
#include "hdr_fixtures.hpp"
#include "support/external_tools.hpp"
#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace welmo {
namespace {

using testing::Bytes;
using testing::HDROptions;
using testing::HDRScanlines;
using testing::rgbeOf;

NSData dataOf(const Bytes& bytes) { return NSData(bytes.data(), bytes.size()); }

std::shared_ptr<NSBitmapImageRep> bitmapOf(const Bytes& bytes)
{
    const NSImage image = NSImage::initWithData(dataOf(bytes));
    const auto list = image.representations();
    return list.size() == 1 ? std::dynamic_pointer_cast<NSBitmapImageRep>(list.front()) : nullptr;
}

// The 16-bit samples of a bitmap, rows from the top.
std::vector<std::uint16_t> samplesOf(const NSBitmapImageRep& bitmap)
{
    std::vector<std::uint16_t> samples;
    for (int y = 0; y < bitmap.pixelsHigh(); ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(bitmap.bitmapData() + y * bitmap.bytesPerRow());
        samples.insert(samples.end(), row, row + bitmap.pixelsWide() * bitmap.samplesPerPixel());
    }
    return samples;
}

// A picture with what a photograph's radiance has: values far above 1 (the
// sky), deep shadows, pure colours, and flat runs for the run-length forms.
testing::RGBE scene(int x, int y)
{
    if (y < 3)
        return rgbeOf(4.0 + x, 3.0 + x, 8.0); // brighter than white
    if (x < 6)
        return rgbeOf(0.5, 0.25, 0.125); // a flat run
    if (y % 4 == 0)
        return rgbeOf(x % 3 == 0, x % 3 == 1, x % 3 == 2); // pure red, green, blue
    const double shade = std::pow(2.0, -double((x * 7 + y * 3) % 23)); // down to 2^-22
    return rgbeOf(shade, shade * (1 + (x % 5) / 10.0), shade * (1 + (y % 7) / 10.0));
}

constexpr int kWide = 41, kHigh = 23;

HDROptions sceneOptions(HDRScanlines form)
{
    HDROptions options;
    options.width = kWide;
    options.height = kHigh;
    options.scanlines = form;
    options.pixels = scene;
    return options;
}

TEST(RadianceHDR, ReadAsImageMagickReadsThem)
{
    // ImageMagick reads the flat and the new run-length form in the standard
    // order, its sRGB values from its 16-bit linear ones: in the darkest
    // shades, where sRGB's curve is steepest, that costs it a few levels of
    // the 65535.
    ASSERT_TRUE(testing::hasProgram("convert")) << "ImageMagick is installed by setup.sh";
    for (const HDRScanlines form : { HDRScanlines::Flat, HDRScanlines::RunLength, HDRScanlines::OldRunLength }) {
        SCOPED_TRACE(int(form));
        const Bytes file = testing::makeHDR(sceneOptions(form));
        const auto bitmap = bitmapOf(file);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->pixelsWide(), kWide);
        EXPECT_EQ(bitmap->pixelsHigh(), kHigh);
        EXPECT_EQ(bitmap->bitsPerSample(), 16);
        EXPECT_EQ(bitmap->samplesPerPixel(), 3);
        EXPECT_FALSE(bitmap->hasAlpha());
        EXPECT_EQ(bitmap->colorSpaceName(), NSString(NSCalibratedRGBColorSpace));
        EXPECT_EQ(bitmap->rowsDecoded(), kHigh);
        const std::vector<std::uint16_t> ours = samplesOf(*bitmap);
        // Brighter than white is white; pure colours stay pure.
        EXPECT_EQ(ours[0], 65535);
        EXPECT_EQ(ours[(4 * kWide + 6) * 3 + 1], 0) << "pure red has no green";

        if (form == HDRScanlines::OldRunLength) {
            // ImageMagick does not read this form: it must read as the flat file.
            EXPECT_EQ(ours, samplesOf(*bitmapOf(testing::makeHDR(sceneOptions(HDRScanlines::Flat)))));
            continue;
        }
        const std::vector<std::string> convert = { "convert", "IN", "-colorspace", "sRGB", "-depth", "16",
                                                   "-endian", "LSB", "OUT" };
        const Bytes theirs = testing::madeByTool(convert, file, "in.hdr", "out.rgb");
        ASSERT_EQ(theirs.size(), ours.size() * 2) << "ImageMagick could not read the file";
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const int their = theirs[2 * i] | theirs[2 * i + 1] << 8;
            const int difference = std::abs(their - int(ours[i]));
            ASSERT_LE(difference, 16) << "sample " << i << ": ours " << ours[i];
        }
    }
}

TEST(RadianceHDR, EveryScanlineOrderGivesThePicture)
{
    HDROptions standard = sceneOptions(HDRScanlines::RunLength);
    const auto reference = bitmapOf(testing::makeHDR(standard));
    ASSERT_NE(reference, nullptr);
    const std::vector<std::uint16_t> expected = samplesOf(*reference);
    const char* orders[][2] = {
        { "-Y", "+X" }, { "-Y", "-X" }, { "+Y", "+X" }, { "+Y", "-X" },
        { "+X", "+Y" }, { "+X", "-Y" }, { "-X", "+Y" }, { "-X", "-Y" },
    };
    for (const auto& order : orders) {
        for (const HDRScanlines form : { HDRScanlines::Flat, HDRScanlines::RunLength }) {
            SCOPED_TRACE(std::string(order[0]) + " " + order[1]
                         + (form == HDRScanlines::Flat ? " flat" : " run-length"));
            HDROptions options = standard;
            options.first = order[0];
            options.second = order[1];
            options.scanlines = form;
            const Bytes file = testing::makeHDR(options);
            const auto bitmap = bitmapOf(file);
            ASSERT_NE(bitmap, nullptr);
            EXPECT_EQ(bitmap->pixelsWide(), kWide);
            EXPECT_EQ(bitmap->pixelsHigh(), kHigh);
            EXPECT_EQ(samplesOf(*bitmap), expected);
        }
    }
}

TEST(RadianceHDR, ExposureIdentifiersAndXYZ)
{
    // Values written at twice their radiance, with EXPOSURE saying so, read
    // as the plain ones; several EXPOSURE lines multiply.
    const auto shades = [](double factor) {
        return [factor](int x, int y) { return rgbeOf(factor * x / 16.0, factor * y / 8.0, factor * 0.3); };
    };
    HDROptions plain;
    plain.width = 16;
    plain.height = 8;
    plain.pixels = shades(1);
    const std::vector<std::uint16_t> expected = samplesOf(*bitmapOf(testing::makeHDR(plain)));
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        double factor;
        std::string identifier = "#?RADIANCE";
        std::string format = "32-bit_rle_rgbe";
    };
    const Case cases[] = {
        { "EXPOSURE=2", { "EXPOSURE=2" }, 2 },
        { "two EXPOSURE lines", { "EXPOSURE=4", "EXPOSURE= 0.5" }, 2 },
        { "EXPOSURE that is no number", { "EXPOSURE=bright" }, 1 },
        { "a negative EXPOSURE", { "EXPOSURE=-3" }, 1 },
        { "commands and other lines", { "rpict -vf view.vf", "SOFTWARE=test", "PIXASPECT=1" }, 1 },
        { "#?RGBE and no FORMAT", {}, 1, "#?RGBE", "" },
        { "XYZE of grey", {}, 1, "#?RADIANCE", "32-bit_rle_xyze" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HDROptions options = plain;
        options.headerLines = c.lines;
        options.pixels = shades(c.factor);
        options.identifier = c.identifier;
        options.format = c.format;
        if (c.format == "32-bit_rle_xyze")
            options.pixels = [](int x, int y) { const double v = (x + y) / 24.0; return rgbeOf(v, v, v); };
        const auto bitmap = bitmapOf(testing::makeHDR(options));
        ASSERT_NE(bitmap, nullptr);
        const std::vector<std::uint16_t> got = samplesOf(*bitmap);
        if (c.format != "32-bit_rle_xyze") {
            EXPECT_EQ(got, expected);
            continue;
        }
        // Equal X, Y and Z are grey: sRGB's white adapted to the
        // equal-energy white that XYZE files are in.
        for (std::size_t i = 0; i < got.size(); i += 3) {
            ASSERT_NEAR(got[i], got[i + 1], 3) << "pixel " << i / 3;
            ASSERT_NEAR(got[i + 2], got[i + 1], 3) << "pixel " << i / 3;
        }
        HDROptions grey = options;
        grey.format = "32-bit_rle_rgbe";
        const std::vector<std::uint16_t> asRGB = samplesOf(*bitmapOf(testing::makeHDR(grey)));
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], asRGB[i], 3) << "sample " << i;
    }

    // Recognised by the identifier line under any name; without it, no
    // file is one, whatever its name.
    const std::vector<NSString>& types = NSImage::imageFileTypes();
    for (std::u16string_view type : { u"hdr", u"pic" })
        EXPECT_NE(std::find(types.begin(), types.end(), NSString(type)), types.end()) << toUTF8(type);
    testing::TemporaryDirectory directory;
    HDROptions anonymous = plain;
    anonymous.identifier = "";
    const auto string = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    const std::string bare = string(testing::makeHDR(anonymous)), whole = string(testing::makeHDR(plain));
    EXPECT_TRUE(NSImage::initWithContentsOfFile(directory.file("bare.hdr", bare)).isNil());
    EXPECT_EQ(refusalOfImageFile(directory.file("bare.hdr", bare)).reason, ImageFileRefusal::Reason::NotAnImage);
    const NSImage referenced = NSImage::initByReferencingFile(directory.file("picture.bin", whole));
    ASSERT_FALSE(referenced.isNil());
    const auto pending = std::dynamic_pointer_cast<NSBitmapImageRep>(referenced.representations().front());
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->isDecoded());
    EXPECT_EQ(pending->pixelsWide(), 16);
    ASSERT_NE(pending->bitmapData(), nullptr);
    EXPECT_EQ(samplesOf(*pending), expected);
}

// A uniform picture of 8 × 6, whose scanlines each take the same bytes, so
// that one can be replaced: 12 bytes in the new run-length form (each
// channel one run), 32 flat.
constexpr int kUniformWide = 8, kUniformHigh = 6;

Bytes uniform(HDRScanlines form, const char* first = "-Y", const char* second = "+X")
{
    HDROptions options;
    options.width = kUniformWide;
    options.height = kUniformHigh;
    options.scanlines = form;
    options.first = first;
    options.second = second;
    options.pixels = [](int, int) { return rgbeOf(0.2, 0.4, 0.6); };
    return testing::makeHDR(options);
}

// The file with scanline `index` (of scanlineBytes each, the last ones of
// the file) replaced by other bytes, and what follows it dropped.
Bytes withScanline(Bytes file, int scanlines, std::size_t scanlineBytes, int index, const Bytes& replacement)
{
    const std::size_t start = file.size() - std::size_t(scanlines) * scanlineBytes + std::size_t(index) * scanlineBytes;
    file.resize(start);
    file.insert(file.end(), replacement.begin(), replacement.end());
    return file;
}

Bytes text(std::string_view header) { return Bytes(header.begin(), header.end()); }

// The file without its last `count` bytes.
Bytes cut(const Bytes& file, std::size_t count) { return Bytes(file.begin(), file.end() - std::ptrdiff_t(count)); }

TEST(RadianceHDR, DamagedFilesGiveTheRowsDecodedOrNil)
{
    const Bytes runLength = uniform(HDRScanlines::RunLength);
    const Bytes flat = uniform(HDRScanlines::Flat);
    const Bytes oldForm = uniform(HDRScanlines::OldRunLength);
    ASSERT_EQ(flat.size() - runLength.size(), std::size_t(kUniformHigh) * (32 - 12));
    ASSERT_EQ(flat.size() - oldForm.size(), std::size_t(kUniformHigh) * (32 - 8));
    const auto replaced = [&](const Bytes& file, std::size_t bytes, int index, Bytes replacement) {
        return withScanline(file, kUniformHigh, bytes, index, replacement);
    };
    // The old form holds a pixel and one marker a scanline: 8 bytes.
    struct Case {
        const char* name;
        Bytes bytes;
        int rows; // 0: nil
    };
    const Case cases[] = {
        { "run-length, cut in half", cut(runLength, 3 * 12 + 5), 2 },
        { "flat, cut in half", cut(flat, 3 * 32 + 5), 2 },
        { "old form, cut in half", cut(oldForm, 3 * 8 + 5), 2 },
        { "bottom-up, cut in half", cut(uniform(HDRScanlines::RunLength, "+Y", "+X"), 40), 0 },
        { "in columns, cut near its end", cut(uniform(HDRScanlines::Flat, "+X", "-Y"), 1), 0 },
        { "a run past the row", replaced(runLength, 12, 3, { 2, 2, 0, 8, 128 + 9, 1 }), 3 },
        { "a literal past the row",
          replaced(runLength, 12, 1, { 2, 2, 0, 8, 136, 1, 136, 2, 136, 3, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9 }), 1 },
        { "a literal of nothing", replaced(runLength, 12, 2, { 2, 2, 0, 8, 0, 136, 1 }), 2 },
        { "a scanline that says another length",
          replaced(runLength, 12, 4, { 2, 2, 0, 9, 137, 1, 137, 2, 137, 3, 137, 4 }), 4 },
        { "a repeat past the row", replaced(oldForm, 8, 2, { 51, 102, 153, 127, 1, 1, 1, 8 }), 2 },
        { "a repeat with nothing before it", replaced(oldForm, 8, 5, { 1, 1, 1, 7, 51, 102, 153, 127 }), 5 },
        { "repeats of 2^32",
          replaced(oldForm, 8, 1, { 51, 102, 153, 127, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1 }),
          1 },
        { "the first scanline damaged", replaced(runLength, 12, 0, { 2, 2, 0, 8, 200, 1 }), 0 },
        { "no pixels", text("#?RADIANCE\n\n-Y 6 +X 8\n"), 0 },
        { "no empty line ends the header", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 6 +X 8\n"), 0 },
        { "another FORMAT", text("#?RADIANCE\nFORMAT=32-bit_rle_rgba\n\n-Y 1 +X 1\n\1\1\1\1"), 0 },
        { "a size of nothing", text("#?RADIANCE\n\n-Y 0 +X 1\n\1\1\1\1"), 0 },
        { "one axis twice", text("#?RADIANCE\n\n-Y 1 +Y 1\n\1\1\1\1"), 0 },
        { "an axis that is none", text("#?RADIANCE\n\n-Z 1 +X 1\n\1\1\1\1"), 0 },
        { "a count past 2^31", text("#?RADIANCE\n\n-Y 1 +X 4294967297\n\1\1\1\1"), 0 },
        { "an absurd size", text("#?RADIANCE\n\n-Y 100000 +X 100000\n"), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bitmap = bitmapOf(c.bytes);
        if (c.rows == 0) {
            EXPECT_EQ(bitmap, nullptr);
            continue;
        }
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->rowsDecoded(), c.rows);
        const std::vector<std::uint16_t> samples = samplesOf(*bitmap);
        const std::size_t rowSamples = std::size_t(kUniformWide) * 3;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (i < std::size_t(c.rows) * rowSamples)
                ASSERT_EQ(samples[i], samples[i % 3]) << "sample " << i;
            else
                ASSERT_EQ(samples[i], 0) << "sample " << i;
        }
        EXPECT_GT(samples[0], 0);
    }
}

// The process's peak resident size in bytes.
std::uint64_t peakResidentBytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    std::uint64_t kilobytes = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %" SCNu64, &kilobytes) == 1)
            break;
    std::fclose(status);
    return kilobytes * 1024;
}

// How far reading the bytes (which must give no image) raises the peak of
// memory touched, in a child process of its own; nullopt when it could not
// report.
std::optional<std::uint64_t> memoryTouchedRefusing(const Bytes& bytes)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::uint64_t before = peakResidentBytes();
        const bool read = !NSImage::initWithData(dataOf(bytes)).isNil();
        const std::uint64_t growth = read ? UINT64_MAX : peakResidentBytes() - before;
        [[maybe_unused]] const auto written = ::write(fds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::uint64_t growth = 0;
    const bool reported = child > 0 && ::read(fds[0], &growth, sizeof growth) == sizeof growth;
    ::close(fds[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return reported ? std::optional(growth) : std::nullopt;
}

// Headers that promise scanlines of the most pixels the bitmap limit allows,
// with bytes that give none: nothing of the picture or its scanline is
// touched before the first scanline fails.
TEST(RadianceHDR, PromisedScanlinesCostNothingTheyDoNotGive)
{
    for (const char* resolution : { "-Y 1 +X 178000000", "+X 1 -Y 178000000", "-Y 2 +X 89000000" }) {
        SCOPED_TRACE(resolution);
        const Bytes file = text(std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n") + resolution + "\n\2\2");
        const std::optional<std::uint64_t> touched = memoryTouchedRefusing(file);
        ASSERT_TRUE(touched.has_value());
        EXPECT_LT(*touched, std::uint64_t(64) << 20);
    }
}

TEST(RadianceHDR, EachRefusalHasItsReason)
{
    using Reason = ImageFileRefusal::Reason;
    using Damage = ImageFileRefusal::Damage;
    const Bytes runLength = uniform(HDRScanlines::RunLength);
    const auto string = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    struct Case {
        const char* file;
        std::string bytes;
        ImageFileRefusal expected;
    };
    const Case cases[] = {
        { "absurd.hdr", "#?RADIANCE\n\n-Y 100000 +X 100000\n", { Reason::TooLarge, Damage::None, 0, 100000, 100000 } },
        // Within the pixels, above the bytes its 16-bit samples would take.
        { "wide.hdr", "#?RADIANCE\n\n-Y 16000 +X 16000\n", { Reason::TooLarge, Damage::None, 0, 16000, 16000 } },
        { "header.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", { Reason::Damaged, Damage::Header } },
        { "pixels.hdr", string(withScanline(runLength, kUniformHigh, 12, 0, { 2, 2, 0, 8, 200 })),
          { Reason::Damaged, Damage::Pixels } },
        { "cut.hdr", string(cut(runLength, 20)), { Reason::None } },
        { "words.hdr", "#?RADIANCE is a renderer", { Reason::NotAnImage } },
    };
    testing::TemporaryDirectory directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const NSString path = directory.file(c.file, c.bytes);
        const ImageFileRefusal refusal = refusalOfImageFile(path);
        EXPECT_EQ(refusal.reason, c.expected.reason);
        EXPECT_EQ(refusal.damage, c.expected.damage);
        EXPECT_EQ(refusal.pixelsWide, c.expected.pixelsWide);
        EXPECT_EQ(refusal.pixelsHigh, c.expected.pixelsHigh);
        EXPECT_EQ(NSImage::initWithContentsOfFile(path).isNil(), c.expected.reason != Reason::None);
    }
}

} // namespace
} // namespace welmo
