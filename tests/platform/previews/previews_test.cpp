// Previews read back as pixels: pages laid out from the rich-text reader's
// text, pictures stored in packages the tests write, and specimens of
// Debian's fonts.

#include "welmo/platform/previews/font_specimens.hpp"
#include "welmo/platform/previews/package_thumbnails.hpp"
#include "welmo/platform/previews/page_layout.hpp"
#include "welmo/platform/previews/previews.hpp"
#include "welmo/platform/richtext/office_documents.hpp"
#include "welmo/platform/richtext/text_storage.hpp"

#include "support/external_tools.hpp"
#include "support/temporary_directory.hpp"
#include "support/zip_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace welmo {
namespace {

using testing::TemporaryDirectory;
using testing::ZipEntry;

struct RGB {
    int r = 0, g = 0, b = 0;
};

RGB pixelAt(const NSBitmapImageRep& bitmap, int x, int y)
{
    const std::uint8_t* p = bitmap.bitmapData() + y * bitmap.bytesPerRow() + x * (bitmap.bitsPerPixel() / 8);
    return { p[0], p[1], p[2] };
}

bool isDark(RGB c) { return c.r < 100 && c.g < 100 && c.b < 100; }
bool isRed(RGB c) { return c.r > 150 && c.g < 110 && c.b < 110; }

// The rows and columns holding pixels that match, as a box; empty when none.
struct Ink {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};
template <typename Match>
Ink inkOf(const NSBitmapImageRep& bitmap, Match match, int top = 0, int bottom = -1)
{
    Ink ink;
    if (bottom < 0)
        bottom = bitmap.pixelsHigh();
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < bitmap.pixelsWide(); ++x)
            if (match(pixelAt(bitmap, x, y))) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

struct LaidOut {
    std::shared_ptr<NSBitmapImageRep> page;
    PageLayoutStatistics statistics;
};

LaidOut layOutFile(const NSString& path, float box = 256)
{
    NSDictionary attributes;
    const auto text = NSTextStorage::initWithPath(path, &attributes);
    LaidOut result;
    if (text)
        result.page = drawFirstPage(text->attributedText(), pageGeometryOfDocument(attributes), { box, box },
                                    &result.statistics);
    return result;
}

std::string pngOfColour(int wide, int high, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, 3, false, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x) {
            std::uint8_t* p = bitmap->bitmapData() + y * bitmap->bytesPerRow() + 3 * x;
            p[0] = r, p[1] = g, p[2] = b;
        }
    const NSData png = bitmap->representationUsingType(NSPNGFileType);
    return std::string(reinterpret_cast<const char*>(png.bytes()), png.length());
}

std::string fileContents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PageLayout, ABoldHeadingAndARedLineShowWhereTheyStand)
{
    const TemporaryDirectory folder;
    // Letter, one-inch margins: the heading's first line starts 72 points down.
    const NSString path = folder.file(
        "a.rtf", "{\\rtf1\\ansi\\paperw12240\\paperh15840\\margl1440\\margr1440\\margt1440\\margb1440"
                 "{\\colortbl;\\red255\\green0\\blue0;}"
                 "\\f0\\fs48\\b Heading Heading\\b0\\par\\fs24\\cf1 A red line of text in red, red, red\\par}");
    const LaidOut laid = layOutFile(path, 792);
    ASSERT_TRUE(laid.page);
    ASSERT_EQ(laid.page->pixelsWide(), 612);
    ASSERT_EQ(laid.page->pixelsHigh(), 792);
    const Ink dark = inkOf(*laid.page, isDark);
    const Ink red = inkOf(*laid.page, isRed);
    ASSERT_FALSE(dark.empty());
    ASSERT_FALSE(red.empty());
    // The heading: at the top margin, 24-point letters, left at the margin.
    EXPECT_GE(dark.top, 72);
    EXPECT_LE(dark.top, 72 + 12);
    EXPECT_NEAR(dark.left, 72, 4);
    EXPECT_GE(dark.bottom - dark.top, 14); // a 24-point capital stands about 17 points
    EXPECT_LE(dark.bottom, 72 + 30);
    // The red line: below the heading, and nothing red above.
    EXPECT_GT(red.top, dark.bottom);
    EXPECT_LT(red.top, dark.bottom + 30);
    EXPECT_TRUE(inkOf(*laid.page, isDark, red.top, laid.page->pixelsHigh()).empty());
    // Bold is heavier than the same letters plain.
    const NSString plainPath = folder.file(
        "b.rtf", "{\\rtf1\\paperw12240\\paperh15840\\margl1440\\margr1440\\margt1440\\margb1440"
                 "\\fs48 Heading Heading\\par}");
    const LaidOut plain = layOutFile(plainPath, 792);
    const auto darkCount = [](const NSBitmapImageRep& page) {
        int count = 0;
        for (int y = 0; y < page.pixelsHigh(); ++y)
            for (int x = 0; x < page.pixelsWide(); ++x)
                count += isDark(pixelAt(page, x, y));
        return count;
    };
    EXPECT_GT(darkCount(*laid.page), darkCount(*plain.page) * 5 / 4);
}

TEST(PageLayout, ThePageIsThePaperTheDocumentOrTheLocaleNames)
{
    const TemporaryDirectory folder;
    const NSString letter = folder.file("letter.rtf", "{\\rtf1\\paperw12240\\paperh15840 Letter\\par}");
    const NSString a4 = folder.file("a4.rtf", "{\\rtf1\\paperw11906\\paperh16838 A4\\par}");
    const NSString silent = folder.file("silent.rtf", "{\\rtf1 no paper\\par}");
    const LaidOut l = layOutFile(letter), a = layOutFile(a4);
    ASSERT_TRUE(l.page && a.page);
    EXPECT_EQ(l.page->pixelsHigh(), 256);
    EXPECT_EQ(l.page->pixelsWide(), 197); // 256 × 8.5 / 11 = 197.8, rounded down
    EXPECT_EQ(a.page->pixelsHigh(), 256);
    EXPECT_EQ(a.page->pixelsWide(), 181); // 256 × 210 / 297 = 181.0

    struct Case {
        const char* lang;
        NSSize paper;
    };
    const Case cases[] = {
        { "en_US.UTF-8", kLetterPaperSize }, { "fr_CA.UTF-8", kLetterPaperSize }, { "es_MX", kLetterPaperSize },
        { "en_GB.UTF-8", kA4PaperSize },     { "de_DE.UTF-8", kA4PaperSize },     { "C", kA4PaperSize },
        { "", kA4PaperSize },
    };
    for (const Case& c : cases)
        EXPECT_EQ(paperSizeOfLocale(c.lang), c.paper) << c.lang;
    const char* saved = std::getenv("LC_ALL");
    const std::string keep = saved ? saved : "";
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    const LaidOut us = layOutFile(silent);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    const LaidOut de = layOutFile(silent);
    if (saved)
        ::setenv("LC_ALL", keep.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
    EXPECT_EQ(us.page->pixelsWide(), 197);
    EXPECT_EQ(de.page->pixelsWide(), 181);
}

TEST(PageLayout, AlignmentPutsTheInkWhereTheParagraphAsks)
{
    const TemporaryDirectory folder;
    const char* const controls[] = { "\\ql", "\\qc", "\\qr" };
    std::vector<Ink> inks;
    for (const char* control : controls) {
        const NSString path = folder.file(std::string("p") + control + ".rtf",
                                          std::string("{\\rtf1\\paperw12240\\paperh15840\\margl1440\\margr1440")
                                              + control + "\\fs24 Short\\par}");
        const LaidOut laid = layOutFile(path, 792);
        ASSERT_TRUE(laid.page);
        inks.push_back(inkOf(*laid.page, isDark));
        ASSERT_FALSE(inks.back().empty()) << control;
    }
    EXPECT_NEAR(inks[0].left, 72, 4);
    EXPECT_LT(inks[0].right, 306);
    EXPECT_NEAR((inks[1].left + inks[1].right) / 2.0, 306, 4);
    EXPECT_NEAR(inks[2].right, 612 - 72, 4);
    EXPECT_GT(inks[2].left, 306);
}

TEST(PageLayout, AnRTFDsPictureIsDrawnInPlace)
{
    const TemporaryDirectory folder;
    const auto package = folder.path() / "doc.rtfd";
    std::filesystem::create_directory(package);
    std::ofstream(package / "TXT.rtf")
        << "{\\rtf1\\paperw12240\\paperh15840\\margl1440\\margr1440\\margt1440 Before\\par"
           "{{\\NeXTGraphic pic.png \\width2880 \\height1440}\xAC}\\par After\\par}";
    std::ofstream(package / "pic.png", std::ios::binary) << pngOfColour(40, 20, 0, 0, 255);
    const LaidOut laid = layOutFile(NSString::fromUTF8(package.string()), 792);
    ASSERT_TRUE(laid.page);
    EXPECT_EQ(laid.statistics.picturesDrawn, 1u);
    const Ink blue = inkOf(*laid.page, [](RGB c) { return c.b > 200 && c.r < 60 && c.g < 60; });
    ASSERT_FALSE(blue.empty());
    // 2 × 1 inches at the left margin, below "Before".
    EXPECT_NEAR(blue.left, 72, 3);
    EXPECT_NEAR(blue.right - blue.left + 1, 144, 3);
    EXPECT_NEAR(blue.bottom - blue.top + 1, 72, 3);
    EXPECT_GT(blue.top, 72 + 10);
    const Ink after = inkOf(*laid.page, isDark, blue.bottom + 1, 792);
    EXPECT_FALSE(after.empty()); // "After" below the picture
}

TEST(PageLayout, OnlyTheFirstPageIsLaidOut)
{
    const TemporaryDirectory folder;
    std::string onePage = "{\\rtf1\\paperw12240\\paperh15840\\fs24 ", manyPages = onePage;
    // About 40 twelve-point lines fill a Letter page; 2,000 pages of them.
    for (int line = 0; line < 80; ++line)
        onePage += "Line of text " + std::to_string(line) + "\\par ";
    for (int line = 0; line < 2000 * 40; ++line)
        manyPages += "Line of text " + std::to_string(line) + "\\par ";
    onePage += "}";
    manyPages += "}";
    const LaidOut one = layOutFile(folder.file("one.rtf", onePage));
    const LaidOut many = layOutFile(folder.file("many.rtf", manyPages));
    ASSERT_TRUE(one.page && many.page);
    EXPECT_GT(one.statistics.linesLaidOut, 30u);
    EXPECT_EQ(many.statistics.linesLaidOut, one.statistics.linesLaidOut);
    EXPECT_LE(many.statistics.paragraphsLaidOut, one.statistics.paragraphsLaidOut);
    EXPECT_LE(many.statistics.charactersLaidOut, one.statistics.charactersLaidOut);

    // One paragraph of a megabyte is laid out as far as a page can hold.
    const LaidOut unbroken = layOutFile(folder.file("unbroken.txt", std::string(1 << 20, 'x')));
    ASSERT_TRUE(unbroken.page);
    EXPECT_LE(unbroken.statistics.charactersLaidOut, 20000u);
    // A page break ends the page.
    const LaidOut broken = layOutFile(folder.file("break.rtf", "{\\rtf1 first\\page second\\par third\\par}"));
    EXPECT_EQ(broken.statistics.paragraphsLaidOut, 1u);
}

TEST(PageLayout, WordAndOpenDocumentReportTheirPages)
{
    if (!testing::hasProgram("pandoc"))
        GTEST_SKIP() << "pandoc is not installed (setup.sh installs it)";
    const TemporaryDirectory folder;
    // Word: a Letter page with half-inch margins, as w:sectPr declares.
    const std::string document =
        "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body><w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>Right</w:t></w:r></w:p>"
        "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"720\" w:right=\"720\" w:bottom=\"720\" "
        "w:left=\"720\"/></w:sectPr></w:body></w:document>";
    const NSString docx = NSString::fromUTF8(
        folder.write("a.docx",
                     testing::makeZip({ { "[Content_Types].xml", "<Types/>" }, { "word/document.xml", document } }))
            .string());
    NSDictionary attributes;
    ASSERT_TRUE(NSTextStorage::initWithPath(docx, &attributes));
    const NSValue* paper = attributes.objectForKey(u"PaperSize").as<NSValue>();
    ASSERT_TRUE(paper);
    EXPECT_EQ(*paper->sizeValue(), NSMakeSize(612, 792));
    ASSERT_TRUE(attributes.objectForKey(u"LeftMargin").as<NSNumber>());
    EXPECT_EQ(attributes.objectForKey(u"LeftMargin").as<NSNumber>()->doubleValue(), 36);
    const LaidOut word = layOutFile(docx, 792);
    ASSERT_TRUE(word.page);
    EXPECT_NEAR(inkOf(*word.page, isDark).right, 612 - 36, 4);

    // OpenDocument from pandoc: A4 by its page layout (pandoc's reference
    // document), whatever the locale says.
    const auto markdown = folder.write("a.md", "# Title\n\nSome text.\n");
    const auto odt = folder.path() / "a.odt";
    ASSERT_TRUE(testing::outputOf({ "pandoc", markdown.string(), "-o", odt.string() }, folder));
    NSDictionary odfAttributes;
    ASSERT_TRUE(NSTextStorage::initWithPath(NSString::fromUTF8(odt.string()), &odfAttributes));
    const NSValue* odfPaper = odfAttributes.objectForKey(u"PaperSize").as<NSValue>();
    ASSERT_TRUE(odfPaper);
    EXPECT_GT(odfPaper->sizeValue()->width, 500);
    EXPECT_GT(odfPaper->sizeValue()->height, odfPaper->sizeValue()->width);
    const LaidOut open = layOutFile(NSString::fromUTF8(odt.string()));
    ASSERT_TRUE(open.page);
    EXPECT_FALSE(inkOf(*open.page, isDark).empty());
}

// A long document's first page from the start of its XML is the page the
// whole document gives, and keeps the page its last section declares.
TEST(PageLayout, TheStartOfALongDocumentGivesTheWholeDocumentsFirstPage)
{
    if (!testing::hasProgram("pandoc"))
        GTEST_SKIP() << "pandoc is not installed (setup.sh installs it)";
    const TemporaryDirectory folder;
    // Word, written here: 3 MB of paragraphs, then the section's A5 page.
    std::string document = "<?xml version=\"1.0\"?>\n<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                           "wordprocessingml/2006/main\"><w:body>";
    std::string markdown;
    for (int paragraph = 0; markdown.size() < (3u << 20); ++paragraph) {
        const std::string number = std::to_string(paragraph);
        markdown += "Paragraph " + number + " with **bold** and *italic* words in it.\n\n";
        document += "<w:p><w:r><w:t xml:space=\"preserve\">Paragraph " + number + " with </w:t></w:r><w:r><w:rPr><w:b/>"
                    "</w:rPr><w:t>bold</w:t></w:r></w:p>";
    }
    document += "<w:sectPr><w:pgSz w:w=\"8391\" w:h=\"11906\"/></w:sectPr></w:body></w:document>";
    folder.write("long.docx", testing::makeZip({ { "[Content_Types].xml", "<Types/>" }, { "word/document.xml", document } }));
    // OpenDocument from pandoc.
    const auto source = folder.write("long.md", markdown);
    ASSERT_TRUE(testing::outputOf({ "pandoc", source.string(), "-o", (folder.path() / "long.odt").string() }, folder));
    for (const char* format : { "docx", "odt" }) {
        SCOPED_TRACE(format);
        const auto file = folder.path() / (std::string("long.") + format);
        const std::string bytes = fileContents(file);
        const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const bool word = std::string_view(format) == "docx";
        const auto whole = word ? readOfficeOpenXML(span) : readOpenDocument(span);
        const auto start = word ? readOfficeOpenXMLStart(span, 64 << 10) : readOpenDocumentStart(span, 64 << 10);
        ASSERT_TRUE(whole && start);
        EXPECT_LT(start->text.length() * 20, whole->text.length());
        const id paper = whole->documentAttributes.objectForKey(u"PaperSize");
        ASSERT_FALSE(paper.isNil());
        EXPECT_EQ(*start->documentAttributes.objectForKey(u"PaperSize").as<NSValue>()->sizeValue(),
                  *paper.as<NSValue>()->sizeValue());
        const auto page = [](const RichTextDocument& document) {
            return drawFirstPage(document.text, pageGeometryOfDocument(document.documentAttributes), { 256, 256 });
        };
        const auto fromWhole = page(*whole), fromStart = page(*start);
        ASSERT_TRUE(fromWhole && fromStart);
        ASSERT_EQ(fromWhole->pixelsWide(), fromStart->pixelsWide());
        ASSERT_EQ(fromWhole->pixelsHigh(), fromStart->pixelsHigh());
        EXPECT_EQ(0, std::memcmp(fromWhole->bitmapData(), fromStart->bitmapData(),
                                 std::size_t(fromWhole->bytesPerRow()) * fromWhole->pixelsHigh()));
        EXPECT_FALSE(inkOf(*fromStart, isDark).empty());
    }
}

TEST(PackageThumbnails, StoredPicturesOfEveryKind)
{
    const std::string png = pngOfColour(30, 20, 0, 200, 0);
    const std::string other = pngOfColour(5, 5, 255, 0, 0);
    const std::string opf = "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                            "<metadata/><manifest><item id=\"c\" href=\"images/cover.png\" media-type=\"image/png\" "
                            "properties=\"cover-image\"/></manifest></package>";
    const std::string opf2 = "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
                             "<metadata><meta name=\"cover\" content=\"pic\"/></metadata><manifest>"
                             "<item id=\"pic\" href=\"cover.png\" media-type=\"image/png\"/></manifest></package>";
    const std::string container = "<?xml version=\"1.0\"?><container version=\"1.0\" "
                                  "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                                  "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                                  "</rootfiles></container>";
    const std::string rels = "<?xml version=\"1.0\"?><Relationships "
                             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                             "Id=\"r\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                             "thumbnail\" Target=\"docProps/thumbnail.png\"/></Relationships>";
    const auto epub = [&](const std::string& packageDocument) {
        return testing::makeZip({ { "mimetype", "application/epub+zip", false },
                                  { "META-INF/container.xml", container },
                                  { "OEBPS/content.opf", packageDocument },
                                  { "OEBPS/images/cover.png", png },
                                  { "OEBPS/cover.png", png } });
    };
    struct Case {
        const char* name;
        std::string zip;
        PackageKind kind;
        StoredThumbnailFailure failure;
        const char* member;
    };
    const Case cases[] = {
        { "a.ods",
          testing::makeZip({ { "mimetype", "application/vnd.oasis.opendocument.spreadsheet", false },
                             { "Thumbnails/thumbnail.png", png } }),
          PackageKind::OpenDocument, StoredThumbnailFailure::None, "Thumbnails/thumbnail.png" },
        { "a.odp", testing::makeZip({ { "mimetype", "application/vnd.oasis.opendocument.presentation", false } }),
          PackageKind::OpenDocument, StoredThumbnailFailure::NoThumbnail, "" },
        { "a.pptx",
          testing::makeZip({ { "[Content_Types].xml", "<Types/>" }, { "_rels/.rels", rels },
                             { "docProps/thumbnail.png", png } }),
          PackageKind::OfficeOpenXML, StoredThumbnailFailure::None, "docProps/thumbnail.png" },
        { "b.xlsx",
          testing::makeZip({ { "[Content_Types].xml", "<Types/>" }, { "docProps/thumbnail.jpeg", png } }),
          PackageKind::OfficeOpenXML, StoredThumbnailFailure::None, "docProps/thumbnail.jpeg" },
        { "a.epub", epub(opf), PackageKind::EPUB, StoredThumbnailFailure::None, "OEBPS/images/cover.png" },
        { "b.epub", epub(opf2), PackageKind::EPUB, StoredThumbnailFailure::None, "OEBPS/cover.png" },
        { "escape.epub", epub(std::string(opf).replace(opf.find("images/cover.png"), 16, "../../etc/passwd")),
          PackageKind::EPUB, StoredThumbnailFailure::EscapesPackage, "../../etc/passwd" },
        { "a.cbz",
          testing::makeZip({ { "page10.png", other }, { "notes.txt", "x" }, { "page2.png", png },
                             { "__MACOSX/page1.png", other } }),
          PackageKind::ComicBook, StoredThumbnailFailure::None, "page2.png" },
        { "a.zip", testing::makeZip({ { "page1.png", png } }), PackageKind::None, StoredThumbnailFailure::NotAPackage, "" },
        { "bomb.cbz", testing::makeZip({ { "page1.png", std::string(200u << 20, '\0') } }), PackageKind::ComicBook,
          StoredThumbnailFailure::Damaged, "page1.png" },
    };
    const PageNameSorter natural = [](std::span<NSString> names) {
        // The tests' own file-name order: digits by value.
        std::sort(names.begin(), names.end(), [](const NSString& a, const NSString& b) {
            const std::string x = a.UTF8String(), y = b.UTF8String();
            const auto number = [](const std::string& s) { return std::atoi(s.c_str() + s.find_first_of("0123456789")); };
            return number(x) < number(y);
        });
    };
    for (const Case& c : cases) {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.zip.data()), c.zip.size());
        const StoredThumbnail stored = storedThumbnailOfPackage(bytes, NSString::fromUTF8(c.name), natural);
        EXPECT_EQ(stored.kind, c.kind) << c.name;
        EXPECT_EQ(stored.failure, c.failure) << c.name;
        EXPECT_EQ(stored.memberName.UTF8String(), c.member) << c.name;
        if (c.failure == StoredThumbnailFailure::None)
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.picture.bytes()), stored.picture.length()), png)
                << c.name;
        else
            EXPECT_TRUE(stored.picture.isNil()) << c.name;
    }
}

std::filesystem::path debianFont(std::initializer_list<const char*> candidates)
{
    for (const char* candidate : candidates)
        if (std::filesystem::exists(candidate))
            return candidate;
    return {};
}

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at)
{
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16
        | std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
}

void putBigEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xFF);
}

// The TrueType font as WOFF 1.0, its tables stored uncompressed (as the
// format allows).
std::string woffOf(const std::string& ttf)
{
    const std::uint32_t count = std::uint32_t(std::uint8_t(ttf[4])) << 8 | std::uint8_t(ttf[5]);
    std::string directory, tables;
    std::uint32_t sfntSize = 12 + 16 * count;
    const std::uint32_t dataStart = 44 + 20 * count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t record = 12 + 16 * i;
        const std::uint32_t checksum = bigEndian32(ttf, record + 4), offset = bigEndian32(ttf, record + 8),
                            length = bigEndian32(ttf, record + 12);
        directory += ttf.substr(record, 4);
        putBigEndian(directory, dataStart + std::uint32_t(tables.size()), 4);
        putBigEndian(directory, length, 4);
        putBigEndian(directory, length, 4);
        putBigEndian(directory, checksum, 4);
        tables += ttf.substr(offset, length);
        tables.append((4 - tables.size() % 4) % 4, '\0');
        sfntSize += (length + 3) & ~3u;
    }
    std::string woff = "wOFF" + ttf.substr(0, 4);
    putBigEndian(woff, dataStart + std::uint32_t(tables.size()), 4);
    putBigEndian(woff, count, 2);
    putBigEndian(woff, 0, 2);
    putBigEndian(woff, sfntSize, 4);
    putBigEndian(woff, 1, 2);
    putBigEndian(woff, 0, 2);
    for (int i = 0; i < 5; ++i)
        putBigEndian(woff, 0, 4); // no metadata, no private data
    return woff + directory + tables;
}

TEST(FontSpecimens, AaAndTheFamilyOfEachKind)
{
    struct Case {
        std::filesystem::path file;
        const char* family;
    };
    const Case cases[] = {
        { debianFont({ "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" }), "DejaVu Sans" },
        { debianFont({ "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf" }), "Liberation Serif" },
        { debianFont({ "/usr/share/fonts/X11/Type1/NimbusSans-Regular.pfb", "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1" }),
          "Nimbus Sans" },
        { debianFont({ "/usr/share/fonts/X11/misc/10x20.pcf.gz" }), "Fixed" },
    };
    for (const Case& c : cases) {
        if (c.file.empty())
            continue; // the package is not installed (setup.sh installs it)
        std::string bytes = fileContents(c.file);
        if (c.file.extension() == ".gz") {
            // FreeType reads PCF as X keeps it, compressed or not: the plain one here.
            const TemporaryDirectory folder;
            const auto plain = testing::outputOf({ "gzip", "-dc", c.file.string() }, folder);
            ASSERT_TRUE(plain);
            bytes = *plain;
        }
        const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ASSERT_TRUE(isFontFileData(span)) << c.file;
        FontSpecimenFailure failure {};
        std::string family;
        const auto specimen = drawFontSpecimen(span, { 256, 256 }, &failure, &family);
        ASSERT_TRUE(specimen) << c.file << " " << int(failure);
        EXPECT_EQ(family, c.family);
        EXPECT_EQ(specimen->pixelsWide(), 256);
        // "Aa" in the upper part, the name below it.
        const Ink aa = inkOf(*specimen, isDark, 0, 180);
        EXPECT_FALSE(aa.empty()) << c.file;
        EXPECT_GT(aa.right - aa.left, 64) << c.file;
        EXPECT_FALSE(inkOf(*specimen, [](RGB p) { return p.r < 160; }, 200, 256).empty()) << c.file;
    }
    // WOFF, made here of DejaVu Sans.
    const std::string woff = woffOf(fileContents("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    const auto woffBytes = std::span(reinterpret_cast<const std::uint8_t*>(woff.data()), woff.size());
    std::string woffFamily;
    const auto woffSpecimen = drawFontSpecimen(woffBytes, { 128, 128 }, nullptr, &woffFamily);
    ASSERT_TRUE(woffSpecimen);
    EXPECT_EQ(woffFamily, "DejaVu Sans");
    EXPECT_FALSE(inkOf(*woffSpecimen, isDark, 0, 90).empty());

    // Damaged: a table directory of garbage, no font at all, an empty file.
    std::string broken = fileContents("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_GT(broken.size(), 4096u);
    std::fill(broken.begin() + 12, broken.begin() + 12 + 16 * 20, '\xEE');
    const std::string notFont = "%!PS-Adobe-3.0\n";
    for (const std::string& bytes : { broken, notFont, std::string("wOF2") }) {
        FontSpecimenFailure failure {};
        EXPECT_FALSE(drawFontSpecimen(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                      { 256, 256 }, &failure));
        EXPECT_NE(failure, FontSpecimenFailure::None);
    }
}

TEST(Previews, FilesFindTheirSources)
{
    const TemporaryDirectory folder;
    struct Case {
        std::string name, bytes;
        PreviewSource source;
    };
    const Case cases[] = {
        { "a.rtf", "{\\rtf1 x}", PreviewSource::Document },
        { "a.txt", "plain", PreviewSource::Document },
        { "a.png", pngOfColour(2, 2, 0, 0, 0), PreviewSource::None },
        { "a.odt", testing::makeZip({ { "mimetype", "application/vnd.oasis.opendocument.text", false } }),
          PreviewSource::Package },
        { "a.ttf", fileContents("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), PreviewSource::Font },
    };
    for (const Case& c : cases)
        EXPECT_EQ(previewSourceOfFile(folder.file(c.name, c.bytes)), c.source) << c.name;
    std::filesystem::create_directory(folder.path() / "b.rtfd");
    EXPECT_EQ(previewSourceOfFile(NSString::fromUTF8((folder.path() / "b.rtfd").string())), PreviewSource::Document);

    // An ODT laid out beats its stored picture; a spreadsheet shows its own.
    const std::string green = pngOfColour(30, 20, 0, 200, 0);
    const NSString odt = folder.file(
        "t.odt", testing::makeZip({ { "mimetype", "application/vnd.oasis.opendocument.text", false },
                                    { "content.xml", "<office:document-content xmlns:office=\"urn:oasis:names:tc:"
                                                     "opendocument:xmlns:office:1.0\" xmlns:text=\"urn:oasis:names:tc:"
                                                     "opendocument:xmlns:text:1.0\"><office:body><office:text><text:p>"
                                                     "Words</text:p></office:text></office:body>"
                                                     "</office:document-content>" },
                                    { "Thumbnails/thumbnail.png", green } }));
    const Preview text = previewOfFile(odt, { 256, 256 }, nullptr);
    ASSERT_TRUE(text.bitmap) << text.reason;
    EXPECT_EQ(text.bitmap->pixelsHigh(), 256);
    const NSString ods = folder.file(
        "s.ods", testing::makeZip({ { "mimetype", "application/vnd.oasis.opendocument.spreadsheet", false },
                                    { "Thumbnails/thumbnail.png", green } }));
    const Preview sheet = previewOfFile(ods, { 256, 256 }, nullptr);
    ASSERT_TRUE(sheet.bitmap) << sheet.reason;
    EXPECT_EQ(sheet.bitmap->pixelsWide(), 30); // as stored: never enlarged here
}

} // namespace
} // namespace welmo
