// welmo export end to end: every bitmap type written and read back, the
// quality, the best representation, and the refusals.
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include "support/command_line.hpp"
#include "support/temporary_directory.hpp"

#include <cairo-pdf.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace welmo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::runCLI;
using testing::TemporaryDirectory;

// A picture with a gradient and noise, written as PNG.
fs::path writePicture(const TemporaryDirectory& directory, const std::string& name, int wide, int high)
{
    // Three interleaved 8-bit samples with no alpha. The two zeros leave the row and pixel sizes
    // to the bitmap, which is why the loop asks for bytesPerRow() instead of assuming 3 * wide.
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, 3, false, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    std::uint32_t noise = 7;
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x) {
            std::uint8_t* pixel = bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * 3;
            // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same picture on
            // each run. Blue takes the top byte because the low bits of such a generator repeat
            // after short periods.
            noise = noise * 1103515245u + 12345u;
            // The ramp stays below 255: with wide 30 the last column, x = 29, gets 29 * 255 / 30 =
            // 246.
            pixel[0] = std::uint8_t(x * 255 / wide);
            pixel[1] = std::uint8_t(y * 255 / high);
            pixel[2] = std::uint8_t(noise >> 24);
        }
    return directory.write(name, bitmap->representationUsingType(NSPNGFileType).chars());
}

// A one-page PDF of 40 × 20 points, made by cairo.
fs::path writePDF(const TemporaryDirectory& directory, const std::string& name)
{
    const fs::path path = directory.path() / name;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 40, 20);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, 0, 0, 20, 20);
    cairo_fill(cr);
    // The context holds a reference to the surface, so both must be released before cairo finishes
    // the PDF; only then is the file complete for the caller.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return path;
}

// A file that cannot be read as an image answers -1 by -1, which equals no expected size, so the
// comparison in the test fails with both values shown.
NSSize sizeOfFile(const fs::path& path)
{
    const NSImage image = NSImage::initWithContentsOfFile(NSString::fromUTF8(path.string()));
    return image.isNil() ? NSSize { -1, -1 } : image.size();
}

// The result has count bytes even when the file is shorter or missing; the bytes not read stay
// zero and make the comparison with a signature fail.
std::string headOf(const fs::path& path, std::size_t count)
{
    std::string bytes(count, '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), std::streamsize(count));
    return bytes;
}

// Checks each output in two ways: the leading bytes show that the type asked for was really
// written and not just named in the extension, and reading the size back shows that the file
// decodes.
TEST(ExportCommand, EveryTypeIsWrittenAndReadsBack)
{
    TemporaryDirectory directory;
    const fs::path in = writePicture(directory, "picture.png", 30, 20);
    struct Case {
        const char* type;
        std::string magic;
    };
    // The JP2 signature starts with zero bytes, so its string is built with an explicit length of
    // 6; from a plain literal it would come out empty and match anything.
    const Case cases[] = {
        { "tiff", "II*" }, { "bmp", "BM" }, { "gif", "GIF8" }, { "jpeg", "\xFF\xD8\xFF" }, { "png", "\x89PNG" },
        { "jp2", std::string("\x00\x00\x00\x0CjP", 6) },
    };
    // The picture and the six outputs share the directory, so the count of 7 after the loop
    // changes with each case added here.
    for (const Case& c : cases) {
        const fs::path out = directory.path() / (std::string("out.") + c.type);
        const CommandResult result = runCLI({ "export", "--type", c.type, in.string(), out.string() });
        EXPECT_EQ(result.status, 0) << c.type << ": " << result.err;
        EXPECT_EQ(result.err, "") << c.type;
        EXPECT_EQ(headOf(out, c.magic.size()), c.magic) << c.type;
        EXPECT_EQ(sizeOfFile(out), NSMakeSize(30, 20)) << c.type;
    }
    // Only the outputs: no scratch files left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 7);
}

// The noise in the picture gives JPEG detail to throw away, so that the quality shows in the file
// size.
TEST(ExportCommand, QualityMakesJPEGSmaller)
{
    TemporaryDirectory directory;
    const fs::path in = writePicture(directory, "picture.png", 64, 64);
    const fs::path low = directory.path() / "low.jpg", high = directory.path() / "high.jpg",
                   plain = directory.path() / "plain.jpg";
    ASSERT_EQ(runCLI({ "export", "--type", "jpeg", "--quality", "0.5", in.string(), low.string() }).status, 0);
    // The options come in the other order here, so this run also checks that --quality may stand
    // before --type.
    ASSERT_EQ(runCLI({ "export", "--quality", "1", "--type", "jpeg", in.string(), high.string() }).status, 0);
    ASSERT_EQ(runCLI({ "export", "--type", "jpeg", in.string(), plain.string() }).status, 0);
    // Together the two comparisons put the size without --quality strictly between those for 0.5
    // and 1.
    EXPECT_LT(fs::file_size(low), fs::file_size(plain));
    EXPECT_LT(fs::file_size(plain), fs::file_size(high));
    EXPECT_EQ(sizeOfFile(low), NSMakeSize(64, 64));
}

// With --best the second path is a folder, not a file: the command picks the type, names the
// output after the input and prints the path it wrote. A bitmap becomes TIFF and a PDF stays PDF.
TEST(ExportCommand, BestRepresentation)
{
    TemporaryDirectory directory;
    const fs::path picture = writePicture(directory, "photo.png", 12, 8);
    const fs::path pdf = writePDF(directory, "paper.pdf");
    // Neither level exists yet, so the first run has to create both. With --type a missing folder
    // is an error instead, as the failures test checks.
    const fs::path out = directory.path() / "out" / "deeper";

    CommandResult result = runCLI({ "export", "--best", picture.string(), out.string() });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, (out / "photo.tiff").string() + "\n");
    EXPECT_EQ(sizeOfFile(out / "photo.tiff"), NSMakeSize(12, 8));

    result = runCLI({ "export", "--best", pdf.string(), out.string() });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, (out / "paper.pdf").string() + "\n");
    EXPECT_EQ(headOf(out / "paper.pdf", 5), "%PDF-");
    // The PDF must come through byte for byte, not drawn again.
    EXPECT_EQ(NSData::dataWithContentsOfFile((out / "paper.pdf").c_str()), NSData::dataWithContentsOfFile(pdf.c_str()));
    EXPECT_EQ(sizeOfFile(out / "paper.pdf"), NSMakeSize(40, 20));

    // A PDF has no bitmap to write in a bitmap type.
    result = runCLI({ "export", "--type", "png", pdf.string(), (directory.path() / "paper.png").string() });
    // Status 1 means the arguments were understood but the work failed; wrong arguments give 2.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("no bitmap"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(directory.path() / "paper.png"));
}

// Goes through failures of the work first, then wrong usage, then the help text. The checks that
// out does not exist rely on no run before them succeeding in writing it.
TEST(ExportCommand, FailuresAndUsage)
{
    TemporaryDirectory directory;
    const fs::path in = writePicture(directory, "picture.png", 4, 4);
    // The full PNG signature followed by junk: the file looks like a PNG by its first bytes but
    // cannot be decoded.
    const fs::path broken = directory.write("broken.png", "\x89PNG\r\n\x1a\n and then nothing");
    const std::string out = (directory.path() / "out.png").string();

    CommandResult result = runCLI({ "export", "--type", "png", broken.string(), out });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "welmo export: cannot read '" + broken.string()
                  + "' as an image (missing, damaged or of an unknown format)\n");
    result = runCLI({ "export", "--type", "png", (directory.path() / "missing.png").string(), out });
    EXPECT_EQ(result.status, 1);
    result = runCLI({ "export", "--type", "png", in.string(), (directory.path() / "no" / "such" / "out.png").string() });
    EXPECT_EQ(result.status, 1);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(result.err.rfind("welmo export: cannot write '", 0), 0u) << result.err;
    EXPECT_FALSE(fs::exists(out));

    // A failed write leaves what was there, and no scratch file.
    fs::create_directory(directory.path() / "folder");
    // The output path names an existing folder, which a file cannot replace, so the failure comes
    // while writing although the input is good.
    result = runCLI({ "export", "--type", "png", in.string(), (directory.path() / "folder").string() });
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(fs::is_empty(directory.path() / "folder"));
    // The three entries are picture.png, broken.png and folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 3);

    // Where paths are given, the input is readable and the output writable, so only the arguments
    // themselves can be the reason for a refusal.
    const std::vector<std::vector<std::string>> usage = {
        { "export" },
        { "export", in.string(), out },
        { "export", "--type", "webp", in.string(), out },
        { "export", "--type" },
        { "export", "--type", "png", "--quality", "1.5", in.string(), out },
        { "export", "--type", "png", "--quality", "high", in.string(), out },
        { "export", "--type", "png", "--best", in.string(), out },
        { "export", "--best", "--quality", "0.5", in.string(), out },
        { "export", "--type", "png", in.string() },
        { "export", "--type", "png", in.string(), out, out },
        { "export", "--type", "png", "--frobnicate", in.string(), out },
    };
    for (const auto& arguments : usage) {
        result = runCLI(arguments);
        EXPECT_EQ(result.status, 2) << arguments.size();
        EXPECT_EQ(result.err.rfind("welmo: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("usage: welmo export"), std::string::npos);
    }
    // Covers the whole list at once: a refused command line must stop before anything is written.
    EXPECT_FALSE(fs::exists(out));

    result = runCLI({ "export", "--help" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("usage: welmo export", 0), 0u);
    // Both ways of asking for help must give the same text.
    EXPECT_EQ(runCLI({ "help", "export" }).out, result.out);
}

} // namespace
} // namespace welmo
