/*
 * Checks text search and lookup by running tables of inputs against the answers they must give.
 * Rows of the range table go through two overloads of findString, the longer one told to search
 * literally, so a row states a result that both must reach. Ranges count UTF-16 units, and
 * kNotFound stands for a search without a match. The other tests cover containment, string lookup
 * in arrays and the ASCII check; a nil or empty target is found nowhere.
 */
#include "welmo/finding/text_finding.hpp"

#include <gtest/gtest.h>

namespace welmo {

// How a range reads in a failure message (found by argument lookup).
void PrintTo(NSRange range, std::ostream* stream)
{
    // The location alone decides; the length is not read for a range that was not found. This
    // function has to stay outside the unnamed namespace, where argument lookup would miss it.
    if (range.location == NSNotFound)
        *stream << "(not found)";
    else
        *stream << "(" << range.location << ", " << range.length << ")";
}

namespace {

constexpr NSRange kNotFound { NSNotFound, 0 };

std::string text(NSRange range) { return ::testing::PrintToString(range); }

struct FindCase {
    NSString text, target;
    // The search starts outside this range: forward from its end, backward from its start. In
    // abcabc, { 0, 3 } forward gives { 3, 3 }.
    NSRange range;
    // With wrap the search goes on from the other end of the text, but still keeps out of the
    // range.
    bool caseSensitive, forward, wrap;
    NSRange expected;
};

TEST(TextFinding, RelativeToARangeWithDirectionAndWrap)
{
    // In aaaa the range { 1, 2 } leaves one letter on either side, so aa fits in neither part even
    // with wrap.
    const FindCase cases[] = {
        { u"abcabc", u"abc", { 0, 3 }, true, true, false, { 3, 3 } },
        { u"abcabc", u"abc", { 3, 3 }, true, true, false, kNotFound },
        { u"abcabc", u"abc", { 3, 3 }, true, true, true, { 0, 3 } },   // wraps past the end
        { u"abcabc", u"abc", { 3, 3 }, true, false, false, { 0, 3 } },
        { u"abcabc", u"abc", { 0, 3 }, true, false, false, kNotFound },
        { u"abcabc", u"abc", { 0, 3 }, true, false, true, { 3, 3 } },  // wraps past the start
        { u"xabc", u"ABC", { 0, 0 }, false, true, false, { 1, 3 } },
        { u"xabc", u"ABC", { 0, 0 }, true, true, false, kNotFound },
        { u"aaaa", u"aa", { 1, 2 }, true, true, true, kNotFound },     // overlapping matches are skipped
        { u"aaaa", u"aa", { 0, 0 }, true, true, false, { 0, 2 } },
        { u"abab", u"ab", { 4, 0 }, true, false, false, { 2, 2 } },    // the last match, backward from the end
        { u"abab", u"ab", { 0, 0 }, true, false, true, { 2, 2 } },     // the same with wrap
        { u"abab", u"ab", { 4, 0 }, true, true, false, kNotFound },
        { u"abab", u"ab", { 4, 0 }, true, true, true, { 0, 2 } },
        { u"abab", u"ab", { 0, 4 }, true, true, true, kNotFound },     // wrap has nothing left to search
        { u"ab", u"ab", { 0, 0 }, true, false, false, kNotFound },     // nothing before the start
        { u"abc", u"", { 0, 0 }, true, true, true, kNotFound },
        { u"abc", NSString(), { 0, 0 }, true, true, true, kNotFound },
        { u"", u"a", { 0, 0 }, true, true, true, kNotFound },
        { u"abcabc", u"abc", { 5, 9 }, true, true, true, { 0, 3 } },    // a range past the end is cut there
    };
    for (const FindCase& c : cases) {
        EXPECT_EQ(findString(c.text, c.target, c.range, c.caseSensitive, c.forward, c.wrap), c.expected)
            << c.text << " / " << c.target << " from " << text(c.range);
        // The extra false asks for literal matching, which has to agree with the shorter overload.
        EXPECT_EQ(findString(c.text, c.target, c.range, c.caseSensitive, false, c.forward, c.wrap), c.expected)
            << c.text << " / " << c.target << " from " << text(c.range);
    }
}

TEST(TextFinding, NonLiteralFinding)
{
    // The composed word takes units 0 to 3, the space unit 4, and the decomposed word the five
    // units from 5.
    const NSString text(u"caf\u00e9 cafe\u0301");
    EXPECT_EQ(findString(text, u"cafe\u0301", { 0, 0 }, true, true, false), (NSRange { 5, 5 }));
    // Non-literal search accepts the composed spelling, so the found length, 4, is that of the
    // text and not of the five-unit target.
    EXPECT_EQ(findString(text, u"cafe\u0301", { 0, 0 }, true, true, true, false), (NSRange { 0, 4 }));
}

TEST(TextFinding, Containment)
{
    EXPECT_TRUE(containsSubstring(u"abc", u"bc"));
    EXPECT_FALSE(containsSubstring(u"abc", u"B"));
    EXPECT_FALSE(containsSubstring(u"abc", NSString()));
    EXPECT_FALSE(containsSubstring(u"abc", u""));
    EXPECT_TRUE(containsSubstring(u"abc", u"B", false));
    EXPECT_FALSE(containsSubstring(u"abc", u"B", true));
    EXPECT_FALSE(containsSubstring(u"\u00e9", u"e\u0301", true, false));
    EXPECT_TRUE(containsSubstring(u"\u00e9", u"e\u0301", true, true));
    // Needs both relaxations at once: case ignored and composed matched with decomposed.
    EXPECT_TRUE(containsSubstring(u"\u00c9", u"e\u0301", false, true));
}

TEST(TextFinding, ArrayLookups)
{
    // The string a stands at 0 and 2, and lookups answer the last one. The number 1 must not match
    // the string 1.
    const NSArray strings { u"a", u"b", u"a", NSNumber::numberWithInt(1), u"jpg" };
    const struct {
        NSString string;
        std::uint32_t exact, noCase;
    } cases[] = {
        { u"a", 2, 2 }, { u"A", NSNotFound, 2 }, { u"b", 1, 1 }, { u"c", NSNotFound, NSNotFound },
        { u"JPG", NSNotFound, 4 }, { u"1", NSNotFound, NSNotFound }, { NSString(), NSNotFound, NSNotFound },
        { u"", NSNotFound, NSNotFound },
    };
    const NSMutableArray mutableStrings(strings);
    for (const auto& c : cases) {
        EXPECT_EQ(indexOfStringEqualTo(strings, c.string), c.exact) << c.string;
        EXPECT_EQ(indexOfStringEqualToNoCase(strings, c.string), c.noCase) << c.string;
        // Containment has no column of its own: it must hold just where the index is found.
        EXPECT_EQ(containsString(strings, c.string), c.exact != NSNotFound) << c.string;
        EXPECT_EQ(containsStringNoCase(strings, c.string), c.noCase != NSNotFound) << c.string;
        EXPECT_EQ(indexOfStringEqualTo(mutableStrings, c.string), c.exact) << c.string;
        EXPECT_EQ(indexOfStringEqualToNoCase(mutableStrings, c.string), c.noCase) << c.string;
        EXPECT_EQ(containsString(mutableStrings, c.string), c.exact != NSNotFound) << c.string;
        EXPECT_EQ(containsStringNoCase(mutableStrings, c.string), c.noCase != NSNotFound) << c.string;
    }
    EXPECT_EQ(indexOfStringEqualTo(NSArray {}, u"a"), NSNotFound);
    EXPECT_TRUE(containsStringNoCase(NSArray { u"jpg", u"png" }, u"JPG"));
    EXPECT_FALSE(containsString(NSArray { u"jpg", u"png" }, u"JPG"));
    // Equal under full folding but of different lengths: no match.
    EXPECT_FALSE(containsStringNoCase(NSArray { u"STRASSE" }, u"stra\u00dfe"));
    EXPECT_TRUE(containsStringNoCase(NSArray { u"\u00c4RGER" }, u"\u00e4rger"));
}

TEST(TextFinding, AsciiData)
{
    // 0x7F is the highest ASCII byte and 0x80 the lowest with the top bit set. Empty data counts
    // as ASCII.
    const struct {
        std::vector<std::uint8_t> bytes;
        bool ascii;
    } cases[] = {
        { { 0x41, 0x7F }, true }, { { 0x41, 0x80 }, false }, { {}, true }, { { 0xFF }, false },
        { std::vector<std::uint8_t>(17, 0x61), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAsciiString(NSData(c.bytes)), c.ascii);
    // A top bit in every position of a longer run, word-sized steps included.
    for (std::size_t at = 0; at < 19; ++at) {
        // Nineteen bytes are two runs of eight and a tail of three, so the byte visits both.
        std::vector<std::uint8_t> bytes(19, 0x20);
        bytes[at] = 0xC3;
        EXPECT_FALSE(isAsciiString(NSData(bytes))) << at;
    }
    EXPECT_TRUE(isAsciiString(NSData()));
}

} // namespace
} // namespace welmo
