#pragma once
// The platform's standard character sets, defined by Unicode general
// categories (ICU's character data):
//
//   whitespaceCharacterSet            Zs, and U+0009 (tab)
//   whitespaceAndNewlineCharacterSet  Z* (Zs Zl Zp), U+000A–U+000D, U+0085
//   newlineCharacterSet               U+000A–U+000D, U+0085, U+2028, U+2029
//   letterCharacterSet                L* (Lu Ll Lt Lm Lo) and M* (Mn Mc Me)
//   alphanumericCharacterSet          L*, M* and N* (Nd Nl No)
//   decimalDigitCharacterSet          Nd
//   lowercaseLetterCharacterSet       Ll
//   uppercaseLetterCharacterSet       Lu and Lt
//
// Each set is built once, on first use, and shared by every caller.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <array>
#include <cstdint>

namespace welmo {

class NSCharacterSet {
public:
    // Bytes in the bitmap of the Basic Multilingual Plane: one bit per code unit.
    static constexpr std::size_t kBitmapSize = 8192;
    using Bitmap = std::array<std::uint8_t, kBitmapSize>;
    using Predicate = bool (*)(char32_t);

    static const NSCharacterSet& whitespaceCharacterSet();
    static const NSCharacterSet& whitespaceAndNewlineCharacterSet();
    static const NSCharacterSet& newlineCharacterSet();
    static const NSCharacterSet& letterCharacterSet();
    static const NSCharacterSet& alphanumericCharacterSet();
    static const NSCharacterSet& decimalDigitCharacterSet();
    static const NSCharacterSet& lowercaseLetterCharacterSet();
    static const NSCharacterSet& uppercaseLetterCharacterSet();

    // The set of the code points for which the predicate holds.
    explicit NSCharacterSet(Predicate isMember);

    bool characterIsMember(unichar c) const { return (m_bitmap[c >> 3] >> (c & 7)) & 1; }
    bool longCharacterIsMember(char32_t c) const { return c <= 0xFFFF ? characterIsMember(static_cast<unichar>(c)) : m_isMember(c); }

    // The Basic Multilingual Plane as 8192 bytes: unit c is a member when bit
    // (c & 7) of byte (c >> 3) is set, counting from the least significant bit.
    //   whitespaceCharacterSet: byte 4 == 0x01 (U+0020), byte 1 & 0x02 (U+0009)
    NSData bitmapRepresentation() const { return NSData(m_bitmap.data(), m_bitmap.size()); }
    const Bitmap& bitmap() const { return m_bitmap; }

private:
    Predicate m_isMember;
    Bitmap m_bitmap {};
};

} // namespace welmo
