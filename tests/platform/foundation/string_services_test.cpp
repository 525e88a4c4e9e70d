/*
 * Checks comparison, search, case mapping, trimming, normalisation and replacement, mostly through
 * tables with a row for each input and its expected result. Positions, ranges and lengths count
 * UTF-16 units, so a character outside the basic plane takes two. Functions that change a string
 * work in place on an NSMutableString copy of the input, which is then compared. Two tests check
 * rules instead of fixed results: that a normalised start can be cut off and joined again, and
 * that text built from units marked as needing no check is left alone by form C.
 */
#include "welmo/platform/foundation/string_services.hpp"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace welmo {
namespace {

TEST(StringServices, CompareWithFlags)
{
    struct Case {
        std::u16string_view a, b;
        CFStringCompareFlags flags;
        // The sign for a against b, and exactly -1, 0 or 1, since the test compares for equality.
        int expected;
    };
    // Without flags, units are compared by value: U+00E9 is above "e" (0x65), so it sorts after
    // "e" with a combining accent, while kCFCompareNonliteral finds the two equal. Likewise U+00E4
    // is above "b" by value but before it with kCFCompareLocalized. Ignoring case uses full
    // folding, so one sharp s equals "SS".
    const Case cases[] = {
        { u"", u"", 0, 0 },
        { u"a", u"a", 0, 0 },
        { u"a", u"b", 0, -1 },
        { u"a", u"A", 0, 1 },
        { u"ab", u"abc", 0, -1 },
        { u"a", u"A", kCFCompareCaseInsensitive, 0 },
        { u"stra\u00dfe", u"STRASSE", kCFCompareCaseInsensitive, 0 },
        { u"abc", u"ABD", kCFCompareCaseInsensitive, -1 },
        { u"\u00e9", u"e\u0301", 0, 1 },
        { u"\u00e9", u"e\u0301", kCFCompareNonliteral, 0 },
        { u"\u00c9", u"e\u0301", kCFCompareNonliteral | kCFCompareCaseInsensitive, 0 },
        { u"\u00e4", u"a", kCFCompareLocalized, 1 },
        { u"\u00e4", u"b", kCFCompareLocalized, -1 },
        { u"\u00e4", u"b", 0, 1 },
        { u"A", u"a", kCFCompareLocalized | kCFCompareCaseInsensitive, 0 },
        { u"A", u"a", kCFCompareLocalized, 1 },
        { u"a", u"A", kCFCompareBackwards, 1 },
    };
    for (const Case& c : cases) {
        // Each row in both orders: the sign must flip.
        EXPECT_EQ(CFStringCompare(c.a, c.b, c.flags), c.expected) << toUTF8(c.a) << " vs " << toUTF8(c.b) << " flags " << c.flags;
        EXPECT_EQ(CFStringCompare(c.b, c.a, c.flags), -c.expected) << toUTF8(c.b) << " vs " << toUTF8(c.a) << " flags " << c.flags;
    }
}

TEST(StringServices, CompareARangeWithAWholeString)
{
    const NSString s(u"xAby");
    // The range applies to the first string alone; the second is compared whole. Units 1 and 2 of
    // "xAby" are "Ab", which equals "Ab" and sorts before "ab" because "A" is 0x41 and "a" is
    // 0x61.
    EXPECT_EQ(CFStringCompareWithOptions(s, u"Ab", NSMakeRange(1, 2), 0), 0);
    EXPECT_EQ(CFStringCompareWithOptions(s, u"ab", NSMakeRange(1, 2), 0), -1);
    EXPECT_EQ(CFStringCompareWithOptions(s, u"ab", NSMakeRange(1, 2), kCFCompareCaseInsensitive), 0);
    EXPECT_EQ(CFStringCompareWithOptions(s, u"y", NSMakeRange(3, 100), 0), 0); // cut at the end
    EXPECT_EQ(CFStringCompareWithOptions(s, u"", NSMakeRange(2, 0), 0), 0);
    EXPECT_EQ(CFStringCompare(NSString(), u"", 0), 0); // nil counts as empty
    EXPECT_EQ(compare(u"a", u"A", NSCaseInsensitiveSearch), 0);
    EXPECT_EQ(compare(u"a", u"A", NSLiteralSearch), 1);
}

TEST(StringServices, FindWithFlags)
{
    struct Case {
        std::u16string_view string, target;
        NSRange range;
        CFStringCompareFlags flags;
        std::int64_t location, length;
    };
    // Locations count from the start of the string, not of the range: { 2, 4 } covers "cabc" and
    // finds "bc" at 4. A match must lie wholly inside the range. With kCFCompareAnchored it must
    // begin where the range begins or, searching backwards, end where the range ends. In the last
    // row the first letter folds to two units, yet the match is still reported at 1, its place in
    // the unfolded text.
    const Case cases[] = {
        { u"abcabc", u"bc", { 0, 6 }, 0, 1, 2 },
        { u"abcabc", u"bc", { 0, 6 }, kCFCompareBackwards, 4, 2 },
        { u"abcabc", u"bc", { 2, 4 }, 0, 4, 2 },
        { u"abcabc", u"bc", { 0, 5 }, kCFCompareBackwards, 1, 2 }, // (4, 2) leaves the range
        { u"abcabc", u"BC", { 0, 6 }, 0, kCFNotFound, 0 },
        { u"abcabc", u"BC", { 0, 6 }, kCFCompareCaseInsensitive, 1, 2 },
        { u"abcabc", u"ab", { 0, 6 }, kCFCompareAnchored, 0, 2 },
        { u"abcabc", u"bc", { 0, 6 }, kCFCompareAnchored, kCFNotFound, 0 },
        { u"abcabc", u"bc", { 0, 6 }, kCFCompareAnchored | kCFCompareBackwards, 4, 2 },
        { u"abc", u"", { 0, 3 }, 0, kCFNotFound, 0 },
        { u"", u"a", { 0, 0 }, 0, kCFNotFound, 0 },
        { u"caf\u00e9!", u"e\u0301", { 0, 5 }, kCFCompareNonliteral, 3, 1 },
        { u"cafe\u0301!", u"\u00e9", { 0, 6 }, kCFCompareNonliteral, 3, 2 },
        { u"cafe\u0301!", u"e", { 0, 6 }, kCFCompareNonliteral, kCFNotFound, 0 }, // e carries an accent here
        { u"cafe\u0301!", u"e", { 0, 6 }, 0, 3, 1 },
        { u"CAF\u00c9 caf\u00e9", u"e\u0301", { 0, 9 }, kCFCompareNonliteral | kCFCompareCaseInsensitive, 3, 1 },
        { u"CAF\u00c9 caf\u00e9", u"e\u0301", { 0, 9 }, kCFCompareNonliteral | kCFCompareBackwards, 8, 1 },
        { u"x\U0001F600y", u"\U0001F600", { 0, 4 }, kCFCompareNonliteral, 1, 2 },
        { u"\u0130stanbul", u"stan", { 0, 8 }, kCFCompareCaseInsensitive, 1, 4 },
    };
    for (const Case& c : cases) {
        // Starts out as the not-found value, so a failed search passes whether it writes that
        // value or leaves the result untouched.
        CFRange found { kCFNotFound, 0 };
        const bool ok = CFStringFindWithOptions(c.string, c.target, c.range, c.flags, &found);
        EXPECT_EQ(ok, c.location != kCFNotFound) << toUTF8(c.string) << " / " << toUTF8(c.target) << " flags " << c.flags;
        EXPECT_EQ(found, (CFRange { c.location, c.length })) << toUTF8(c.string) << " / " << toUTF8(c.target) << " flags " << c.flags;
    }
    EXPECT_EQ(CFStringFind(u"hello", u"l", kCFCompareBackwards), (CFRange { 3, 1 }));
    EXPECT_EQ(CFStringFind(u"hello", u"z", 0), (CFRange { kCFNotFound, 0 }));
}

TEST(StringServices, CaseMappingUsesFullMappingsWithoutLocale)
{
    struct Case {
        std::u16string_view input, lower, upper, capitalized;
    };
    // One unit may become several: the sharp s becomes "SS", and U+0130 becomes "i" with a
    // combining dot. Context matters too: a capital sigma at the end of a word becomes the final
    // form U+03C2, elsewhere U+03C3. U+10400 is a surrogate pair and has to be mapped as one
    // character.
    const Case cases[] = {
        { u"", u"", u"", u"" },
        { u"stra\u00dfe", u"stra\u00dfe", u"STRASSE", u"Stra\u00dfe" },
        { u"\u0130", u"i\u0307", u"\u0130", u"\u0130" },
        { u"hello wORLD", u"hello world", u"HELLO WORLD", u"Hello World" },
        { u"\u03a3\u039f\u03a3", u"\u03c3\u03bf\u03c2", u"\u03a3\u039f\u03a3", u"\u03a3\u03bf\u03c2" },
        { u"\U00010400", u"\U00010428", u"\U00010400", u"\U00010400" },
        { u"i", u"i", u"I", u"I" }, // no Turkish dotted capital without a locale
    };
    for (const Case& c : cases) {
        // Three copies, because each mapping overwrites its string and must start from the
        // original input.
        NSMutableString lower(c.input), upper(c.input), capitalized(c.input);
        CFStringLowercase(lower);
        CFStringUppercase(upper);
        CFStringCapitalize(capitalized);
        EXPECT_EQ(lower, c.lower) << toUTF8(c.input);
        EXPECT_EQ(upper, c.upper) << toUTF8(c.input);
        EXPECT_EQ(capitalized, c.capitalized) << toUTF8(c.input);
    }
    // The string has to grow in place, from one unit to two, and its stored length with it.
    NSMutableString sharp(u"\u00df");
    CFStringUppercase(sharp);
    EXPECT_EQ(sharp.length(), 2u);
    NSMutableString dotted(u"\u0130");
    CFStringLowercase(dotted);
    EXPECT_EQ(dotted.length(), 2u);
}

TEST(StringServices, TrimsWhiteSpaceAndLineEndsAtBothEnds)
{
    struct Case {
        std::u16string_view input, expected;
    };
    // Blanks between words stay, and a string of nothing but blanks becomes empty. The set goes
    // beyond ASCII: the line ends U+0085, U+2028 and U+2029 go, and so do the no-break space
    // U+00A0 and the wide space U+3000.
    const Case cases[] = {
        { u"", u"" },
        { u"   ", u"" },
        { u" \n a b \t", u"a b" },
        { u"\t\u000b\f", u"" },
        { u"\r\n\u2028x\u2029\u0085", u"x" },
        { u"\u00a0x\u3000", u"x" },
        { u"\u200bx", u"\u200bx" }, // a zero-width space is a format character, not a blank
        { u"a", u"a" },
    };
    for (const Case& c : cases) {
        NSMutableString s(c.input);
        CFStringTrimWhitespace(s);
        EXPECT_EQ(s, c.expected) << toUTF8(c.input);
    }
}

TEST(StringServices, NormalisesToEachForm)
{
    struct Case {
        std::u16string_view input;
        CFStringNormalizationForm form;
        std::u16string_view expected;
    };
    // Forms C and D leave the ligature U+FB01 whole, as it has only a compatibility mapping; KC
    // and KD turn it into "fi". In the last row the form is not one of the known ones, and the
    // string must come back unchanged.
    const Case cases[] = {
        { u"\u00e9", kCFStringNormalizationFormD, u"e\u0301" },
        { u"e\u0301", kCFStringNormalizationFormC, u"\u00e9" },
        { u"\ufb01", kCFStringNormalizationFormD, u"\ufb01" },
        { u"\ufb01", kCFStringNormalizationFormKD, u"fi" },
        { u"\ufb01", kCFStringNormalizationFormKC, u"fi" },
        { u"\u1e9b\u0323", kCFStringNormalizationFormC, u"\u1e9b\u0323" },
        { u"\u1e9b\u0323", kCFStringNormalizationFormKC, u"\u1e69" },
        { u"abc", kCFStringNormalizationFormD, u"abc" },
        { u"\u00e9", static_cast<CFStringNormalizationForm>(7), u"\u00e9" },
    };
    for (const Case& c : cases) {
        NSMutableString s(c.input);
        CFStringNormalize(s, c.form);
        EXPECT_EQ(s, c.expected) << toUTF8(c.input) << " form " << c.form;
    }
    NSMutableString roundTrip(u"\u00e9");
    CFStringNormalize(roundTrip, kCFStringNormalizationFormD);
    CFStringNormalize(roundTrip, kCFStringNormalizationFormC);
    EXPECT_EQ(roundTrip, u"\u00e9");
}

TEST(StringServices, NormalisedPrefixEndsWhereTheTextMayBeCut)
{
    struct Case {
        std::u16string_view input;
        std::uint32_t expected;
    };
    const Case cases[] = {
        { u"abc", 3 }, { u"", 0 }, { u"abe\u0301", 2 }, { u"\u00e9x", 2 }, { u"x\u0344", 0 } /* x composes with the diaeresis U+0344 holds */, { u"\U0001F600", 2 },
    };
    for (const Case& c : cases) {
        const std::uint32_t length = normalizedPrefixLength(c.input, kCFStringNormalizationFormC);
        EXPECT_EQ(length, c.expected) << toUTF8(c.input);
        // The start and the rest normalised apart give the whole normalised.
        NSMutableString whole(c.input), rest(c.input.substr(length));
        CFStringNormalize(whole, kCFStringNormalizationFormC);
        CFStringNormalize(rest, kCFStringNormalizationFormC);
        EXPECT_EQ(whole, std::u16string(c.input.substr(0, length)) + rest.units()) << toUTF8(c.input);
    }
}

// Text made only of units that need no check is in form C, whatever order
// they come in and wherever surrogate pairs of unchecked high surrogates sit.
TEST(StringServices, UnitsThatNeedNoCheckAreInFormC)
{
    // One entry for each UTF-16 unit, indexed by its value; the loop below reads up to 0xFFFF, so
    // the table needs 65536 entries. 0 means that the unit needs no check.
    const std::uint8_t* check = formCUnitsToCheck();
    EXPECT_EQ(check[u'e'], 0);
    EXPECT_EQ(check[0x00E9], 0);
    EXPECT_EQ(check[0x4E2D], 0);
    EXPECT_EQ(check[0xD83D], 0); // emoji
    // Low surrogates are not marked; the high surrogate before them decides for the pair, as
    // 0xD834 does below.
    EXPECT_EQ(check[0xDC00], 0);
    EXPECT_EQ(check[0x0301], 1); // combining, composes with a letter before it
    EXPECT_EQ(check[0x0344], 1); // never in form C
    EXPECT_EQ(check[0xF900], 1); // a compatibility ideograph, replaced by its unified one
    EXPECT_EQ(check[0x1161], 1); // a Hangul vowel, composes with the consonant before it
    EXPECT_EQ(check[0xD834], 1); // U+1D15E and other musical symbols decompose
    std::vector<unichar> plain, highs;
    // The counter is wider than a unit on purpose: a 16-bit one would wrap to 0 after 0xFFFF and
    // the loop would not end.
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
        if (check[c])
            continue;
        // High surrogates get a list of their own, since they are used with a low one after them.
        // Low surrogates go into neither list, so the generated text holds no unpaired ones.
        if (c >= 0xD800 && c <= 0xDBFF)
            highs.push_back(static_cast<unichar>(c));
        else if (c < 0xDC00 || c > 0xDFFF)
            plain.push_back(static_cast<unichar>(c));
    }
    // A table that marked nearly everything would make the rounds below prove little, and an empty
    // list would make the remainder by its size a division by zero.
    ASSERT_GT(plain.size(), 40000u);
    ASSERT_FALSE(highs.empty());
    // The fixed seed gives the same texts in each run, so a failing round can be repeated from its
    // number.
    std::mt19937 random(23);
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        for (int i = 0; i < 64; ++i) {
            if (random() % 4 == 0) {
                text.push_back(highs[random() % highs.size()]);
                // Adds 0 to 0x3FF and so reaches the whole range 0xDC00 to 0xDFFF: an unmarked
                // high surrogate must be harmless with whichever low one follows.
                text.push_back(static_cast<unichar>(0xDC00 + random() % 0x400));
            } else {
                text.push_back(plain[random() % plain.size()]);
            }
        }
        NSMutableString normalised{ std::u16string_view(text) };
        CFStringNormalize(normalised, kCFStringNormalizationFormC);
        ASSERT_EQ(normalised, text) << "round " << round;
    }
}

TEST(StringServices, FindAndReplaceEveryMatchInARange)
{
    struct Case {
        std::u16string_view input, target, replacement;
        NSRange range;
        CFStringCompareFlags flags;
        std::uint32_t count;
        std::u16string_view expected;
    };
    // Matches do not overlap, so the direction matters: in "aaa" the target "aa" is taken at 0
    // going forwards, giving "ba", and at 1 going backwards, giving "ab". Replacements are not
    // searched again, or "a" to "aa" would not stop at 4. The range refers to the string before
    // the change: { 2, 3 } covers "bXc" and spares the first X. In the last row the matches are
    // two units and one unit long.
    const Case cases[] = {
        { u"aXbXc", u"X", u"--", { 0, 5 }, 0, 2, u"a--b--c" },
        { u"aXbXc", u"X", u"", { 0, 5 }, 0, 2, u"abc" },
        { u"aXbXc", u"X", u"-", { 2, 3 }, 0, 1, u"aXb-c" },
        { u"aXbxc", u"x", u"-", { 0, 5 }, kCFCompareCaseInsensitive, 2, u"a-b-c" },
        { u"aaa", u"aa", u"b", { 0, 3 }, 0, 1, u"ba" },
        { u"aaa", u"aa", u"b", { 0, 3 }, kCFCompareBackwards, 1, u"ab" },
        { u"aaaa", u"a", u"aa", { 0, 4 }, 0, 4, u"aaaaaaaa" },
        { u"abc", u"z", u"y", { 0, 3 }, 0, 0, u"abc" },
        { u"abc", u"", u"y", { 0, 3 }, 0, 0, u"abc" },
        { u"cafe\u0301 caf\u00e9", u"\u00e9", u"e", { 0, 10 }, kCFCompareNonliteral, 2, u"cafe cafe" },
    };
    for (const Case& c : cases) {
        NSMutableString s(c.input);
        // The call changes s and returns the number of replacements, so it has to come before the
        // text is compared.
        EXPECT_EQ(CFStringFindAndReplace(s, c.target, c.replacement, c.range, c.flags), c.count) << toUTF8(c.input);
        EXPECT_EQ(s, c.expected) << toUTF8(c.input);
    }
}

} // namespace
} // namespace welmo
