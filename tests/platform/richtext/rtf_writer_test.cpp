/*
 * Checks RTF output mostly by round trip: text, formatting, document attributes and ranges are
 * written, read back by the reader and compared with the input. Two tests look at the written
 * bytes instead, since a reader that undoes the writer's mistakes would hide a wrong escape or
 * date group. Most tests go through NSTextStorage, while the formatting test calls writeRTF and
 * readRTF directly on attributed text. The tests share no state, and failure messages print the
 * RTF so that a mismatch can be read at once.
 */
#include "welmo/platform/richtext/rtf_writer.hpp"

#include "welmo/platform/richtext/rtf_reader.hpp"
#include "welmo/platform/richtext/text_storage.hpp"

#include <gtest/gtest.h>

#include <string>

namespace welmo {
namespace {

// Returns an owning copy, so a caller may pass a temporary NSData and keep the result after it is
// gone.
std::string textOf(const NSData& data) { return std::string(data.chars()); }

TEST(RTFWriter, TextRoundTrip)
{
    const std::u16string loneSurrogate = std::u16string(1, char16_t(0xD800)) + u" lone surrogate";
    const std::u16string_view texts[] = {
        u"",
        u"plain",
        u"caf\u00E9 \U0001F600 {braces} back\\slash",
        u"tab\there\nline two\n\nafter an empty line\n",
        u"\u2028line separator \f page \u00A0 nbsp \u65E5\u672C",
        u"\r\n kept \r",
        loneSurrogate,
    };
    for (std::u16string_view text : texts) {
        const NSTextStorage storage { NSString(text) };
        const NSData rtf = storage.RTFFromRange(NSMakeRange(0, storage.length()), nullptr);
        ASSERT_FALSE(rtf.isNil());
        const auto read = NSTextStorage::initWithRTF(rtf, nullptr);
        ASSERT_TRUE(read) << textOf(rtf);
        EXPECT_EQ(read->string(), text) << textOf(rtf);
        // The loop variable is unsigned because a plain char may be signed, and then bytes from
        // 0x80 up would be negative and pass the test.
        for (unsigned char c : textOf(rtf))
            EXPECT_LT(c, 0x80) << textOf(rtf); // everything beyond ASCII is escaped
    }
}

TEST(RTFWriter, Escapes)
{
    const struct {
        std::u16string_view text;
        std::string_view written;
    } cases[] = {
        { u"a{b}\\", "a\\{b\\}\\\\}" },
        { u"\u00E9", "\\uc0\\u233 }" },
        { u"\U0001F600", "\\uc0\\u-10179 \\uc0\\u-8704 }" },
        { u"a\nb", "a\\\nb}" },
        { u"a\tb", "a\\tab b}" },
    };
    for (const auto& c : cases) {
        const NSTextStorage storage { NSString(c.text) };
        const std::string rtf = textOf(storage.RTFFromRange(NSMakeRange(0, storage.length()), nullptr));
        // Stops at \cocoartf, so the digits that may follow it are not pinned.
        EXPECT_TRUE(rtf.starts_with("{\\rtf1\\ansi\\ansicpg1252\\cocoartf")) << rtf;
        EXPECT_TRUE(rtf.ends_with(c.written)) << rtf;
    }
}

TEST(RTFWriter, FormattingRoundTrip)
{
    AttributedText text;
    TextAttributes plain;
    TextAttributes bold;
    bold.bold = true;
    TextAttributes italic;
    italic.italic = true;
    italic.fontFamily = NSString(u"Times New Roman");
    italic.fontSizeInPoints = 18;
    italic.foregroundColor = RGBColor { 10, 20, 30 };
    TextAttributes centered;
    centered.alignment = TextAlignment::Center;
    centered.underline = true;
    centered.strikethrough = true;
    centered.leftIndentInPoints = 36;
    text.append(u"plain ", plain);
    text.append(u"bold ", bold);
    // The newline ends the paragraph inside the italic run, so the centered text starts a
    // paragraph of its own. Alignment and indent belong to whole paragraphs in RTF and would
    // otherwise reach the earlier runs.
    text.append(u"italic\n", italic);
    text.append(u"centered", centered);
    const NSData rtf = writeRTF(text, nullptr);
    const auto read = readRTF(rtf.span());
    ASSERT_TRUE(read) << textOf(rtf);
    ASSERT_EQ(read->text.characters(), text.characters());
    // Start of each run, from the lengths appended above: 6 for "plain ", 5 more for "bold " gives
    // 11, and 7 more for "italic\n" gives 18.
    const std::pair<std::uint32_t, const TextAttributes*> expected[] = {
        { 0, &plain }, { 6, &bold }, { 11, &italic }, { 18, &centered },
    };
    for (const auto& [index, attributes] : expected) {
        TextAttributes got = read->text.attributesAtIndex(index);
        // A copy, because a run written without a font family reads back as Helvetica and the
        // expectation has to be adjusted for that.
        TextAttributes want = *attributes;
        if (want.fontFamily.isNil())
            want.fontFamily = NSString(u"Helvetica");
        EXPECT_EQ(got, want) << index << "\n" << textOf(rtf);
    }
}

TEST(RTFWriter, DocumentAttributesRoundTrip)
{
    NSMutableDictionary attributes;
    attributes.setObject(NSValue::valueWithSize(NSMakeSize(595, 842)), u"PaperSize");
    // The four margins differ, so a writer or reader that swaps two of them fails.
    attributes.setObject(NSNumber::numberWithDouble(72), u"LeftMargin");
    attributes.setObject(NSNumber::numberWithDouble(90), u"RightMargin");
    attributes.setObject(NSNumber::numberWithDouble(36), u"TopMargin");
    attributes.setObject(NSNumber::numberWithDouble(18), u"BottomMargin");
    attributes.setObject(NSValue::valueWithSize(NSMakeSize(576, 420)), u"ViewSize");
    attributes.setObject(NSNumber::numberWithDouble(125), u"ViewZoom");
    attributes.setObject(NSNumber::numberWithInt(1), u"ViewMode");
    attributes.setObject(NSNumber::numberWithInt(1), u"ReadOnly");
    // Non-ASCII text and braces show that attribute strings are escaped like body text; a bare
    // brace would end the title's group early.
    attributes.setObject(NSString(u"Caf\u00E9 {title}"), u"Title");
    attributes.setObject(NSString(u"Ann"), u"Author");
    attributes.setObject(NSString(u"Co"), u"Company");
    attributes.setObject(NSString(u"(c) me"), u"Copyright");
    attributes.setObject(NSString(u"Ed"), u"Editor");
    attributes.setObject(NSString(u"2024-03-05T07:08:09"), u"CreationTime");
    const NSDictionary written = attributes.copy();
    const NSTextStorage storage { NSString(u"x") };
    NSDictionary read;
    ASSERT_TRUE(NSTextStorage::initWithRTF(storage.RTFFromRange(NSMakeRange(0, 1), &written), &read));
    // Walks the written entries only, so the reader may add others, such as the DocumentType
    // checked below.
    for (const NSDictionary::Entry& entry : written.entries())
        EXPECT_TRUE(read.objectForKey(entry.first.view()).isEqual(entry.second)) << entry.first;
    EXPECT_EQ(read.objectForKey(u"DocumentType").stringValue(), u"NSRTF");
}

TEST(RTFWriter, TimesThatAreNoDate)
{
    // A time that names no date writes no \creatim group at all, neither
    // "\yr0\mo1\dy1" nor an empty group.
    const struct {
        std::u16string_view time;
        std::string_view written; // empty: no group
    } cases[] = {
        { u"2024-03-05T07:08:09", "{\\creatim\\yr2024\\mo3\\dy5\\hr7\\min8\\sec9}" },
        { u"0000-01-01T00:00:00", "" },
        { u"0000-00-00T00:00:00", "" },
        { u"2023-02-29T00:00:00", "" },
        { u"yesterday", "" },
    };
    const NSTextStorage storage { NSString(u"x") };
    for (const auto& c : cases) {
        // Made afresh for each case, so no earlier time is left in it.
        NSMutableDictionary attributes;
        attributes.setObject(NSString(c.time), u"CreationTime");
        const NSDictionary written = attributes.copy();
        const std::string rtf = textOf(storage.RTFFromRange(NSMakeRange(0, 1), &written));
        // An empty expectation needs its own branch, because find("") succeeds at position 0 in
        // every string.
        if (c.written.empty())
            EXPECT_EQ(rtf.find("creatim"), std::string::npos) << rtf;
        else
            EXPECT_NE(rtf.find(c.written), std::string::npos) << rtf;
    }
    // Read and written again, a zero date stays absent.
    const std::string_view zero = "{\\rtf1{\\info{\\creatim\\yr0\\mo0\\dy0\\hr0\\min0}{\\title T}}x}";
    NSDictionary read;
    const auto document = NSTextStorage::initWithRTF(NSData(zero.data(), zero.size()), &read);
    ASSERT_TRUE(document);
    EXPECT_TRUE(read.objectForKey(u"CreationTime").isNil());
    const std::string again = textOf(document->RTFFromRange(NSMakeRange(0, 1), &read));
    EXPECT_EQ(again.find("creatim"), std::string::npos) << again;
    // The title shows that leaving out the date does not drop the rest of the info group.
    EXPECT_NE(again.find("{\\title T}"), std::string::npos) << again;
}

TEST(RTFWriter, Ranges)
{
    // Eleven characters, so 11 is the last valid position. A range of 6 and 5 ends exactly there,
    // while 6 and 6 ends at 12 and gives nil.
    const NSTextStorage storage { NSString(u"hello world") };
    const auto part = NSTextStorage::initWithRTF(storage.RTFFromRange(NSMakeRange(6, 5), nullptr), nullptr);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->string(), u"world");
    EXPECT_TRUE(storage.RTFFromRange(NSMakeRange(6, 6), nullptr).isNil());
    // In 32-bit arithmetic this location plus 2 wraps to 1, so a bounds check on the plain sum
    // would accept it.
    EXPECT_TRUE(storage.RTFFromRange(NSMakeRange(0xFFFFFFFF, 2), nullptr).isNil());
    // An empty range still needs a valid location: 12 is past the end, but 11, tested next, gives
    // a document without text.
    EXPECT_TRUE(storage.RTFDFromRange(NSMakeRange(12, 0), nullptr).isNil());
    EXPECT_FALSE(storage.RTFFromRange(NSMakeRange(11, 0), nullptr).isNil());
}

} // namespace
} // namespace welmo
