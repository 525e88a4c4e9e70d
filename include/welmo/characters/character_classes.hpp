#pragma once
// Character classes as bitmaps of 8192 bytes, one bit per UTF-16 code unit:
// unit c is a member when bit (c & 7) of byte (c >> 3) is set. Each bitmap is
// built on its function's first call and shared, read-only, for the life of
// the process.
//
//   space         whitespaceCharacterSet, with U+0009 added
//   white         whitespaceAndNewlineCharacterSet, with U+000C U+000A U+000D
//                 U+2028 U+2029 U+0003 U+FFFC U+0009 U+FEFF U+00A0 added
//   feed          exactly U+000C U+000A U+000D U+2028 U+2029 U+0003 U+FFFC
//                 U+FEFF (a predicate, no bitmap): every feed is white
//   alpha         letterCharacterSet
//   alphanumeric  alphanumericCharacterSet
//   digit         decimalDigitCharacterSet
//   lower         lowercaseLetterCharacterSet
//   upper         uppercaseLetterCharacterSet
//   empty         no character

#include "welmo/platform/foundation/character_set.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>

namespace welmo {

// The first 8192 bytes of the set's bitmap representation. The sets are
// process-wide, so the bytes stay valid.
const std::uint8_t* bitmap(const NSCharacterSet& set);

const std::uint8_t* emptyCharacterSetRep();
const std::uint8_t* spaceCharacterSetRep();
const std::uint8_t* whiteCharacterSetRep();
const std::uint8_t* alphaCharacterSetRep();
const std::uint8_t* alphaNumCharacterSetRep();
const std::uint8_t* digitCharacterSetRep();
const std::uint8_t* lowerCharacterSetRep();
const std::uint8_t* upperCharacterSetRep();

// One bit test.
//   isCharacterInBitmap(spaceCharacterSetRep(), u'\t') => true
inline bool isCharacterInBitmap(const std::uint8_t* bitmap, unichar c) { return (bitmap[c >> 3] >> (c & 7)) & 1; }

// The eight feed characters: line and paragraph ends, end of text, the
// object replacement character and the zero-width no-break space.
//   u'\n' => true;  u'\t' => false;  U+00A0 => false
constexpr bool isFeedCharacter(unichar c)
{
    // Units below U+000E by a mask of U+0003, U+000A, U+000C and U+000D; the
    // rest by value. Most text is decided by the first two tests.
    if (c < 0x000E)
        return (0x3408u >> c) & 1u;
    if (c < 0x2028)
        return false;
    return c <= 0x2029 || c == 0xFEFF || c == 0xFFFC;
}

namespace detail {

// The space and white classes as 65536 bytes, one per code unit (1: member),
// for loops where a byte lookup beats a bit test. Built from the bitmaps above
// on first use.
const std::uint8_t* spaceByteTable();
const std::uint8_t* whiteByteTable();

} // namespace detail

// The lowest and the highest code unit of the alpha class.
//   firstAlphaCharacter() => u'A'
unichar firstAlphaCharacter();
unichar lastAlphaCharacter();

} // namespace welmo
