// Damaged, truncated, oversized and random files: refused without a crash,
// or answered as the readers document for truncation.

#include "welmo/platform/graphics/image.hpp"

#include "codec_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace welmo {
namespace {

using testing::Bytes;

NSData dataOf(const Bytes& bytes) { return NSData(bytes.data(), bytes.size()); }
// A length past the end is clamped, so a caller may pass more than there is and get the whole data
// back.
NSData prefix(const NSData& data, std::size_t length) { return NSData(data.bytes(), std::min(length, data.length())); }

// Whatever a reader answers must hold together: a layout with a buffer.
void expectWhole(const NSImage& image)
{
    // An image without representations passes, so callers hand over whatever a reader gave them
    // without first asking whether it is nil.
    for (const NSImage::Representation& representation : image.representations()) {
        const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(representation);
        // A fatal assertion in a helper leaves only this function. The calling test records the
        // failure and goes on with its next file.
        ASSERT_NE(bitmap, nullptr);
        EXPECT_GT(bitmap->pixelsWide(), 0);
        EXPECT_GT(bitmap->pixelsHigh(), 0);
        EXPECT_NE(bitmap->bitmapData(), nullptr);
        // Rows may be padded, hence at least and not equal: 50 pixels of 24 bits need 1200 bits,
        // so 150 bytes or more. Widening before the multiplication keeps a large width from
        // overflowing int.
        EXPECT_GE(bitmap->bytesPerRow() * 8, std::ptrdiff_t(bitmap->pixelsWide()) * bitmap->bitsPerPixel());
    }
}

TEST(HostileFiles, MalformedFolderIsRefused)
{
    const std::filesystem::path folder = std::filesystem::path(WELMO_IMAGE_TEST_DATA) / "malformed";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".md")
            continue;
        ++files;
        const NSString path = NSString::fromUTF8(entry.path().string());
        SCOPED_TRACE(entry.path().filename().string());
        // Loading the contents has to fail outright for each file here, while the call by
        // reference further down may still answer from the header.
        EXPECT_TRUE(NSImage::initWithContentsOfFile(path).isNil());
        EXPECT_EQ(NSBitmapImageRep::initWithData(NSData::dataWithContentsOfFile(path)), nullptr);
        // By reference only the header is read: one that holds together
        // gives an image whose pixels come out zero.
        expectWhole(NSImage::initByReferencingFile(path));
    }
    // A folder that lost its files would let the loop above pass without checking anything.
    EXPECT_GE(files, 20);
    // These are refused even by reference, so what the file says about its size must be enough to
    // turn it down before any pixels are asked for.
    for (const char* name : { "huge_dimensions.png", "huge_dimensions.jpg", "huge_dimensions.tif", "huge_screen.gif",
                              "huge_dimensions.bmp", "huge_canvas.webp", "huge_buffer_rgba16.png", "pixels_cut_short.bmp" })
        EXPECT_TRUE(NSImage::initByReferencingFile(NSString::fromUTF8((folder / name).string())).isNil()) << name;
}

// One small file of each format, written by our writers or the libraries.
struct Sample {
    // Shown in failure traces and matched by its text in TruncationAnswersAsDocumented, so a
    // renamed sample must be renamed there too.
    const char* name;
    NSData data;
};

std::vector<Sample> samples()
{
    // With null planes the representation brings its own buffer, and the two zeros leave bytes per
    // row and bits per pixel to be worked out from the rest.
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 40, 30, 8, 4, true, false,
                                                             NSCalibratedRGBColorSpace, 0, 0);
    // Fills 4800 bytes in one run, 160 for each row of 40 RGBA pixels. Each fourth byte is an
    // opaque alpha; the others step by 7, so the first pixel is 0, 7, 14, 255.
    for (int i = 0; i < 40 * 30 * 4; ++i)
        bitmap->bitmapData()[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 7) % 256);
    testing::GIFFrame frame { 0, 0, 40, 30, 3, 0, {} };
    // One index for each of the 40 x 30 pixels, kept below the 16 that makeGIF is given.
    for (int i = 0; i < 1200; ++i)
        frame.indexes.push_back(static_cast<std::uint8_t>(i % 16));
    testing::JPEGOptions progressive;
    progressive.width = 64, progressive.height = 48, progressive.progressive = true;
    return {
        { "tiff", bitmap->representationUsingType(NSTIFFFileType) },
        { "tiff lzw", bitmap->TIFFRepresentationUsingCompression(NSTIFFCompressionLZW, 0) },
        { "png", bitmap->representationUsingType(NSPNGFileType) },
        { "jpeg", bitmap->representationUsingType(NSJPEGFileType) },
        { "jpeg progressive", dataOf(testing::makeJPEG(progressive)) },
        { "gif", dataOf(testing::makeGIF(40, 30, 16, { frame })) },
        { "bmp", bitmap->representationUsingType(NSBMPFileType) },
        { "webp", dataOf(testing::makeWebP(40, 30, true, testing::pattern(8))) },
        { "jpeg 2000", bitmap->representationUsingType(NSJPEG2000FileType) },
    };
}

TEST(HostileFiles, EveryPrefixIsReadSafely)
{
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        ASSERT_FALSE(sample.data.isNil());
        // The undamaged sample must load, otherwise the cuts below would only show that an
        // unreadable file stays unreadable.
        ASSERT_FALSE(NSImage::initWithData(sample.data).isNil());
        // Gives about 97 cuts whatever the size: 4850 bytes are cut at 0, 50, 100 and so on up to
        // 4800. Under 97 bytes the division yields 0, and the minimum of 1 keeps the loop moving.
        const std::size_t step = std::max<std::size_t>(1, sample.data.length() / 97);
        for (std::size_t length = 0; length < sample.data.length(); length += step)
            expectWhole(NSImage::initWithData(prefix(sample.data, length)));
    }
}

TEST(HostileFiles, TruncationAnswersAsDocumented)
{
    // Cut in the middle of the pixel data.
    struct Case {
        const char* name;
        bool answers; // the decoded part, or nil
    };
    const Case cases[] = {
        { "tiff", false }, { "tiff lzw", false }, { "png", true },  { "jpeg", true },      { "jpeg progressive", true },
        { "gif", false },  { "bmp", false },      { "webp", true }, { "jpeg 2000", false },
    };
    const auto all = samples();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = std::find_if(all.begin(), all.end(), [&](const Sample& s) { return std::string(s.name) == c.name; });
        ASSERT_NE(found, all.end());
        const NSImage image = NSImage::initWithData(prefix(found->data, found->data.length() * 2 / 3));
        EXPECT_EQ(image.isNil(), !c.answers);
        if (c.answers) {
            EXPECT_EQ(image.size(), NSImage::initWithData(found->data).size());
            expectWhole(image);
        }
    }
}

TEST(HostileFiles, MultiPageFilesKeepTheCompletePages)
{
    testing::TIFFOptions o;
    o.pages = 3;
    o.width = 64, o.height = 64;
    const NSData tiff = dataOf(testing::makeTIFF(o));
    // libtiff writes each page's pixels before its directory; a cut inside the
    // third page's pixels keeps two pages.
    const NSImage twoPages = NSImage::initWithData(prefix(tiff, tiff.length() * 5 / 6));
    EXPECT_EQ(twoPages.representations().size(), 2u);

    testing::GIFFrame full { 0, 0, 30, 30, -1, 0, std::vector<std::uint8_t>(900, 1) };
    testing::GIFFrame second = full;
    second.indexes.assign(900, 2);
    for (int i = 0; i < 900; ++i)
        second.indexes[i] = static_cast<std::uint8_t>(i * 7 % 16);
    const NSData gif = dataOf(testing::makeGIF(30, 30, 16, { full, second }));
    // The last 20 bytes take the end of the second frame with them and leave the first one
    // untouched.
    const NSImage oneFrame = NSImage::initWithData(prefix(gif, gif.length() - 20));
    EXPECT_EQ(oneFrame.representations().size(), 1u);
    expectWhole(oneFrame);
}

TEST(HostileFiles, TIFFDirectoryLoopsEnd)
{
    // Two pages whose second directory points back to the first.
    testing::TIFFOptions o;
    o.pages = 2;
    Bytes bytes = testing::makeTIFF(o);
    std::uint32_t first;
    // Bytes 4 to 7 of a TIFF hold the offset of its first directory. Copying them out avoids a
    // misaligned read, but takes the file to be in the byte order of the machine.
    std::memcpy(&first, &bytes[4], 4);
    std::uint16_t count;
    std::memcpy(&count, &bytes[first], 2);
    std::uint32_t second;
    // A directory is a 2-byte count, 12 bytes for each entry, then the 4-byte offset of the next
    // directory. With 10 entries that offset sits 122 bytes after the start.
    std::memcpy(&second, &bytes[first + 2 + 12 * count], 4);
    std::memcpy(&count, &bytes[second], 2);
    // The last directory normally ends the chain with a zero here; now the chain is a ring.
    std::memcpy(&bytes[second + 2 + 12 * count], &first, 4);
    const NSImage image = NSImage::initWithData(dataOf(bytes));
    // Each page is to be answered once: the reader stops on coming back to a directory it has
    // already seen, and keeps what it has.
    EXPECT_EQ(image.representations().size(), 2u);
}

TEST(HostileFiles, TIFFTilesFarLargerThanTheImageAreRefused)
{
    // An 8 x 6 tiled image whose directory claims 16384 x 16384 tiles: a
    // gigabyte per tile for a few dozen pixels.
    testing::TIFFOptions o;
    o.tiled = true;
    Bytes bytes = testing::makeTIFF(o);
    std::uint32_t directory;
    std::memcpy(&directory, &bytes[4], 4);
    std::uint16_t count;
    std::memcpy(&count, &bytes[directory], 2);
    int patched = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint8_t* entry = &bytes[directory + 2 + 12 * i];
        std::uint16_t tag, type;
        std::memcpy(&tag, entry, 2);
        std::memcpy(&type, entry + 2, 2);
        if (tag != 322 && tag != 323) // TileWidth, TileLength
            continue;
        // Type 3 is a 16-bit value, kept in the first two of the entry's four value bytes. 16384
        // fits either width, so the entry's type can stay as it is.
        if (type == 3) {
            const std::uint16_t huge = 16384;
            std::memcpy(entry + 8, &huge, 2);
        } else {
            const std::uint32_t huge = 16384;
            std::memcpy(entry + 8, &huge, 4);
        }
        ++patched;
    }
    // Both sides must have been rewritten, or a refusal below would not be about tiles that are
    // huge in both directions.
    ASSERT_EQ(patched, 2);
    EXPECT_TRUE(NSImage::initWithData(dataOf(bytes)).representations().empty());
}

// The process's peak virtual size in bytes.
std::uint64_t peakVirtualBytes()
{
    // Linux keeps this file for each process; where it cannot be opened the answer is 0.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    std::uint64_t kilobytes = 0;
    // sscanf returns 1 only on the line that starts with the label, and leaves the number alone on
    // the lines before it.
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmPeak: %" SCNu64, &kilobytes) == 1)
            break;
    std::fclose(status);
    // The kernel reports the figure in kB of 1024 bytes, so 2048 becomes 2097152.
    return kilobytes * 1024;
}

// How far reading the bytes raises the peak of memory asked for (mapped, if
// never touched, counts too); measured in a child process of its own, so
// that nothing else the tests did moves the peak. Nullopt when the child
// could not report.
std::optional<std::uint64_t> memoryAskedForReading(const Bytes& bytes)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Taken inside the child, after the fork, so the difference covers only the read that
        // follows.
        const std::uint64_t before = peakVirtualBytes();
        const bool read = !NSImage::initWithData(dataOf(bytes)).representations().empty();
        // A file that yields a picture counts as a failure too: the largest value there is exceeds
        // whatever limit the caller sets.
        const std::uint64_t growth = read ? UINT64_MAX : peakVirtualBytes() - before;
        // If this write fails, the parent's read comes up short and reports nullopt. Leaving
        // through _exit skips the exit handlers and the flushing of output buffers inherited from
        // the test process.
        [[maybe_unused]] const auto written = ::write(fds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::uint64_t growth = 0;
    // The parent has closed its own write end, so a child that dies early makes read return 0
    // instead of blocking for good. After a failed fork child is -1 and nothing is read.
    const bool reported = child > 0 && ::read(fds[0], &growth, sizeof growth) == sizeof growth;
    ::close(fds[0]);
    // Reaps the child, which would otherwise stay behind as a zombie until the tests end.
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return reported ? std::optional(growth) : std::nullopt;
}

void putLittle16(Bytes& bytes, std::size_t at, std::uint16_t value)
{
    // Low byte first: 16000 is 0x3E80 and is stored as 80 3E.
    bytes[at] = static_cast<std::uint8_t>(value), bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putBig32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    // High byte first, with shifts of 24, 16, 8 and 0: 16000 is stored as 00 00 3E 80.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Sets a short or long value of a TIFF tag in the first directory.
void patchTIFFTag(Bytes& bytes, std::uint16_t wanted, std::uint32_t value)
{
    std::uint32_t directory;
    std::memcpy(&directory, &bytes[4], 4);
    std::uint16_t count;
    std::memcpy(&count, &bytes[directory], 2);
    // A tag the directory does not have is not added, and the bytes stay as they were.
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint8_t* entry = &bytes[directory + 2 + 12 * i];
        std::uint16_t tag, type;
        std::memcpy(&tag, entry, 2);
        std::memcpy(&type, entry + 2, 2);
        // The entry's own type decides how many bytes are written. A 16-bit entry keeps only the
        // low half of the value, so callers must stay below 65536 there.
        if (tag == wanted && type == 3) {
            const auto shortValue = static_cast<std::uint16_t>(value);
            std::memcpy(entry + 8, &shortValue, 2);
        } else if (tag == wanted) {
            std::memcpy(entry + 8, &value, 4);
        }
    }
}

TEST(HostileFiles, SmallFilesPromisingLargePicturesAllocateNothing)
{
    // Each file is a few hundred bytes whose header promises a picture of
    // about a gigabyte, within the pixel and buffer limits, or far beyond.
    constexpr std::uint16_t kSide = 16000;
    Bytes gif = testing::makeGIF(2, 2, 2, { testing::GIFFrame { 0, 0, 2, 2, -1, 0, { 0, 1, 1, 0 } } });
    putLittle16(gif, 6, kSide), putLittle16(gif, 8, kSide); // the logical screen

    testing::PNGOptions pngOptions;
    pngOptions.colourType = 6; // RGBA
    Bytes png = testing::makePNG(pngOptions);
    putBig32(png, 16, kSide), putBig32(png, 20, kSide);
    putBig32(png, 29, static_cast<std::uint32_t>(crc32(0, &png[12], 17))); // the header chunk's checksum

    testing::TIFFOptions tiffOptions;
    tiffOptions.rowsPerStrip = 10000;
    Bytes tiff = testing::makeTIFF(tiffOptions);
    patchTIFFTag(tiff, 256, kSide), patchTIFFTag(tiff, 257, kSide), patchTIFFTag(tiff, 278, kSide);

    // HEIF grid items whose records assemble two 64 x 64 tiles into far more
    // than the items' own 64 x 48; the second file's grid is in the second of
    // two meta boxes.
    const auto malformed = [](const char* name) {
        const NSData data = NSData::dataWithContentsOfFile(
            NSString::fromUTF8((std::filesystem::path(WELMO_IMAGE_TEST_DATA) / "malformed" / name).string()));
        return Bytes(data.bytes(), data.bytes() + data.length());
    };
    const Bytes grid = malformed("huge_grid.heic"), secondMeta = malformed("huge_grid_in_second_meta.avif");
    ASSERT_FALSE(grid.empty() || secondMeta.empty());

    // A JPEG 2000 code stream of four components whose one tile is larger
    // than the picture, so that the decoder would hold the tile's samples
    // beside the picture's: either fits the buffer limit, both do not.
    testing::JP2Options jp2Options;
    jp2Options.components = 4;
    jp2Options.codeStream = true;
    Bytes j2k = testing::makeJP2(jp2Options);
    putBig32(j2k, 8, 4), putBig32(j2k, 12, 15000000);  // the picture's width and height
    putBig32(j2k, 24, 8), putBig32(j2k, 28, 16000000); // the tile's

    const std::pair<const char*, const Bytes*> cases[] = { { "GIF", &gif },
                                                           { "PNG", &png },
                                                           { "uncompressed TIFF", &tiff },
                                                           { "HEIF grid", &grid },
                                                           { "HEIF grid in a second meta box", &secondMeta },
                                                           { "JPEG 2000 tile beside the picture", &j2k } };
    for (const auto& [what, bytes] : cases) {
        const std::optional<std::uint64_t> asked = memoryAskedForReading(*bytes);
        ASSERT_TRUE(asked.has_value()) << what;
        EXPECT_LT(*asked, std::uint64_t(64) << 20) << what << ": " << (*asked >> 20) << " MiB";
    }
}

TEST(HostileFiles, RandomBytesAreRefused)
{
    // A fixed seed gives the same bytes on each run, so the magic size and round in a trace are
    // enough to reproduce a failure.
    std::mt19937 random(20240611);
    const std::vector<std::string> magics = {
        "", "II*\0", "MM\0*", "\x89PNG\r\n\x1a\n", "\xff\xd8\xff", "GIF89a", "BM", "RIFF\0\0\0\0WEBP",
        std::string("\0\0\0\x0cjP  \r\n\x87\n", 12), "\xff\x4f\xff\x51",
    };
    for (const std::string& magic : magics) {
        for (int round = 0; round < 40; ++round) {
            std::vector<std::uint8_t> bytes(magic.begin(), magic.end());
            // Between 0 and 2999 bytes, so the signature may also stand with nothing after it.
            const std::size_t length = random() % 3000;
            for (std::size_t i = 0; i < length; ++i)
                bytes.push_back(static_cast<std::uint8_t>(random()));
            SCOPED_TRACE(::testing::Message() << "magic " << magic.size() << " round " << round);
            EXPECT_TRUE(NSImage::initWithData(dataOf(bytes)).isNil());
        }
    }
}

TEST(HostileFiles, FlippedBytesNeverBreakAReader)
{
    std::mt19937 random(7);
    int answered = 0;
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        for (int round = 0; round < 60; ++round) {
            std::vector<std::uint8_t> bytes(sample.data.bytes(), sample.data.bytes() + sample.data.length());
            // Flips one bit at a time, up to four in all; a bit drawn twice is back to what it
            // was.
            for (int flips = 0; flips < 4; ++flips)
                bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            const NSImage image = NSImage::initWithData(dataOf(bytes));
            // Nil and a picture are both acceptable answers for a damaged file; only a picture
            // that does not hold together fails.
            expectWhole(image);
            answered += image.isNil() ? 0 : 1;
        }
    }
    // Most damage lands in pixel data, which most readers get through.
    EXPECT_GT(answered, 0);
}

TEST(HostileFiles, LazyDecodingOfADamagedFileAnswersAsAWholeRead)
{
    // The header reads; the pixels decode in part (cut near the end) or not
    // at all (the first IDAT chunk damaged).
    testing::PNGOptions o;
    o.width = 50, o.height = 40;
    o.samples = [](int x, int y, int s) { return unsigned(x * y + s) % 251 + 1; };
    const Bytes whole = testing::makePNG(o);
    Bytes cut = whole;
    cut.resize(cut.size() - 40);
    Bytes damaged = whole;
    const auto data = std::search(damaged.begin(), damaged.end(), std::begin("IDAT"), std::end("IDAT") - 1);
    ASSERT_NE(data, damaged.end());
    data[8] ^= 0x40;
    struct Case {
        const char* name;
        const Bytes& bytes;
        bool holdsPicture;
    };
    const Case cases[] = { { "cut", cut, true }, { "damaged", damaged, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryDirectory directory;
        const NSImage image = NSImage::initByReferencingFile(
            directory.file("file.png", std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size())));
        ASSERT_EQ(image.representations().size(), 1u);
        const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations()[0]);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->pixelsWide(), 50);
        EXPECT_EQ(bitmap->holdsPicture(), c.holdsPicture);
        ASSERT_NE(bitmap->bitmapData(), nullptr);
        const NSImage read = NSImage::initWithData(NSData(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(read.isNil(), !c.holdsPicture);
        if (!c.holdsPicture) {
            EXPECT_EQ(bitmap->rowsDecoded(), 0);
            EXPECT_EQ(bitmap->bitmapData()[0], 0);
            continue;
        }
        const auto direct = std::dynamic_pointer_cast<NSBitmapImageRep>(read.representations()[0]);
        ASSERT_NE(direct, nullptr);
        EXPECT_GT(bitmap->rowsDecoded(), 0);
        EXPECT_LT(bitmap->rowsDecoded(), 40);
        EXPECT_EQ(bitmap->rowsDecoded(), direct->rowsDecoded());
        EXPECT_EQ(std::memcmp(bitmap->bitmapData(), direct->bitmapData(), std::size_t(bitmap->bytesPerPlane())), 0);
    }
}

} // namespace
} // namespace welmo
