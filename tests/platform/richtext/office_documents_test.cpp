/*
 * Builds small .docx and .odt packages in memory, hands their bytes to the readers and compares
 * the text, run styles, attachments and document attributes that come back. For .docx the markup
 * is composed in steps: run() goes into paragraph(), paragraphs into makeWord(), and bytesOf()
 * views the finished string for the reader; makeOpenDocument() takes its body as raw markup
 * instead. runsOf() and textOf() reduce a result to plain values that compare and print well. Two
 * further tests take another path: one reads pandoc's output through NSTextStorage, the other
 * expects nil for packages that are damaged, oversized or badly formed. The tests share nothing
 * but constants, so their order does not matter.
 */
#include "welmo/platform/richtext/office_documents.hpp"

#include "welmo/platform/richtext/text_storage.hpp"

#include "support/external_tools.hpp"
#include "support/temporary_directory.hpp"
#include "support/zip_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace welmo {
namespace {

using testing::makeZip;
using testing::ZipEntry;

// The span does not own the bytes, so the string must outlive its use. A temporary, as in
// bytesOf(makeWord(...)), lives until the end of the full expression, which covers the reader's
// call but nothing after it. The tests look at attachments later than that, so a document read
// must not point back into the package.
std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

// The first 16 bytes of a PNG file: enough for an attachment's contents.
const std::string kPNG("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);

// Leaves w:document and w:body open, so it must be followed by kWordFooter. The prefixes w, r, wp
// and a are declared here for all bodies; markup that uses another prefix, such as pic, has to
// declare it itself.
constexpr const char* kWordHeader
    = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
      R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
      R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
      R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><w:body>)";
constexpr const char* kWordFooter = "</w:body></w:document>";

// Names docProps/core.xml as well as the main part, although most packages built here have no such
// entry. Reading them therefore also checks that a relationship to an absent part is tolerated.
constexpr const char* kPackageRelationships
    = R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
      R"(</Relationships>)";

// With an empty inner string this is still a well-formed part with no relationships in it, which
// is what makeWord() writes by default.
std::string relationships(const std::string& inner)
{
    return R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + inner
        + "</Relationships>";
}

// The kind is only the last segment of the Type address, for example "image" or "styles". The
// target is put in unescaped and without a TargetMode, so an external relationship has to be
// written out by hand.
std::string relationship(const std::string& id, const std::string& kind, const std::string& target)
{
    return R"(<Relationship Id=")" + id + R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)"
        + kind + R"(" Target=")" + target + R"("/>)";
}

// A .docx of the body, with more entries after the standard ones.
std::string makeWord(const std::string& body, std::vector<ZipEntry> more = {}, const std::string& documentRelationships = "")
{
    // The body is inserted as markup, not escaped. To add a part such as word/styles.xml a caller
    // passes both its entry and a relationship to it; docProps/core.xml needs only the entry, as
    // kPackageRelationships already points there.
    std::vector<ZipEntry> entries {
        { "[Content_Types].xml", R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)" },
        { "_rels/.rels", kPackageRelationships },
        { "word/document.xml", std::string(kWordHeader) + body + kWordFooter },
        { "word/_rels/document.xml.rels", relationships(documentRelationships) },
    };
    entries.insert(entries.end(), more.begin(), more.end());
    return makeZip(entries);
}

// The text goes in unescaped, so it must not contain a bare & or <. The xml:space attribute makes
// leading and trailing spaces significant, which the "kept spaces" case and runs such as "plain "
// depend on.
std::string run(const std::string& text, const std::string& properties = "")
{
    // The parentheses are needed: + binds tighter than ?:, so without them the condition would
    // swallow the opening tag. Leaving out an empty w:rPr keeps a plain run free of direct
    // formatting.
    return "<w:r>" + (properties.empty() ? "" : "<w:rPr>" + properties + "</w:rPr>") + R"(<w:t xml:space="preserve">)" + text
        + "</w:t></w:r>";
}

// The content is markup, usually one or more run() results joined together, not plain text. An
// empty content gives an empty w:p, which reads back as an empty line.
std::string paragraph(const std::string& content, const std::string& properties = "")
{
    return "<w:p>" + (properties.empty() ? "" : "<w:pPr>" + properties + "</w:pPr>") + content + "</w:p>";
}

// The runs of a text as (characters, bold, italic, underline, strike).
struct StyledRun {
    std::u16string text;
    // The order matters because the tests fill this struct by position, and flags left out stay
    // false: { u"u", false, false, true } is underlined only.
    bool bold = false, italic = false, underline = false, strike = false;
    // Compares the text and all four flags, and lets EXPECT_EQ compare whole vectors of runs.
    friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

// Flattens a text into runs that differ in at least one of the four flags from their neighbour.
// Other attributes, such as font size or indent, are ignored, so a change in those alone does not
// split a run here and needs its own check.
std::vector<StyledRun> runsOf(const AttributedText& text)
{
    std::vector<StyledRun> runs;
    // Goes by index because a run stores only where it starts; endOfRun() takes the index to tell
    // where it stops.
    for (std::size_t i = 0; i < text.runs().size(); ++i) {
        const TextRun& run = text.runs()[i];
        const TextAttributes& attributes = text.attributesOfRun(run);
        const std::u16string characters(text.characters().substr(run.location, text.endOfRun(i) - run.location));
        const StyledRun next { characters, attributes.bold, attributes.italic, attributes.underline, attributes.strikethrough };
        // Separators and markers carry plain attributes: join runs that only
        // differ by those.
        if (!runs.empty() && runs.back().bold == next.bold && runs.back().italic == next.italic
            && runs.back().underline == next.underline && runs.back().strike == next.strike)
            runs.back().text += characters;
        else
            runs.push_back(next);
    }
    return runs;
}

// Gives a visible placeholder for a missing document, so a failed read shows up as a text mismatch
// instead of dereferencing an empty optional.
std::u16string textOf(const std::optional<RichTextDocument>& document)
{
    return document ? std::u16string(document->text.characters()) : u"<nil>";
}

// Each body is wrapped in a complete package, which must first be recognised as Office Open XML
// and then give exactly the expected characters. Paragraphs are separated by a newline with none
// after the last one.
TEST(OfficeOpenXML, TextOfParagraphsRunsAndTables)
{
    // In tables, cells are separated by tabs, rows by newlines, and paragraphs within one cell by
    // a space: the cells "a", "" and "c1", "c2" give "a\t\tc1 c2". A nested table is flattened
    // into the outer row. Line breaks become U+2028, a page break a form feed and a non-breaking
    // hyphen U+2011. Inserted text stays and deleted text goes; of a field only the result is
    // kept, so PAGE disappears and 7 remains. The hyperlink's rId9 has no relationship, yet its
    // text is kept.
    const struct {
        const char* name;
        std::string body;
        std::u16string expected;
    } cases[] = {
        { "paragraphs", paragraph(run("one")) + paragraph("") + paragraph(run("two") + run(" parts")), u"one\n\ntwo parts" },
        { "tabs and breaks",
          paragraph(R"(<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:br w:type="page"/><w:cr/><w:noBreakHyphen/></w:r>)"),
          u"a\tb\u2028c\f\u2028\u2011" },
        { "kept spaces", paragraph(run("  two  spaces ")), u"  two  spaces " },
        { "table",
          paragraph(run("before"))
              + "<w:tbl><w:tr><w:tc>" + paragraph(run("a")) + "</w:tc><w:tc>" + paragraph("") + "</w:tc><w:tc>"
              + paragraph(run("c1")) + paragraph(run("c2")) + "</w:tc></w:tr><w:tr><w:tc>" + paragraph(run("d"))
              + "</w:tc></w:tr></w:tbl>" + paragraph(run("after")),
          u"before\na\t\tc1 c2\nd\nafter" },
        { "nested table in a cell",
          "<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc>" + paragraph(run("x")) + "</w:tc><w:tc>" + paragraph(run("y"))
              + "</w:tc></w:tr></w:tbl></w:tc><w:tc>" + paragraph(run("z")) + "</w:tc></w:tr></w:tbl>",
          u"x\ty\tz" },
        { "containers", paragraph(R"(<w:hyperlink r:id="rId9">)" + run("link") + "</w:hyperlink><w:ins>" + run("+")
                                  + "</w:ins><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
                                  + "<w:sdt><w:sdtContent>" + run("field") + "</w:sdtContent></w:sdt>"),
          u"link+field" },
        { "field codes and hidden text",
          paragraph(R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>)"
                    R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)"
                    + run("7") + R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)" + run("secret", "<w:vanish/>")),
          u"7" },
    };
    for (const auto& c : cases) {
        // Kept in a variable because two separate statements below view its bytes.
        const std::string docx = makeWord(c.body);
        EXPECT_EQ(officeDocumentKind(bytesOf(docx)), OfficeDocumentKind::OfficeOpenXML) << c.name;
        EXPECT_EQ(textOf(readOfficeOpenXML(bytesOf(docx))), c.expected) << c.name;
    }
}

// Covers the sources a run's attributes can come from: the document defaults, the paragraph style
// with its ancestors, the character style and the run's own properties.
TEST(OfficeOpenXML, RunAttributesFromDirectFormattingStylesAndDefaults)
{
    // Heading2 takes bold and the size from Heading and adds italic. Loop is based on itself, so
    // following w:basedOn has to stop at a style already visited or at some limit, or the read
    // would never end. Sizes are in half-points: 22 means 11 points and 32 means 16.
    const std::string styles
        = R"(<?xml version="1.0"?><w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
          R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="22"/></w:rPr></w:rPrDefault></w:docDefaults>)"
          R"(<w:style w:type="paragraph" w:styleId="Heading"><w:rPr><w:b/><w:sz w:val="32"/></w:rPr></w:style>)"
          R"(<w:style w:type="paragraph" w:styleId="Heading2"><w:basedOn w:val="Heading"/><w:rPr><w:i/></w:rPr></w:style>)"
          R"(<w:style w:type="character" w:styleId="Strong"><w:rPr><w:b/></w:rPr></w:style>)"
          R"(<w:style w:type="character" w:styleId="Loop"><w:basedOn w:val="Loop"/></w:style>)"
          R"(</w:styles>)";
    // The last paragraph has a bold style but its run says w:b="false", so direct formatting must
    // win over the style. An underline of "none" and a bold of "0" likewise mean off, although the
    // elements are present.
    const std::string body = paragraph(run("Title"), R"(<w:pStyle w:val="Heading2"/>)")
        + paragraph(run("plain ") + run("b", "<w:b/>") + run("i", "<w:i/>") + run("u", R"(<w:u w:val="single"/>)")
                    + run("nu", R"(<w:u w:val="none"/>)") + run("s", "<w:strike/>") + run("off", R"(<w:b w:val="0"/>)")
                    + run("styled", R"(<w:rStyle w:val="Strong"/>)") + run("loop", R"(<w:rStyle w:val="Loop"/>)"))
        + paragraph(run("not bold", R"(<w:b w:val="false"/>)"), R"(<w:pStyle w:val="Heading"/>)");
    const auto document = readOfficeOpenXML(bytesOf(makeWord(
        body, { { "word/styles.xml", styles } }, relationship("rId1", "styles", "styles.xml"))));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->text.characters(), u"Title\nplain biunusoffstyledloop\nnot bold");
    // A paragraph separator is plain and so joins whichever plain run it touches: it opens
    // "\nplain " after the bold title, and it sits inside "loop\nnot bold". The latter crosses two
    // paragraphs because runsOf() looks only at the four flags.
    const std::vector<StyledRun> expected {
        { u"Title", true, true },       { u"\nplain ", false },
        { u"b", true },                 { u"i", false, true },
        { u"u", false, false, true },   { u"nu", false },
        { u"s", false, false, false, true }, { u"off", false },
        { u"styled", true },            { u"loop\nnot bold", false },
    };
    EXPECT_EQ(runsOf(document->text), expected);
    // Index 0 is the T of "Title". The newline is at 5, so index 7 is the l of "plain", a run with
    // no size of its own.
    const auto sizeAt = [&](std::uint32_t index) { return document->text.attributesAtIndex(index).fontSizeInPoints; };
    EXPECT_EQ(sizeAt(0), 16);  // the heading's 32 half-points, inherited
    EXPECT_EQ(sizeAt(7), 11);  // the document default
}

// Markers are part of the text: marker, tab, then the item. This checks the counting across
// levels, the number formats and the indent that goes with each level.
TEST(OfficeOpenXML, ListMarkersFromTheNumberingPart)
{
    // A w:num maps the numId used by paragraphs to an abstract list: 1 to the bullets, 2 to the
    // numbers. In the level text, %1 stands for the current number of the first level, %2 for the
    // second and so on. The lines that use R"x( need the longer delimiter because their text
    // contains a closing parenthesis followed by a quote, which would end a plain raw string.
    const std::string numbering
        = R"(<?xml version="1.0"?><w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
          R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/><w:lvlText w:val=""/></w:lvl></w:abstractNum>)"
          R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:start w:val="3"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl>)"
          R"x(<w:lvl w:ilvl="1"><w:numFmt w:val="lowerLetter"/><w:lvlText w:val="%1.%2)"/></w:lvl>)x"
          R"x(<w:lvl w:ilvl="2"><w:numFmt w:val="upperRoman"/><w:lvlText w:val="(%3)"/></w:lvl></w:abstractNum>)x"
          R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>)"
          R"(</w:numbering>)";
    // The list is a w:numId and the level a zero-based w:ilvl; both are strings because they are
    // pasted into the markup.
    auto item = [](const char* list, const char* level, const char* text) {
        return paragraph(run(text), std::string(R"(<w:numPr><w:ilvl w:val=")") + level + R"("/><w:numId w:val=")" + list + R"("/></w:numPr>)");
    };
    // List 2 starts at 3, so its items run 3., 3.a), 3.b), (I), 4. and then 4.a): a new item on
    // the first level restarts the letters below it. List 9 does not exist and list 2 has no level
    // 12, so those two items keep their text but get neither marker nor tab.
    const std::string body = item("1", "0", "dot") + item("2", "0", "three") + item("2", "1", "sub") + item("2", "1", "sub")
        + item("2", "2", "deep") + item("2", "0", "four") + item("2", "1", "again") + item("9", "0", "undefined")
        + item("2", "12", "out of range");
    const auto document = readOfficeOpenXML(bytesOf(makeWord(
        body, { { "word/numbering.xml", numbering } }, relationship("rId3", "numbering", "numbering.xml"))));
    // Comes before the assertion on purpose of order: textOf() copes with a missing document,
    // while the lines after the assertion dereference it.
    EXPECT_EQ(textOf(document), u"\u2022\tdot\n3.\tthree\n3.a)\tsub\n3.b)\tsub\n(I)\tdeep\n4.\tfour\n4.a)\tagain\nundefined\nout of range");
    ASSERT_TRUE(document);
    // Looks up the first place the text occurs, so it must be present in the document; for "sub"
    // that is the first of the two items.
    const auto indentOf = [&](std::u16string_view text) {
        return document->text.attributesAtIndex(static_cast<std::uint32_t>(document->text.characters().find(text))).leftIndentInPoints;
    };
    // The numbering part gives no indents, so these are the reader's own: 36 points for each
    // level, counted from one, which makes 36, 72 and 108. An item whose list is undefined is not
    // indented.
    EXPECT_EQ(indentOf(u"three"), 36);
    EXPECT_EQ(indentOf(u"sub"), 72);
    EXPECT_EQ(indentOf(u"deep"), 108);
    EXPECT_EQ(indentOf(u"undefined"), 0);
}

TEST(OfficeOpenXML, PicturesBecomeAttachmentsAndPropertiesAttributes)
{
    // Extents are in English Metric Units, 12700 to a point, so 1270000 by 635000 is 100 by 50
    // points. The pic prefix is declared on the element because kWordHeader does not have it.
    const std::string drawing
        = R"(<w:r><w:drawing><wp:inline><wp:extent cx="1270000" cy="635000"/><a:graphic><a:graphicData><pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
          R"(<pic:blipFill><a:blip r:embed="rIdImage"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
    // The target of rIdOut is relative to word/ and climbs above the root of the package, so it
    // names no entry and must leave neither an attachment nor a placeholder character.
    const std::string escaping = R"(<w:r><w:drawing><a:blip r:embed="rIdOut"/></w:drawing></w:r>)";
    // The relationship is marked External: the picture lies outside the package and is left out of
    // the text.
    const std::string external = R"(<w:r><w:drawing><a:blip r:embed="rIdWeb"/></w:drawing></w:r>)";
    // A chart has an extent and no picture; its extent is no later picture's.
    const std::string chart = R"(<w:r><w:drawing><wp:inline><wp:extent cx="9990000" cy="9990000"/></wp:inline></w:drawing></w:r>)";
    // Refers to the same image part a second time and must give a second attachment. It has no
    // extent, so its width is expected to be 0 and not the chart's.
    const std::string unsized = R"(<w:r><w:drawing><a:blip r:embed="rIdImage"/></w:drawing></w:r>)";
    // The title has spaces around it that are expected to be trimmed. The creation time is
    // expected back without its trailing Z.
    const std::string core
        = R"(<?xml version="1.0"?><cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties")"
          R"( xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/">)"
          R"(<dc:title> The Report </dc:title><dc:creator>Ada</dc:creator><dc:subject>Tests</dc:subject>)"
          R"(<cp:keywords>one, two</cp:keywords><dc:description>About things</dc:description>)"
          R"(<cp:lastModifiedBy>Bob</cp:lastModifiedBy><dcterms:created>2024-03-05T07:08:09Z</dcterms:created>)"
          R"(<dcterms:modified>2023-02-29T00:00:00Z</dcterms:modified></cp:coreProperties>)";
    const auto document = readOfficeOpenXML(bytesOf(makeWord(
        paragraph(run("a") + drawing + run("b") + escaping + external + chart + unsized),
        { { "word/media/image1.png", kPNG, false }, { "docProps/core.xml", core } },
        relationship("rIdImage", "image", "media/image1.png") + relationship("rIdOut", "image", "../../etc/passwd")
            + R"(<Relationship Id="rIdWeb" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="http://example.com/a.png" TargetMode="External"/>)")));
    ASSERT_TRUE(document);
    // Every attachment is represented by one U+FFFC. Of the five drawings only the sized and the
    // unsized picture leave one; the other three vanish without a gap.
    EXPECT_EQ(document->text.characters(), u"a\uFFFCb\uFFFC");
    // Must be an assertion, since the next lines index both elements.
    ASSERT_EQ(document->text.attachments().size(), 2u);
    EXPECT_EQ(document->text.attachments()[1].sizeInPoints.width, 0);
    const TextAttachment& picture = document->text.attachments()[0];
    // Only the last component of the part's path is kept as the file name.
    EXPECT_EQ(picture.fileName, u"image1.png");
    EXPECT_EQ(picture.contents.chars(), kPNG);
    EXPECT_EQ(picture.sizeInPoints.width, 100);
    EXPECT_EQ(picture.sizeInPoints.height, 50);

    const NSDictionary& attributes = document->documentAttributes;
    // dc:creator becomes Author here and cp:lastModifiedBy becomes Editor. OpenDocument uses
    // dc:creator differently, see PicturesAndMetaData.
    const std::pair<const char16_t*, const char16_t*> expected[] = {
        { u"Title", u"The Report" },      { u"Author", u"Ada" },    { u"Subject", u"Tests" },
        { u"Keywords", u"one, two" },     { u"Comment", u"About things" }, { u"Editor", u"Bob" },
        { u"CreationTime", u"2024-03-05T07:08:09" },
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(attributes.objectForKey(key).stringValue(), value) << NSString(key).UTF8String();
    // 2023 had no 29 February.
    EXPECT_FALSE(attributes.objectForKey(u"ModificationTime"));
    // The count proves that no attribute beyond the expected ones was added, not even one with an
    // empty value.
    EXPECT_EQ(attributes.count(), std::size(expected));
}

// Starts with a space so that it can directly follow an element's name; the caller adds the
// closing bracket. It is shared by the content, styles and meta parts, whose root elements differ.
constexpr const char* kOpenDocumentNamespaces
    = R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
      R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")"
      R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
      R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink")"
      R"( xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0")";

std::string makeOpenDocument(const std::string& text, const std::string& automaticStyles = "",
                             std::vector<ZipEntry> more = {})
{
    // The mimetype entry comes first, as the OpenDocument format asks. There is no manifest, so
    // the reader has to manage without one. The first literal is wrapped in std::string because
    // two character pointers cannot be added.
    std::vector<ZipEntry> entries {
        { "mimetype", "application/vnd.oasis.opendocument.text", false },
        { "content.xml", std::string(R"(<?xml version="1.0"?><office:document-content)") + kOpenDocumentNamespaces
                             + "><office:automatic-styles>" + automaticStyles
                             + "</office:automatic-styles><office:body><office:text>" + text
                             + "</office:text></office:body></office:document-content>" },
    };
    entries.insert(entries.end(), more.begin(), more.end());
    return makeZip(entries);
}

TEST(OpenDocument, TextOfParagraphsSpacesListsAndTables)
{
    // Given to every case below as automatic styles, though only the list cases use it. The second
    // level of L2 counts in letters from 2, so its first item is (b); its marker does not repeat
    // the parent's number.
    const std::string lists
        = R"(<text:list-style style:name="L1"><text:list-level-style-bullet text:level="1" text:bullet-char="◦"/></text:list-style>)"
          R"(<text:list-style style:name="L2"><text:list-level-style-number text:level="1" style:num-format="1" style:num-suffix="."/>)"
          R"x(<text:list-level-style-number text:level="2" style:num-format="a" style:num-prefix="(" style:num-suffix=")" text:start-value="2"/></text:list-style>)x";
    // In the white space case leading blanks vanish and "a \n\t b" shrinks to "a b". The four
    // spaces before c are one left from the collapsed pair plus three from text:s, and the blank
    // after the line break is dropped. Notes are left out of the text. In the table, header rows
    // read like other rows, and the repeated empty cell counts twice, hence two tabs before "c d".
    const struct {
        const char* name;
        std::string text;
        std::u16string expected;
    } cases[] = {
        { "paragraphs and headings", "<text:h>Head</text:h><text:p>one</text:p><text:p/><text:p>two</text:p>", u"Head\none\n\ntwo" },
        { "white space collapsed", "<text:p>  a \n\t b  <text:s text:c=\"3\"/>c<text:tab/>d<text:line-break/> e</text:p>",
          u"a b    c\td\u2028e" },
        { "spans, links and notes",
          R"(<text:p>x<text:span>y<text:a xlink:href="http://x">z</text:a></text:span><text:note><text:note-body><text:p>note</text:p></text:note-body></text:note></text:p>)",
          u"xyz" },
        { "bullets",
          R"(<text:list text:style-name="L1"><text:list-item><text:p>a</text:p></text:list-item><text:list-item><text:p>b</text:p></text:list-item></text:list>)",
          u"◦\ta\n◦\tb" },
        { "numbers, nested",
          R"(<text:list text:style-name="L2"><text:list-item><text:p>one</text:p><text:list><text:list-item><text:p>sub</text:p></text:list-item>)"
          R"(<text:list-item><text:p>sub</text:p></text:list-item></text:list></text:list-item><text:list-item><text:p>two</text:p></text:list-item></text:list>)",
          u"1.\tone\n(b)\tsub\n(c)\tsub\n2.\ttwo" },
        { "table",
          R"(<table:table><table:table-header-rows><table:table-row><table:table-cell><text:p>h1</text:p></table:table-cell>)"
          R"(<table:table-cell><text:p>h2</text:p></table:table-cell></table:table-row></table:table-header-rows>)"
          R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell><text:p>c</text:p><text:p>d</text:p></table:table-cell></table:table-row></table:table>)",
          u"h1\th2\n\t\tc d" },
        { "sections", "<text:section><text:p>in</text:p></text:section><text:p>out</text:p>", u"in\nout" },
    };
    for (const auto& c : cases) {
        // A variable again, since both checks below view the same bytes.
        const std::string odt = makeOpenDocument(c.text, lists);
        EXPECT_EQ(officeDocumentKind(bytesOf(odt)), OfficeDocumentKind::OpenDocument) << c.name;
        EXPECT_EQ(textOf(readOpenDocument(bytesOf(odt))), c.expected) << c.name;
    }
}

TEST(OpenDocument, SpanStylesWithInheritanceFromBothStyleParts)
{
    // Holds the named styles. A numeric font weight counts too: the heading's 700 must read as
    // bold.
    const std::string styles
        = std::string(R"(<?xml version="1.0"?><office:document-styles)") + kOpenDocumentNamespaces + "><office:styles>"
        + R"(<style:style style:name="Strong" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>)"
          R"(<style:style style:name="Heading" style:family="paragraph"><style:text-properties fo:font-size="18pt" fo:font-weight="700"/></style:style>)"
          R"(</office:styles></office:document-styles>)";
    // These go into content.xml, while T1's parent Strong is in styles.xml, so the lookup of a
    // parent has to cross from one part to the other. T4 switches off the bold its heading
    // paragraph sets, and text in the Hidden style must not appear at all.
    const std::string automatic
        = R"(<style:style style:name="T1" style:family="text" style:parent-style-name="Strong"><style:text-properties fo:font-style="italic"/></style:style>)"
          R"(<style:style style:name="T2" style:family="text"><style:text-properties style:text-underline-style="solid"/></style:style>)"
          R"(<style:style style:name="T3" style:family="text"><style:text-properties style:text-line-through-style="solid"/></style:style>)"
          R"(<style:style style:name="T4" style:family="text"><style:text-properties fo:font-weight="normal"/></style:style>)"
          R"(<style:style style:name="Hidden" style:family="text"><style:text-properties text:display="none"/></style:style>)";
    const auto document = readOpenDocument(bytesOf(makeOpenDocument(
        R"(<text:h text:style-name="Heading">H<text:span text:style-name="T4">n</text:span></text:h>)"
        R"(<text:p>p<text:span text:style-name="T1">bi</text:span><text:span text:style-name="T2">u</text:span>)"
        R"(<text:span text:style-name="T3">s</text:span><text:span text:style-name="Hidden">gone</text:span></text:p>)",
        automatic, { { "styles.xml", styles } })));
    ASSERT_TRUE(document);
    // T1 gives bold from its parent and italic of its own. The n, the separator and the p are all
    // plain and merge into one run across the two paragraphs.
    const std::vector<StyledRun> expected {
        { u"H", true }, { u"n\np", false }, { u"bi", true, true }, { u"u", false, false, true }, { u"s", false, false, false, true },
    };
    EXPECT_EQ(runsOf(document->text), expected);
    EXPECT_EQ(document->text.attributesAtIndex(0).fontSizeInPoints, 18);
}

TEST(OpenDocument, PicturesAndMetaData)
{
    // Here meta:initial-creator is the Author and dc:creator the Editor. Repeated keyword elements
    // are joined with a comma and a space. The fraction of a second is dropped from the creation
    // date, and a date without a time is taken as midnight.
    const std::string meta
        = std::string(R"(<?xml version="1.0"?><office:document-meta)") + kOpenDocumentNamespaces + "><office:meta>"
        + R"(<dc:title>Notes</dc:title><meta:initial-creator>Ada</meta:initial-creator><dc:creator>Bob</dc:creator>)"
          R"(<meta:keyword>k1</meta:keyword><meta:keyword>k2</meta:keyword><dc:description>About</dc:description>)"
          R"(<meta:creation-date>2024-01-02T03:04:05.123</meta:creation-date><dc:date>2024-02-03</dc:date>)"
          R"(</office:meta></office:document-meta>)";
    // Of the three frames only the first names an entry in the package. The second climbs out of
    // it and the third is a web address; neither leaves a U+FFFC, so b follows the first picture
    // directly.
    const auto document = readOpenDocument(bytesOf(makeOpenDocument(
        R"(<text:p>a<draw:frame svg:width="2in" svg:height="1in"><draw:image xlink:href="Pictures/p.png"/></draw:frame>)"
        R"(<draw:frame><draw:image xlink:href="../../etc/passwd"/></draw:frame><draw:frame><draw:image xlink:href="http://x/y.png"/></draw:frame>b</text:p>)",
        "", { { "Pictures/p.png", kPNG }, { "meta.xml", meta } })));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->text.characters(), u"a\uFFFCb");
    ASSERT_EQ(document->text.attachments().size(), 1u);
    EXPECT_EQ(document->text.attachments()[0].fileName, u"p.png");
    EXPECT_EQ(document->text.attachments()[0].contents.chars(), kPNG);
    // Lengths are converted at 72 points to the inch: 2in is 144 and 1in is 72.
    EXPECT_EQ(document->text.attachments()[0].sizeInPoints.width, 144);
    EXPECT_EQ(document->text.attachments()[0].sizeInPoints.height, 72);
    const std::pair<const char16_t*, const char16_t*> expected[] = {
        { u"Title", u"Notes" },   { u"Author", u"Ada" },     { u"Editor", u"Bob" },
        { u"Keywords", u"k1, k2" }, { u"Comment", u"About" },
        { u"CreationTime", u"2024-01-02T03:04:05" }, { u"ModificationTime", u"2024-02-03T00:00:00" },
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(document->documentAttributes.objectForKey(key).stringValue(), value) << NSString(key).UTF8String();
    EXPECT_EQ(document->documentAttributes.count(), std::size(expected));
}

// A transparent 1 x 1 PNG.
const std::string kOnePixelPNG(
    "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\x0aIDAT"
    "x\x9c\x63\0\x01\0\0\x05\0\x01\x0d\x0a\x2d\xb4\0\0\0\0IEND\xae\x42\x60\x82",
    67);

// pandoc's conversion of the markdown (with pic.png beside it) into `format`,
// or nil when pandoc fails.
NSData convertWithPandoc(const std::string& markdown, const std::string& format)
{
    testing::TemporaryDirectory folder;
    const auto in = folder.write("in.md", markdown);
    // The markdown refers to the picture by its bare name, so pandoc needs this folder as its
    // resource path; by default it looks in the working directory.
    folder.write("pic.png", kOnePixelPNG);
    const auto out = testing::outputOf(
        { "pandoc", "-f", "markdown", "-t", format, "--resource-path=" + folder.path().string(), in.string() }, folder);
    // The length is passed along because a package contains zero bytes and cannot be treated as a
    // C string. The caller asserts on the nil value.
    return out ? NSData(out->data(), out->size()) : NSData();
}

// Documents written by an independent word-processing tool, through the
// text storage as the helper reads them.
TEST(OfficeDocuments, ReadsWhatPandocWrites)
{
    // Skips instead of failing, so the suite still passes on a machine without the program.
    if (!testing::hasProgram("pandoc"))
        GTEST_SKIP() << "pandoc is not installed (setup.sh installs it)";
    // The title and author in the front matter end up both as document attributes and as
    // paragraphs at the top of the text, and the checks below look for the title in both places.
    const std::string markdown = "---\ntitle: Quarterly Notes\nauthor: Ada Lovelace\n---\n\n"
                                 "First paragraph with **bold words** and *slanted* ones.\n\n"
                                 "- apples\n- pears\n\n"
                                 "| Left | Right |\n|------|-------|\n| a1   | b1    |\n\n"
                                 "![](pic.png)\n\nLast line.\n";
    // The format is what pandoc is told to write, the extension is what the file is called when
    // the storage opens it, and the type is the value expected under DocumentType.
    const struct {
        std::string format, extension;
        const char16_t* documentType;
    } cases[] = { { "docx", "docx", u"NSOfficeOpenXML" }, { "odt", "odt", u"NSOpenDocument" } };
    for (const auto& c : cases) {
        const NSData data = convertWithPandoc(markdown, c.format);
        ASSERT_TRUE(data) << c.format;
        testing::TemporaryDirectory folder;
        NSDictionary attributes;
        // The attributes come back through the second argument, so they are meaningful only once
        // the storage has been asserted.
        const auto storage = NSTextStorage::initWithPath(
            NSString::fromUTF8(folder.write("notes." + c.extension, data.chars()).string()), &attributes);
        ASSERT_TRUE(storage) << c.format;
        const std::u16string text(storage->string().view());
        // Looks for fragments instead of comparing the whole text, which leaves room for list
        // markers and blank lines that depend on pandoc. Within a fragment the match is exact, so
        // the table's tabs and newlines are still checked.
        for (const char16_t* expected : { u"Quarterly Notes\n", u"First paragraph with bold words and slanted ones.\n",
                                          u"apples\n", u"pears\n", u"Left\tRight\na1\tb1\n", u"\uFFFC", u"Last line." })
            EXPECT_NE(text.find(expected), std::u16string::npos) << c.format << ": " << NSString(expected).UTF8String()
                                                                 << " in " << storage->string().UTF8String();
        EXPECT_TRUE(text.ends_with(u"Last line.")) << c.format;
        const std::size_t bold = text.find(u"bold words");
        ASSERT_NE(bold, std::u16string::npos);
        EXPECT_TRUE(storage->attributedText().attributesAtIndex(static_cast<std::uint32_t>(bold)).bold) << c.format;
        // Two characters before "bold words" is the h of "with", past the space between them, and
        // it must not be bold.
        EXPECT_FALSE(storage->attributedText().attributesAtIndex(static_cast<std::uint32_t>(bold - 2)).bold) << c.format;
        EXPECT_TRUE(storage->attributedText().attributesAtIndex(static_cast<std::uint32_t>(text.find(u"slanted"))).italic) << c.format;
        // Asserted because the next line takes the first attachment.
        ASSERT_TRUE(storage->containsAttachments()) << c.format;
        EXPECT_EQ(storage->attributedText().attachments()[0].contents.chars(), kOnePixelPNG) << c.format;
        EXPECT_EQ(attributes.objectForKey(u"DocumentType").stringValue(), c.documentType) << c.format;
        EXPECT_EQ(attributes.objectForKey(u"Title").stringValue(), u"Quarterly Notes") << c.format;
        EXPECT_EQ(attributes.objectForKey(u"Author").stringValue(), u"Ada Lovelace") << c.format;
    }
}

// Hostile packages: each answers nil, in bounded memory.
TEST(OfficeDocuments, HostilePackagesAnswerNilOrABoundedResult)
{
    // Each entity repeats the one before it ten times, from 10 characters for a up to 10 million
    // for g. The eight references in the text would therefore expand to 80 million characters from
    // a part of under a thousand or so.
    const std::string billionLaughs = R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY a "aaaaaaaaaa">)"
                                      R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">)"
                                      R"(<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">)"
                                      R"(<!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"><!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">)"
                                      R"(]><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                                      R"(<w:body><w:p><w:r><w:t>&g;&g;&g;&g;&g;&g;&g;&g;</w:t></w:r></w:p></w:body></w:document>)";
    // The entity refers to a local file. The whole document must be refused, not merely read with
    // the entity left out.
    const std::string externalEntity = R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
                                       R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                                       R"(<w:body><w:p><w:r><w:t>&x;</w:t></w:r></w:p></w:body></w:document>)";
    // Nests 200000 elements, two for each turn of the loop, and closes every one of them, so the
    // part is well formed and only its depth can be the reason for a refusal.
    std::string deep = std::string(kWordHeader);
    for (int i = 0; i < 100000; ++i)
        deep += "<w:sdt><w:sdtContent>";
    deep += paragraph(run("deep"));
    for (int i = 0; i < 100000; ++i)
        deep += "</w:sdtContent></w:sdt>";
    deep += kWordFooter;
    // A readable package that the two truncated cases cut short, so the missing bytes are the only
    // thing wrong with them.
    const std::string word = makeWord(paragraph(run("fine")));
    // 20000 empty entries come before the main part. That part is well formed, so the number of
    // entries is what this case tests.
    std::vector<ZipEntry> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back({ "f" + std::to_string(i), "", false });
    many.push_back({ "word/document.xml", std::string(kWordHeader) + kWordFooter });
    // 100 MB of zeros deflate to about 100 KB; the entry claims its size
    // honestly, or claims 100 bytes.
    const std::string zeros(100u << 20, '\0');
    // Where a case climbs out of the package, an entry with exactly the name
    // "../word/document.xml" is present, so a plain lookup by name would find it; the path itself
    // has to be rejected. The last case is well-formed XML whose root element is not a Word
    // document.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "billion laughs", makeZip({ { "_rels/.rels", kPackageRelationships }, { "word/document.xml", billionLaughs } }) },
        { "external entity", makeZip({ { "_rels/.rels", kPackageRelationships }, { "word/document.xml", externalEntity } }) },
        { "nested past the depth limit", makeZip({ { "word/document.xml", deep } }) },
        { "truncated", word.substr(0, word.size() / 2) },
        { "cut before its end record", word.substr(0, word.size() - 10) },
        { "too many entries", makeZip(many) },
        { "zip bomb", makeZip({ { "word/document.xml", zeros } }) },
        { "zip bomb claiming 100 bytes", makeZip({ { "word/document.xml", zeros, true, 100 } }) },
        { "main part climbing out",
          makeZip({ { "_rels/.rels", relationships(relationship("rId1", "officeDocument", "../word/document.xml")) },
                    { "../word/document.xml", std::string(kWordHeader) + paragraph(run("escaped")) + kWordFooter } }) },
        { "not XML", makeZip({ { "word/document.xml", "\x01\x02 not xml" } }) },
        { "another root", makeZip({ { "word/document.xml", "<html><body/></html>" } }) },
    };
    // The message includes any text that was read, so a failure shows what got through; textOf()
    // also accepts a missing document.
    for (const auto& c : cases) {
        const auto document = readOfficeOpenXML(bytesOf(c.bytes));
        EXPECT_FALSE(document) << c.name << ": " << NSString(textOf(document)).UTF8String();
    }
}

} // namespace
} // namespace welmo
