// The HTML reader: text, paragraphs, lists, tables, character attributes,
// character sets, document attributes, images, files that pandoc makes, and
// hostile input.

#include "welmo/platform/richtext/html_reader.hpp"

#include "support/external_tools.hpp"
#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace welmo {
namespace {

using testing::hasProgram;
using testing::outputOf;
using testing::TemporaryDirectory;

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

std::optional<RichTextDocument> read(std::string_view html, const NSString& folder = {})
{
    return readHTML(bytesOf(html), folder);
}

// The text with its paragraph ends as "|", tabs as "→" and line breaks as "↵",
// so that a case fits on one line.
std::string visibleText(const AttributedText& text)
{
    std::u16string units(text.characters());
    for (char16_t& unit : units) {
        if (unit == u'\n')
            unit = u'|';
        else if (unit == u'\t')
            unit = u'→';
        else if (unit == 0x2028)
            unit = u'↵';
    }
    return toUTF8(units);
}

std::string textOf(std::string_view html)
{
    const auto document = read(html);
    return document ? visibleText(document->text) : "(nil)";
}

// Each run as "[flags]text": B bold, I italic, U underline, S strikethrough,
// @size when not 12, >indent when not 0, =C/=R/=J/=L for the alignment.
std::string runsOf(std::string_view html)
{
    const auto document = read(html);
    if (!document)
        return "(nil)";
    const AttributedText& text = document->text;
    std::string out;
    for (std::size_t i = 0; i < text.runs().size(); ++i) {
        const TextRun& run = text.runs()[i];
        const TextAttributes& a = text.attributesOfRun(run);
        out += "[";
        out += a.bold ? "B" : "";
        out += a.italic ? "I" : "";
        out += a.underline ? "U" : "";
        out += a.strikethrough ? "S" : "";
        if (a.fontSizeInPoints != 12)
            out += "@" + std::to_string(int(a.fontSizeInPoints));
        if (a.leftIndentInPoints != 0)
            out += ">" + std::to_string(int(a.leftIndentInPoints));
        constexpr const char* kAlignments[] = { "", "=L", "=C", "=R", "=J" };
        out += kAlignments[int(a.alignment)];
        out += "]";
        AttributedText piece = text.subtextInRange(NSMakeRange(run.location, text.endOfRun(i) - run.location));
        out += visibleText(piece);
    }
    return out;
}

struct TextCase {
    std::string_view html;
    std::string_view expected;
};

void expectTexts(std::span<const TextCase> cases)
{
    for (const TextCase& c : cases)
        EXPECT_EQ(textOf(c.html), c.expected) << c.html;
}

void expectRuns(std::span<const TextCase> cases)
{
    for (const TextCase& c : cases)
        EXPECT_EQ(runsOf(c.html), c.expected) << c.html;
}

TEST(HTMLReader, LooksLikeHTML)
{
    const std::pair<std::string_view, bool> cases[] = {
        { "<!doctype HTML><p>x", true },
        { "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", true },
        { "  <html>", true },
        { "\n\t<HEAD><title>", true },
        { "<body class=x>", true },
        { "<html/>", true },
        { "\xEF\xBB\xBF<html>", true },
        { "<!-- saved --><html>", true },
        { "<!-- a --> <!-- b -->\n<!DOCTYPE html>", true },
        { "<p>x", false },
        { "{\\rtf1", false },
        { "", false },
        { "<htmlx>", false },
        { "<!doctype svg>", false },
        { "<!doctypehtml>", false },
        { "<!-- never closed <html>", false },
        { "text <html>", false },
        { "<?xml version=\"1.0\"?><html>", false },
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(looksLikeHTML(bytesOf(bytes)), expected) << bytes;

    // UTF-16 with a byte order mark, in both orders.
    const std::string little("\xFF\xFE<\0h\0t\0m\0l\0>\0", 14), big("\xFE\xFF\0<\0h\0t\0m\0l\0>", 14);
    EXPECT_TRUE(looksLikeHTML(bytesOf(little)));
    EXPECT_TRUE(looksLikeHTML(bytesOf(big)));
    EXPECT_FALSE(looksLikeHTML(bytesOf(std::string("\xFF\xFE<\0p\0>\0", 8))));
    // Cut inside a unit, and a unit beyond ASCII where a letter should be.
    EXPECT_FALSE(looksLikeHTML(bytesOf(std::string("\xFF\xFE<\0h\0t\0m\0l", 11))));
    EXPECT_FALSE(looksLikeHTML(bytesOf(std::string("\xFE\xFF\0<\x01h\0t\0m\0l\0>", 14))));
}

TEST(HTMLReader, ParagraphsAndWhiteSpace)
{
    const TextCase cases[] = {
        { "<p>Hello world</p>", "Hello world" },
        { "<p>one</p><p>two</p>", "one|two" },
        { "<p>  many \n\t spaces   here  </p>", "many spaces here" },
        { "<div><div><p>deep</p></div></div><p>next</p>", "deep|next" },
        { "<p></p><p>  </p><p>x</p><p></p>", "x" },
        { "a<div>b</div>c", "a|b|c" },
        { "<p>line<br>break</p>", "line↵break" },
        { "<p>line <br>  break</p>", "line↵break" },
        { "<p>a<br><br>b</p>", "a↵↵b" },
        { "<h1>Title</h1>text", "Title|text" },
        { "<p>a</p><hr><p>b</p>", "a|b" },
        { "<blockquote>q</blockquote><address>ad</address><center>c</center>", "q|ad|c" },
        { "<dl><dt>term</dt><dd>meaning</dd></dl>", "term|meaning" },
        { "<p>in <span>line</span> <a href='x'>link</a>s</p>", "in line links" },
        { "<p>a <b>b</b> c</p>", "a b c" },
        { "<p>a<b> b </b>c</p>", "a b c" },
        { "<pre>\n  two  spaces\n\n\tand a tab\n</pre><p>after</p>", "  two  spaces||→and a tab|after" },
        { "<pre>a\r\nb\rc</pre>", "a|b|c" },
        { "<textarea>  kept  </textarea>", "  kept  " },
        { "<listing>a  b</listing><xmp>c  d</xmp>", "a  b|c  d" },
        { "<p>x&nbsp;&nbsp;y</p>", "x\u00A0\u00A0y" },
        { "just text", "just text" },
        { "<html><body></body></html>", "" },
    };
    expectTexts(cases);
}

TEST(HTMLReader, Lists)
{
    const TextCase cases[] = {
        { "<ul><li>a</li><li>b</li></ul>", "•→a|•→b" },
        { "<ol><li>a<li>b<li>c</ol>", "1.→a|2.→b|3.→c" },
        { "<ol start=7><li>a<li value=20>b<li>c</ol>", "7.→a|20.→b|21.→c" },
        { "<ul><li>a<ul><li>b<ul><li>c<ul><li>d</ul></ul></ul><li>e</ul>", "•→a|◦→b|▪→c|▪→d|•→e" },
        { "<ol><li>a<ul><li>b</ul></ol>", "1.→a|◦→b" },
        { "<p>before</p><ul><li>  <p>para</p> in item</li></ul><p>after</p>", "before|•→para|in item|after" },
        { "<ul><li></li></ul>", "•→" },
        { "<ul><li></li><li>b</li></ul>", "•→|•→b" },
        { "<ul><li><ul><li>x</ul></ul>", "•→|◦→x" },
        { "<ol><li><h2>title</h2><p>text</p></ol>", "1.→title|text" },
        { "<li>no list</li>", "•→no list" },
    };
    expectTexts(cases);

    const TextCase indents[] = {
        { "<ul><li>a<ul><li>b</ul></ul>", "[>36]•→a|[>72]◦→b" },
        { "<ol><li>x</ol><p>y</p>", "[>36]1.→x|[]y" },
    };
    expectRuns(indents);
}

TEST(HTMLReader, Tables)
{
    const TextCase cases[] = {
        { "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", "a→b|c→d" },
        { "<table><tr><th>h1<th>h2<tr><td>1<td>2</table>", "h1→h2|1→2" },
        { "<table><tr><td> a </td><td></td><td>c</td></tr></table>", "a→→c" },
        { "<table><tr><td><p>one</p><p>two</p></td><td>x<br>y</td></tr></table>", "one two→x y" },
        { "<table><tr><td><table><tr><td>in</td><td>ner</td></tr></table></td><td>out</td></tr></table>",
          "in ner→out" },
        { "<p>before</p><table><tr><td>a</td></tr></table><p>after</p>", "before|a|after" },
        { "<table><tbody><tr><td>a<td>b</tbody></table>", "a→b" },
    };
    expectTexts(cases);
    EXPECT_EQ(runsOf("<table><tr><th>h</th><td>d</td></tr></table>"), "[B]h[]→d");
}

TEST(HTMLReader, DroppedContent)
{
    const TextCase cases[] = {
        { "<head><title>t</title><style>p{}</style><script>var a;</script></head><body>x</body>", "x" },
        { "<p>a<script>document.write('b')</script>c</p>", "ac" },
        { "<p>a<style>b</style>c</p>", "ac" },
        { "<p>a<!-- comment -->c</p>", "ac" },
        { "<p>a<noscript>b</noscript>c</p>", "ac" },
        { "<p>a<template><b>b</b></template>c</p>", "ac" },
        { "<p>a<iframe src='x'>b</iframe>c</p>", "ac" },
        { "<p>a<object data='x'>b</object>c</p>", "ac" },
    };
    expectTexts(cases);
}

TEST(HTMLReader, Entities)
{
    const TextCase cases[] = {
        { "<p>&lt;tag&gt; &amp; &quot;q&quot;</p>", "<tag> & \"q\"" },
        { "<p>&eacute;&#233;&#xE9;&copy;&euro;</p>", "ééé©€" },
        { "<p>&#128512;</p>", "😀" },
        { "<p>AT&T &unknown;</p>", "AT&T &unknown;" },
    };
    expectTexts(cases);
}

TEST(HTMLReader, CharacterAttributes)
{
    const TextCase cases[] = {
        { "<p>plain <b>bold</b> <strong>strong</strong></p>", "[]plain [B]bold[] [B]strong" },
        { "<i>i</i><em>e</em><cite>c</cite><var>v</var><dfn>d</dfn>x", "[I]iecvd[]x" },
        { "<u>u</u><ins>n</ins>x", "[U]un[]x" },
        { "<s>s</s><strike>t</strike><del>d</del>x", "[S]std[]x" },
        { "<b>b<i>bi<u>biu</u></i></b>", "[B]b[BI]bi[BIU]biu" },
        { "<h1>a</h1><h2>b</h2><h3>c</h3><h4>d</h4><h5>e</h5><h6>f</h6>",
          "[B@24]a|[B@18]b|[B@14]c|[B]d|[B@10]e|[B@9]f" },
        { "<span style='font-weight: bold'>b</span><span style='font-style:italic'>i</span>"
          "<span style='text-decoration: underline line-through'>d</span><b style='font-weight:normal'>n</b>",
          "[B]b[I]i[US]d[]n" },
        { "<u>a<span style='text-decoration: none'>b</span></u>", "[U]a[]b" },
        { "<p align=center>c</p><p align=RIGHT>r</p><div style='text-align: justify'>j</div><center>m</center>",
          "[=C]c|[=R]r|[=J]j|[=C]m" },
        { "<a href='http://example.com'>link</a>", "[]link" },
    };
    expectRuns(cases);
}

TEST(HTMLReader, CharacterSets)
{
    using namespace std::string_literals;
    const TextCase cases[] = {
        { "<meta charset=iso-8859-1><p>caf\xE9</p>", "café" },
        { "<meta charset=\"ISO-8859-1\"><p>\x93q\x94</p>", "“q”" }, // read as windows-1252, as browsers do
        { "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"><p>\xE9</p>", "й" },
        { "<!-- <meta charset=koi8-r> --><meta charset=windows-1251><p>\xE9</p>", "й" },
        { "<p>caf\xE9 \x80 \x8D</p>", "café € \u008D" },                // not UTF-8: windows-1252
        { "<p>caf\xC3\xA9</p>", "café" },                                  // valid UTF-8
        { "<meta charset=no-such-set><p>caf\xC3\xA9</p>", "café" },       // an unknown name: detected
        { "<meta charset=no-such-set><p>caf\xE9</p>", "café" },
        { "\xEF\xBB\xBF<p>caf\xC3\xA9</p>", "café" },                      // a UTF-8 mark
        { "\xEF\xBB\xBF<meta charset=windows-1251><p>caf\xC3\xA9</p>", "café" }, // the mark wins
        { "<meta charset=utf-16><p>caf\xC3\xA9</p>", "café" },            // ASCII-compatible bytes: UTF-8
        { "<meta content='text/html;charset=koi8-r' http-equiv=content-type><p>\xC1</p>", "а" },
        { "<meta http-equiv=refresh content='charset=windows-1251'><p>\xE9</p>", "é" }, // no Content-Type
        // Overlong forms are no characters: "\xC0\x8A" is no line feed, "\xE0\x80\xBC" no "<".
        { "<meta charset=utf-8><p>a\xC0\x8A\xE0\x80\xBC b</p>", "a\uFFFD\uFFFD b" },
    };
    expectTexts(cases);

    // A declaration beyond the first 1024 bytes is not looked for.
    const std::string late = "<p>" + std::string(1100, 'x') + "</p><meta charset=windows-1251><p>\xE9</p>";
    EXPECT_EQ(textOf(late), std::string(1100, 'x') + "|é");
    const std::string early = "<!--" + std::string(900, '-') + "--><meta charset=windows-1251><p>\xE9</p>";
    EXPECT_EQ(textOf(early), "й");

    const std::u16string text = u"<p>café ☃ 😀</p>";
    std::string little = "\xFF\xFE", big = "\xFE\xFF";
    for (char16_t unit : text) {
        little += char(unit & 0xFF), little += char(unit >> 8);
        big += char(unit >> 8), big += char(unit & 0xFF);
    }
    EXPECT_EQ(textOf(little), "café ☃ 😀");
    EXPECT_EQ(textOf(big), "café ☃ 😀");
}

TEST(HTMLReader, DocumentAttributes)
{
    const auto document = read("<html><head><title>  The\n  Title </title>"
                               "<meta name=\"Author\" content=\"Ann  Author\">"
                               "<meta name=keywords content=\"a, b\">"
                               "<meta name=description content=\"What it is\">"
                               "<meta name=subject content=\"Topic\">"
                               "<meta name=generator content=\"x\"></head><body>x</body></html>");
    ASSERT_TRUE(document);
    const NSDictionary& attributes = document->documentAttributes;
    const std::pair<std::u16string_view, std::u16string_view> expected[] = {
        { u"Title", u"The Title" }, { u"Author", u"Ann Author" }, { u"Subject", u"Topic" },
        { u"Keywords", u"a, b" },   { u"Comment", u"What it is" },
    };
    ASSERT_EQ(attributes.count(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(attributes.allKeys()[i], expected[i].first);
        const NSString value = attributes.objectForKey(expected[i].first).stringValue();
        ASSERT_FALSE(value.isNil()) << toUTF8(expected[i].first);
        EXPECT_EQ(value, expected[i].second);
    }

    const auto bare = read("<p>no head</p>");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->documentAttributes.count(), 0u);
    EXPECT_TRUE(bare->documentAttributes.objectForKey(u"DocumentType").isNil());
}

// A PNG of 1 × 1 pixels.
const std::string kPNG("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
                       "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8"
                       "\x5f\x0f\x00\x02\x87\x01\x80\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                       70);
constexpr std::string_view kPNGBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

TEST(HTMLReader, Images)
{
    TemporaryDirectory folder;
    folder.write("picture.png", kPNG);
    folder.write("with space.png", kPNG);
    folder.write("note.txt", "not an image");
    std::filesystem::create_directory(folder.path() / "sub");
    folder.write("sub/inner.png", kPNG);
    ASSERT_EQ(::mkfifo((folder.path() / "pipe.png").c_str(), 0600), 0);

    struct Case {
        std::string html;
        std::string_view text;     // U+FFFC as "*"
        std::string_view fileName; // of the attachment, when there is one
        NSSize size;
    };
    const std::string absolute = (folder.path() / "picture.png").string();
    const Case cases[] = {
        { "<p>a<img src=\"data:image/png;base64," + std::string(kPNGBase64) + "\">b</p>", "a*b", "image.png", { 1, 1 } },
        { "<img src=\"data:image/png;base64," + std::string(kPNGBase64.substr(0, 40)) + "\n"
              + std::string(kPNGBase64.substr(40)) + "\" width=30 height=20>",
          "*", "image.png", { 30, 20 } },
        { "<img src=\"data:image/png," + [] {
              std::string encoded;
              for (unsigned char c : kPNG) {
                  constexpr char kHex[] = "0123456789ABCDEF";
                  encoded += '%', encoded += kHex[c >> 4], encoded += kHex[c & 15];
              }
              return encoded;
          }() + "\">",
          "*", "image.png", { 1, 1 } },
        { "<img src=\"picture.png\">", "*", "picture.png", { 1, 1 } },
        { "<img src=\"picture.png\" width=\"40px\">", "*", "picture.png", { 40, 1 } },
        { "<img src=\"picture.png\" width=\"50%\" height=8>", "*", "picture.png", { 1, 8 } },
        { "<img src=\"sub/inner.png?v=2#top\">", "*", "inner.png", { 1, 1 } },
        { "<img src=\"with%20space.png\">", "*", "with space.png", { 1, 1 } },
        { "<img src=\"file://" + absolute + "\">", "*", "picture.png", { 1, 1 } },
        { "<img src=\"note.txt\" alt=\"[note]\">", "[note]", "", {} },
        { "<img src=\"missing.png\" alt=\"gone\">", "gone", "", {} },
        { "<img src=\"missing.png\">", "", "", {} },
        { "<img src=\"pipe.png\" alt=\"pipe\">", "pipe", "", {} },
        { "<img src=\"sub\" alt=\"folder\">", "folder", "", {} },
        { "<img src=\"http://localhost/picture.png\" alt=\"web\">", "web", "", {} },
        { "<img src=\"file://example.com/picture.png\" alt=\"remote\">", "remote", "", {} },
        { "<img src=\"data:text/plain,hello\" alt=\"text\">", "text", "", {} },
        { "<img src=\"data:image/png;base64,!!!!\" alt=\"bad\">", "bad", "", {} },
        { "<img alt=\"no source\">", "no source", "", {} },
    };
    for (const Case& c : cases) {
        const auto document = read(c.html, folder.pathString());
        ASSERT_TRUE(document) << c.html;
        std::string text = visibleText(document->text);
        for (std::size_t at; (at = text.find("\uFFFC")) != std::string::npos;)
            text.replace(at, 3, "*");
        EXPECT_EQ(text, c.text) << c.html;
        const auto& attachments = document->text.attachments();
        ASSERT_EQ(attachments.size(), c.fileName.empty() ? 0u : 1u) << c.html;
        if (c.fileName.empty())
            continue;
        EXPECT_EQ(attachments[0].fileName.UTF8String(), c.fileName) << c.html;
        EXPECT_EQ(attachments[0].contents.chars(), kPNG) << c.html;
        EXPECT_EQ(attachments[0].sizeInPoints.width, c.size.width) << c.html;
        EXPECT_EQ(attachments[0].sizeInPoints.height, c.size.height) << c.html;
    }

    // Without a folder no file is read, whatever its path.
    for (const std::string& html : { std::string("<img src=\"picture.png\" alt=x>"),
                                     "<img src=\"file://" + absolute + "\" alt=x>" }) {
        const auto document = read(html);
        ASSERT_TRUE(document);
        EXPECT_TRUE(document->text.attachments().empty()) << html;
        EXPECT_EQ(visibleText(document->text), "x");
    }
}

// The sample documents of tests/data/documents that the fuzz seeds start from.
TEST(HTMLReader, SampleDocuments)
{
    const std::string folder = WELMO_DOCUMENT_TEST_DATA;
    struct Case {
        const char* name;
        std::string_view text;
        std::u16string_view title;
        std::size_t attachments;
    };
    const Case cases[] = {
        { "styled.html",
          "Heading one|Text with bold, italic, underlined and struck words, an anchor, & entities: é€😀\u00A0!|"
          "Centred↵over two lines|•→apple|•→pear|4.→four|9.→nine|Name→Size|picture.png→2 × 2|  kept   as|"
          "→written|A picture \uFFFC from the folder, one \uFFFC inline, and one from the web (remote).",
          u"A Styled Sample", 2 },
        { "latin1.html", "Café crème, “quoted” € 5|Naïve résumé", u"Café", 0 },
        { "utf16.html", "UTF-16: café 日本 😀|•→one", u"", 0 },
    };
    for (const Case& c : cases) {
        const NSData bytes = NSData::dataWithContentsOfFile((folder + "/" + c.name).c_str());
        ASSERT_TRUE(bytes) << c.name;
        EXPECT_TRUE(looksLikeHTML(bytes.span())) << c.name;
        const auto document = readHTML(bytes.span(), NSString::fromUTF8(folder));
        ASSERT_TRUE(document) << c.name;
        EXPECT_EQ(visibleText(document->text), c.text) << c.name;
        const id title = document->documentAttributes.objectForKey(u"Title");
        EXPECT_EQ(title.isNil() ? NSString(u"") : title.stringValue(), c.title) << c.name;
        EXPECT_EQ(document->text.attachments().size(), c.attachments) << c.name;
    }

    const auto styled = readHTML(NSData::dataWithContentsOfFile((folder + "/styled.html").c_str()).span(), {});
    ASSERT_TRUE(styled);
    EXPECT_EQ(styled->documentAttributes.objectForKey(u"Comment").stringValue(), u"Every kind of markup the reader knows");
    // Without a folder the picture of the folder is its alt text.
    EXPECT_EQ(styled->text.attachments().size(), 1u);
    EXPECT_NE(visibleText(styled->text).find("A picture (picture) from"), std::string::npos);
}

TEST(HTMLReader, FilesMadeByPandoc)
{
    if (!hasProgram("pandoc"))
        GTEST_SKIP() << "pandoc is not installed";
    TemporaryDirectory folder;
    const std::string markdown = "% A Pandoc Title\n"
                                 "\n"
                                 "First paragraph with **bold words** and *italics*.\n"
                                 "\n"
                                 "Second paragraph, &amp; an entity.\n"
                                 "\n"
                                 "```\n"
                                 "code   block\n"
                                 "```\n"
                                 "\n"
                                 "- apple\n"
                                 "- pear\n"
                                 "\n"
                                 "1. one\n"
                                 "2. two\n";
    folder.write("in.md", markdown);
    const auto html = outputOf({ "pandoc", "-s", "-f", "markdown", "-t", "html", "--metadata", "lang=en",
                                 (folder.path() / "in.md").string() },
                               folder);
    ASSERT_TRUE(html) << "pandoc failed";
    EXPECT_TRUE(looksLikeHTML(bytesOf(*html)));
    const auto document = read(*html);
    ASSERT_TRUE(document);
    const std::string text = visibleText(document->text);
    // pandoc repeats the title as the heading of the body.
    EXPECT_EQ(text, "A Pandoc Title|First paragraph with bold words and italics.|Second paragraph, & an entity.|"
                    "code   block|•→apple|•→pear|1.→one|2.→two");
    const std::string runs = runsOf(*html);
    EXPECT_NE(runs.find("[B]bold words[]"), std::string::npos) << runs;
    EXPECT_NE(runs.find("[I]italics[]"), std::string::npos) << runs;
    EXPECT_EQ(document->documentAttributes.objectForKey(u"Title").stringValue(), u"A Pandoc Title");
}

TEST(HTMLReader, NoDocument)
{
    EXPECT_FALSE(read(""));
    EXPECT_FALSE(read("\xEF\xBB\xBF"));
    const auto blank = read("<html><body>   </body></html>");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->text.length(), 0u);
}

TEST(HTMLReader, HostileInput)
{
    auto repeated = [](std::string_view piece, std::size_t count) {
        std::string out;
        out.reserve(piece.size() * count);
        for (std::size_t i = 0; i < count; ++i)
            out += piece;
        return out;
    };
    // Each must answer a bounded text or nil, without a crash.
    const std::string inputs[] = {
        repeated("<div>", 100000) + "deep" + repeated("</div>", 100000),
        repeated("<b>", 100000) + "deep",
        repeated("<ul><li>", 30000) + "deep",
        repeated("<table><tr><td>", 30000) + "deep",
        repeated("<pre>", 30000) + "deep",
        "<p title=\"" + std::string(4 << 20, 'a') + "\">huge attribute</p>",
        "<img src=\"data:image/png;base64," + std::string(4 << 20, 'A') + "\">",
        "<html><head><title>trun",
        "<p>a<b>b<!-- never closed",
        "<table><tr><td>a<td",
        std::string("<p>nul\0byte</p>\0<p>more</p>", 26),
        "<meta charset=\"" + std::string(3000, 'x') + "\"><p>x</p>",
        "<ol start=99999999999999999999><li>a<li value=-5>b</ol>",
    };
    for (const std::string& input : inputs) {
        const auto document = read(input);
        if (document) {
            EXPECT_LE(document->text.length(), input.size()) << input.substr(0, 40);
        }
    }

    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::string bytes(std::size_t(random() % 5000), '\0');
        for (char& byte : bytes)
            byte = char(random());
        if (round % 2)
            bytes = "<html><body><p>" + bytes; // random bytes after real markup
        const auto document = read(bytes);
        if (document) {
            EXPECT_LE(document->text.length(), bytes.size());
        }
    }
}

} // namespace
} // namespace welmo
