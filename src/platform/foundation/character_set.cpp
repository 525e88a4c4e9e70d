/*
 * Builds character sets from Unicode general categories looked up in ICU, plus a few listed
 * control characters. A predicate defines each set, and the constructor turns it into a bitmap for
 * code points up to U+FFFF. Each accessor returns a reference to its own function-local static,
 * built on the first call and shared afterwards.
 */
#include "welmo/platform/foundation/character_set.hpp"

#include <unicode/uchar.h>

namespace welmo {

namespace {

bool inCategories(char32_t c, std::uint32_t mask) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0; }

// Tab is a control character, outside category Zs, so it is tested by value.
bool isWhitespace(char32_t c) { return c == 0x0009 || inCategories(c, U_GC_ZS_MASK); }

bool isWhitespaceOrNewline(char32_t c)
{
    // The Z mask already covers the separators U+2028 and U+2029, which isNewline has to list.
    return (c >= 0x000A && c <= 0x000D) || c == 0x0085 || inCategories(c, U_GC_Z_MASK);
}

bool isNewline(char32_t c) { return (c >= 0x000A && c <= 0x000D) || c == 0x0085 || c == 0x2028 || c == 0x2029; }
// Marks count as letters, so a combining accent after its base letter is a member too.
bool isLetter(char32_t c) { return inCategories(c, U_GC_L_MASK | U_GC_M_MASK); }
bool isAlphanumeric(char32_t c) { return inCategories(c, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK); }
bool isDecimalDigit(char32_t c) { return inCategories(c, U_GC_ND_MASK); }
bool isLowercaseLetter(char32_t c) { return inCategories(c, U_GC_LL_MASK); }
bool isUppercaseLetter(char32_t c) { return inCategories(c, U_GC_LU_MASK | U_GC_LT_MASK); }

} // namespace

NSCharacterSet::NSCharacterSet(Predicate isMember) : m_isMember(isMember)
{
    // Bits are only set here, so the bitmap must start zeroed. U+0041, for example, lands in byte
    // 8, bit 1.
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (isMember(c))
            m_bitmap[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7));
    }
}

const NSCharacterSet& NSCharacterSet::whitespaceCharacterSet()
{
    static const NSCharacterSet set(isWhitespace);
    return set;
}

const NSCharacterSet& NSCharacterSet::whitespaceAndNewlineCharacterSet()
{
    static const NSCharacterSet set(isWhitespaceOrNewline);
    return set;
}

const NSCharacterSet& NSCharacterSet::newlineCharacterSet()
{
    static const NSCharacterSet set(isNewline);
    return set;
}

const NSCharacterSet& NSCharacterSet::letterCharacterSet()
{
    static const NSCharacterSet set(isLetter);
    return set;
}

const NSCharacterSet& NSCharacterSet::alphanumericCharacterSet()
{
    static const NSCharacterSet set(isAlphanumeric);
    return set;
}

const NSCharacterSet& NSCharacterSet::decimalDigitCharacterSet()
{
    static const NSCharacterSet set(isDecimalDigit);
    return set;
}

const NSCharacterSet& NSCharacterSet::lowercaseLetterCharacterSet()
{
    static const NSCharacterSet set(isLowercaseLetter);
    return set;
}

const NSCharacterSet& NSCharacterSet::uppercaseLetterCharacterSet()
{
    static const NSCharacterSet set(isUppercaseLetter);
    return set;
}

} // namespace welmo
