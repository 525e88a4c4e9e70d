#pragma once
// The encodings text_decoding_fuzz picks from by its first byte (the index
// here), with whether this library supports each and whether text decoded
// strictly in it encodes back to the same string.

#include "welmo/platform/foundation/encodings.hpp"

#include <cstddef>

namespace welmo::fuzz {

struct Encoding {
    NSStringEncoding encoding;
    bool supported;
    bool roundTrips;
};

inline constexpr Encoding kEncodings[] = {
    { NSASCIIStringEncoding, true, true },
    { NSNEXTSTEPStringEncoding, false, false },
    { NSJapaneseEUCStringEncoding, true, false },
    { NSUTF8StringEncoding, true, true },
    { NSISOLatin1StringEncoding, true, true },
    { NSSymbolStringEncoding, false, false },
    { NSNonLossyASCIIStringEncoding, false, false },
    { NSShiftJISStringEncoding, true, false },
    { NSISOLatin2StringEncoding, true, true },
    { NSUnicodeStringEncoding, true, true },
    { NSWindowsCP1251StringEncoding, true, true },
    { NSWindowsCP1252StringEncoding, true, true },
    { NSWindowsCP1253StringEncoding, true, true },
    { NSWindowsCP1254StringEncoding, true, true },
    { NSWindowsCP1250StringEncoding, true, true },
    { NSISO2022JPStringEncoding, true, false },
    { NSMacOSRomanStringEncoding, true, true },
    { NSUTF16BigEndianStringEncoding, true, true },
    { NSUTF16LittleEndianStringEncoding, true, true },
    { NSUTF32StringEncoding, true, true },
    { NSUTF32BigEndianStringEncoding, true, true },
    { NSUTF32LittleEndianStringEncoding, true, true },
    { 0, false, false },
    { 0x7FFFFFFF, false, false },
};
inline constexpr std::size_t kEncodingCount = sizeof(kEncodings) / sizeof(kEncodings[0]);

} // namespace welmo::fuzz
