/*
 * Checks the lookup of a word around an index, the splitting into lines, the feeds that close a
 * line, the class tests on whole strings and the test for mashed words. Lookups are checked both
 * as ranges and as strings: a miss is kNotFound in the first and an empty, non-nil string in the
 * second. Lines keep their ends and follow one another without gaps, and on random text the split
 * is compared with a plain loop over single units.
 */
#include "welmo/strings/words_and_lines.hpp"

#include "welmo/characters/character_classes.hpp"

#include "support/vector_units.hpp"

#include <gtest/gtest.h>
#include <random>

namespace welmo {
namespace {

constexpr NSRange kNotFound { NSNotFound, 0 };

TEST(WordsAndLines, WordAndSubstringRanges)
{
    struct Case {
        NSString text;
        std::uint32_t index;
        NSRange word;
    };
    const Case cases[] = {
        { u"Hello, world", 8, { 7, 5 } },
        { u"Hello, world", 7, { 7, 5 } },
        { u"Hello, world", 11, { 7, 5 } },
        { u"Hello, world", 5, kNotFound },
        { u"Hello, world", 12, kNotFound },
        { u"Hello, world", 0xFFFFFFFF, kNotFound },
        { u"M\u00fcller2go x", 0, { 0, 9 } },
        { u"it's", 3, { 3, 1 } },
        { u"\u6771\u4eac \u0394", 1, { 0, 2 } },
        { u"", 0, kNotFound },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getWordRangeAtIndex(c.text, c.index), c.word) << c.text << " @" << c.index;
        const NSString word = getWordAtIndex(c.text, c.index);
        EXPECT_FALSE(word.isNil());
        // The location must be tested first, because substr throws on a position past the end, as
        // NSNotFound would be.
        EXPECT_EQ(word, c.word.location == NSNotFound ? u"" : c.text.view().substr(c.word.location, c.word.length));
    }
    // The bitmap names the separators, not the word's units. With the white set a comma is part of
    // the piece, so "ab, cd" at 1 gives three units.
    EXPECT_EQ(getSubstringRangeAtIndex(u"ab cd", 4, whiteCharacterSetRep()), (NSRange { 3, 2 }));
    EXPECT_EQ(getSubstringRangeAtIndex(u"ab, cd", 1, whiteCharacterSetRep()), (NSRange { 0, 3 }));
    EXPECT_EQ(getSubstringRangeAtIndex(u"ab cd", 2, whiteCharacterSetRep()), kNotFound);
    EXPECT_EQ(getSubstringAtIndex(u"a\u00a0b\tc", 4, whiteCharacterSetRep()), u"c");
    EXPECT_EQ(getSubstringAtIndex(u"ab cd", 2, whiteCharacterSetRep()), u"");
}

TEST(WordsAndLines, LinesKeepTheirEnds)
{
    struct Case {
        std::u16string_view text;
        std::vector<std::u16string_view> lines;
    };
    // \r\n is one end, but \n\r is two, the \r making a line of its own. A feed at the very end
    // opens no further empty line, and empty text has no lines. U+0003, U+FFFC and U+FEFF end a
    // line too; a tab and U+00A0 do not.
    const Case cases[] = {
        { u"a\nb", { u"a\n", u"b" } },
        { u"a\r\nb\r\n", { u"a\r\n", u"b\r\n" } },
        { u"\n\n", { u"\n", u"\n" } },
        { u"a\n\rb", { u"a\n", u"\r", u"b" } },
        { u"", {} },
        { u"abc", { u"abc" } },
        { u"\r", { u"\r" } },
        { u"a\u2028b\u0003c\ufffcd\ufeff", { u"a\u2028", u"b\u0003", u"c\ufffc", u"d\ufeff" } },
        { u"a\tb\u00a0c", { u"a\tb\u00a0c" } },
    };
    for (const Case& c : cases) {
        const std::vector<NSString> result = lines(c.text);
        ASSERT_EQ(result.size(), c.lines.size()) << toUTF8(c.text);
        for (std::size_t i = 0; i < result.size(); ++i)
            EXPECT_EQ(result[i], c.lines[i]) << toUTF8(c.text) << " line " << i;
    }
}

// Lines are found eight or thirty-two units at a time; random text over
// feeds and other units must split as the plain one-unit-at-a-time rule says.
TEST(WordsAndLines, LinesAgreeWithAPlainReferenceOnRandomText)
{
    testing::forEachVectorUnits([] {
        const std::u16string_view alphabet = u"ab \t\n\r\f\u0003\u2028\u2029\ufffc\ufeff\u000b\u0085\u00e9\u4e2d";
        std::mt19937 random(11);
        for (int round = 0; round < 2000; ++round) {
            std::u16string text;
            const std::size_t length = random() % (round % 2 ? 50 : 150);
            // Two units in three are x, which leaves stretches without a feed between the ends.
            for (std::size_t i = 0; i < length; ++i)
                text.push_back(random() % 3 ? u'x' : alphabet[random() % alphabet.size()]);
            std::vector<std::u16string> expected;
            std::size_t start = 0;
            for (std::size_t i = 0; i < text.size(); ++i) {
                // A line closes at a feed or at the last unit, so text without a final feed still
                // yields its last line.
                if (!isFeedCharacter(text[i]) && i + 1 != text.size())
                    continue;
                // Steps onto the \n so that the pair stays in one line: for a\r\nb the first line
                // is units 0 to 2 and the next starts at 3.
                if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                    ++i;
                expected.push_back(text.substr(start, i + 1 - start));
                start = i + 1;
            }
            const std::vector<NSString> result = lines(NSString(text));
            ASSERT_EQ(result.size(), expected.size()) << "round " << round;
            for (std::size_t i = 0; i < result.size(); ++i)
                ASSERT_EQ(result[i], expected[i]) << "round " << round << " line " << i;
        }
    });
}

TEST(WordsAndLines, FeedOfLine)
{
    struct Case {
        std::u16string_view text, feed;
    };
    // The answer is the whole run of feeds at the end, so \n\n comes back entire, while in "a\n
    // \n" the space cuts the run to one.
    const Case cases[] = {
        { u"abc\r\n", u"\r\n" }, { u"abc", u"" }, { u"", u"" }, { u"a\n \n", u"\n" }, { u"\n\n", u"\n\n" },
        { u"x\t", u"" },
    };
    for (const Case& c : cases) {
        const NSString feed = feedOfLine(c.text);
        EXPECT_FALSE(feed.isNil());
        EXPECT_EQ(feed, c.feed) << toUTF8(c.text);
    }
}

TEST(WordsAndLines, WholeStringTests)
{
    struct Case {
        std::u16string_view text;
        bool containsWhite, ascii, umlauted, space, white;
    };
    // Empty text passes the tests that ask about every unit (ascii, space, white) and fails the
    // two that look for a unit. A feed is white but not space, and ASCII ends at U+007F. U+0152
    // does not count as umlauted, in line with nonUmlautedString leaving it alone.
    const Case cases[] = {
        { u"", false, true, false, true, true },
        { u" \t", true, true, false, true, true },
        { u" \n", true, true, false, false, true },
        { u" \n\u2028", true, false, false, false, true },
        { u"Caf\u00e9", false, false, true, false, false },
        { u"\u0152uvre", false, false, false, false, false },
        { u"a b", true, true, false, false, false },
        { u"\u007f", false, true, false, false, false },
        { u"\u0080", false, false, false, false, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(containsWhiteCharacter(c.text), c.containsWhite) << toUTF8(c.text);
        EXPECT_EQ(isAsciiString(c.text), c.ascii) << toUTF8(c.text);
        EXPECT_EQ(isUmlautedString(c.text), c.umlauted) << toUTF8(c.text);
        EXPECT_EQ(isSpaceString(c.text), c.space) << toUTF8(c.text);
        EXPECT_EQ(isWhiteString(c.text), c.white) << toUTF8(c.text);
    }
}

TEST(WordsAndLines, MashedWords)
{
    struct Case {
        std::u16string_view text;
        bool mashed;
    };
    // The true rows all begin capital, small, capital, small, and what follows may vary, as in
    // AbCdEFG. AbC stops one letter short, aBcD starts with a small letter, and in Ab1d a digit
    // stands where the second capital would be.
    const Case cases[] = {
        { u"McDonald", true }, { u"AbCd", true }, { u"AbCdEFG", true }, { u"\u00c9t\u00c9t", true },
        { u"Abc", false },     { u"AbC", false }, { u"ABc", false },    { u"HTML", false },
        { u"Ab", false },      { u"aBcD", false }, { u"Ab1d", false },  { u"", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isMashedWord(c.text), c.mashed) << toUTF8(c.text);
}

} // namespace
} // namespace welmo
