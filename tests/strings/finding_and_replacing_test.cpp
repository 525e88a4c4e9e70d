/*
 * Checks counting, finding, replaced copies and the rotation of letters. For counting and finding,
 * the rows run the form with a start and a case flag, and rows that start at 0 also run the
 * shorter forms, which must agree. True as the last argument ignores case when counting or finding
 * but matches case when replacing, so the two flags must not be mixed up. Random text is checked
 * against a plain walk over the units, and rotation also by turning the text back.
 */
#include "welmo/strings/finding_and_replacing.hpp"

#include "welmo/characters/folding_tables.hpp"

#include <gtest/gtest.h>
#include <random>

namespace welmo {
namespace {

TEST(FindingAndReplacing, Counting)
{
    struct Case {
        std::u16string_view text;
        unichar c;
        std::uint32_t start;
        bool caseInsensitive;
        std::uint32_t expected;
    };
    // Ignoring case, ß matches only itself and not S. A start at or past the end counts nothing,
    // even 0xFFFFFFFF. The text with a zero inside needs its length spelled out, because a view
    // made from the bare literal would stop after the first a.
    const Case cases[] = {
        { u"Banana", u'a', 0, true, 3 },
        { u"Banana", u'A', 0, true, 3 },
        { u"Banana", u'b', 0, true, 1 },
        { u"Banana", u'b', 0, false, 0 },
        { u"\u00dfSs", u'\u00df', 0, true, 1 },
        { u"\u00e4\u00c4a", u'\u00e4', 0, true, 2 },
        { u"banana", u'a', 3, false, 2 },
        { u"banana", u'a', 6, false, 0 },
        { u"banana", u'a', 0xFFFFFFFF, true, 0 },
        { u"", u'a', 0, false, 0 },
        { std::u16string_view(u"a\0a", 3), u'\0', 0, false, 1 },
    };
    for (const Case& c : cases) {
        const NSString text(c.text);
        // The cast to char affects only the failure message.
        EXPECT_EQ(countCharacter(text, c.c, c.start, c.caseInsensitive), c.expected)
            << text << " '" << char(c.c) << "' from " << c.start << (c.caseInsensitive ? " ignoring case" : "");
        // The shorter forms take no start, so they can be compared only on rows that begin at 0.
        if (c.start == 0) {
            EXPECT_EQ(countCharacter(text, c.c, c.caseInsensitive), c.expected) << text;
            if (!c.caseInsensitive) {
                EXPECT_EQ(countCharacter(text, c.c), c.expected) << text;
            }
        }
    }
}

TEST(FindingAndReplacing, FindingAUnit)
{
    struct Case {
        std::u16string_view text;
        unichar c;
        std::uint32_t start;
        bool caseInsensitive;
        std::uint32_t expected;
    };
    // Ignoring case, the answer is not always the earliest match: in "abA" the A at index 2 wins
    // over the a at 0. The lower form counts only when the upper one is missing, as in "xyzb",
    // where B is found at 3. The row with T puts the match at index 19, behind two blocks of
    // eight.
    const Case cases[] = {
        { u"banana", u'n', 0, false, 2 },
        { u"banana", u'x', 0, false, NSNotFound },
        { u"banana", u'a', 2, false, 3 },
        { u"banana", u'a', 6, false, NSNotFound },
        // The upper form is looked for in the whole range first.
        { u"abA", u'a', 0, true, 2 },
        { u"abA", u'A', 0, true, 2 },
        { u"abA", u'a', 0, false, 0 },
        { u"xyzb", u'B', 0, true, 3 },
        { u"\u00dfSS", u'\u00df', 0, true, 0 },
        { u"abcdefghijklmnopqrsT", u't', 0, true, 19 },
        { u"", u'a', 0, true, NSNotFound },
    };
    for (const Case& c : cases) {
        const NSString text(c.text);
        EXPECT_EQ(findCharacter(text, c.c, c.start, c.caseInsensitive), c.expected)
            << text << " '" << char(c.c) << "' from " << c.start << (c.caseInsensitive ? " ignoring case" : "");
        if (c.start == 0) {
            EXPECT_EQ(findCharacter(text, c.c, c.caseInsensitive), c.expected) << text;
            if (!c.caseInsensitive) {
                EXPECT_EQ(findCharacter(text, c.c), c.expected) << text;
            }
        }
    }
}

TEST(FindingAndReplacing, FindingOneOfASet)
{
    struct Case {
        std::u16string_view text;
        NSString set;
        std::uint32_t start;
        bool caseInsensitive;
        std::uint32_t expected;
    };
    // Here the first unit that matches in either case wins, unlike findCharacter. Ignoring case,
    // the upper and lower forms of the text's unit are looked up in the set, and the set itself is
    // not folded. So ſ, whose forms are S and s, is found in the set "s" but not in a set that
    // holds only ſ. A nil or empty set finds nothing.
    const Case cases[] = {
        { u"Hello, world.", u".,;", 0, false, 5 },
        { u"Hello, world.", u".,;", 6, false, 12 },
        { u"Hello", u".,;", 0, false, NSNotFound },
        { u"Hello", NSString(), 0, false, NSNotFound },
        { u"Hello", u"", 0, true, NSNotFound },
        { u"abzc", u"xyZ", 0, true, 2 },
        { u"abzc", u"xyZ", 0, false, NSNotFound },
        // The first unit that matches in either case.
        { u"abA", u"a", 0, true, 0 },
        { u"abA", u"A", 0, true, 0 },
        { u"bA", u"a", 0, false, NSNotFound },
        // The set is taken as it is: a unit matches through its own case forms.
        { u"\u00e4", u"\u00c4", 0, true, 0 },
        { u"x\u017f", u"s", 0, true, 1 },
        { u"\u017f", u"\u017f", 0, true, NSNotFound },
        { u"abc", u"c", 3, false, NSNotFound },
    };
    for (const Case& c : cases) {
        const NSString text(c.text);
        EXPECT_EQ(findOneOf(text, c.set, c.start, c.caseInsensitive), c.expected)
            << text << " in '" << c.set << "' from " << c.start << (c.caseInsensitive ? " ignoring case" : "");
        if (c.start == 0) {
            EXPECT_EQ(findOneOf(text, c.set, c.caseInsensitive), c.expected) << text;
            if (!c.caseInsensitive) {
                EXPECT_EQ(findOneOf(text, c.set), c.expected) << text;
            }
        }
    }
}

// Counting and finding take eight units at a time where they can; on random
// text of every length and start they must agree with a walk over the units.
TEST(FindingAndReplacing, CountingAndFindingAgreeWithAPlainWalk)
{
    const std::u16string_view alphabet = u"aAbB\u00e4\u00c4\u00df\u4e2d";
    const unichar* upper = initUpperCharsTable();
    const unichar* lower = initLowerCharsTable();
    std::mt19937 random(17);
    for (int round = 0; round < 3000; ++round) {
        std::u16string units;
        for (std::size_t i = random() % 80; i > 0; --i)
            units.push_back(alphabet[random() % alphabet.size()]);
        const NSString text(units);
        const unichar c = alphabet[random() % alphabet.size()];
        // The start can equal the length or lie one past it, so the empty range is tested too.
        const std::uint32_t start = static_cast<std::uint32_t>(random() % (units.size() + 2));
        // The lower form is taken from the upper one, so a and A lead to the same pair and either
        // can be searched for.
        const unichar up = upper[c], lo = lower[up];
        std::uint32_t exact = 0, either = 0, firstExact = NSNotFound, firstUp = NSNotFound, firstLo = NSNotFound;
        for (std::size_t i = start; i < units.size(); ++i) {
            const auto index = static_cast<std::uint32_t>(i);
            exact += units[i] == c;
            // For units without case both forms are the same, and the upper test alone decides.
            either += units[i] == up || (lo != up && units[i] == lo);
            if (units[i] == c && firstExact == NSNotFound)
                firstExact = index;
            if (units[i] == up && firstUp == NSNotFound)
                firstUp = index;
            if (lo != up && units[i] == lo && firstLo == NSNotFound)
                firstLo = index;
        }
        EXPECT_EQ(countCharacter(text, c, start, false), exact) << round;
        EXPECT_EQ(countCharacter(text, c, start, true), either) << round;
        EXPECT_EQ(findCharacter(text, c, start, false), firstExact) << round;
        // This repeats the order of the search: the first upper form anywhere in the range, and
        // only without one the first lower form.
        EXPECT_EQ(findCharacter(text, c, start, true), firstUp != NSNotFound ? firstUp : firstLo) << round;
    }
}

TEST(FindingAndReplacing, CountingALongText)
{
    // More than 8192 rounds of sixteen units, where the lane counts are summed.
    std::u16string units(300000, u'a');
    // Every third of the 300000 units becomes b, which leaves 100000 of b and 200000 of a.
    for (std::size_t i = 0; i < units.size(); i += 3)
        units[i] = u'b';
    // The one A comes last, at index 300000. It adds one to the count that ignores case, and the
    // search for a must pass all the lower ones to return it.
    units.push_back(u'A');
    const NSString text(units);
    EXPECT_EQ(countCharacter(text, u'b'), 100000u);
    EXPECT_EQ(countCharacter(text, u'a'), 200000u);
    EXPECT_EQ(countCharacter(text, u'A', true), 200001u);
    EXPECT_EQ(findCharacter(text, u'a', true), 300000u);
}

TEST(FindingAndReplacing, ReplacedCopies)
{
    const NSString banana(u"banana");
    const NSString replaced = stringByReplacingCharacter(banana, u'a', u'o');
    EXPECT_EQ(replaced, u"bonono");
    // The source string must be untouched, since the result is a separate string.
    EXPECT_EQ(banana, u"banana");
    EXPECT_EQ(stringByReplacingCharacter(u"Aa", u'a', u'x', false), u"xx");
    EXPECT_EQ(stringByReplacingCharacter(u"Aa", u'a', u'x', true), u"Ax");
    EXPECT_EQ(stringByReplacingString(u"a-b-c", u"-", u"+"), u"a+b+c");
    EXPECT_EQ(stringByReplacingString(u"Hello", u"L", u"_", false), u"He__o");
    EXPECT_EQ(stringByReplacingString(u"Hello", u"L", u"_", true), u"Hello");
    // A nil receiver gives nil, not an empty string.
    EXPECT_TRUE(stringByReplacingString(NSString(), u"a", u"b").isNil());
    // A copy even when nothing matches.
    const NSString unchanged = stringByReplacingString(banana, u"x", u"y");
    EXPECT_EQ(unchanged, banana);
    // Callers can rely on a new object here, while the rotation below may hand back its argument.
    EXPECT_FALSE(unchanged.isSameObject(banana));
}

TEST(FindingAndReplacing, Rotation)
{
    struct Case {
        std::u16string_view text;
        std::uint32_t k;
        std::u16string_view expected;
    };
    // Only the ASCII letters move, each within its own case, and k counts modulo 26: 27 acts like
    // 1, and 25 turns a into z. The units @, [, ` and { stand right beside the two letter ranges,
    // so they would show a bound that is off by one.
    const Case cases[] = {
        { u"Hello, World!", 13, u"Uryyb, Jbeyq!" },
        { u"Gr\u00fc\u00dfe", 13, u"Te\u00fc\u00dfr" },
        { u"abcxyz ABCXYZ", 1, u"bcdyza BCDYZA" },
        { u"abc", 27, u"bcd" },
        { u"abc", 25, u"zab" },
        { u"\U0001F600a\u4e2d", 13, u"\U0001F600n\u4e2d" },
        { u"\u00e9\u0391\u00ff", 5, u"\u00e9\u0391\u00ff" },
        { u"@[`{", 3, u"@[`{" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringByRotating(c.text, c.k), c.expected) << NSString(c.text) << " by " << c.k;
    EXPECT_EQ(stringByRotating13(u"Hello, World!"), u"Uryyb, Jbeyq!");

    const NSString text(u"Grüße, Welt");
    // A multiple of 26 changes no letter, so the argument itself comes back. The same goes for an
    // empty string below.
    for (std::uint32_t k : { 0u, 26u, 52u })
        EXPECT_TRUE(stringByRotating(text, k).isSameObject(text)) << k;
    const NSString empty(u"");
    EXPECT_TRUE(stringByRotating13(empty).isSameObject(empty));
    EXPECT_FALSE(stringByRotating13(text).isSameObject(text));
    // Rotating by 13 twice, or by k and then 26 - k, gives the text back.
    EXPECT_EQ(stringByRotating13(stringByRotating13(text)), text);
    // With k from 1 to 25, 26 - k stays in that range too, so both calls really rotate.
    for (std::uint32_t k = 1; k < 26; ++k)
        EXPECT_EQ(stringByRotating(stringByRotating(text, k), 26 - k), text) << k;
}

// Both halves of every surrogate pair stay as they are.
TEST(FindingAndReplacing, RotationNeverSplitsASurrogatePair)
{
    std::u16string units;
    // The step of 7 gives 293 units spread over both surrogate ranges. Their low bytes take every
    // value, those of the ASCII letters included, so a test of the low byte alone would be caught.
    for (unichar c = 0xD800; c < 0xE000; c = static_cast<unichar>(c + 7)) {
        units.push_back(u'q');
        units.push_back(c);
    }
    const NSString rotated = stringByRotating13(NSString(units));
    // The length is asserted first, because the loop below indexes the result by the size of the
    // input.
    ASSERT_EQ(rotated.length(), units.size());
    for (std::size_t i = 0; i < units.size(); i += 2) {
        // Even places hold the letters and odd places the surrogates. q is letter 16 counted from
        // 0, and 16 + 13 = 29 wraps to 3, which is d.
        EXPECT_EQ(rotated.characterAtIndex(static_cast<std::uint32_t>(i)), u'd');
        EXPECT_EQ(rotated.characterAtIndex(static_cast<std::uint32_t>(i + 1)), units[i + 1]);
    }
}

} // namespace
} // namespace welmo
