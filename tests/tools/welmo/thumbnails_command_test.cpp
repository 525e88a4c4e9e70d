// welmo thumbnails end to end: folders walked, thumbnails written, failures
// listed with their reasons (as welmo info gives them), the same files from
// one job or many, and freedesktop thumbnails.
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include "platform/graphics/camera_fixtures.hpp"
#include "support/command_line.hpp"
#include "support/png_chunks.hpp"
#include "support/temporary_directory.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <glib.h>
#include <iterator>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace welmo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::runCLI;
using testing::TemporaryDirectory;

// A picture with a gradient, so that resampling shows.
void writePicture(const fs::path& path, int wide, int high, NSBitmapImageFileType type)
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, 3, false, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x) {
            std::uint8_t* pixel = bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * 3;
            pixel[0] = std::uint8_t(x * 255 / wide);
            pixel[1] = std::uint8_t(y * 255 / high);
            pixel[2] = 128;
        }
    fs::create_directories(path.parent_path());
    const NSData data = bitmap->representationUsingType(type);
    std::ofstream(path, std::ios::binary).write(data.chars().data(), std::streamsize(data.length()));
}

NSSize pixelSizeOf(const fs::path& path)
{
    const auto bitmap = NSBitmapImageRep::initWithData(NSData::dataWithContentsOfFile(path.c_str()));
    return bitmap ? NSSize { float(bitmap->pixelsWide()), float(bitmap->pixelsHigh()) } : NSSize {};
}

// The tEXt chunks of a PNG file.
std::map<std::string, std::string> textChunks(const fs::path& path)
{
    const NSData data = NSData::dataWithContentsOfFile(path.c_str());
    const std::string_view png = data.chars();
    std::map<std::string, std::string> texts;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(png[i])); };
        const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (at + 12 + length > png.size())
            break;
        if (png.substr(at + 4, 4) == "tEXt") {
            const std::string_view body = png.substr(at + 8, length);
            const std::size_t nul = body.find('\0');
            if (nul != std::string_view::npos)
                texts[std::string(body.substr(0, nul))] = std::string(body.substr(nul + 1));
        }
        at += 12 + length;
    }
    return texts;
}

TEST(ThumbnailsCommand, WalksFoldersAndListsWhatItCouldNotRead)
{
    TemporaryDirectory directory;
    const fs::path in = directory.path() / "in", out = directory.path() / "out";
    writePicture(in / "wide.png", 600, 300, NSPNGFileType);
    writePicture(in / "photos" / "small.jpg", 100, 80, NSJPEGFileType);
    directory.write("in/notes.dat", "not a picture, and not looked at");
    directory.write("in/broken.png", "\x89PNG\r\n\x1a\n and then nothing");
    const std::string missing = (directory.path() / "missing.png").string();

    const CommandResult result = runCLI({ "thumbnails", "--out", out.string(), in.string(), missing });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(pixelSizeOf(out / "wide.png.tiff"), (NSSize { 256, 128 }));
    EXPECT_EQ(pixelSizeOf(out / "photos" / "small.jpg.tiff"), (NSSize { 100, 80 }));
    EXPECT_FALSE(fs::exists(out / "notes.dat.tiff"));
    EXPECT_FALSE(fs::exists(out / "broken.png.tiff"));
    EXPECT_NE(result.err.find("2 files could not be read"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("broken.png: damaged: its header cannot be read"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("missing.png: cannot open: No such file or directory"), std::string::npos) << result.err;
    // Not a terminal: no progress bar.
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;

    const CommandResult good = runCLI({ "thumbnails", "--size", "64", "--out", out.string(), (in / "wide.png").string() });
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(pixelSizeOf(out / "wide.png.tiff"), (NSSize { 64, 32 }));
}

// welmo info and welmo thumbnails name the reason a file gives no image.
TEST(CommandLineRefusals, InfoAndThumbnailsNameTheReason)
{
    TemporaryDirectory directory;
    std::string random(4096, '\0');
    std::uint32_t state = 99;
    for (char& c : random) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    struct Case {
        const char* file;
        std::string bytes;
        bool written;
        const char* reason;
    };
    const Case cases[] = {
        { "bomb.png", testing::pngWithHeaderOnly(100000, 100000), true,
          "too large: 100000 x 100000 pixels (the limit is 268435456 pixels)" },
        { "random.png", random, true, "not an image this program reads" },
        { "empty.png", "", true, "damaged: the file is empty" },
        { "missing.png", "", false, "cannot open: No such file or directory" },
    };
    const fs::path out = directory.path() / "out";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = c.written ? directory.write(c.file, c.bytes) : directory.path() / c.file;
        const CommandResult info = runCLI({ "info", path.string() });
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.out, "");
        EXPECT_EQ(info.err, "welmo info: " + path.string() + ": " + c.reason + "\n");
        const CommandResult thumbnails = runCLI({ "thumbnails", "--out", out.string(), path.string() });
        EXPECT_EQ(thumbnails.status, 1);
        EXPECT_NE(thumbnails.err.find("  " + path.string() + ": " + c.reason + "\n"), std::string::npos) << thumbnails.err;
    }
}

// A window attribute of an OpenEXR header ("displayWindow", "dataWindow")
// set to (0, 0)-(side - 1, side - 1).
std::string withWindow(const testing::Bytes& exr, const std::string& name, std::int32_t side)
{
    std::string bytes(exr.begin(), exr.end());
    const std::size_t at = bytes.find(name + '\0' + "box2i" + '\0');
    if (at == std::string::npos)
        return {};
    const std::size_t values = at + name.size() + 1 + 6 + 4;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t v = i < 2 ? 0 : std::uint32_t(side - 1);
        for (int b = 0; b < 4; ++b)
            bytes[values + std::size_t(i) * 4 + std::size_t(b)] = char(v >> (8 * b));
    }
    return bytes;
}

TEST(CommandLineRefusals, CameraRAWAndOpenEXRNameTheReason)
{
    TemporaryDirectory directory;
    const auto text = [](const testing::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    testing::DNGOptions pastTheEnd;
    pastTheEnd.preview = testing::DNGOptions::Preview::None;
    pastTheEnd.stripOffsetShift = 1 << 20;
    testing::EXROptions exr;
    exr.width = 64;
    exr.height = 256;
    const std::string wholeEXR = text(testing::makeEXR(exr));
    struct Case {
        const char* file;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        { "huge.exr", withWindow(testing::makeEXR(exr), "displayWindow", 1 << 20),
          "too large: 1048576 x 1048576 pixels (the limit is 268435456 pixels)" },
        { "huge data.exr", withWindow(testing::makeEXR(exr), "dataWindow", 1 << 20),
          "too large: 1048576 x 1048576 pixels (the limit is 268435456 pixels)" },
        // Cut before the table of chunk offsets ends.
        { "header only.exr", wholeEXR.substr(0, 400), "damaged: its header cannot be read" },
        { "strips past the end.dng", text(testing::makeDNG(pastTheEnd)), "damaged: its header cannot be read" },
        // The directories follow the raw data: cut, the header is lost.
        { "half.dng", text(testing::makeDNG({})).substr(0, 4000), "damaged: its header cannot be read" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_FALSE(c.bytes.empty());
        const fs::path path = directory.write(c.file, c.bytes);
        const CommandResult info = runCLI({ "info", path.string() });
        EXPECT_EQ(info.status, 1) << info.out;
        EXPECT_EQ(info.err, "welmo info: " + path.string() + ": " + c.reason + "\n");
    }
}

TEST(ThumbnailsCommand, ManyJobsWriteWhatOneJobWrites)
{
    TemporaryDirectory directory;
    const fs::path in = directory.path() / "in";
    const NSBitmapImageFileType types[] = { NSPNGFileType, NSJPEGFileType, NSTIFFFileType, NSBMPFileType };
    const char* extensions[] = { ".png", ".jpg", ".tiff", ".bmp" };
    for (int i = 0; i < 12; ++i)
        writePicture(in / ("picture" + std::to_string(i) + extensions[i % 4]), 300 + 37 * i, 200 + 11 * i, types[i % 4]);
    for (const char* format : { "tiff", "png" }) {
        SCOPED_TRACE(format);
        const fs::path one = directory.path() / (std::string("one-") + format);
        const fs::path many = directory.path() / (std::string("many-") + format);
        EXPECT_EQ(runCLI({ "thumbnails", "--jobs", "1", "--format", format, "--out", one.string(), in.string() }).status, 0);
        EXPECT_EQ(runCLI({ "thumbnails", "--jobs", "4", "--format", format, "--out", many.string(), in.string() }).status, 0);
        int compared = 0;
        for (const auto& entry : fs::directory_iterator(one)) {
            const NSData first = NSData::dataWithContentsOfFile(entry.path().c_str());
            const NSData second = NSData::dataWithContentsOfFile((many / entry.path().filename()).c_str());
            EXPECT_EQ(first, second) << entry.path().filename();
            if (std::string(format) == "png") {
                EXPECT_EQ(first.chars().substr(1, 3), "PNG");
            }
            ++compared;
        }
        EXPECT_EQ(compared, 12);
    }
}

TEST(ThumbnailsCommand, FreedesktopThumbnailsAreNamedAndLabelledForFileManagers)
{
    TemporaryDirectory directory;
    const fs::path picture = directory.path() / "my photo.png";
    writePicture(picture, 400, 300, NSPNGFileType);
    const fs::path cache = directory.path() / "thumbnails";
    const CommandResult result = runCLI({ "thumbnails", "--freedesktop", "--size", "128", "--out", cache.string(), picture.string() });
    ASSERT_EQ(result.status, 0) << result.err;

    const std::string uri = "file://" + directory.path().string() + "/my%20photo.png";
    gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1);
    const fs::path thumbnail = cache / "normal" / (std::string(md5) + ".png");
    g_free(md5);
    ASSERT_TRUE(fs::exists(thumbnail)) << thumbnail;
    EXPECT_EQ(pixelSizeOf(thumbnail), (NSSize { 128, 96 }));
    const auto texts = textChunks(thumbnail);
    EXPECT_EQ(texts.count("Thumb::URI") ? texts.at("Thumb::URI") : "", uri);
    struct stat status {};
    ASSERT_EQ(::stat(picture.c_str(), &status), 0);
    EXPECT_EQ(texts.count("Thumb::MTime") ? texts.at("Thumb::MTime") : "", std::to_string(status.st_mtime));
    ASSERT_EQ(::stat(thumbnail.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    EXPECT_EQ(runCLI({ "thumbnails", "--freedesktop", "--out", cache.string(), picture.string() }).status, 0);
    EXPECT_EQ(pixelSizeOf(thumbnail.parent_path().parent_path() / "large" / thumbnail.filename()), (NSSize { 256, 192 }));
}

// The confined workers read CMYK without a profile through the press
// profile, as if the file carried it.
TEST(ThumbnailsCommand, CMYKWithoutAProfileIsReadThroughThePressProfile)
{
    TemporaryDirectory directory;
    const NSData press = NSData::dataWithContentsOfFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    ASSERT_TRUE(press);
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 48, 32, 8, 4, false, false,
                                                             NSDeviceCMYKColorSpace, 0, 0);
    ASSERT_TRUE(bitmap);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            std::uint8_t* pixel = bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * 4;
            const std::uint8_t ink[] = { std::uint8_t(x * 5), std::uint8_t(200 - y * 4), 30, std::uint8_t(y * 2) };
            std::memcpy(pixel, ink, 4);
        }
    const auto write = [&](const char* name) {
        const NSData data = bitmap->representationUsingType(NSJPEGFileType);
        std::ofstream(directory.path() / name, std::ios::binary).write(data.chars().data(), std::streamsize(data.length()));
    };
    write("plain.jpg");
    bitmap->setProperty(NSImageColorSyncProfileData, press);
    write("profiled.jpg");
    const fs::path out = directory.path() / "out";
    ASSERT_EQ(runCLI({ "thumbnails", "--format", "png", "--out", out.string(), (directory.path() / "plain.jpg").string(),
                       (directory.path() / "profiled.jpg").string() })
                  .status,
              0);
    const auto plain = NSBitmapImageRep::initWithData(NSData::dataWithContentsOfFile((out / "plain.jpg.png").c_str()));
    const auto profiled = NSBitmapImageRep::initWithData(NSData::dataWithContentsOfFile((out / "profiled.jpg.png").c_str()));
    ASSERT_TRUE(plain && profiled);
    ASSERT_EQ(plain->bytesPerPlane(), profiled->bytesPerPlane());
    EXPECT_EQ(std::memcmp(plain->bitmapData(), profiled->bitmapData(), std::size_t(plain->bytesPerPlane())), 0);
}

TEST(ThumbnailsCommand, RefusesWhatItCannotDo)
{
    const std::vector<std::vector<std::string>> cases = {
        { "thumbnails", "some.png" },
        { "thumbnails", "--out", "dir" },
        { "thumbnails", "--jobs", "0", "--out", "dir", "some.png" },
        { "thumbnails", "--size", "big", "--out", "dir", "some.png" },
        { "thumbnails", "--format", "gif", "--out", "dir", "some.png" },
        { "thumbnails", "--freedesktop", "--size", "200", "--out", "dir", "some.png" },
        { "thumbnails", "--freedesktop", "--format", "tiff", "--out", "dir", "some.png" },
    };
    for (const auto& arguments : cases) {
        const CommandResult result = runCLI(arguments);
        EXPECT_EQ(result.status, 2) << arguments[1] << " " << arguments[2];
        EXPECT_NE(result.err.find("usage: welmo thumbnails"), std::string::npos);
    }
}

// Documents, an RTFD package and fonts: a page, a specimen, or the reason
// none can be shown, through welmo thumbnails, welmo thumbnail and welmo info.
TEST(ThumbnailsCommand, DocumentsAndFontsShowTheirPreviews)
{
    TemporaryDirectory directory;
    const fs::path in = directory.path() / "in", out = directory.path() / "out";
    fs::create_directories(in);
    directory.write("in/letter.rtf", "{\\rtf1\\paperw12240\\paperh15840\\b\\fs48 Heading\\par}");
    directory.write("in/notes.txt", "Plain words on a page.\n");
    std::ifstream dejavu("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::string font((std::istreambuf_iterator<char>(dejavu)), {});
    ASSERT_GT(font.size(), 1000u);
    directory.write("in/font.ttf", font);
    std::fill(font.begin() + 12, font.begin() + 12 + 16 * 20, '\xEE');
    const std::string broken = directory.write("in/broken.ttf", font).string();

    fs::create_directories(in / "inner.rtfd");
    directory.write("in/inner.rtfd/TXT.rtf", "{\\rtf1 Inside\\par}");

    const CommandResult result = runCLI({ "thumbnails", "--out", out.string(), in.string() });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(pixelSizeOf(out / "letter.rtf.tiff"), (NSSize { 197, 256 })); // Letter's proportions
    EXPECT_TRUE(fs::exists(out / "inner.rtfd.tiff")); // the package, one document
    EXPECT_FALSE(fs::exists(out / "inner.rtfd"));
    EXPECT_EQ(pixelSizeOf(out / "font.ttf.tiff"), (NSSize { 256, 256 }));
    EXPECT_TRUE(fs::exists(out / "notes.txt.tiff"));
    EXPECT_NE(result.err.find("1 file could not be read"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("broken.ttf: damaged: the font's tables cannot be read"), std::string::npos) << result.err;

    const fs::path package = directory.path() / "notes.rtfd";
    fs::create_directories(package);
    directory.write("notes.rtfd/TXT.rtf", "{\\rtf1\\paperw11906\\paperh16838 In a package\\par}");
    const CommandResult single = runCLI({ "thumbnail", "-s", "128", package.string(), (out / "package.png").string() });
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(pixelSizeOf(out / "package.png"), (NSSize { 90, 128 })); // A4's

    // A web page with its picture beside it, named from its own folder.
    auto blue = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 20, 10, 8, 3, false, false, NSDeviceRGBColorSpace, 0, 0);
    for (int i = 0; i < 20 * 10; ++i)
        blue->bitmapData()[3 * i + 2] = 255;
    const NSData bluePNG = blue->representationUsingType(NSPNGFileType);
    fs::create_directories(directory.path() / "web");
    directory.write("web/blue.png", std::string_view(reinterpret_cast<const char*>(bluePNG.bytes()), bluePNG.length()));
    directory.write("web/page.html", "<html><body><p><img src=\"blue.png\" width=\"300\" height=\"150\"></p></body></html>");
    const CommandResult web = runCLI({ "thumbnail", (directory.path() / "web" / "page.html").string(),
                                       (out / "page.png").string() });
    EXPECT_EQ(web.status, 0) << web.err;
    const auto page = NSBitmapImageRep::initWithData(NSData::dataWithContentsOfFile(
        NSString::fromUTF8((out / "page.png").string())));
    ASSERT_TRUE(page);
    int bluePixels = 0;
    const int step = page->bitsPerPixel() / 8;
    for (int y = 0; y < page->pixelsHigh(); ++y)
        for (int x = 0; x < page->pixelsWide(); ++x) {
            const std::uint8_t* p = page->bitmapData() + y * page->bytesPerRow() + x * step;
            bluePixels += p[0] < 60 && p[1] < 60 && p[2] > 200;
        }
    EXPECT_GT(bluePixels, 500) << "the picture beside the page is drawn on it";

    const CommandResult info = runCLI({ "info", (in / "letter.rtf").string() });
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("{612, 792} points"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("preview: page, the first page of an RTF document"), std::string::npos) << info.out;
    const CommandResult specimen = runCLI({ "info", "--json", (in / "font.ttf").string() });
    EXPECT_NE(specimen.out.find("\"kind\": \"font specimen\", \"shows\": \"the font DejaVu Sans\""), std::string::npos)
        << specimen.out;
    const CommandResult refused = runCLI({ "info", broken });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "welmo info: " + broken + ": damaged: the font's tables cannot be read\n");
}

} // namespace
} // namespace welmo
