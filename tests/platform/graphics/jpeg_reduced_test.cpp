// The JPEG reader's reduced ways beside its plain one: stored previews
// (Multi-Picture Format, EXIF), the DC scans of progressive files and bands
// of restart intervals decoded side by side, each held to the plain decode
// at the same scale, and each giving way to it on a damaged file.

#include "welmo/platform/graphics/image.hpp"

#include "codec_fixtures.hpp"
#include "drawn_pixels.hpp"
#include "platform/graphics/codecs/codecs.hpp"
#include "platform/graphics/codecs/jpeg_eighth.hpp"
#include "platform/graphics/codecs/jpeg_reduced.hpp"
#include "platform/graphics/codecs/jpeg_structure.hpp"
#include "platform/graphics/drawing/box_shrink.hpp"
#include "support/temporary_directory.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace welmo {
namespace {

using detail::JPEGReduction;
using detail::ReducedSource;
using testing::Bytes;
using testing::Difference;
using testing::differenceOf;
using testing::drawnSmall;
using testing::photoAt;
using testing::TemporaryDirectory;

std::string_view chars(const Bytes& bytes) { return { reinterpret_cast<const char*>(bytes.data()), bytes.size() }; }

// The photo's part from (left, top), `across` × `down` of its pixels, at
// wide × high, each pixel the average of 4 × 4 points of its area.
testing::SampleFunction photoPart(double left, double top, double across, double down, int wide, int high)
{
    return [=](int x, int y, int s) {
        double sum = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                sum += photoAt(left + (x + (i + 0.5) / 4) * across / wide, top + (y + (j + 0.5) / 4) * down / high, s);
        return unsigned(std::lround(sum / 16));
    };
}

testing::SampleFunction photoOf(int wide, int high) { return photoPart(0, 0, 2400, 1600, wide, high); }

Bytes photoJPEG(int wide, int high, testing::JPEGOptions options = {})
{
    options.width = wide;
    options.height = high;
    options.quality = 90;
    options.samples = photoOf(wide, high);
    return testing::makeJPEG(options);
}


// The samples of a bitmap, row after row without padding.
std::vector<std::uint8_t> samplesOf(const NSBitmapImageRep& bitmap)
{
    std::vector<std::uint8_t> samples;
    const std::size_t rowBytes = std::size_t(bitmap.pixelsWide()) * std::size_t(bitmap.samplesPerPixel());
    for (int y = 0; y < bitmap.pixelsHigh(); ++y) {
        const std::uint8_t* row = bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow();
        samples.insert(samples.end(), row, row + rowBytes);
    }
    return samples;
}

// Turns the box reduction off for a scope.
class WithoutBoxes {
public:
    WithoutBoxes() { detail::boxShrinkEnabled() = false; }
    ~WithoutBoxes() { detail::boxShrinkEnabled() = true; }
};

// The drawing of a file into a box, and the same drawing from the whole
// decoded picture by cairo alone.
struct Drawings {
    std::vector<std::uint8_t> reduced, whole;
};

Drawings drawingsOf(const Bytes& bytes, NSSize box)
{
    TemporaryDirectory directory;
    const NSString path = directory.file("photo.jpg", chars(bytes));
    Drawings drawings;
    drawings.reduced = drawnSmall(NSImage::initByReferencingFile(path), box);
    WithoutBoxes scope;
    const NSImage plain = NSImage::initByReferencingFile(path);
    const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(plain.representations().front());
    if (!bitmap || !bitmap->bitmapData())
        return {};
    drawings.whole = drawnSmall(plain, box);
    return drawings;
}

constexpr std::uint32_t kLargeThumbnail = detail::kLargeThumbnailFullHD, kVGAThumbnail = detail::kLargeThumbnailVGA;
constexpr std::uint32_t kDisparity = 0x020002; // one image of a stereo pair

// A stored preview of the photo: the whole of it, or a part, or another
// picture, at wide × high.
Bytes previewJPEG(int wide, int high, testing::SampleFunction samples)
{
    testing::JPEGOptions options;
    options.width = wide;
    options.height = high;
    options.quality = 85;
    options.samples = std::move(samples);
    return testing::makeJPEG(options);
}

Bytes wholePreview(int wide, int high) { return previewJPEG(wide, high, photoOf(wide, high)); }

// The photo 2400 × 1600 with an EXIF block (orientation, thumbnail) when
// either is given, and the MPF images when any.
Bytes cameraFile(int orientation, const Bytes& thumbnail, const std::vector<testing::MultiPictureImage>& images)
{
    testing::JPEGOptions options;
    if (orientation != 0 || !thumbnail.empty())
        options.app1 = testing::exifBlock(orientation, thumbnail);
    const Bytes main = photoJPEG(2400, 1600, options);
    return images.empty() ? main : testing::withMultiPicture(main, images);
}

// A preview is a picture of its own, resized and compressed by the camera,
// and its proportions may be off by up to 1 %: drawn into the box it differs
// from the drawing of the whole picture by less than this on average (an
// MPF preview of 800 × 534 in a 256 box by about 0.6 levels, an EXIF
// thumbnail of 160 × 107 in a 128 box, with fewer than twice its pixels,
// by 2.9).
constexpr double kPreviewMeanBound = 2.0, kThumbnailMeanBound = 3.5;
// The reduced decode of the picture itself differs by about 0.15 on average.
constexpr double kPictureMeanBound = 1.0;

struct PreviewCase {
    const char* name;
    Bytes bytes;
    NSSize box;
    ReducedSource expected;
    double meanBound = 0; // 0: the bound of the source
};

TEST(JPEGPreviews, TakenOnlyWhenTheSamePictureFillsTheBox)
{
    const NSSize box256 = NSMakeSize(256, 171), box128 = NSMakeSize(128, 85);
    const NSSize turned256 = NSMakeSize(171, 256);
    const Bytes large = wholePreview(800, 534);
    const Bytes thumbnail = wholePreview(160, 107);
    // The centre of the photo, cropped to 4:3.
    const Bytes cropped = previewJPEG(712, 534, photoPart(133, 0, 2133, 1600, 712, 534));
    // Another picture of the same proportions: the photo turned upside down.
    const Bytes other = previewJPEG(800, 534, [](int x, int y, int s) { return photoOf(800, 534)(799 - x, 533 - y, s); });
    Bytes cut = large;
    cut.resize(cut.size() / 2);
    const PreviewCase cases[] = {
        { "MPF large thumbnail", cameraFile(0, {}, { { kLargeThumbnail, large } }), box256, ReducedSource::MultiPicturePreview },
        { "MPF VGA thumbnail beside a smaller one", cameraFile(0, {}, { { kVGAThumbnail, wholePreview(400, 267) }, { kVGAThumbnail, large } }), box256,
          ReducedSource::MultiPicturePreview },
        { "MPF large thumbnail, picture turned 6", cameraFile(6, {}, { { kLargeThumbnail, large } }), turned256,
          ReducedSource::MultiPicturePreview },
        { "MPF large thumbnail smaller than the box", cameraFile(0, {}, { { kLargeThumbnail, wholePreview(240, 160) } }), box256,
          ReducedSource::Picture },
        { "MPF another picture of the same proportions", cameraFile(0, {}, { { kDisparity, other } }), box256, ReducedSource::Picture },
        { "MPF the picture cropped to 4:3", cameraFile(0, {}, { { kLargeThumbnail, cropped } }), box256, ReducedSource::Picture },
        { "MPF cropped, EXIF thumbnail whole", cameraFile(0, thumbnail, { { kLargeThumbnail, cropped } }), box128,
          ReducedSource::ExifThumbnail },
        { "MPF large thumbnail cut short", cameraFile(0, {}, { { kLargeThumbnail, cut } }), box256, ReducedSource::Picture },
        { "EXIF thumbnail", cameraFile(0, thumbnail, {}), box128, ReducedSource::ExifThumbnail },
        { "EXIF thumbnail, picture turned 8", cameraFile(8, thumbnail, {}), NSMakeSize(85, 128), ReducedSource::ExifThumbnail },
        { "EXIF thumbnail smaller than the box", cameraFile(0, thumbnail, {}), box256, ReducedSource::Picture },
        // Each pixel of a box this small is four of the thumbnail's, and shows
        // its every difference (by 3.8 levels on average).
        { "EXIF thumbnail into a small box", cameraFile(0, thumbnail, {}), NSMakeSize(40, 27), ReducedSource::ExifThumbnail, 4.5 },
        { "EXIF thumbnail cropped", cameraFile(0, previewJPEG(120, 107, photoPart(400, 0, 1800, 1600, 120, 107)), {}), box128,
          ReducedSource::Picture },
    };
    for (const PreviewCase& c : cases) {
        const int wide = c.box.width > c.box.height ? 2400 : 1600, high = 4000 - wide;
        detail::ReductionWanted wanted;
        wanted.largest = 4;
        wanted.boxWide = int(c.box.width);
        wanted.boxHigh = int(c.box.height);
        const detail::ReducedBitmap reduced = detail::readReducedJPEG(c.bytes, 0, wanted);
        ASSERT_TRUE(reduced.bitmap) << c.name;
        EXPECT_EQ(reduced.source, c.expected) << c.name;
        // Upright, of the picture's proportions.
        EXPECT_NEAR(double(reduced.bitmap->pixelsWide()) / reduced.bitmap->pixelsHigh(), double(wide) / high, 0.015) << c.name;

        const Drawings drawings = drawingsOf(c.bytes, c.box);
        const Difference difference = differenceOf(drawings.reduced, drawings.whole);
        const double bound = c.meanBound > 0                    ? c.meanBound
            : c.expected == ReducedSource::Picture       ? kPictureMeanBound
            : c.expected == ReducedSource::ExifThumbnail ? kThumbnailMeanBound
                                                         : kPreviewMeanBound;
        EXPECT_LE(difference.mean, bound) << c.name;
    }
}

TEST(JPEGPreviews, OtherPicturesWouldBeSeen)
{
    // The bound above tells the picture from another one of its proportions
    // and from a crop, were they drawn.
    const Bytes other = previewJPEG(800, 534, [](int x, int y, int s) { return photoOf(800, 534)(799 - x, 533 - y, s); });
    const Bytes cropped = previewJPEG(801, 534, photoPart(133, 0, 2133, 1600, 801, 534));
    const Drawings whole = drawingsOf(photoJPEG(2400, 1600), NSMakeSize(256, 171));
    for (const Bytes& preview : { other, cropped }) {
        const Drawings drawings = drawingsOf(preview, NSMakeSize(256, 171));
        EXPECT_GT(differenceOf(drawings.whole, whole.whole).mean, 2 * kThumbnailMeanBound);
    }
}

TEST(JPEGPreviews, DamagedTablesGiveNone)
{
    const Bytes large = wholePreview(800, 534);
    const Bytes file = cameraFile(0, wholePreview(160, 107), { { kLargeThumbnail, large } });
    ASSERT_EQ(detail::previewsOfJPEG(file).size(), 2u);
    // The MP entries' offset (bytes 42-45 of the MP header, which starts at
    // 10) past the end, then the IFD1 offset of the EXIF block past its end.
    Bytes entriesAway = file;
    entriesAway[10 + 44] = 0xFF;
    entriesAway[10 + 45] = 0xFF;
    EXPECT_EQ(detail::previewsOfJPEG(entriesAway).size(), 1u);
    // Every cut of the tables gives fewer previews, never a read past the end.
    for (std::size_t end = 0; end < 200; ++end) {
        const Bytes head(file.begin(), file.begin() + std::ptrdiff_t(end));
        EXPECT_TRUE(detail::previewsOfJPEG(head).empty()) << end;
    }
}

// The reduced picture by one way and by the plain one, at one scale.
struct Ways {
    std::shared_ptr<NSBitmapImageRep> fast, plain;
};

Ways waysOf(const Bytes& bytes, int denominator, JPEGReduction way, int bands = 1)
{
    return { detail::decodeReducedJPEG(bytes, denominator, way, bands),
             detail::decodeReducedJPEG(bytes, denominator, JPEGReduction::Plain) };
}

testing::JPEGOptions progressive(std::vector<testing::JPEGOptions::Scan> scans, bool chromaWhole, int components = 3)
{
    testing::JPEGOptions options;
    options.progressive = true;
    options.scans = std::move(scans);
    options.chromaWhole = chromaWhole;
    options.components = components;
    return options;
}

// Non-interleaved DC scans, each with a refinement after the AC scans.
const std::vector<testing::JPEGOptions::Scan> kSeparateDCScans {
    { { 0 }, 0, 0, 0, 1 }, { { 1 }, 0, 0, 0, 1 }, { { 2 }, 0, 0, 0, 1 }, { { 0 }, 1, 5, 0, 2 },
    { { 1 }, 1, 63, 0, 1 }, { { 2 }, 1, 63, 0, 1 }, { { 0 }, 6, 63, 0, 2 }, { { 0 }, 1, 63, 2, 1 },
    { { 0 }, 0, 0, 1, 0 }, { { 1 }, 0, 0, 1, 0 }, { { 2 }, 0, 0, 1, 0 }, { { 1 }, 1, 63, 1, 0 },
    { { 2 }, 1, 63, 1, 0 }, { { 0 }, 1, 63, 1, 0 },
};

struct DCCase {
    const char* name;
    testing::JPEGOptions options;
};

TEST(JPEGReducedDecoding, DCScansGiveTheDecodersEighth)
{
    // An eighth of a block is its DC coefficient alone, or for chroma halved
    // across and down, 2 × 2 of its coefficients from its AC scans.
    const DCCase cases[] = {
        { "interleaved DC, refined after the AC scans, chroma whole", progressive({}, true) },
        { "interleaved DC, chroma halved", progressive({}, false) },
        { "a DC scan per component, chroma whole", progressive(kSeparateDCScans, true) },
        { "a DC scan per component, chroma halved", progressive(kSeparateDCScans, false) },
        { "grey", progressive({}, true, 1) },
    };
    for (const DCCase& c : cases) {
        const Bytes bytes = photoJPEG(1003, 719, c.options);
        const auto structure = detail::structureOfJPEG(bytes);
        ASSERT_TRUE(structure) << c.name;
        EXPECT_GT(structure->scans.size(), 5u) << c.name;
        const Ways ways = waysOf(bytes, 8, JPEGReduction::DCScans);
        ASSERT_TRUE(ways.fast && ways.plain) << c.name;
        ASSERT_EQ(ways.fast->pixelsWide(), 126) << c.name;
        ASSERT_EQ(ways.fast->pixelsHigh(), 90) << c.name;
        EXPECT_EQ(samplesOf(*ways.fast), samplesOf(*ways.plain)) << c.name;
        // Only for an eighth.
        EXPECT_FALSE(detail::decodeReducedJPEG(bytes, 4, JPEGReduction::DCScans)) << c.name;
    }
    EXPECT_FALSE(detail::decodeReducedJPEG(photoJPEG(1003, 719), 8, JPEGReduction::DCScans)) << "baseline";
}

TEST(JPEGReducedDecoding, DCScansReadNoACData)
{
    // The AC scans' data turned to noise (without markers): the DC answer
    // is unchanged, where the plain decode sees the damage.
    const Bytes bytes = photoJPEG(1003, 719, progressive({}, true));
    const auto structure = detail::structureOfJPEG(bytes);
    ASSERT_TRUE(structure);
    Bytes noisy = bytes;
    for (const detail::JPEGScan& scan : structure->scans)
        if (scan.spectralStart > 0)
            for (std::size_t at = scan.data; at < scan.end; ++at)
                noisy[at] = std::uint8_t(at * 7 % 251);
    const Ways ways = waysOf(bytes, 8, JPEGReduction::DCScans);
    const auto fromNoisy = detail::decodeReducedJPEG(noisy, 8, JPEGReduction::DCScans);
    ASSERT_TRUE(ways.fast && fromNoisy);
    EXPECT_EQ(samplesOf(*fromNoisy), samplesOf(*ways.fast));
}

struct RestartCase {
    const char* name;
    int wide, high;
    testing::JPEGOptions options;
};

testing::JPEGOptions restarts(int interval, int rows, bool chromaWhole = false, int components = 3)
{
    testing::JPEGOptions options;
    options.restartInterval = interval;
    options.restartRows = rows;
    options.chromaWhole = chromaWhole;
    options.components = components;
    return options;
}

TEST(JPEGReducedDecoding, RestartBandsAreThePlainDecode)
{
    const RestartCase cases[] = {
        { "every MCU row", 1003, 719, restarts(0, 1) },
        { "every 4 MCUs, 63 MCUs across", 1003, 719, restarts(4, 0) },
        { "every 4 MCUs, 64 across", 1024, 700, restarts(4, 0) },
        { "every 5 MCUs, chroma whole", 1001, 699, restarts(5, 0, true) },
        { "grey, every 2 MCU rows", 997, 601, restarts(0, 2, false, 1) },
    };
    for (const RestartCase& c : cases)
        for (const int denominator : { 2, 4, 8 })
            for (const int bands : { 2, 3, 8 }) {
                const Bytes bytes = photoJPEG(c.wide, c.high, c.options);
                const Ways ways = waysOf(bytes, denominator, JPEGReduction::RestartBands, bands);
                ASSERT_TRUE(ways.fast && ways.plain) << c.name << " 1/" << denominator << ", " << bands << " bands";
                ASSERT_EQ(ways.fast->pixelsWide(), ways.plain->pixelsWide()) << c.name;
                ASSERT_EQ(ways.fast->pixelsHigh(), ways.plain->pixelsHigh()) << c.name;
                EXPECT_EQ(samplesOf(*ways.fast), samplesOf(*ways.plain)) << c.name << " 1/" << denominator << ", " << bands << " bands";
            }
    EXPECT_FALSE(detail::decodeReducedJPEG(photoJPEG(1003, 719), 8, JPEGReduction::RestartBands, 4)) << "no restarts";
    EXPECT_FALSE(detail::decodeReducedJPEG(photoJPEG(1003, 719, restarts(0, 1)), 8, JPEGReduction::RestartBands, 1))
        << "one processor";
}

TEST(JPEGReducedDecoding, EighthDecoderIsThePlainDecode)
{
    // Noise at full quality makes large AC coefficients, which the 2 × 2
    // inverse DCT of chroma takes through its range limit.
    const testing::SampleFunction noise = testing::noise(8);
    struct Case {
        const char* name;
        int wide, high;
        testing::JPEGOptions options;
        int quality = 90;
        bool photo = true;
    };
    const Case cases[] = {
        { "4:2:0", 1003, 719, restarts(0, 0) },
        { "4:2:0, 16 × 16", 16, 16, restarts(0, 0) },
        { "4:2:0, 1 × 1", 1, 1, restarts(0, 0) },
        { "4:2:0, 17 × 9", 17, 9, restarts(0, 0) },
        { "4:4:4", 1001, 699, restarts(0, 0, true) },
        { "grey", 997, 601, restarts(0, 0, false, 1) },
        { "4:2:0, quality 40", 640, 480, restarts(0, 0), 40 },
        { "4:2:0, noise at quality 100", 333, 222, restarts(0, 0), 100, false },
        { "4:4:4, noise at quality 100", 333, 222, restarts(0, 0, true), 100, false },
        { "grey, noise at quality 100", 333, 222, restarts(0, 0, false, 1), 100, false },
        { "4:2:0, restart every MCU row", 1003, 719, restarts(0, 1) },
        { "4:2:0, restart every MCU", 203, 119, restarts(1, 0) },
        { "4:2:0, restart every 5 MCUs", 1003, 719, restarts(5, 0) },
        { "4:4:4, restart every 4 MCUs", 1001, 699, restarts(4, 0, true) },
        { "grey, restart every 2 MCU rows", 997, 601, restarts(0, 2, false, 1) },
    };
    for (const Case& c : cases) {
        testing::JPEGOptions options = c.options;
        options.width = c.wide;
        options.height = c.high;
        options.quality = c.quality;
        options.samples = c.photo ? photoOf(c.wide, c.high) : noise;
        const Bytes bytes = testing::makeJPEG(options);
        const auto plain = detail::decodeReducedJPEG(bytes, 8, JPEGReduction::Plain);
        const auto structure = detail::structureOfJPEG(bytes);
        ASSERT_TRUE(plain && structure) << c.name;
        const bool restarted = c.options.restartInterval || c.options.restartRows;
        // Parts of restart intervals, or stretches of data of any length,
        // down to less than an MCU, each guessed from its first byte and
        // met by the picture's path or decoded on it.
        for (const int parts : { 1, 2, 3, 8, 64 }) {
            const auto eighth = detail::decodeEighthJPEG(bytes, *structure, parts, 1);
            ASSERT_TRUE(eighth) << c.name << ", " << parts << " parts";
            ASSERT_EQ(eighth->pixelsWide(), plain->pixelsWide()) << c.name;
            ASSERT_EQ(eighth->pixelsHigh(), plain->pixelsHigh()) << c.name;
            EXPECT_EQ(samplesOf(*eighth), samplesOf(*plain)) << c.name << ", " << parts << (restarted ? " parts" : " stretches");
        }
        // The way as the reduced reader takes it, stretches of 64 KiB or more.
        const auto way = detail::decodeReducedJPEG(bytes, 8, JPEGReduction::Eighth, 4);
        ASSERT_TRUE(way) << c.name;
        EXPECT_EQ(samplesOf(*way), samplesOf(*plain)) << c.name;
    }
    // Every quantiser at 255 over noise: dequantised values past 16 bits,
    // samples past the range the inverse DCTs limit (libjpeg-turbo's SSE2
    // 2 × 2 DCT wraps and saturates where its C code masks).
    for (const bool chromaWhole : { false, true }) {
        testing::JPEGOptions options = restarts(0, 0, chromaWhole);
        options.width = 333;
        options.height = 222;
        options.quality = 100;
        options.samples = noise;
        Bytes bytes = testing::makeJPEG(options);
        for (std::size_t at = 2; at + 4 < bytes.size() && bytes[at] == 0xFF && bytes[at + 1] != 0xDA;) {
            const std::size_t length = std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
            if (bytes[at + 1] == 0xDB)
                for (std::size_t table = at + 4; table + 65 <= at + 2 + length; table += 65)
                    std::fill(bytes.begin() + std::ptrdiff_t(table + 1), bytes.begin() + std::ptrdiff_t(table + 65), 255);
            at += 2 + length;
        }
        const auto structure = detail::structureOfJPEG(bytes);
        const auto plain = detail::decodeReducedJPEG(bytes, 8, JPEGReduction::Plain);
        ASSERT_TRUE(structure && plain) << chromaWhole;
        const auto eighth = detail::decodeEighthJPEG(bytes, *structure, 3, 1);
        ASSERT_TRUE(eighth) << chromaWhole;
        EXPECT_EQ(samplesOf(*eighth), samplesOf(*plain)) << "quantisers at 255, chroma " << (chromaWhole ? "whole" : "halved");
    }
    // What it does not take.
    EXPECT_FALSE(detail::decodeReducedJPEG(photoJPEG(1003, 719, progressive({}, false)), 8, JPEGReduction::Eighth, 2))
        << "progressive";
    EXPECT_FALSE(detail::decodeReducedJPEG(photoJPEG(1003, 719, restarts(0, 0, false, 4)), 8, JPEGReduction::Eighth, 2))
        << "CMYK";
    EXPECT_FALSE(detail::decodeReducedJPEG(photoJPEG(1003, 719), 4, JPEGReduction::Eighth, 2)) << "a quarter";
}

// A copy of the bytes with a change.
Bytes changed(Bytes bytes, const std::function<void(Bytes&)>& change)
{
    change(bytes);
    return bytes;
}

struct DamageCase {
    const char* name;
    Bytes bytes;
    JPEGReduction way;
};

TEST(JPEGReducedDecoding, DamageFallsBackToThePlainDecode)
{
    const Bytes banded = photoJPEG(1003, 719, restarts(0, 1));
    const Bytes layered = photoJPEG(1003, 719, progressive({}, true));
    const auto bandedStructure = detail::structureOfJPEG(banded);
    const auto layeredStructure = detail::structureOfJPEG(layered);
    ASSERT_TRUE(bandedStructure && layeredStructure);
    const std::size_t restart = bandedStructure->firstScanRestarts.at(10);
    const std::size_t lastDC = layeredStructure->scans.at(6).start;
    const Bytes plainFile = photoJPEG(1003, 719);
    const auto plainStructure = detail::structureOfJPEG(plainFile);
    ASSERT_TRUE(plainStructure);
    const std::size_t middle = (plainStructure->scans.front().data + plainStructure->scans.front().end) / 2;
    const DamageCase cases[] = {
        { "eighth: cut in the scan", Bytes(plainFile.begin(), plainFile.begin() + std::ptrdiff_t(middle)), JPEGReduction::Eighth },
        { "eighth: ones where codes were", changed(plainFile, [&](Bytes& b) {
              for (std::size_t i = 0; i < 64; i += 2) {
                  b[middle + i] = 0xFF;
                  b[middle + i + 1] = 0x00;
              }
          }), JPEGReduction::Eighth },
        { "eighth: a byte over before a restart marker", changed(banded, [&](Bytes& b) { b.insert(b.begin() + std::ptrdiff_t(restart), 0x5A); }),
          JPEGReduction::Eighth },
        { "eighth: a restart interval short of a byte", changed(banded, [&](Bytes& b) { b.erase(b.begin() + std::ptrdiff_t(restart - 1)); }),
          JPEGReduction::Eighth },
        { "eighth: restart marker lost", changed(banded, [&](Bytes& b) { b[restart + 1] = 0x00; }), JPEGReduction::Eighth },
        { "restart marker out of turn", changed(banded, [&](Bytes& b) { b[restart + 1] = 0xD5; }), JPEGReduction::RestartBands },
        { "restart marker lost", changed(banded, [&](Bytes& b) { b[restart + 1] = 0x00; }), JPEGReduction::RestartBands },
        { "restart marker before the frame", changed(banded, [](Bytes& b) { b.insert(b.begin() + 2, { 0xFF, 0xD3 }); }), JPEGReduction::RestartBands },
        { "cut in the scan", Bytes(banded.begin(), banded.begin() + std::ptrdiff_t(banded.size() * 2 / 3)), JPEGReduction::RestartBands },
        { "end of image lost", Bytes(banded.begin(), banded.end() - 2), JPEGReduction::RestartBands },
        { "progressive cut in an AC scan", Bytes(layered.begin(), layered.begin() + std::ptrdiff_t(lastDC - 100)), JPEGReduction::DCScans },
        { "progressive cut in the DC refinement", Bytes(layered.begin(), layered.begin() + std::ptrdiff_t(lastDC + 40)), JPEGReduction::DCScans },
        { "progressive, a second frame", changed(layered, [&](Bytes& b) {
              b.insert(b.begin() + std::ptrdiff_t(layeredStructure->frame), b.begin() + std::ptrdiff_t(layeredStructure->frame),
                       b.begin() + std::ptrdiff_t(layeredStructure->frame + 19));
          }), JPEGReduction::DCScans },
    };
    ASSERT_EQ(layered[lastDC + 1], 0xDA);
    for (const DamageCase& c : cases) {
        EXPECT_FALSE(detail::decodeReducedJPEG(c.bytes, 8, c.way, 4)) << c.name;
        const auto plain = detail::decodeReducedJPEG(c.bytes, 8, JPEGReduction::Plain);
        const detail::ReducedBitmap reduced = detail::readReducedJPEG(c.bytes, 0, { 8, 0, 0 });
        ASSERT_EQ(bool(plain), bool(reduced.bitmap)) << c.name;
        if (plain) {
            EXPECT_EQ(samplesOf(*reduced.bitmap), samplesOf(*plain)) << c.name;
        }
    }
}

TEST(JPEGReducedDecoding, ReadReducedTakesTheFastWays)
{
    // The reader's answer is the way's, and the drawing of a thumbnail from
    // it is the drawing from the whole picture.
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        { "progressive", photoJPEG(2400, 1600, progressive({}, false)) },
        { "restart every MCU row", photoJPEG(2400, 1600, restarts(0, 1)) },
        { "restart every 4 MCUs", photoJPEG(2400, 1600, restarts(4, 0)) },
    };
    for (const Case& c : cases) {
        const detail::ReducedBitmap reduced = detail::readReducedJPEG(c.bytes, 0, { 8, 256, 171 });
        ASSERT_TRUE(reduced.bitmap) << c.name;
        EXPECT_EQ(reduced.denominator, 8) << c.name;
        const Drawings drawings = drawingsOf(c.bytes, NSMakeSize(256, 171));
        EXPECT_LE(differenceOf(drawings.reduced, drawings.whole).mean, kPictureMeanBound) << c.name;
    }
}

} // namespace
} // namespace welmo
