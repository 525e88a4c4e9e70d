/*
 * Runs the equality, prefix, suffix, range and code-unit comparisons over tables of inputs with
 * their expected answers. Equality comes in three foldings, called platform, ascii and nonUmlauted
 * here, and a pair can pass one and fail another. The tables fix what each folding treats as
 * equal. The last test then compares two of the foldings, on random text, with a plain loop over
 * the same folding tables, so it checks how the units are walked and not what the tables hold.
 */
#include "welmo/strings/comparison.hpp"

#include "welmo/characters/folding_tables.hpp"

#include <gtest/gtest.h>
#include <random>

namespace welmo {
namespace {

// No answer implies another: ü and U differ only for platform, Đ and đ match only for platform,
// and the euro sign and a space match only for ascii. That is why a row spells out all three.
struct EqualityCase {
    NSString a, b;
    bool platform, ascii, nonUmlauted;
};

TEST(Comparison, WholeStringEqualityInThreeStrengths)
{
    // The two table foldings map one unit to one unit. So ß equals a single S there, while
    // "Straße" and "STRASSE" can't match because their lengths differ.
    const EqualityCase cases[] = {
        { u"", u"", true, true, true },
        { u"ABC", u"abc", true, true, true },
        { u"Stra\u00dfe", u"STRASSE", false, false, false }, // 6 and 7 units
        { u"M\u00fcller", u"MULLER", false, true, true },
        { u"M\u00fcller", u"M\u00dcLLER", true, true, true },
        { u"\u00df", u"S", false, true, true },
        { u"\u20ac", u" ", false, true, false },
        { u"\u20ac", u"\u4e2d", false, true, false },
        { u"\u0111", u"D", false, true, true },
        { u"\u0110", u"D", false, false, false }, // Đ is not in the accent table
        { u"\u0110", u"\u0111", true, false, false }, // đ loses its stroke, Đ keeps it
        { u"a", NSString(), false, false, false },
        { u"ab", u"abc", false, false, false },
    };
    for (const EqualityCase& c : cases) {
        // Equality must not depend on the order of the arguments, so each pair runs both ways.
        for (bool swapped : { false, true }) {
            const NSString& a = swapped ? c.b : c.a;
            const NSString& b = swapped ? c.a : c.b;
            // A nil string is tested only as the second argument here; the check after the loop
            // covers a nil receiver.
            if (a.isNil())
                continue;
            EXPECT_EQ(isEqualToStringNoCase(a, b), c.platform) << a << " / " << b;
            EXPECT_EQ(isAsciiEqualToStringNoCase(a, b), c.ascii) << a << " / " << b;
            EXPECT_EQ(isNonUmlautedEqualToStringNoCase(a, b), c.nonUmlauted) << a << " / " << b;
        }
    }
    // Two nil strings are not equal, so this function can't be used to test for nil.
    EXPECT_FALSE(isEqualToStringNoCase(NSString(), NSString()));
}

TEST(Comparison, PrefixAndSuffix)
{
    struct Case {
        NSString receiver, part;
        bool prefix, suffix;
    };
    // An empty part is neither a prefix nor a suffix, not even of an empty receiver. A part longer
    // than the receiver, or nil on either side, also gives false.
    const Case cases[] = {
        { u"Hello", u"hE", true, false },
        { u"Hello", u"LLO", false, true },
        { u"Hello", u"hello", true, true },
        { u"Hello", u"", false, false },
        { u"", u"", false, false },
        { u"He", u"Hello", false, false },
        { u"Hello", NSString(), false, false },
        { NSString(), u"a", false, false },
        { u"\u00c4rger", u"\u00e4", true, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasPrefixNoCase(c.receiver, c.part), c.prefix) << c.receiver << " / " << c.part;
        EXPECT_EQ(hasSuffixNoCase(c.receiver, c.part), c.suffix) << c.receiver << " / " << c.part;
    }
}

TEST(Comparison, RangeForms)
{
    struct Case {
        NSRange range;
        NSString other;
        bool exact, platform, ascii, nonUmlauted;
    };
    // The é sits at index 4, so the range (2, 3) covers "cdé". It equals "cde" only under the two
    // foldings that drop accents.
    const NSString receiver(u"abcd\u00e9f");
    const Case cases[] = {
        { { 2, 3 }, u"cde", false, false, true, true },
        { { 2, 2 }, u"cd", true, true, true, true },
        { { 2, 2 }, u"CD", false, true, true, true },
        { { 4, 1 }, u"\u00c9", false, true, true, true },
        { { 4, 1 }, u"E", false, false, true, true },
        { { 2, 3 }, u"cd", false, false, false, false }, // lengths differ
        { { 3, 0 }, u"", true, true, true, true },
        { { 0, 1 }, NSString(), false, false, false, false },
    };
    // An empty range equals an empty string in all four forms, unlike the empty prefix above,
    // which is refused.
    for (const Case& c : cases) {
        const auto where = testing::Message() << "(" << c.range.location << ", " << c.range.length << ") " << c.other;
        EXPECT_EQ(rangeIsEqualTo(receiver, c.range, c.other), c.exact) << where;
        EXPECT_EQ(rangeIsEqualToNoCase(receiver, c.range, c.other), c.platform) << where;
        EXPECT_EQ(rangeIsAsciiEqualToNoCase(receiver, c.range, c.other), c.ascii) << where;
        EXPECT_EQ(rangeIsNonUmlautedEqualToNoCase(receiver, c.range, c.other), c.nonUmlauted) << where;
    }
    EXPECT_TRUE(rangeIsEqualTo(u"abcdef", NSMakeRange(2, 3), u"cde"));
    EXPECT_FALSE(rangeIsEqualTo(u"abcdef", NSMakeRange(2, 3), u"CDE"));
    EXPECT_TRUE(rangeIsEqualToNoCase(u"abcdef", NSMakeRange(2, 3), u"CDE"));
}

TEST(Comparison, CodeUnitArrays)
{
    struct Case {
        std::u16string_view a, b;
        std::int32_t exact, caseInsensitive;
    };
    // The result is the difference of the first two units that differ: a against z gives 0x61 -
    // 0x7A = -25. If one text is the start of the other, it is the difference of the lengths, 2 -
    // 3 = -1. Ignoring case subtracts the upper forms, so é against E gives 0xC9 - 0x45.
    const Case cases[] = {
        { u"abc", u"abd", -1, -1 },
        { u"a", u"z", -25, -25 },
        { u"ab", u"abc", -1, -1 },
        { u"", u"", 0, 0 },
        { u"abc", u"ABC", 0x20, 0 },
        { u"\u00e4", u"\u00c4", 0x20, 0 },
        { u"\u00e9", u"E", 0xE9 - 0x45, 0xC9 - 0x45 },
        { u"\uffff", u"a", 0xFFFF - 0x61, 0xFFFF - 0x41 },
    };
    for (const Case& c : cases) {
        const auto la = static_cast<std::uint32_t>(c.a.size());
        const auto lb = static_cast<std::uint32_t>(c.b.size());
        EXPECT_EQ(compareCharacters(c.a.data(), la, c.b.data(), lb), c.exact) << toUTF8(c.a) << " / " << toUTF8(c.b);
        // Swapping the arguments must negate the exact value, not just the sign.
        EXPECT_EQ(compareCharacters(c.b.data(), lb, c.a.data(), la), -c.exact);
        EXPECT_EQ(caseInsensitiveCompareCharacters(c.a.data(), la, c.b.data(), lb), c.caseInsensitive)
            << toUTF8(c.a) << " / " << toUTF8(c.b);
        EXPECT_EQ(caseInsensitiveCompareCharacters(c.b.data(), lb, c.a.data(), la), -c.caseInsensitive);
    }
}

// The accent-folding tests compare eight units at a time, folding ASCII in
// the block and sending only the other units through the table; on random
// pairs they must agree with a unit-by-unit comparison through the table.
TEST(Comparison, FoldedEqualityAgreesWithAUnitByUnitFold)
{
    // Units that fold to each other or to the same ASCII letter or space.
    const std::u16string_view alphabet = u"aAeE\u00e9\u00c9\u00df sS\u20ac\u4e2d\u017f@[`{";
    const unichar* upperAscii = detail::upperAsciiCharsTable();
    const unichar* upperPlain = initUpperUmlautsCharsTable();
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 random(31);
    for (int round = 0; round < 5000; ++round) {
        std::u16string a, b;
        // Lengths run from 0 to 39, which gives up to four whole blocks of eight and tails of up
        // to seven units.
        for (std::size_t i = random() % 40; i > 0; --i) {
            a.push_back(alphabet[random() % alphabet.size()]);
            // Mostly the same unit in the other case, now and then any unit.
            const unichar c = a.back();
            // Units drawn independently would almost never give equal texts, and the true answer
            // would go untested. One draw in eight is free; otherwise a becomes A, A becomes a,
            // and units such as é are repeated.
            b.push_back(random() % 8 == 0 ? alphabet[random() % alphabet.size()]
                                          : c >= u'a' && c <= u'z' ? c - 0x20 : c >= u'A' && c <= u'Z' ? c + 0x20 : c);
        }
        // Both texts get one unit per step of the loop above, so their lengths agree and one index
        // serves both.
        auto equalThrough = [&](const unichar* table) {
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (table[a[i]] != table[b[i]])
                    return false;
            }
            return true;
        };
        const NSString x(a), y(b);
        EXPECT_EQ(isAsciiEqualToStringNoCase(x, y), equalThrough(upperAscii)) << x << " / " << y;
        EXPECT_EQ(isNonUmlautedEqualToStringNoCase(x, y), equalThrough(upperPlain)) << x << " / " << y;
    }
}

} // namespace
} // namespace welmo
