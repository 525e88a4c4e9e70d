// welmo filter end to end: filters on every page, the transforms, first-page
// operations, what is written for TIFF and PNG, and the refusals.
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include "image/image_fixtures.hpp"
#include "support/command_line.hpp"
#include "support/temporary_directory.hpp"

#include <array>
#include <gtest/gtest.h>

namespace welmo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::runCLI;
using testing::solidBitmap;
using testing::TemporaryDirectory;

using Pixel = std::array<int, 4>;

// Writes a TIFF file with one page per bitmap.
fs::path writeTIFF(const TemporaryDirectory& directory, const std::string& name,
                   std::initializer_list<std::shared_ptr<NSBitmapImageRep>> pages)
{
    // The image takes its size from the first page, so the list must hold at least one bitmap.
    NSImage image = NSImage::initWithSize(pages.begin()[0]->size());
    for (const auto& page : pages)
        image.addRepresentation(page);
    return directory.write(name, image.TIFFRepresentation().chars());
}

// One bitmap per page in file order; the tests assert the count before they index into the result.
std::vector<std::shared_ptr<NSBitmapImageRep>> pagesOf(const fs::path& path)
{
    return NSBitmapImageRep::imageRepsWithData(NSData::dataWithContentsOfFile(path.c_str()));
}

// A pixel's samples, alpha 255 for a bitmap without alpha.
Pixel pixelAt(const NSBitmapImageRep& bitmap, int x, int y)
{
    // Holds for 8-bit interleaved samples only, since a pixel is found by stepping one byte per
    // sample. A bitmap with a single gray sample answers that value for red, green and blue.
    const int samples = bitmap.samplesPerPixel();
    const std::uint8_t* p = bitmap.bitmapData() + y * bitmap.bytesPerRow() + x * samples;
    return { p[0], samples > 1 ? p[1] : p[0], samples > 2 ? p[2] : p[0], bitmap.hasAlpha() ? p[samples - 1] : 255 };
}

// The two pages differ in size and colour, so a lost, repeated or swapped page shows up in the
// checks.
TEST(FilterCommand, FiltersRunOnEveryPageAndTIFFKeepsThemAll)
{
    TemporaryDirectory directory;
    const fs::path in = writeTIFF(directory, "two.tiff",
                                  { solidBitmap(4, 3, { 10, 20, 30, 255 }), solidBitmap(2, 2, { 200, 100, 0, 255 }) });
    const fs::path out = directory.path() / "out.tiff";

    const CommandResult result = runCLI({ "filter", "applySampleFilter", "invert", in.string(), out.string() });
    ASSERT_EQ(result.status, 0) << result.err;
    const auto pages = pagesOf(out);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]->pixelsWide(), 4);
    // Inverting takes each colour from 255 and leaves alpha: 10, 20, 30 become 245, 235, 225. The
    // pixel is the last one of the 4 by 3 page, so the filter must have reached the far corner.
    EXPECT_EQ(pixelAt(*pages[0], 3, 2), (Pixel { 245, 235, 225, 255 }));
    EXPECT_EQ(pages[1]->pixelsWide(), 2);
    EXPECT_EQ(pixelAt(*pages[1], 0, 0), (Pixel { 55, 155, 255, 255 }));

    // PNG holds the first page.
    const fs::path png = directory.path() / "out.png";
    // A tint of 0.1 adds about 0.1 * 255 = 25.5 to a sample, so 10 should end near 35 and 30 near
    // 55; the tolerance of 1 allows for rounding either way.
    ASSERT_EQ(runCLI({ "filter", "tintGray", "0.1", in.string(), png.string() }).status, 0);
    const auto first = pagesOf(png);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]->pixelsWide(), 4);
    const Pixel tinted = pixelAt(*first[0], 0, 0);
    EXPECT_NEAR(tinted[0], 10 + 25, 1);
    EXPECT_NEAR(tinted[2], 30 + 25, 1);
}

// Each transform runs on a plain 20 by 10 picture, so the expected pixels can be worked out by
// hand.
TEST(FilterCommand, TransformsDrawANewPicture)
{
    TemporaryDirectory directory;
    const fs::path red = directory.write("red.png", solidBitmap(20, 10, { 255, 0, 0, 255 })->representationUsingType(NSPNGFileType).chars());
    const fs::path blue = directory.write("blue.png", solidBitmap(20, 10, { 0, 0, 255, 255 })->representationUsingType(NSPNGFileType).chars());
    const std::string out = (directory.path() / "out.png").string();

    struct Case {
        std::vector<std::string> operation;
        fs::path in;
        std::vector<std::pair<std::array<int, 2>, Pixel>> pixels; // (x, y from the top) => RGBA, ±2
    };
    // The difference is taken per colour without sign: red against blue gives 255, 0, 255, and red
    // against itself gives black, with alpha staying 255. The half-opaque blue leaves half of the
    // red, 127.5 of each, which the tolerance of 2 covers. The crop rectangle spans the full
    // height, so its result does not depend on which edge y counts from.
    const Case cases[] = {
        { { "negativeImage" }, red, { { { 5, 5 }, { 0, 255, 255, 255 } } } },
        { { "differenceFromImage", red.string() }, red, { { { 5, 5 }, { 0, 0, 0, 255 } } } },
        { { "differenceFromImage", blue.string() }, red, { { { 5, 5 }, { 255, 0, 255, 255 } } } },
        // Blue at half opacity over opaque red.
        { { "tintedImageWithColor", "0", "0", "1", "0.5" }, red, { { { 0, 0 }, { 128, 0, 127, 255 } } } },
        // The left half kept, the right half clear.
        { { "croppedImage", "rect", "0", "0", "10", "10", "jagged" }, red,
          { { { 2, 5 }, { 255, 0, 0, 255 } }, { { 15, 5 }, { 0, 0, 0, 0 } } } },
        // The ellipse keeps the middle and clears the corners.
        { { "croppedImage", "oval", "0", "0", "20", "10", "smooth" }, red,
          { { { 10, 5 }, { 255, 0, 0, 255 } }, { { 0, 0 }, { 0, 0, 0, 0 } }, { { 19, 9 }, { 0, 0, 0, 0 } } } },
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments { "filter" };
        // The operation and its own arguments come first, then IN and OUT.
        arguments.insert(arguments.end(), c.operation.begin(), c.operation.end());
        arguments.push_back(c.in.string());
        arguments.push_back(out);
        const CommandResult result = runCLI(arguments);
        // All cases write the same output file, so a failed run must end the test here; otherwise
        // the checks below would read the picture of the case before.
        ASSERT_EQ(result.status, 0) << c.operation[0] << ": " << result.err;
        const auto pages = pagesOf(out);
        ASSERT_EQ(pages.size(), 1u) << c.operation[0];
        // Cropping clears what lies outside the shape but keeps the picture at its full size, so
        // these dimensions hold for each case.
        EXPECT_EQ(pages[0]->pixelsWide(), 20);
        EXPECT_EQ(pages[0]->pixelsHigh(), 10);
        for (const auto& [at, want] : c.pixels) {
            const Pixel got = pixelAt(*pages[0], at[0], at[1]);
            for (int s = 0; s < 4; ++s)
                EXPECT_NEAR(got[std::size_t(s)], want[std::size_t(s)], 2)
                    << c.operation[0] << " " << (c.operation.size() > 1 ? c.operation[1] : "") << " at (" << at[0]
                    << ", " << at[1] << ") sample " << s;
        }
    }
}

// A transform draws its input into a new bitmap and so accepts a PDF, while a filter needs samples
// that are already there.
TEST(FilterCommand, TransformsTakeDocumentsAndFiltersRefuseThem)
{
    TemporaryDirectory directory;
    const fs::path pdf = directory.write("page.pdf", testing::makePDF(40, 20).chars());
    const fs::path out = directory.path() / "out.tiff";

    const CommandResult tinted = runCLI({ "filter", "tintedImageWithColor", "1", "0", "0", "1", pdf.string(), out.string() });
    ASSERT_EQ(tinted.status, 0) << tinted.err;
    const auto pages = pagesOf(out);
    ASSERT_EQ(pages.size(), 1u);
    // The page is 40 points wide, so it is drawn at one pixel per point.
    EXPECT_EQ(pages[0]->pixelsWide(), 40);

    const CommandResult filtered = runCLI({ "filter", "medianFilter", "3", pdf.string(), out.string() });
    // The arguments are valid, with an odd size, so the refusal concerns the input file and gives
    // 1, not the 2 of a usage error.
    EXPECT_EQ(filtered.status, 1);
    EXPECT_NE(filtered.err.find("is a document, not a bitmap"), std::string::npos) << filtered.err;
}

TEST(FilterCommand, FirstPageOperationsAndMeasuring)
{
    TemporaryDirectory directory;
    const fs::path in = writeTIFF(directory, "two.tiff",
                                  { solidBitmap(4, 3, { 10, 20, 30, 255 }), solidBitmap(2, 2, { 200, 100, 0, 255 }) });
    const fs::path out = directory.path() / "out.tiff";

    // The same two-page input that keeps both pages under applySampleFilter comes out with one
    // here, although TIFF could hold more.
    ASSERT_EQ(runCLI({ "filter", "negativeImageRep", in.string(), out.string() }).status, 0);
    const auto pages = pagesOf(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pixelAt(*pages[0], 0, 0), (Pixel { 245, 235, 225, 255 }));

    // The four numbers are the region, here the whole 4 by 3 first page. Measuring takes no OUT;
    // the figures go to standard output.
    const CommandResult measured = runCLI({ "filter", "entropy", "0", "0", "4", "3", in.string() });
    ASSERT_EQ(measured.status, 0) << measured.err;
    EXPECT_NE(measured.out.find("brightness: "), std::string::npos);
    // In a page of one colour a single value has probability 1, and 1 * log 1 is 0, so the entropy
    // is exactly zero.
    EXPECT_NE(measured.out.find("entropy: 0.000000"), std::string::npos) << measured.out;
}

// Separates the two kinds of refusal: 2 when the command line itself is wrong, 1 when a named file
// cannot be read or written.
TEST(FilterCommand, RefusesWhatItCannotDo)
{
    TemporaryDirectory directory;
    const fs::path in = writeTIFF(directory, "one.tiff", { solidBitmap(4, 3, { 10, 20, 30, 255 }) });
    // The file exists but holds no image, which sets it apart from the missing input.
    const fs::path text = directory.write("note.txt", "not a picture");
    const std::string out = (directory.path() / "out.png").string();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    // In the differenceFromImage case the unreadable file is the operand and IN is good, so the
    // operand's own reading is tested. The folder "no" is never made, so the last case gets past
    // reading and fails at the output.
    const Case cases[] = {
        { { "filter", "blur", in.string(), out }, 2, "unknown operation 'blur'" },
        { { "filter", "medianFilter", "4", in.string(), out }, 2, "SIZE must be odd" },
        { { "filter", "medianFilter", in.string(), out }, 2, "medianFilter takes SIZE IN OUT" },
        { { "filter", "croppedImage", "star", "0", "0", "1", "1", "smooth", in.string(), out }, 2, "not a shape" },
        { { "filter", "croppedImage", "rect", "0", "0", "x", "1", "smooth", in.string(), out }, 2, "'x' is not a valid" },
        { { "filter", "negativeImage", in.string(), (directory.path() / "out.jpg").string() }, 2, "OUT must end in" },
        { { "filter", "negativeImage", (directory.path() / "missing.png").string(), out }, 1, "cannot read" },
        { { "filter", "negativeImage", text.string(), out }, 1, "as an image" },
        { { "filter", "differenceFromImage", text.string(), in.string(), out }, 1, "cannot read" },
        { { "filter", "negativeImage", in.string(), (directory.path() / "no" / "out.png").string() }, 1, "cannot write" },
    };
    for (const Case& c : cases) {
        const CommandResult result = runCLI(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments[1] << " " << c.arguments[2];
        // Only a telling part of each message is compared, so the wording around it may change
        // without breaking the test.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // No refusal may leave an output behind, including those that come after the arguments were
    // accepted.
    EXPECT_FALSE(fs::exists(out));
}

} // namespace
} // namespace welmo
