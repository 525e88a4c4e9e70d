/*
 * Checks the folding tables, which map a UTF-16 unit to a single unit, over all 65536 indices. The
 * case tables are compared with ICU and the accent table with a list written out here; the
 * expectations for the composed and ASCII tables then build on accent stripping, so an error there
 * shows up again further on. The init functions return the table to read, and the tests work
 * through that pointer. A case mapping that would need more than one unit leaves the unit as it
 * was.
 */
#include "welmo/characters/folding_tables.hpp"

#include "welmo/characters/character_classes.hpp"

#include <gtest/gtest.h>
#include <map>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace welmo {
namespace {

// The full case mapping of one unit through ICU, when it is one unit.
unichar icuMapped(unichar c, bool upper)
{
    // Four units leave room to see an expansion such as ß to SS. A length other than 1, or an ICU
    // error such as overflow, makes the function return c itself.
    UChar out[4];
    UErrorCode error = U_ZERO_ERROR;
    const UChar in = c;
    const int32_t length = upper ? u_strToUpper(out, 4, &in, 1, "", &error) : u_strToLower(out, 4, &in, 1, "", &error);
    return U_SUCCESS(error) && length == 1 ? out[0] : c;
}

TEST(FoldingTables, CaseTablesAgainstIcuForEveryUnit)
{
    const unichar* lower = initLowerCharsTable();
    const unichar* upper = initUpperCharsTable();
    ASSERT_EQ(lower, _lowerCharsTable);
    ASSERT_EQ(upper, _upperCharsTable);
    EXPECT_EQ(initLowerCharsTable(), lower);
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        const auto c = static_cast<unichar>(u);
        const auto category = U_GET_GC_MASK(c);
        // Lowering applies to the categories Lu and Lt, raising to Ll alone. ICU would turn the
        // small numeral U+2170 into U+2160, but its category is Nl, so the table must leave it.
        const unichar expectedLower = (category & (U_GC_LU_MASK | U_GC_LT_MASK)) ? icuMapped(c, false) : c;
        const unichar expectedUpper = (category & U_GC_LL_MASK) ? icuMapped(c, true) : c;
        ASSERT_EQ(lower[u], expectedLower) << std::hex << u;
        ASSERT_EQ(upper[u], expectedUpper) << std::hex << u;
    }
}

// The accent table, as it reads: each group of letters and the one it becomes.
const std::pair<char16_t, std::u16string_view> kAccents[] = {
    { u'A', u"ÄǍÀÁÂÃÅĀĄĂÆ" }, { u'C', u"ÇĆČĈ" }, { u'D', u"ÐĎ" }, { u'E', u"ÈÉÊËĒĘĚ" }, { u'G', u"Ĝ" },
    { u'H', u"Ĥ" }, { u'I', u"ÌÍÎÏĪ" }, { u'J', u"Ĵ" }, { u'L', u"ŁĽĹ" }, { u'M', u"Ḿ" }, { u'N', u"ǸÑŃŇ" },
    { u'O', u"ÖǑÒÓÔÕØŌŐ" }, { u'R', u"ŔŘ" }, { u'S', u"ŚŠŞŜ" }, { u'T', u"ŤŢ" }, { u'U', u"ÜÙÚÛŪŮŰŬ" },
    { u'Y', u"Ý" }, { u'Z', u"ŹŽŻ" }, { u'a', u"äǎàáâãåāąăæ" }, { u'c', u"çćčĉ" }, { u'd', u"ďđ" },
    { u'e', u"èéêëēęě" }, { u'g', u"ĝ" }, { u'h', u"ĥ" }, { u'i', u"ǐìíîïī" }, { u'j', u"ĵ" }, { u'l', u"łľĺ" },
    { u'm', u"ḿ" }, { u'n', u"ǹñńň" }, { u'o', u"öǒòóôõøōő" }, { u'r', u"ŕř" }, { u's', u"śšşŝß" },
    { u't', u"ťţ" }, { u'u', u"üǔǖǘǚǜùúûūůűŭ" }, { u'y', u"ýÿ" }, { u'z', u"žżź" },
};

TEST(FoldingTables, AccentTableMapsExactlyItsLetters)
{
    // Each letter must be a single precomposed unit in the source text; a decomposed one would
    // enter its base letter and its combining mark as two keys.
    std::map<unichar, unichar> expected;
    for (const auto& [plain, letters] : kAccents) {
        for (unichar c : letters)
            expected[c] = plain;
    }
    // A letter listed in two groups would overwrite its first entry and bring the count below 146.
    ASSERT_EQ(expected.size(), 146u);
    const unichar* accents = initUmlautsCharsTable();
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        const auto found = expected.find(static_cast<unichar>(u));
        ASSERT_EQ(accents[u], found == expected.end() ? static_cast<unichar>(u) : found->second) << std::hex << u;
    }
}

// Stripping before changing case affects the outcome. ÿ becomes y and then Y, whereas raising it
// first gives U+0178, which has no accent entry. U+0110 has none either, so it merely lowers to
// U+0111, although that unit by itself would strip to d.
TEST(FoldingTables, ComposedTablesStripAccentsFirst)
{
    const unichar* lower = initLowerCharsTable();
    const unichar* upper = initUpperCharsTable();
    const unichar* accents = initUmlautsCharsTable();
    const unichar* lowerPlain = initLowerUmlautsCharsTable();
    const unichar* upperPlain = initUpperUmlautsCharsTable();
    EXPECT_EQ(lowerPlain, _lowerUmlautsCharsTable);
    EXPECT_EQ(upperPlain, _upperUmlautsCharsTable);
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        ASSERT_EQ(lowerPlain[u], lower[accents[u]]) << std::hex << u;
        ASSERT_EQ(upperPlain[u], upper[accents[u]]) << std::hex << u;
    }
}

TEST(FoldingTables, AsciiTablesAreTheAsciiFoldsOfEveryUnit)
{
    const unichar* ascii = detail::asciiCharsTable();
    const unichar* lowerAscii = detail::lowerAsciiCharsTable();
    const unichar* upperAscii = detail::upperAsciiCharsTable();
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        // The expectation is built in steps: strip the accent, replace what is still above 0x7F
        // with a space, then shift A–Z or a–z by 0x20. U+00C9 gives E and then e; U+20AC gives a
        // space.
        const unichar plain = umlautsToAscii(static_cast<unichar>(u));
        const unichar expected = plain > 0x7F ? u' ' : plain;
        const unichar expectedLower = (expected >= u'A' && expected <= u'Z') ? expected + 0x20 : expected;
        const unichar expectedUpper = (expected >= u'a' && expected <= u'z') ? expected - 0x20 : expected;
        ASSERT_EQ(ascii[u], expected) << std::hex << u;
        ASSERT_EQ(toAscii(static_cast<unichar>(u)), expected) << std::hex << u;
        ASSERT_EQ(lowerAscii[u], expectedLower) << std::hex << u;
        ASSERT_EQ(toLowerAscii(static_cast<unichar>(u)), expectedLower) << std::hex << u;
        ASSERT_EQ(upperAscii[u], expectedUpper) << std::hex << u;
        ASSERT_EQ(toUpperAscii(static_cast<unichar>(u)), expectedUpper) << std::hex << u;
    }
}

TEST(FoldingTables, OneUnitFolding)
{
    struct Case {
        unichar (*fold)(unichar);
        const char* name;
        unichar in, out;
    };
    // Accent entries are not symmetric between cases: U+00FF folds to Y, but its capital U+0178
    // has no entry and becomes a space in ASCII.
    const Case cases[] = {
        { toLower, "toLower", u'A', u'a' },
        { toLower, "toLower", u'\u0130', u'\u0130' }, // İ lower-cases to two units
        { toUpper, "toUpper", u'\u00DF', u'\u00DF' }, // ß upper-cases to two units
        { toUpper, "toUpper", u'\u00FF', u'\u0178' },
        { toUpper, "toUpper", u'\u2170', u'\u2170' }, // a numeral, not a letter
        { umlautsToAscii, "umlautsToAscii", u'\u20AC', u'\u20AC' },
        { toAscii, "toAscii", u'\u20AC', u' ' },
        { toAscii, "toAscii", u'\u00C6', u'A' },
        { toAscii, "toAscii", u'\u00DF', u's' },
        { toAscii, "toAscii", u'\u0178', u' ' },
        { toAscii, "toAscii", u'\t', u'\t' },
        { toUpperAscii, "toUpperAscii", u'\u00E9', u'E' },
        { toUpperAscii, "toUpperAscii", u'\u00D0', u'D' },
        { toUpperAscii, "toUpperAscii", u'\u00F0', u' ' }, // ð is not in the accent table, Ð is
        { toLowerAscii, "toLowerAscii", u'\u00C9', u'e' },
        { toLowerAscii, "toLowerAscii", u'[', u'[' },
        { umlautsToUpperAscii, "umlautsToUpperAscii", u'\u00FF', u'Y' },
        { umlautsToLowerAscii, "umlautsToLowerAscii", u'\u0110', u'\u0111' },
        { umlautsToLowerAscii, "umlautsToLowerAscii", u'\u00C4', u'a' },
        { umlautsToUpperAscii, "umlautsToUpperAscii", u'\u0111', u'D' },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fold(c.in), c.out) << c.name << " U+" << std::hex << +c.in;
    // 0xFFFF is the last index of a table. The plain ASCII folds are left out because they turn it
    // into a space.
    for (auto fold : { toLower, toUpper, umlautsToAscii, umlautsToUpperAscii, umlautsToLowerAscii })
        EXPECT_EQ(fold(0xFFFF), 0xFFFF);
}

} // namespace
} // namespace welmo
