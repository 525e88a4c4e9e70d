/*
 * Checks how strings are built from units, bytes and files, and how they are turned back into
 * bytes. Decoding is strict: bytes that don't fit the encoding, or a file that can't be read, give
 * a nil string. Encoding is lossy and gives a byte string even for nil. In the tables, an expected
 * value of nullopt stands for a nil result.
 */
#include "welmo/strings/construction.hpp"

#include "support/temporary_directory.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace welmo {
namespace {

using testing::TemporaryDirectory;

using namespace std::string_view_literals;

TEST(Construction, Emptiness)
{
    EXPECT_TRUE(isStringEmpty(NSString()));
    EXPECT_TRUE(isStringEmpty(u""));
    EXPECT_FALSE(isStringEmpty(u" "));
    EXPECT_FALSE(isStringNotEmpty(NSString()));
    EXPECT_FALSE(isStringNotEmpty(u""));
    EXPECT_TRUE(isStringNotEmpty(u" "));
}

TEST(Construction, OneUnitAndEnds)
{
    // Zero is an ordinary unit and makes a string of length one. The first and last unit of an
    // empty string also read as 0, so a caller must look at the length to tell the two apart.
    EXPECT_EQ(stringWithCharacter(0).length(), 1u);
    EXPECT_EQ(stringWithCharacter(0).characterAtIndex(0), 0);
    EXPECT_EQ(stringWithCharacter(u'\u00e9'), u"\u00e9");
    EXPECT_EQ(firstCharacter(u"ab"), u'a');
    EXPECT_EQ(lastCharacter(u"ab"), u'b');
    EXPECT_EQ(firstCharacter(u""), 0);
    EXPECT_EQ(lastCharacter(u""), 0);
    EXPECT_EQ(lastCharacter(NSString()), 0);
    const NSString s(u"x");
    // The same object comes back, not an equal copy.
    EXPECT_TRUE(string(s).isSameObject(s));
}

TEST(Construction, FromByteStrings)
{
    struct Case {
        std::string_view bytes;
        NSStringEncoding encoding;
        std::optional<std::u16string_view> expected;
    };
    // C3 opens a two-byte UTF-8 sequence and 28 can't continue it, so that row is nil. The sv
    // suffix keeps the zero byte inside "a\0b", which a plain literal would cut off.
    const Case cases[] = {
        { "", NSUTF8StringEncoding, u"" },
        { "caf\xC3\xA9", NSUTF8StringEncoding, u"caf\u00e9" },
        { "\xC3\x28", NSUTF8StringEncoding, std::nullopt },
        { "\xEF\xBB\xBF" "a", NSUTF8StringEncoding, u"\uFEFFa" }, // the mark is a character here
        { "caf\xE9", NSWindowsCP1252StringEncoding, u"caf\u00e9" },
        { "\xE9", NSWindowsCP1251StringEncoding, u"\u0439" },
        { "\x93\xFA\x96\x7B\x8C\xEA", NSShiftJISStringEncoding, u"\u65e5\u672c\u8a9e" },
        { "a\0b"sv, NSASCIIStringEncoding, u"a\0b"sv },
        { "\x80", NSASCIIStringEncoding, std::nullopt },
        { "abc", 0x12345, std::nullopt },
    };
    for (const Case& c : cases) {
        const NSString s = stringWithCString(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), c.encoding);
        if (!c.expected) {
            EXPECT_TRUE(s.isNil()) << c.bytes;
            continue;
        }
        // An assertion that ends the test, so a nil string never reaches the comparison below.
        ASSERT_FALSE(s.isNil()) << c.bytes;
        EXPECT_EQ(s, *c.expected) << c.bytes;
    }
    EXPECT_EQ(stringWithCString("caf\xC3\xA9", NSUTF8StringEncoding), u"caf\u00e9");
    // Only the form with a length can carry a zero byte, as the table above shows.
    EXPECT_EQ(stringWithCString("a\0b", NSUTF8StringEncoding), u"a"); // stops at the zero byte
    EXPECT_TRUE(stringWithCString(nullptr, NSUTF8StringEncoding).isNil());
}

TEST(Construction, CStringIsLossyAndNeverFails)
{
    struct Case {
        NSString string;
        NSStringEncoding encoding;
        std::string_view bytes;
    };
    // An accent is dropped where the encoding has the base letter, and a question mark stands in
    // where it has nothing close. Nil and empty both give no bytes, so the result doesn't tell
    // them apart.
    const Case cases[] = {
        { u"\u00e9", NSASCIIStringEncoding, "e" },
        { u"", NSASCIIStringEncoding, "" },
        { u"\u20ac", NSISOLatin1StringEncoding, "?" },
        { u"caf\u00e9", NSUTF8StringEncoding, "caf\xC3\xA9" },
        { NSString(), NSUTF8StringEncoding, "" },
    };
    for (const Case& c : cases) {
        const std::string bytes = cStringUsingEncoding(c.string, c.encoding);
        EXPECT_EQ(bytes, c.bytes) << c.string;
        EXPECT_EQ(bytes.c_str()[bytes.size()], '\0');
    }
}

TEST(Construction, FromFiles)
{
    struct Case {
        std::string_view bytes;
        NSStringEncoding encoding;
        std::optional<std::u16string_view> expected;
    };
    // A named UTF-8 encoding keeps the byte order mark as U+FEFF, while UTF-16 uses it up: FF FE
    // 61 00 gives just "a".
    const Case cases[] = {
        { "\x93\xFA\x96\x7B\x8C\xEA", NSShiftJISStringEncoding, u"\u65e5\u672c\u8a9e" },
        { "\x93\xFA\x96\x7B\x8C\xEA", NSUTF8StringEncoding, std::nullopt },
        { "\xFF\xFE" "a\0"sv, NSUnicodeStringEncoding, u"a" },
        { "\xEF\xBB\xBF" "a", NSUTF8StringEncoding, u"\uFEFFa" },
        { "", NSShiftJISStringEncoding, u"" },
        // The platform's own choice: a mark, else UTF-8, else Windows-1252.
        { "\xEF\xBB\xBF" "a", 0xFFFFFFFF, u"a" },
        { "caf\xC3\xA9", 0x80000000, u"caf\u00e9" },
        { "caf\xE9", 0xFFFFFFFF, u"caf\u00e9" },
    };
    TemporaryDirectory directory;
    int index = 0;
    for (const Case& c : cases) {
        // The running index gives each case its own file, f0, f1 and so on.
        const NSString s = stringWithContentsOfFile(directory.file("f" + std::to_string(index++), c.bytes), c.encoding);
        if (!c.expected) {
            EXPECT_TRUE(s.isNil()) << c.bytes;
            continue;
        }
        ASSERT_FALSE(s.isNil()) << c.bytes;
        EXPECT_EQ(s, *c.expected) << c.bytes;
    }
    // A directory and a missing path both give nil, the latter even when the encoding is left to
    // the platform.
    EXPECT_TRUE(stringWithContentsOfFile(directory.pathString(), NSUTF8StringEncoding).isNil());
    EXPECT_TRUE(stringWithContentsOfFile(u"/no/such/file", 0xFFFFFFFF).isNil());
}

} // namespace
} // namespace welmo
