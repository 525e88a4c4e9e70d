#pragma once
// Equality, prefix and suffix tests that ignore case, in four strengths of
// folding, and two three-way comparisons of code-unit arrays. Two strings can
// only be equal when they have as many code units; nothing is normalised.
//
//   exact            units as they are
//   platform folding CFStringCompareWithOptions with kCFCompareCaseInsensitive
//   upper table      each unit through _upperCharsTable
//   accent folding   each unit through _upperUmlautsCharsTable ("NonUmlauted") or
//                    toUpperAscii ("Ascii": anything the accent table does not
//                    make ASCII compares equal to a space)

#include "welmo/platform/foundation/string.hpp"

#include <cstdint>

namespace welmo {

// Both exist, have the same length and are equal under platform folding.
//   "ABC", "abc" => YES;   "Straße", "STRASSE" => NO (6 and 7 units);   "", "" => YES
bool isEqualToStringNoCase(const NSString& receiver, const NSString& other);
//   "Müller", "MULLER" => YES;   "ß", "S" => YES;   "€", "中" => YES
bool isAsciiEqualToStringNoCase(const NSString& receiver, const NSString& other);
//   "Müller", "MULLER" => YES;   "đ", "D" => YES;   "Đ", "D" => NO;   "€", " " => NO
bool isNonUmlautedEqualToStringNoCase(const NSString& receiver, const NSString& other);

// The receiver starts (ends) with a non-empty prefix (suffix) under platform folding.
//   "Hello", "hE" => YES;   "Hello", "" => NO;   "He", "Hello" => NO
bool hasPrefixNoCase(const NSString& receiver, const NSString& prefix);
//   "Hello", "LLO" => YES
bool hasSuffixNoCase(const NSString& receiver, const NSString& suffix);

// The units of the receiver in range against the whole other string; the
// range must lie inside the receiver.
//   "abcdef", (2, 3), "cde" => YES;   "abcdef", (2, 3), "CDE" => NO
bool rangeIsEqualTo(const NSString& receiver, NSRange range, const NSString& other);
//   "abcdef", (2, 3), "CDE" => YES
bool rangeIsEqualToNoCase(const NSString& receiver, NSRange range, const NSString& other);
bool rangeIsAsciiEqualToNoCase(const NSString& receiver, NSRange range, const NSString& other);
bool rangeIsNonUmlautedEqualToNoCase(const NSString& receiver, NSRange range, const NSString& other);

// The difference of the first differing units, else of the lengths.
//   "abc", "abd" => -1;   "a", "z" => -25;   "ab", "abc" => -1;   "", "" => 0
std::int32_t compareCharacters(const unichar* characters1, std::uint32_t length1, const unichar* characters2,
                               std::uint32_t length2);
// The same with each unit through _upperCharsTable.
//   "ä", "Ä" => 0;   "é", "E" => 0xC9 - 0x45 = 132
std::int32_t caseInsensitiveCompareCharacters(const unichar* characters1, std::uint32_t length1,
                                              const unichar* characters2, std::uint32_t length2);

} // namespace welmo
