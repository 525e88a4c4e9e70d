// welmo thumbnail as the desktop runs it, and the shared cache's own
// reading of file URIs and PNG text chunks.
#include "thumbnail_cache.hpp"
#include "thumbnail_service.hpp"

#include "image/image_fixtures.hpp"
#include "support/command_line.hpp"
#include "support/temporary_directory.hpp"
#include "thumbnail_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

namespace welmo {
namespace {

namespace fs = std::filesystem;
using testing::PNGFacts;
using testing::pictureFile;
using testing::readPNG;
using testing::TemporaryDirectory;
using testing::writeFile;

TEST(ThumbnailCommand, RunsAsTheDesktopRunsIt)
{
    const TemporaryDirectory folder;
    writeFile(folder.path() / "photo.jpg", pictureFile(800, 600, NSJPEGFileType));
    writeFile(folder.path() / "page.pdf", testing::makePDF(600, 800).chars());
    writeFile(folder.path() / "damaged.png", pictureFile(80, 80, NSPNGFileType).substr(0, 30));
    struct Case {
        const char* input;
        std::vector<std::string> size;
        int status;
        png_uint_32 width, height;
    };
    const Case cases[] = {
        { "photo.jpg", { "-s", "128" }, 0, 128, 96 },
        { "photo.jpg", {}, 0, 256, 192 },
        { "page.pdf", { "-s", "256" }, 0, 192, 256 },
        { "damaged.png", { "-s", "128" }, 1, 0, 0 },
        { "missing.png", { "-s", "128" }, 1, 0, 0 },
        { "photo.jpg", { "-s", "0" }, 2, 0, 0 },
        { "photo.jpg", { "-s", "big" }, 2, 0, 0 },
    };
    for (const Case& c : cases) {
        const fs::path output = folder.path() / "out.png";
        fs::remove(output);
        std::vector<std::string> arguments { "thumbnail" };
        arguments.insert(arguments.end(), c.size.begin(), c.size.end());
        arguments.push_back((folder.path() / c.input).string());
        arguments.push_back(output.string());
        const testing::CommandResult result = testing::runCLI(arguments);
        EXPECT_EQ(result.status, c.status) << c.input << ": " << result.err;
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(output));
            EXPECT_FALSE(result.err.empty());
            continue;
        }
        const PNGFacts png = readPNG(output);
        EXPECT_TRUE(png.read) << c.input;
        EXPECT_EQ(png.width, c.width) << c.input;
        EXPECT_EQ(png.height, c.height) << c.input;
    }
}

TEST(ThumbnailCommand, WritesIntoTheOutputItWasGiven)
{
    const TemporaryDirectory folder;
    writeFile(folder.path() / "photo.jpg", pictureFile(300, 200, NSJPEGFileType));
    writeFile(folder.path() / "damaged.png", pictureFile(80, 80, NSPNGFileType).substr(0, 30));
    const fs::path output = folder.path() / "output.png";
    // As tumbler's runner does it: OUTPUT made and held open before the
    // program runs, the thumbnail read back through that descriptor.
    writeFile(output, "");
    const int held = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const testing::CommandResult made =
        testing::runCLI({ "thumbnail", "-s", "64", (folder.path() / "photo.jpg").string(), output.string() });
    EXPECT_EQ(made.status, 0) << made.err;
    std::string read(4096, '\0');
    const ssize_t length = ::pread(held, read.data(), read.size(), 0);
    ::close(held);
    ASSERT_GT(length, 8);
    EXPECT_EQ(read.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(readPNG(output).width, 64u);

    // A failure leaves what was there empty, and says so by its status.
    writeFile(output, "an old thumbnail");
    const testing::CommandResult failed =
        testing::runCLI({ "thumbnail", "-s", "64", (folder.path() / "damaged.png").string(), output.string() });
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(fs::file_size(output), 0u);
    // ... but not when OUTPUT is INPUT again: a failure loses no file.
    const fs::path damaged = folder.path() / "damaged.png";
    const auto damagedSize = fs::file_size(damaged);
    EXPECT_EQ(testing::runCLI({ "thumbnail", damaged.string(), damaged.string() }).status, 1);
    EXPECT_EQ(fs::file_size(damaged), damagedSize);
    const fs::path nowhere = folder.path() / "no" / "out.png";
    const testing::CommandResult unwritable =
        testing::runCLI({ "thumbnail", (folder.path() / "photo.jpg").string(), nowhere.string() });
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(unwritable.err.starts_with("welmo thumbnail: cannot write '")) << unwritable.err;
}

TEST(ThumbnailCommand, AnEntryOutsideUsrIsWarnedOf)
{
    struct Case {
        const char* program;
        bool warned;
    };
    const Case cases[] = {
        { "/usr/bin/welmo", false },          { "/usr/local/bin/welmo", false }, { "/opt/welmo/bin/welmo", true },
        { "/home/me/.local/bin/welmo", true }, { "/usr/../opt/welmo", true },     { "bin/welmo", true },
        { "/usrx/bin/welmo", true },
    };
    for (const Case& c : cases) {
        const testing::CommandResult entry = testing::runCLI({ "thumbnail", "--entry", c.program });
        EXPECT_EQ(entry.status, 0) << c.program;
        EXPECT_NE(entry.out.find(std::string("\nExec=") + c.program + " thumbnail"), std::string::npos) << c.program;
        if (!c.warned) {
            EXPECT_EQ(entry.err, "") << c.program;
            continue;
        }
        EXPECT_EQ(std::count(entry.err.begin(), entry.err.end(), '\n'), 1) << entry.err;
        EXPECT_NE(entry.err.find(std::string(c.program) + " is not under /usr"), std::string::npos) << entry.err;
    }
}

// Whether a PNG file holds more than one colour: a made-up page holds one.
bool hasTwoColours(const fs::path& path)
{
    const auto bitmap = NSBitmapImageRep::initWithData(NSData::dataWithContentsOfFile(NSString::fromUTF8(path.string())));
    if (!bitmap || bitmap->isPlanar())
        return false;
    const std::size_t pixelBytes = std::size_t(bitmap->bitsPerPixel() / 8);
    const std::uint8_t* first = bitmap->bitmapData();
    for (int y = 0; y < bitmap->pixelsHigh(); ++y) {
        const std::uint8_t* row = bitmap->bitmapData() + y * bitmap->bytesPerRow();
        for (int x = 0; x < bitmap->pixelsWide(); ++x)
            if (std::memcmp(row + std::size_t(x) * pixelBytes, first, pixelBytes) != 0)
                return true;
    }
    return false;
}

TEST(ThumbnailCommand, CutPostScriptGivesWhatItDrewOrNoThumbnail)
{
    const TemporaryDirectory folder;
    const std::string whole = testing::makeEPS();
    const std::string header = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 20\n";
    writeFile(folder.path() / "procedures only.eps", header + "%%BeginProlog\n/square { 0 0 20 20 rectfill } def\n");
    std::size_t drawnCuts = 0, refusedCuts = 0;
    for (const double part : { 0.1, 0.3, 0.5, 0.7, 0.9, 1.0 }) {
        const fs::path input = folder.path() / ("cut " + std::to_string(int(part * 100)) + ".eps");
        writeFile(input, whole.substr(0, std::size_t(double(whole.size()) * part)));
        const fs::path output = folder.path() / "out.png";
        fs::remove(output);
        const testing::CommandResult result = testing::runCLI({ "thumbnail", "-s", "128", input.string(), output.string() });
        if (part == 1.0) {
            EXPECT_EQ(result.status, 0) << result.err;
        }
        if (result.status == 0) {
            ++drawnCuts;
            EXPECT_EQ(readPNG(output).width, 128u) << input;
            EXPECT_TRUE(hasTwoColours(output)) << input << " answered a page of one colour";
        } else {
            ++refusedCuts;
            EXPECT_EQ(result.status, 1) << input << ": " << result.err;
            EXPECT_FALSE(fs::exists(output)) << input;
        }
    }
    EXPECT_GT(drawnCuts, 1u);
    EXPECT_GT(refusedCuts, 0u);

    const fs::path output = folder.path() / "out.png";
    fs::remove(output);
    const testing::CommandResult empty
        = testing::runCLI({ "thumbnail", (folder.path() / "procedures only.eps").string(), output.string() });
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("nothing could be drawn"), std::string::npos) << empty.err;
    EXPECT_FALSE(fs::exists(output));
}

TEST(ThumbnailCache, FileURIsAndTheirPaths)
{
    struct Case {
        std::string_view uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        { "file:///a%20b/c.png", "/a b/c.png" },
        { "file://localhost/a/c.png", "/a/c.png" },
        { "file:///", "/" },
        { "file://host/a/c.png", std::nullopt },
        { "file:///a/../b.png", std::nullopt },
        { "file:///a/./b.png", std::nullopt },
        { "file:a/b.png", std::nullopt },
        { "http://x/y.png", std::nullopt },
        { "/a/b.png", std::nullopt },
        { "", std::nullopt },
        { "file:///a%00b", std::nullopt },
        { "file:///a%zz", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(pathOfFileURI(c.uri), c.path) << c.uri;
    for (const char* path : { "/a b/c.png", "/ü/ñ #?.jpg", "/100%.png" })
        EXPECT_EQ(pathOfFileURI(fileURIOfPath(path)), std::string(path)) << path;
    EXPECT_EQ(fileURIOfPath("/a b/c.png"), "file:///a%20b/c.png");
}

TEST(ThumbnailCache, TextChunksOfPNGsReadOnlyWhatIsThere)
{
    const std::string png = pictureFile(4, 4, NSPNGFileType);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    const std::string tagged = PNGWithTextChunks(bytes, { { "Thumb::URI", "file:///x" }, { "Software", "t" } });
    const std::span<const std::uint8_t> taggedBytes(reinterpret_cast<const std::uint8_t*>(tagged.data()), tagged.size());
    EXPECT_EQ(textChunksOfPNG(taggedBytes), (std::map<std::string, std::string> { { "Software", "t" }, { "Thumb::URI", "file:///x" } }));
    const std::string retagged = PNGWithTextChunks(taggedBytes, { { "Thumb::URI", "file:///y" } });
    const std::span<const std::uint8_t> retaggedBytes(reinterpret_cast<const std::uint8_t*>(retagged.data()), retagged.size());
    EXPECT_EQ(textChunksOfPNG(retaggedBytes)["Thumb::URI"], "file:///y") << "a keyword is replaced, not repeated";
    EXPECT_EQ(textChunksOfPNG(retaggedBytes).size(), 2u);
    // Every cut of the file reads without a fault and finds no more than the whole.
    for (std::size_t length = 0; length <= tagged.size(); ++length)
        EXPECT_LE(textChunksOfPNG(taggedBytes.first(length)).size(), 2u);
    EXPECT_TRUE(PNGWithTextChunks(taggedBytes.first(20), { { "a", "b" } }).empty());
}

} // namespace
} // namespace welmo
