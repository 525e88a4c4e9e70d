#include "welmo/platform/graphics/documents.hpp"
#include "welmo/platform/graphics/drawing.hpp"
#include "welmo/platform/graphics/image.hpp"

#include "image/image_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace welmo {
namespace {

using Pixel = std::array<int, 4>;
const Pixel kWhite { 255, 255, 255, 255 }, kBlack { 0, 0, 0, 255 }, kClear { 0, 0, 0, 0 };

Pixel pixelAt(const NSImage& image, int x, int y)
{
    const auto list = image.representations();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (auto cache = std::dynamic_pointer_cast<NSCachedImageRep>(*it)) {
            const std::uint8_t* p = cache->bitmapData() + y * cache->bytesPerRow() + x * 4;
            return { p[0], p[1], p[2], p[3] };
        }
    }
    return { -1, -1, -1, -1 };
}

// A PDF made by cairo: pages of the given sizes in points, each with a black
// square over its lower-left quarter.
NSData makePDF(std::initializer_list<std::pair<double, double>> pages)
{
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes, pages.begin()->first, pages.begin()->second);
    cairo_t* cr = cairo_create(surface);
    for (const auto& [width, height] : pages) {
        cairo_pdf_surface_set_size(surface, width, height);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, 0, height / 2, width / 2, height / 2); // cairo's y runs down
        cairo_fill(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return NSData(bytes.data(), bytes.size());
}

NSData dataOf(std::string_view text) { return NSData(text.data(), text.size()); }

// Draws the representation into a new image of the given size on white.
NSImage drawnOnWhite(const NSImage::Representation& representation, int wide, int high)
{
    NSImage target = NSImage::initWithSize(NSMakeSize(float(wide), float(high)));
    target.setBackgroundColor(NSColor::whiteColor());
    target.lockFocus();
    target.drawRepresentation(representation, NSMakeRect(0, 0, float(wide), float(high)));
    target.unlockFocus();
    return target;
}

TEST(PDFImageRep, BoundsPagesAndData)
{
    const NSData pdf = makePDF({ { 200, 100 }, { 50, 70 } });
    const auto representation = NSPDFImageRep::initWithData(pdf);
    ASSERT_NE(representation, nullptr);
    EXPECT_EQ(representation->bounds(), NSMakeRect(0, 0, 200, 100));
    EXPECT_EQ(representation->size(), NSMakeSize(200, 100));
    EXPECT_EQ(representation->pixelsWide(), 0);
    EXPECT_TRUE(representation->hasAlpha());
    EXPECT_EQ(representation->pageCount(), 2);
    EXPECT_TRUE(representation->PDFRepresentation().isSameObject(pdf));
    representation->setCurrentPage(1);
    EXPECT_EQ(representation->currentPage(), 1);
    EXPECT_EQ(representation->bounds(), NSMakeRect(0, 0, 50, 70));
    representation->setCurrentPage(2);
    EXPECT_EQ(representation->currentPage(), 1);

    const NSImage image = NSImage::initWithData(pdf);
    ASSERT_FALSE(image.isNil());
    ASSERT_EQ(image.representations().size(), 1u);
    EXPECT_TRUE(image.representations().front()->isKindOfClass<NSPDFImageRep>());
    EXPECT_EQ(image.size(), NSMakeSize(200, 100));
}

TEST(PDFImageRep, PageDrawnIntoAHundredSquareOnWhite)
{
    const auto representation = NSPDFImageRep::initWithData(makePDF({ { 300, 300 } }));
    ASSERT_NE(representation, nullptr);
    const NSImage target = drawnOnWhite(representation, 100, 100);
    // The black quarter is the lower left: columns 0–49, rows 50–99.
    EXPECT_EQ(pixelAt(target, 0, 99), kBlack);
    EXPECT_EQ(pixelAt(target, 49, 50), kBlack);
    EXPECT_EQ(pixelAt(target, 50, 50), kWhite);
    EXPECT_EQ(pixelAt(target, 49, 49), kWhite);
    EXPECT_EQ(pixelAt(target, 99, 0), kWhite);
    EXPECT_EQ(pixelAt(target, 0, 0), kWhite);
}

TEST(PDFImageRep, DrawnAtAnyTransformAndThroughTheImage)
{
    const auto representation = NSPDFImageRep::initWithData(makePDF({ { 20, 20 } }));
    ASSERT_NE(representation, nullptr);
    NSImage target = NSImage::initWithSize(NSMakeSize(100, 100));
    target.lockFocus();
    CGContextRef port = NSGraphicsContext::currentContext()->graphicsPort();
    CGContextTranslateCTM(port, 50, 0);
    CGContextScaleCTM(port, 2.5f, 5);
    EXPECT_TRUE(representation->draw()); // 20 × 20 points become 50 × 100 pixels
    target.unlockFocus();
    EXPECT_EQ(pixelAt(target, 50, 99), kBlack);
    EXPECT_EQ(pixelAt(target, 74, 50), kBlack);
    EXPECT_EQ(pixelAt(target, 75, 50), kClear);
    EXPECT_EQ(pixelAt(target, 74, 49), kClear);
    EXPECT_EQ(pixelAt(target, 49, 99), kClear);

    // An image of the document, composited by an operation over a
    // background: the page's clear parts show the image's background.
    NSImage document = NSImage::initWithData(makePDF({ { 10, 10 } }));
    document.setBackgroundColor(NSColor::whiteColor());
    NSImage copy = NSImage::initWithSize(NSMakeSize(10, 10));
    copy.lockFocus();
    document.drawInRect(NSMakeRect(0, 0, 10, 10), NSZeroRect, NSCompositeCopy, 1);
    copy.unlockFocus();
    EXPECT_EQ(pixelAt(copy, 0, 9), kBlack);
    EXPECT_EQ(pixelAt(copy, 9, 0), kWhite);
}

TEST(PDFImageRep, DamagedDocumentsAnswerNil)
{
    const NSData pdf = makePDF({ { 100, 100 } });
    const std::string whole(pdf.chars());
    for (const std::string& damaged : { whole.substr(0, 40), std::string("%PDF-1.4\n") + std::string(500, '\x7f'),
                                        std::string("%PDF-"), std::string() }) {
        EXPECT_EQ(NSPDFImageRep::initWithData(dataOf(damaged)), nullptr);
        EXPECT_TRUE(NSImage::initWithData(dataOf(damaged)).isNil());
    }
    // Damage in the middle of a page's drawing: whatever poppler recovers,
    // nothing fails.
    std::string scrambled = whole;
    for (std::size_t i = scrambled.size() / 3; i < scrambled.size() / 2; i += 7)
        scrambled[i] = '\x01';
    if (const auto representation = NSPDFImageRep::initWithData(dataOf(scrambled)))
        drawnOnWhite(representation, 10, 10);
}

constexpr std::string_view kHalfBlackEPS = "%!PS-Adobe-3.0 EPSF-3.0\n"
                                           "%%BoundingBox: 100 200 200 250\n"
                                           "%%EndComments\n"
                                           "0 setgray 100 200 50 50 rectfill\n"
                                           "%%EOF\n";

// The conversion's scratch folders left in a folder.
std::size_t scratchFolders(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        count += entry.path().filename().string().starts_with("welmo-gs-");
    return count;
}

TEST(EPSImageRep, BoundingBoxAndDrawingThroughItsConversion)
{
    const NSData eps = dataOf(kHalfBlackEPS);
    const auto representation = NSEPSImageRep::initWithData(eps);
    ASSERT_NE(representation, nullptr);
    EXPECT_EQ(representation->boundingBox(), NSMakeRect(100, 200, 100, 50));
    EXPECT_EQ(representation->size(), NSMakeSize(100, 50));
    EXPECT_TRUE(representation->EPSRepresentation().isSameObject(eps));
    EXPECT_EQ(representation->pdfImageRep(), nullptr);

    const NSImage target = drawnOnWhite(representation, 100, 50);
    EXPECT_EQ(pixelAt(target, 0, 0), kBlack);
    EXPECT_EQ(pixelAt(target, 49, 49), kBlack);
    EXPECT_EQ(pixelAt(target, 50, 0), kWhite);
    EXPECT_EQ(pixelAt(target, 99, 49), kWhite);

    // Drawn once, the conversion is kept and drawn again.
    const auto conversion = representation->pdfImageRep();
    ASSERT_NE(conversion, nullptr);
    EXPECT_EQ(conversion->bounds().size, NSMakeSize(100, 50));
    EXPECT_EQ(conversion->PDFRepresentation().chars().substr(0, 5), "%PDF-");
    drawnOnWhite(representation, 10, 5);
    EXPECT_EQ(representation->pdfImageRep(), conversion);
}

TEST(EPSImageRep, PlatformVersionDecidesWhetherTheConversionIsAnswered)
{
    const double kept = NSFoundationVersionNumber;
    EXPECT_GT(std::floor(NSFoundationVersionNumber), 462.0);
    NSFoundationVersionNumber = 462.9;
    const auto representation = NSEPSImageRep::initWithData(dataOf(kHalfBlackEPS));
    ASSERT_NE(representation, nullptr);
    EXPECT_FALSE(representation->draw()); // no context: nothing drawn, nothing converted
    EXPECT_EQ(representation->pdfImageRep(), nullptr);
    drawnOnWhite(representation, 10, 5);
    EXPECT_EQ(representation->pdfImageRep(), nullptr);
    NSFoundationVersionNumber = kept;
    EXPECT_NE(representation->pdfImageRep(), nullptr);
}

TEST(EPSImageRep, HeadersItReads)
{
    struct Case {
        std::string text;
        bool readable;
        NSRect box;
    };
    const std::string body = "0 setgray 0 0 10 10 rectfill\n";
    const Case cases[] = {
        { "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 30 20\n" + body, true, NSMakeRect(0, 0, 30, 20) },
        { "%!PS-Adobe-3.0\r\n%%BoundingBox: -5 -5 5.5 5\r\n" + body, true, NSMakeRect(-5, -5, 10.5f, 10) },
        { "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n" + body + "%%Trailer\n%%BoundingBox: 1 2 3 4\n", true,
          NSMakeRect(1, 2, 2, 2) },
        { "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n" + body, false, {} },
        { "%!PS-Adobe-3.0\n" + body, false, {} },                                  // no box
        { "%!PS-Adobe-3.0\n%%BoundingBox: 10 10 5 20\n" + body, false, {} },       // empty box
        { "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 nan 20\n" + body, false, {} },       // not numbers
        { "PS-Adobe-3.0\n%%BoundingBox: 0 0 30 20\n" + body, false, {} },          // no %!
        { "%!PS\n%% %%BoundingBox: 0 0 30 20\n" + body, false, {} },               // not at a line start
    };
    for (const Case& c : cases) {
        const auto representation = NSEPSImageRep::initWithData(dataOf(c.text));
        EXPECT_EQ(representation != nullptr, c.readable) << c.text;
        if (representation && c.readable) {
            EXPECT_EQ(representation->boundingBox(), c.box) << c.text;
        }
    }

    // A DOS EPS file: a 30-byte header points to the PostScript.
    std::string dos(30, '\0');
    const std::string postScript(kHalfBlackEPS);
    const std::uint32_t offset = 30, length = std::uint32_t(postScript.size());
    dos.replace(0, 4, "\xC5\xD0\xD3\xC6");
    for (int i = 0; i < 4; ++i) {
        dos[std::size_t(4 + i)] = char((offset >> (8 * i)) & 0xFF);
        dos[std::size_t(8 + i)] = char((length >> (8 * i)) & 0xFF);
    }
    const auto representation = NSEPSImageRep::initWithData(dataOf(dos + postScript));
    ASSERT_NE(representation, nullptr);
    EXPECT_EQ(representation->boundingBox(), NSMakeRect(100, 200, 100, 50));
    EXPECT_EQ(pixelAt(drawnOnWhite(representation, 10, 5), 0, 0), kBlack);
    // A section that reaches past the end of the file.
    std::string past = dos;
    past[9] = char(past[9] + 1);
    EXPECT_EQ(NSEPSImageRep::initWithData(dataOf(past + postScript)), nullptr);
}

TEST(EPSImageRep, FilesLoadAsEPSRepresentations)
{
    testing::TemporaryDirectory folder;
    for (const char* name : { "drawing.eps", "drawing.ps", "drawing" }) {
        const std::string path = folder.write(name, kHalfBlackEPS).string();
        for (const NSImage& image : { NSImage::initWithContentsOfFile(NSString::fromUTF8(path)),
                                      NSImage::initByReferencingFile(NSString::fromUTF8(path)) }) {
            ASSERT_FALSE(image.isNil()) << name;
            ASSERT_EQ(image.representations().size(), 1u);
            EXPECT_TRUE(image.representations().front()->isKindOfClass<NSEPSImageRep>());
            EXPECT_EQ(image.size(), NSMakeSize(100, 50));
        }
    }
}

class HostilePostScript : public ::testing::Test {
protected:
    // The conversions make their scratch folders in a temporary folder of
    // this test's own, where no other test's can be counted with them.
    void SetUp() override
    {
        m_kept = epsConversionLimits();
        if (const char* tmpdir = std::getenv("TMPDIR"))
            m_keptTmpdir = tmpdir;
        setenv("TMPDIR", m_temporary.path().c_str(), 1);
    }
    void TearDown() override
    {
        epsConversionLimits() = m_kept;
        if (m_keptTmpdir)
            setenv("TMPDIR", m_keptTmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(scratchFolders(m_temporary.path()), 0u);
    }
    // Draws the document; whether anything was drawn.
    static bool drawn(const std::string& text)
    {
        const auto representation = NSEPSImageRep::initWithData(dataOf(text));
        if (!representation)
            return false;
        NSImage target = NSImage::initWithSize(NSMakeSize(10, 10));
        target.lockFocus();
        const bool drew = representation->draw();
        target.unlockFocus();
        EXPECT_EQ(representation->pdfImageRep() != nullptr, drew);
        return drew;
    }

private:
    testing::TemporaryDirectory m_temporary;
    EPSConversionLimits m_kept;
    std::optional<std::string> m_keptTmpdir;
};

TEST_F(HostilePostScript, AConversionThatHangsIsKilled)
{
    epsConversionLimits().seconds = 1;
    EXPECT_FALSE(drawn("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ } loop\n"));
}

TEST_F(HostilePostScript, AConversionForARequestEndsWithTheRequest)
{
    // Were the request's own time ignored, this would wait for the limit's.
    epsConversionLimits().seconds = 3600;
    const std::string looping = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ } loop\n";
    EXPECT_TRUE(PDFDataOfPostScript({ reinterpret_cast<const std::uint8_t*>(looping.data()), looping.size() }, 1).isNil());
    const std::string sound(kHalfBlackEPS);
    EXPECT_FALSE(PDFDataOfPostScript({ reinterpret_cast<const std::uint8_t*>(sound.data()), sound.size() }, 60).isNil());
}

TEST_F(HostilePostScript, AConversionThatFloodsIsStopped)
{
    epsConversionLimits().maxPDFBytes = 64 * 1024;
    // Thousands of pages of noise.
    EXPECT_FALSE(drawn("%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\n"
                       "1 1 20000 { 0 1 99 { 0 1 99 { 1 index 1 rectfill } for pop } for showpage } for\n"));
}

TEST_F(HostilePostScript, FilesOutsideItsOwnStayClosed)
{
    testing::TemporaryDirectory folder;
    const std::string written = (folder.path() / "escaped").string();
    EXPECT_FALSE(drawn("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                       "/f (" + written + ") (w) file def f (gotcha) writestring f closefile\n"));
    EXPECT_FALSE(std::filesystem::exists(written));
    EXPECT_FALSE(drawn("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                       "(/etc/passwd) (r) file 100 string readstring pop pop\n"));
    EXPECT_FALSE(drawn("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                       "(%pipe%touch " + written + ") (w) file closefile\n"));
    EXPECT_FALSE(std::filesystem::exists(written));
    // A sound document still converts under the same rules.
    EXPECT_TRUE(drawn(std::string(kHalfBlackEPS)));
}

TEST(EPSImageRep, TheSamePostScriptMakesTheSamePDF)
{
    const std::string text = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 30\n"
                             "/Helvetica findfont 12 scalefont setfont 5 10 moveto (Welmo) show\n";
    for (const std::string& postScript : { std::string(kHalfBlackEPS), text, testing::makeEPS() }) {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(postScript.data()), postScript.size());
        const NSData first = PDFDataOfPostScript(bytes);
        const NSData second = PDFDataOfPostScript(bytes);
        ASSERT_FALSE(first.isNil());
        EXPECT_TRUE(first.isEqualToData(second)) << postScript.substr(0, 40);
        // What would differ from one conversion to the next is not there at
        // all, so that two conversions within one second are no evidence.
        const std::string_view pdf = first.chars();
        for (const char* varying : { "/CreationDate", "/ModDate", "/ID", "uuid:", "xmpmeta" })
            EXPECT_EQ(pdf.find(varying), std::string_view::npos) << varying;
    }
}

// Whether the image holds more than one colour.
bool hasTwoColours(const NSImage& image, int wide, int high)
{
    const Pixel first = pixelAt(image, 0, 0);
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x)
            if (pixelAt(image, x, y) != first)
                return true;
    return false;
}

TEST(EPSImageRep, APageWithNothingOnItIsNoDrawing)
{
    const std::string header = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 20\n";
    const std::string prolog = "%%BeginProlog\n/square { 0 0 20 20 rectfill } bind def\n"
                               "/disc { 30 10 8 0 360 arc fill } bind def\n%%EndProlog\n";
    struct Case {
        const char* what;
        std::string text;
        bool drawn;
    };
    const Case cases[] = {
        { "whole", header + prolog + "0 setgray square disc\n%%EOF\n", true },
        { "cut within its procedure set", header + prolog.substr(0, prolog.find("/disc")), false },
        { "cut after its procedure set", header + prolog, false },
        { "cut after its first mark", header + prolog + "0 setgray square\n", true },
        { "drawing nothing", header + "newpath 0 0 moveto\n", false },
        { "painting white", header + "1 setgray 0 0 40 20 rectfill\n", true },
        { "marking a point of a large page", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 50000 50000\n"
                                             "0 setgray 0 0 1 1 rectfill\n", true },
    };
    for (const Case& c : cases) {
        const auto representation = NSEPSImageRep::initWithData(dataOf(c.text));
        ASSERT_NE(representation, nullptr) << c.what;
        NSImage target = NSImage::initWithSize(NSMakeSize(40, 20));
        target.lockFocus();
        EXPECT_EQ(representation->draw(), c.drawn) << c.what;
        target.unlockFocus();
        EXPECT_EQ(representation->pdfImageRep() != nullptr, c.drawn) << c.what;
    }
}

TEST(EPSImageRep, ACutDocumentDrawsWhatItDrewOrNothing)
{
    const std::string whole = testing::makeEPS();
    std::size_t drawnCuts = 0, refusedCuts = 0;
    for (const double part : { 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 0.99, 1.0 }) {
        const std::string cut = whole.substr(0, std::size_t(double(whole.size()) * part));
        const auto representation = NSEPSImageRep::initWithData(dataOf(cut));
        ASSERT_NE(representation, nullptr) << part << ": its box is in its first lines";
        NSImage target = NSImage::initWithSize(NSMakeSize(100, 50));
        target.setBackgroundColor(NSColor::whiteColor());
        target.lockFocus();
        const bool drew = target.drawRepresentation(representation, NSMakeRect(0, 0, 100, 50));
        target.unlockFocus();
        if (part == 1.0) {
            EXPECT_TRUE(drew);
        }
        if (drew) {
            ++drawnCuts;
            EXPECT_TRUE(hasTwoColours(target, 100, 50)) << part << " of the file drew a page of one colour";
        } else {
            ++refusedCuts;
            EXPECT_EQ(representation->pdfImageRep(), nullptr) << part;
        }
    }
    // Both answers occur: the table reaches cuts before and after the marks.
    EXPECT_GT(drawnCuts, 1u);
    EXPECT_GT(refusedCuts, 0u);
}

TEST(PICTImageRep, KeepsItsDataAndFrame)
{
    std::string picture(512, '\0');
    // size, frame (top 0, left 0, bottom 20, right 30), version 2 opcode
    picture += std::string("\x00\x00\x00\x00\x00\x00\x00\x14\x00\x1E\x00\x11\x02\xFF", 14) + std::string(40, '\0');
    const NSData data = dataOf(picture);
    const auto representation = NSPICTImageRep::initWithData(data);
    ASSERT_NE(representation, nullptr);
    EXPECT_EQ(representation->size(), NSMakeSize(30, 20));
    EXPECT_TRUE(representation->PICTRepresentation().isSameObject(data));
    NSImage target = NSImage::initWithSize(NSMakeSize(3, 2));
    target.lockFocus();
    EXPECT_FALSE(representation->draw());
    target.unlockFocus();
    EXPECT_EQ(NSPICTImageRep::initWithData(dataOf(picture.substr(512))) != nullptr, true);
    EXPECT_EQ(NSPICTImageRep::initWithData(dataOf(std::string(600, '\0'))), nullptr);

    testing::TemporaryDirectory folder;
    const std::string path = folder.write("picture.pict", picture).string();
    const NSImage image = NSImage::initWithContentsOfFile(NSString::fromUTF8(path));
    ASSERT_FALSE(image.isNil());
    EXPECT_TRUE(image.representations().front()->isKindOfClass<NSPICTImageRep>());
}

} // namespace
} // namespace welmo

namespace welmo {
namespace {

TEST(Documents, TIFFRepresentationRendersThem)
{
    const NSImage image = NSImage::initWithData(makePDF({ { 40, 20 } }));
    ASSERT_FALSE(image.isNil());
    const auto page = NSBitmapImageRep::initWithData(image.TIFFRepresentation());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->pixelsWide(), 40);
    EXPECT_EQ(page->pixelsHigh(), 20);
    ASSERT_EQ(page->samplesPerPixel(), 4);
    const auto at = [&](int x, int y) { return page->bitmapData()[y * page->bytesPerRow() + x * 4 + 3]; };
    EXPECT_EQ(at(0, 19), 255); // the black lower-left quarter
    EXPECT_EQ(at(39, 0), 0);   // clear elsewhere
}

// A drawing of w × h (as written in its width and height) with a red
// rectangle over its left half, in a view box of 200 × 100.
std::string redLeftHalf(const std::string& width, const std::string& height)
{
    return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height
        + "\" viewBox=\"0 0 200 100\"><rect x=\"0\" y=\"0\" width=\"100\" height=\"100\" fill=\"#ff0000\"/></svg>";
}

using testing::TemporaryDirectory;

TEST(SVGImageRep, SizesInPoints)
{
    struct Case {
        std::string svg;
        std::optional<NSSize> size;
    };
    const Case cases[] = {
        { redLeftHalf("100", "50"), NSMakeSize(100, 50) },
        { redLeftHalf("100px", "50px"), NSMakeSize(100, 50) },
        { redLeftHalf("100pt", "50pt"), NSMakeSize(100, 50) },
        { redLeftHalf("2in", "1in"), NSMakeSize(144, 72) },
        // Without width and height, the view box's size.
        { "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 30 20\"/>", NSMakeSize(30, 20) },
        // No size at all, none at all, too large, or no SVG.
        { "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"5\" height=\"5\"/></svg>", std::nullopt },
        { redLeftHalf("0", "50"), std::nullopt },
        { redLeftHalf("1e9", "50"), std::nullopt },
        { "<html><body>not a drawing</body></html>", std::nullopt },
        { "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.svg);
        const auto representation = NSSVGImageRep::initWithData(dataOf(c.svg));
        ASSERT_EQ(representation != nullptr, c.size.has_value());
        if (!representation)
            continue;
        EXPECT_EQ(representation->size(), *c.size);
        EXPECT_EQ(representation->pixelsWide(), 0);
        EXPECT_TRUE(representation->hasAlpha());
        EXPECT_EQ(representation->SVGRepresentation().chars(), c.svg);
    }
}

TEST(SVGImageRep, ImagesReadDrawingsAndDrawThemSharpAtAnyScale)
{
    TemporaryDirectory directory;
    // Recognised by content under any name, and by the extension .svg.
    const NSImage image = NSImage::initWithContentsOfFile(directory.file("drawing.bin", redLeftHalf("100", "50")));
    ASSERT_FALSE(image.isNil());
    ASSERT_EQ(image.representations().size(), 1u);
    EXPECT_TRUE(image.representations()[0]->isKindOfClass<NSSVGImageRep>());
    EXPECT_EQ(image.size(), NSMakeSize(100, 50));
    const auto& types = NSImage::imageFileTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), NSString(u"svg")), types.end());

    // Eight times its size, the edge between red and white falls between two
    // pixels.
    const NSImage large = drawnOnWhite(image.representations()[0], 800, 400);
    EXPECT_EQ(pixelAt(large, 399, 200), (Pixel { 255, 0, 0, 255 }));
    EXPECT_EQ(pixelAt(large, 400, 200), kWhite);
    EXPECT_EQ(pixelAt(large, 0, 0), (Pixel { 255, 0, 0, 255 }));

    // TIFF data: rendered at its size on clear.
    const auto page = NSBitmapImageRep::initWithData(image.TIFFRepresentation());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixelsWide(), 100);
    EXPECT_EQ(page->pixelsHigh(), 50);
    const std::uint8_t* left = page->bitmapData() + 10 * page->bytesPerRow() + 10 * 4;
    const std::uint8_t* right = page->bitmapData() + 10 * page->bytesPerRow() + 90 * 4;
    EXPECT_EQ((Pixel { left[0], left[1], left[2], left[3] }), (Pixel { 255, 0, 0, 255 }));
    EXPECT_EQ((Pixel { right[0], right[1], right[2], right[3] }), kClear);
}

TEST(SVGImageRep, LoadsNoOtherFile)
{
    TemporaryDirectory directory;
    // A green picture beside the drawing, named by a relative and an absolute
    // reference; neither is loaded, so the drawing stays white there.
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 4, 4, 8, 3, false, false, NSDeviceRGBColorSpace, 0, 0);
    for (int i = 0; i < 16; ++i)
        bitmap->bitmapData()[i * 3 + 1] = 255;
    const auto picture = directory.write("green.png", bitmap->representationUsingType(NSPNGFileType).chars());
    for (const std::string& reference : std::vector<std::string> { "green.png", "file://" + picture.string() }) {
        SCOPED_TRACE(reference);
        const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
                                " width=\"40\" height=\"40\"><image x=\"0\" y=\"0\" width=\"40\" height=\"40\" xlink:href=\""
            + reference + "\"/></svg>";
        const NSImage image = NSImage::initWithContentsOfFile(directory.file("drawing.svg", svg));
        ASSERT_FALSE(image.isNil());
        EXPECT_EQ(pixelAt(drawnOnWhite(image.representations()[0], 40, 40), 20, 20), kWhite);
    }
}

TEST(SVGImageRep, HostileDocumentsAnswerNilOrABoundedDrawing)
{
    // Entities that expand a billion times.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY a \"lol\">\n";
    for (char level = 'b'; level <= 'j'; ++level)
        laughs += std::string("<!ENTITY ") + level + " \"" + std::string(10, '&') + "\">\n";
    for (char level = 'b'; level <= 'j'; ++level) {
        std::string references;
        for (int i = 0; i < 10; ++i)
            references += std::string("&") + char(level - 1) + ";";
        const std::string from = std::string("<!ENTITY ") + level + " \"" + std::string(10, '&') + "\">";
        laughs.replace(laughs.find(from), from.size(), std::string("<!ENTITY ") + level + " \"" + references + "\">");
    }
    laughs += "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><text>&j;</text></svg>";
    // An external entity naming a file.
    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><text>&x;</text></svg>";
    for (const std::string* svg : std::vector<const std::string*> { &laughs, &external }) {
        const NSImage image = NSImage::initWithData(dataOf(*svg));
        if (image.isNil())
            continue;
        // Read, it keeps its size and draws within it.
        EXPECT_EQ(image.size(), NSMakeSize(10, 10));
        NSImage target = NSImage::initWithSize(NSMakeSize(10, 10));
        target.lockFocus();
        target.drawRepresentation(image.representations()[0], NSMakeRect(0, 0, 10, 10));
        target.unlockFocus();
        EXPECT_EQ(target.representations().size(), 1u);
    }
}

} // namespace
} // namespace welmo
