/*
 * Compares the shared character sets with Unicode general categories taken from ICU. A table pairs
 * each set with the categories and extra characters it should hold, and one test walks the whole
 * 16-bit range, checking both the bitmap and the membership call against that table. The other
 * tests pin single characters, including some above U+FFFF that the bitmap does not cover, and the
 * bit order inside the bitmap.
 */
#include "welmo/platform/foundation/character_set.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace welmo {
namespace {

struct NamedSet {
    const char* name;
    const NSCharacterSet& (*set)();
    std::uint32_t categories; // general categories, as ICU masks
    std::u16string_view extra; // members beyond the categories
};

// Tab and the line controls have category Cc, so no mask here brings them in and they are listed
// as extras. U+2028 and U+2029 come with the Z mask, but the newline row has no mask and must name
// them.
const NamedSet kSets[] = {
    { "whitespace", NSCharacterSet::whitespaceCharacterSet, U_GC_ZS_MASK, u"\t" },
    { "whitespaceAndNewline", NSCharacterSet::whitespaceAndNewlineCharacterSet, U_GC_Z_MASK, u"\n\u000b\f\r\u0085" },
    { "newline", NSCharacterSet::newlineCharacterSet, 0, u"\n\u000b\f\r\u0085\u2028\u2029" },
    { "letter", NSCharacterSet::letterCharacterSet, U_GC_L_MASK | U_GC_M_MASK, u"" },
    { "alphanumeric", NSCharacterSet::alphanumericCharacterSet, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK, u"" },
    { "decimalDigit", NSCharacterSet::decimalDigitCharacterSet, U_GC_ND_MASK, u"" },
    { "lowercaseLetter", NSCharacterSet::lowercaseLetterCharacterSet, U_GC_LL_MASK, u"" },
    { "uppercaseLetter", NSCharacterSet::uppercaseLetterCharacterSet, U_GC_LU_MASK | U_GC_LT_MASK, u"" },
};

// The bitmap has one bit per 16-bit unit, 65536 / 8 = 8192 bytes, lowest bit first: U+0009 is bit
// 1 of byte 1.
TEST(CharacterSet, EveryUnitAgainstItsCategories)
{
    for (const NamedSet& named : kSets) {
        const NSCharacterSet& set = named.set();
        const NSData bitmap = set.bitmapRepresentation();
        ASSERT_EQ(bitmap.length(), 8192u) << named.name;
        // The counter is wider than 16 bits because a char16_t could never exceed 0xFFFF and the
        // loop would not end.
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            const bool expected = (U_GET_GC_MASK(static_cast<UChar32>(c)) & named.categories) != 0
                || named.extra.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
            const bool bit = (bitmap.bytes()[c >> 3] >> (c & 7)) & 1;
            ASSERT_EQ(bit, expected) << named.name << " U+" << std::hex << static_cast<unsigned>(c);
            ASSERT_EQ(set.characterIsMember(static_cast<unichar>(c)), expected) << named.name;
        }
    }
}

TEST(CharacterSet, KnownMembers)
{
    // The set is held by reference, which works because the accessors return references, not
    // temporaries.
    struct Case {
        const NSCharacterSet& set;
        char32_t c;
        bool member;
    };
    const Case cases[] = {
        { NSCharacterSet::whitespaceCharacterSet(), U' ', true },
        { NSCharacterSet::whitespaceCharacterSet(), U'\t', true },
        { NSCharacterSet::whitespaceCharacterSet(), U'\n', false },
        { NSCharacterSet::whitespaceCharacterSet(), U'\u00a0', true },
        { NSCharacterSet::whitespaceAndNewlineCharacterSet(), U'\t', false },
        { NSCharacterSet::whitespaceAndNewlineCharacterSet(), U'\u2028', true },
        { NSCharacterSet::letterCharacterSet(), U'\u0301', true },
        { NSCharacterSet::letterCharacterSet(), U'\U00020000', true },
        { NSCharacterSet::letterCharacterSet(), U'1', false },
        { NSCharacterSet::alphanumericCharacterSet(), U'\u00b2', true },
        { NSCharacterSet::decimalDigitCharacterSet(), U'\u0663', true },
        { NSCharacterSet::decimalDigitCharacterSet(), U'\U0001D7CE', true },
        { NSCharacterSet::decimalDigitCharacterSet(), U'\u00b2', false },
        { NSCharacterSet::lowercaseLetterCharacterSet(), U'\u00df', true },
        { NSCharacterSet::uppercaseLetterCharacterSet(), U'\u01c5', true },
        { NSCharacterSet::uppercaseLetterCharacterSet(), U'\U00010400', true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.set.longCharacterIsMember(c.c), c.member) << "U+" << std::hex << static_cast<unsigned>(c.c);
}

TEST(CharacterSet, WhitespaceBitmapHasTheBitOfSpace)
{
    const NSData bitmap = NSCharacterSet::whitespaceCharacterSet().bitmapRepresentation();
    // 0x20 >> 3 is byte 4 and 0x20 & 7 is bit 0, so the masked value is 1.
    EXPECT_EQ(bitmap.bytes()[0x20 >> 3] & (1 << (0x20 & 7)), 1);
    EXPECT_EQ(bitmap.bytes()[1] & 0x02, 0x02); // U+0009
}

} // namespace
} // namespace welmo
