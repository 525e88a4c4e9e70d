/*
 * Feeds short RTF strings to readRTF and compares the text, attributes, document properties and
 * attachments that come out. Most tests are tables of input and expected result, and the plain
 * text ones go through expectTexts. Damaged, very deep and very large input is covered too, to fix
 * which faults are tolerated and which refuse the whole document. The last test drives the
 * tokenizer alone, token by token.
 */
#include "welmo/platform/richtext/rtf_reader.hpp"

#include "welmo/platform/richtext/rtf_tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace welmo {
namespace {

// A view of the text's bytes without a copy, so the text has to outlive every use of the span.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

// Both views are made from literals without a length, so a row's text would end at its first zero
// byte.
struct TextCase {
    std::string_view rtf;
    std::u16string_view expected;
};

// A failed ASSERT here returns from this helper and not from the test that called it: the
// remaining rows are skipped, but the caller's later checks still run.
void expectTexts(std::span<const TextCase> cases)
{
    for (const TextCase& c : cases) {
        const auto document = readRTF(bytesOf(c.rtf));
        ASSERT_TRUE(document) << c.rtf;
        EXPECT_EQ(document->text.characters(), c.expected) << c.rtf;
    }
}

TEST(RTFReader, UnicodeAndFallbacks)
{
    const TextCase cases[] = {
        { "{\\rtf1 \\u233?}", u"é" },
        { "{\\rtf1\\uc1 \\u8364?x}", u"€x" },
        { "{\\rtf1\\uc0 \\u8364 x}", u"€x" },
        { "{\\rtf1\\uc0\\u233?}", u"é?" },
        { "{\\rtf1\\uc2 \\u233\\'e9\\b x}", u"éx" },     // a \'hh and a control word are skipped
        { "{\\rtf1\\uc2 \\u233 ab c}", u"é c" },
        { "{\\rtf1\\uc3 {\\u233 a}b}", u"éb" },            // skipping stops at the group end
        { "{\\rtf1 {\\uc3 x}\\u233 ab}", u"xéb" },         // \uc is scoped to its group
        { "{\\rtf1\\uc1 \\u-10179?\\u-8704?}", u"\U0001F600" }, // a surrogate pair, signed
        { "{\\rtf1\\uc0 \\u55357 \\u56832 }", u"\U0001F600" },
        { "{\\rtf1 \\upr{a}{\\*\\ud{\\u233 ?}}}", u"é" },
    };
    expectTexts(cases);
}

TEST(RTFReader, CodePages)
{
    // A byte is decoded by the current font's charset where it names one, else by the document's
    // code page, so \'e9 is й in \f1 and é in \f0 of the same document. Double-byte characters
    // must be joined across two escapes before decoding: 83 41 is one katakana letter, although 41
    // alone would be A. \cpg1253 overrules \fcharset0, which makes \'e1 an alpha.
    const TextCase cases[] = {
        { "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}", u"café" },
        { "{\\rtf1\\ansi\\ansicpg1251 \\'e9}", u"й" },
        { "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fcharset0 Arial;\\f1\\fcharset204 Arial Cyr;}\\f1 \\'e9\\f0 \\'e9}",
          u"йé" },
        { "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset128 MS Gothic;}}\\f0 \\'82\\'a0}", u"あ" },
        { "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'83\\'41}", u"あア" },
        { "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0\\cpg1253 Greek;}}\\f0 \\'e1}", u"α" },
        { "{\\rtf1\\mac \\'8e}", u"é" },
        { "{\\rtf1 \\'e}", u"" }, // a broken \'h is dropped
    };
    expectTexts(cases);
}

TEST(RTFReader, SymbolFonts)
{
    // Adobe's Symbol encoding, a row from each range of the table; the font
    // table's own names stay in the document's code page.
    const std::string_view fonts = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss Helvetica;"
                                   "\\f1\\froman\\fcharset2 Symbol;\\f2\\fnil\\fcharset2 Wingdings;"
                                   "\\f3\\fcharset2\\cpg1253 Symbol;\\f4\\fcharset2 Symbol MT;}";
    // Fonts \f1 and \f4 use the Symbol encoding, while \f0, \f2 and \f3 must not. The value -3913
    // is 0xF0B7 as 16 bits; it turns into a bullet under \f1 but stays as it is under \f0.
    const struct {
        std::string_view text;
        std::u16string_view expected;
    } cases[] = {
        { "\\f1 \\'b7\\f0 \\'b7", u"\u2022\u00B7" },           // the bullet, then the same byte in Helvetica
        { "\\f1 !\"#$'*-", u"!\u2200#\u2203\u220B\u2217\u2212" }, // 0x20-0x3F
        { "\\f1 @ADW\\\\^", u"\u2245\u0391\u0394\u03A9\u2234\u22A5" },     // 0x40-0x5F
        { "\\f1 abgm`~", u"\u03B1\u03B2\u03B3\u03BC\uF8E5\u223C" },        // 0x60-0x7E
        { "\\f1 \\'a0\\'a5\\'ae", u"\u20AC\u221E\u2192" },               // 0xA0-0xAF
        { "\\f1 \\'b1\\'b9\\'bc", u"\u00B1\u2260\u2026" },               // 0xB0-0xBF
        { "\\f1 \\'c6\\'ce", u"\u2205\u2208" },                          // 0xC0-0xCF
        { "\\f1 \\'d1\\'d6\\'d8", u"\u2207\u221A\u00AC" },               // 0xD0-0xDF
        { "\\f1 \\'e5\\'e6", u"\u2211\uF8EB" },                          // 0xE0-0xEF
        { "\\f1 \\'f2\\'fe", u"\u222B\uF8FE" },                          // 0xF0-0xFE
        { "\\f1 \\'80\\'f0\\'ff", u"\uFFFD\uFFFD\uFFFD" },               // no character there
        { "{\\f1 a}b", u"\u03B1b" },
        { "\\f4 p", u"\u03C0" },
        // A symbol font's own characters by \u: U+F0B7 is its byte 0xB7.
        { "\\f1\\uc1 \\u-3913\\'b7\\f0 \\u-3913 ?", u"\u2022\uF0B7" },
        // \cpg wins over \fcharset; a dingbat font's encoding is not Symbol's.
        { "\\f3 \\'e1a", u"\u03B1a" },
        { "\\f2 \\'a7a", u"\u00A7a" },
    };
    for (const auto& c : cases) {
        // The font table opens the document and leaves it open, so a row's text is followed by the
        // brace that closes it.
        const std::string rtf = std::string(fonts) + std::string(c.text) + "}";
        const auto document = readRTF(bytesOf(rtf));
        ASSERT_TRUE(document) << rtf;
        EXPECT_EQ(document->text.characters(), c.expected) << rtf;
    }
    const auto document = readRTF(bytesOf(std::string(fonts) + "\\f1 a}"));
    ASSERT_TRUE(document);
    // Converting the characters must not change the font: the family name is still Symbol,
    // although the text is now an alpha.
    EXPECT_EQ(document->text.attributesAtIndex(0).fontFamily, u"Symbol");
}

TEST(RTFReader, ControlsAndGroups)
{
    // An unknown word drops its group, nested groups included, where \* precedes it; without \*
    // the group's text is kept. A backslash before a line break is a paragraph end, and CR LF
    // after it counts once, while bare line breaks in the source add nothing. In tables a tab
    // separates cells and the row's last cell adds none, so two cells and \row give "a\tb\n". A
    // parameter too large for an int must not disturb the text.
    const TextCase cases[] = {
        { "{\\rtf1 a\\par b\\line c\\tab d\\page e\\sect f}", u"a\nb\u2028c\td\fe\nf" },
        { "{\\rtf1 a\\\nb\\\r\nc}", u"a\nb\nc" },
        { "{\\rtf1 a\r\nb}", u"ab" },
        { "{\\rtf1 \\{\\}\\\\}", u"{}\\" },
        { "{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\~}",
          u"\u2014\u2013\u2022\u2018\u2019\u201C\u201D\u00A0" },
        { "{\\rtf1 a{\\*\\unknown b{c}d}e}", u"ae" },
        { "{\\rtf1 a{\\unknown b}c}", u"abc" },
        { "{\\rtf1{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red1\\green2\\blue3;}{\\stylesheet{\\s0 Normal;}}"
          "{\\info{\\title T}{\\author A}}text}",
          u"text" },
        { "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}}", u"link" },
        { "{\\rtf1 {\\header h}{\\footnote f}body}", u"body" },
        { "{\\rtf1 \\trowd\\cellx100\\cellx200 a\\cell b\\cell\\row\\trowd c\\cell d\\cell\\row}", u"a\tb\nc\td\n" },
        { "{\\rtf1 x\\fs99999999999999 y}", u"xy" },
    };
    expectTexts(cases);
}

TEST(RTFReader, HostileInput)
{
    // What each reads is written down here: reading ends when the outermost
    // group closes, a stray '}' is ignored and open groups are closed at the end.
    const TextCase cases[] = {
        { "{\\rtf1 a}}} b", u"a" },
        { "{\\rtf1 a{b}}}c", u"ab" },
        { "{\\rtf1 {{a", u"a" },
        { "{\\rtf1 a\\", u"a" },
        { "{\\rtf1 \\bin0 a}", u"a" },
        { "{\\rtf1 \\b\\i\\ul\\strike\\fs-5\\f999\\cf99\\cb-3 a}", u"a" },
        { "{\\rtf1 {\\pict\\pngblip 0a1}b}", u"b" },
    };
    expectTexts(cases);
    // These give no document at all, unlike the unclosed groups above. \bin99 promises more bytes
    // than remain, \bin-1 has no meaningful length, and the others lack a complete {\rtf opening.
    const std::string_view refused[] = { "{\\rtf1 a\\bin99 xyz}", "{\\rtf1 \\bin-1 x}", "", "{\\rt", "hello" };
    for (std::string_view rtf : refused)
        EXPECT_FALSE(readRTF(bytesOf(rtf))) << rtf;
}

TEST(RTFReader, DeepNesting)
{
    // Nesting must not cost call stack, which one recursive call a group would do at 200000
    // levels. The final c checks the counting: if levels were lost, the document would close early
    // and c would be missing.
    for (std::size_t depth : { std::size_t(999), std::size_t(5000), std::size_t(200000) }) {
        std::string rtf = "{\\rtf1 a";
        rtf.append(depth, '{');
        rtf += "b";
        rtf.append(depth, '}');
        rtf += "c}";
        const auto document = readRTF(bytesOf(rtf));
        ASSERT_TRUE(document) << depth;
        EXPECT_EQ(document->text.characters(), u"abc") << depth;
        // Here not even the outermost group is closed, so the end of input has to close them.
        std::string unclosed = "{\\rtf1 x";
        unclosed.append(depth, '{');
        const auto open = readRTF(bytesOf(unclosed));
        ASSERT_TRUE(open) << depth;
        EXPECT_EQ(open->text.characters(), u"x") << depth;
    }
}

TEST(RTFReader, LargeDocument)
{
    const std::string line = "Lorem {\\b ipsum} \\'e9\\u8364?\\par\n";
    // Rounds up, so that the total reaches 10 MiB: 10485760 / 33 is 317750, plus 1.
    const std::size_t lines = (10u << 20) / line.size() + 1;
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252 ";
    rtf.reserve(lines * line.size() + 32);
    for (std::size_t i = 0; i < lines; ++i)
        rtf += line;
    rtf += '}';
    ASSERT_GE(rtf.size(), std::size_t(10) << 20);
    const auto document = readRTF(bytesOf(rtf));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->text.length(), lines * std::u16string_view(u"Lorem ipsum é€\n").size());
    EXPECT_EQ(document->text.characters().substr(0, 15), u"Lorem ipsum é€\n");
}

TEST(RTFReader, CharacterAttributes)
{
    // \fs counts half points, so 24 is 12 points and 36 is 18. The colour table starts with an
    // empty entry 0, which makes red number 1. The letters are one character each, so the indexes
    // below are 0, 1 and 2.
    const auto document = readRTF(bytesOf("{\\rtf1{\\fonttbl\\f0\\fswiss Helvetica;\\f1\\froman Times;}"
                                          "{\\colortbl;\\red255\\green0\\blue0;}"
                                          "\\f0\\fs24 a{\\b\\i\\f1\\fs36\\cf1\\ul\\strike b}\\qc c}"));
    ASSERT_TRUE(document);
    const AttributedText& text = document->text;
    ASSERT_EQ(text.characters(), u"abc");
    const TextAttributes& a = text.attributesAtIndex(0);
    EXPECT_EQ(a.fontFamily, u"Helvetica");
    EXPECT_EQ(a.fontSizeInPoints, 12);
    EXPECT_FALSE(a.bold);
    const TextAttributes& b = text.attributesAtIndex(1);
    EXPECT_EQ(b.fontFamily, u"Times");
    EXPECT_EQ(b.fontSizeInPoints, 18);
    EXPECT_TRUE(b.bold && b.italic && b.underline && b.strikethrough);
    EXPECT_EQ(b.foregroundColor, (RGBColor { 255, 0, 0 }));
    const TextAttributes& c = text.attributesAtIndex(2);
    // Bold was set inside the group around b and has to end with it.
    EXPECT_FALSE(c.bold);
    EXPECT_EQ(c.alignment, TextAlignment::Center);
}

TEST(RTFReader, DocumentAttributes)
{
    // Lengths are in twips, 20 to a point: the paper width 11900 becomes 595 and the view width
    // 11520 becomes 576.
    const auto document = readRTF(bytesOf(
        "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2761{\\info{\\title My \\'e9 Title}{\\author Ann}{\\subject S}"
        "{\\keywords K}{\\doccomm C}{\\*\\company Co}{\\operator Ed}{\\creatim\\yr2024\\mo3\\dy5\\hr7\\min8\\sec9}"
        "{\\revtim\\yr2025\\mo12\\dy31\\hr23\\min59}}"
        "\\paperw11900\\paperh16840\\margl1440\\margr1800\\margt720\\margb360\\vieww11520\\viewh8400\\viewkind1"
        "\\viewscale150\\deftab720 text}"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->text.characters(), u"text");
    const NSDictionary& attributes = document->documentAttributes;
    EXPECT_EQ(*attributes.objectForKey(u"PaperSize").as<NSValue>()->sizeValue(), NSMakeSize(595, 842));
    EXPECT_EQ(*attributes.objectForKey(u"ViewSize").as<NSValue>()->sizeValue(), NSMakeSize(576, 420));
    // The margins and the tab interval are divided by 20, so 1800 gives 90. Zoom, view mode and
    // Cocoa version are taken over as they stand.
    const std::pair<std::u16string_view, double> numbers[] = {
        { u"LeftMargin", 72 }, { u"RightMargin", 90 }, { u"TopMargin", 36 }, { u"BottomMargin", 18 },
        { u"ViewZoom", 150 }, { u"ViewMode", 1 }, { u"DefaultTabInterval", 36 }, { u"CocoaRTFVersion", 2761 },
    };
    for (const auto& [key, value] : numbers) {
        const id number = attributes.objectForKey(key);
        ASSERT_TRUE(number.as<NSNumber>()) << toUTF8(key);
        EXPECT_EQ(number.as<NSNumber>()->doubleValue(), value) << toUTF8(key);
    }
    // The title's \'e9 goes through the document's code page like body text. \revtim has no \sec,
    // so its seconds are 00.
    const std::pair<std::u16string_view, std::u16string_view> strings[] = {
        { u"Title", u"My é Title" },   { u"Author", u"Ann" },  { u"Subject", u"S" },
        { u"Keywords", u"K" },         { u"Comment", u"C" },   { u"Company", u"Co" },
        { u"Editor", u"Ed" },          { u"CreationTime", u"2024-03-05T07:08:09" },
        { u"ModificationTime", u"2025-12-31T23:59:00" },
    };
    for (const auto& [key, value] : strings)
        EXPECT_EQ(attributes.objectForKey(key).stringValue(), value) << toUTF8(key);
    // Keys for properties the document doesn't state must be absent, not present with a default.
    EXPECT_TRUE(attributes.objectForKey(u"ReadOnly").isNil());
    EXPECT_TRUE(attributes.objectForKey(u"Copyright").isNil());

    // Margins are the twips' points as a double: 1134 twips are 56.7, not a float widened.
    const auto odd = readRTF(bytesOf("{\\rtf1\\margl1134\\margr1\\deftab709 x}"));
    ASSERT_TRUE(odd);
    // EXPECT_EQ on doubles is exact, so 1134 / 20 has to be computed in double all the way.
    EXPECT_EQ(odd->documentAttributes.objectForKey(u"LeftMargin").as<NSNumber>()->doubleValue(), 56.7);
    EXPECT_EQ(odd->documentAttributes.objectForKey(u"RightMargin").as<NSNumber>()->doubleValue(), 0.05);
    EXPECT_EQ(odd->documentAttributes.objectForKey(u"DefaultTabInterval").as<NSNumber>()->doubleValue(), 35.45);

    const auto bare = readRTF(bytesOf("{\\rtf1 x}"));
    ASSERT_TRUE(bare);
    // Not even paper size or margins are filled in when the document has none of these words.
    EXPECT_EQ(bare->documentAttributes.count(), 0u);
}

TEST(RTFReader, InfoTimes)
{
    // Word processors write zeros for "no date": no date is no key.
    const struct {
        // A month or day written as 0 makes the date invalid, while one left out counts as 1. 29
        // February is valid in 2024, divisible by 4, and in 2000, divisible by 400, but not in
        // 1900. Years outside four digits are refused. Hours, minutes and seconds are clamped
        // instead: 25, -3 and 99 become 23, 0 and 59.
        std::string_view time;
        std::u16string_view expected; // empty: no CreationTime
    } cases[] = {
        { "\\yr2024\\mo3\\dy5\\hr7\\min8\\sec9", u"2024-03-05T07:08:09" },
        { "\\yr0\\mo0\\dy0\\hr0\\min0", u"" },
        { "\\yr0\\mo1\\dy1", u"" },
        { "\\yr2020\\mo0\\dy0", u"" },
        { "\\yr2020\\mo5\\dy0", u"" },
        { "\\yr2020\\mo13\\dy1", u"" },
        { "\\yr2023\\mo2\\dy29", u"" },
        { "\\yr2024\\mo2\\dy29", u"2024-02-29T00:00:00" },
        { "\\yr1900\\mo2\\dy29", u"" },
        { "\\yr2000\\mo2\\dy29", u"2000-02-29T00:00:00" },
        { "\\yr10000\\mo1\\dy1", u"" },
        { "\\yr-5\\mo1\\dy1", u"" },
        { "\\mo1\\dy1", u"" },
        { "\\yr2024", u"2024-01-01T00:00:00" },                         // a missing month and day count as 1
        { "\\yr2024\\mo6\\dy30\\hr25\\min-3\\sec99", u"2024-06-30T23:00:59" }, // the time of day is clamped
    };
    for (const auto& c : cases) {
        // The same time goes into both groups, so creation and modification are held to the same
        // rules.
        const std::string rtf = "{\\rtf1{\\info{\\creatim" + std::string(c.time) + "}{\\revtim" + std::string(c.time)
            + "}}x}";
        const auto document = readRTF(bytesOf(rtf));
        ASSERT_TRUE(document) << rtf;
        for (std::u16string_view key : { u"CreationTime", u"ModificationTime" }) {
            const id time = document->documentAttributes.objectForKey(key);
            if (c.expected.empty())
                EXPECT_TRUE(time.isNil()) << rtf;
            else
                EXPECT_EQ(time.stringValue(), c.expected) << rtf;
        }
    }
    // The date check on its own; April has 30 days.
    EXPECT_TRUE(isRTFDate(2024, 12, 31));
    EXPECT_FALSE(isRTFDate(2024, 4, 31));
}

TEST(RTFReader, Pictures)
{
    // A PNG header of 2 x 3 pixels is enough for an attachment.
    const std::string png = "89504e470d0a1a0a0000000d49484452000000020000000308060000";
    // A picture given twice, in \shppict and again in \nonshppict, must give one attachment. \bin4
    // takes its four bytes raw instead of as hex. Metafile data too short to be one leaves no
    // placeholder in the text.
    const struct {
        std::string rtf;
        std::size_t attachments;
        std::u16string expected;
    } cases[] = {
        { "{\\rtf1 a{\\pict\\pngblip\\picwgoal40\\pichgoal60 " + png + "}b}", 1, u"a\uFFFCb" },
        { "{\\rtf1 a{\\*\\shppict{\\pict\\pngblip " + png + "}}{\\nonshppict{\\pict\\pngblip " + png + "}}b}", 1,
          u"a\uFFFCb" },
        { "{\\rtf1 {\\pict\\jpegblip\\bin4 \xFF\xD8\xFF\xE0}}", 1, u"\uFFFC" },
        { "{\\rtf1 {\\pict\\wmetafile8 0102}x}", 0, u"x" },
    };
    for (const auto& c : cases) {
        const auto document = readRTF(bytesOf(c.rtf));
        ASSERT_TRUE(document) << c.rtf;
        EXPECT_EQ(document->text.characters(), c.expected) << c.rtf;
        ASSERT_EQ(document->text.attachments().size(), c.attachments) << c.rtf;
    }
    const auto document = readRTF(bytesOf(cases[0].rtf));
    const TextAttachment& attachment = document->text.attachments()[0];
    // Two hex digits make a byte, so the 56 digits give 28 bytes.
    EXPECT_EQ(attachment.contents.length(), png.size() / 2);
    EXPECT_EQ(attachment.contents.bytes()[1], 'P');
    // From the goal sizes: 40 and 60 twips are 2 and 3 points.
    EXPECT_EQ(attachment.sizeInPoints, NSMakeSize(2, 3));
    EXPECT_EQ(attachment.fileName, u"image.png");
    // The placeholder at index 1, between a and b, is what links the text to its attachment.
    EXPECT_EQ(document->text.attributesAtIndex(1).attachmentIndex, 0u);
}

TEST(RTFReader, PackageReferences)
{
    const struct {
        std::string_view rtf;
        std::u16string_view expected;
        std::u16string_view name;
    } cases[] = {
        { "{\\rtf1 a{{\\NeXTGraphic pic ture.png \\width2880 \\height1440 \\appleattachmentpadding0 "
          "\\appleembedtype0 \\appleaqc\n}\xAC}b}",
          u"a\uFFFCb", u"pic ture.png" },
        { "{\\rtf1 a{{\\NeXTGraphic x.tiff \\width20 \\height20} fallback text}b}", u"a\uFFFCb", u"x.tiff" },
        { "{\\rtf1 {\\NeXTGraphic y.png \\width20 \\height20}\\'acb}", u"\uFFFCb", u"y.png" },
    };
    for (const auto& c : cases) {
        const auto document = readRTF(bytesOf(c.rtf));
        ASSERT_TRUE(document) << c.rtf;
        EXPECT_EQ(document->text.characters(), c.expected) << c.rtf;
        ASSERT_EQ(document->text.attachments().size(), 1u) << c.rtf;
        EXPECT_EQ(document->text.attachments()[0].fileName, c.name) << c.rtf;
        // The RTF holds just the file's name, so there are no contents to give.
        EXPECT_TRUE(document->text.attachments()[0].contents.isNil()) << c.rtf;
    }
    const auto document = readRTF(bytesOf(cases[0].rtf));
    // 2880 and 1440 twips are 144 and 72 points.
    EXPECT_EQ(document->text.attachments()[0].sizeInPoints, NSMakeSize(144, 72));
}

TEST(RTFTokenizer, Tokens)
{
    // \bin2 takes the next two bytes raw, here a backslash and a brace, so that brace doesn't
    // close the group. The space after \b1 is a delimiter and belongs to no text.
    RTFTokenizer tokenizer(bytesOf("{\\b1 x\\'e9\\fs-12345678901\\bin2 \\}\\~}"));
    using Kind = RTFToken::Kind;
    // \bin and its data arrive as a single Binary token, with no control word before it. The
    // tokens are stored in this order, so the indexes below count from the opening brace as 0.
    const Kind kinds[] = { Kind::GroupStart, Kind::ControlWord, Kind::Text,          Kind::HexByte,
                           Kind::ControlWord, Kind::Binary,     Kind::ControlSymbol, Kind::GroupEnd, Kind::End };
    std::vector<RTFToken> tokens;
    for (Kind kind : kinds) {
        tokens.push_back(tokenizer.next());
        EXPECT_EQ(tokens.back().kind, kind) << tokens.size();
    }
    EXPECT_EQ(tokens[1].name, "b");
    EXPECT_EQ(tokens[1].parameter, 1);
    EXPECT_EQ(tokens[3].byte, 0xE9);
    // A number out of range is clamped to the negative of the largest 32-bit int, which can still
    // be negated without overflow.
    EXPECT_EQ(tokens[4].parameter, -2147483647);
    EXPECT_EQ(tokens[5].bytes.size(), 2u);
    EXPECT_EQ(tokens[6].symbol, '~');
}

} // namespace
} // namespace welmo
