#pragma once
// The platform's string services on ICU: comparing and finding with option
// flags, case mapping, trimming, normalisation and replacing in place.
//
// Matching rules behind the flags:
//   literal (no flag)          code units compared as they are, in code-unit order
//   kCFCompareCaseInsensitive  comparing: full Unicode case folding ("ß" equals "ss");
//                              finding: simple case folding, one character per character
//   kCFCompareNonliteral       canonical equivalence: "e" + U+0301 equals U+00E9
//   kCFCompareLocalized        comparing: the collation of the user's locale (the root
//                              collation when the locale is C or POSIX), so that "ä"
//                              sorts between "a" and "b"
//   kCFCompareBackwards        finding: the last match instead of the first
//   kCFCompareAnchored         finding: only a match at the start (at the end, backwards)
// A nil string counts as empty; ranges reaching past the end are cut at the end.

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>

namespace welmo {

using CFStringCompareFlags = std::uint32_t;
inline constexpr CFStringCompareFlags kCFCompareCaseInsensitive = 1;
inline constexpr CFStringCompareFlags kCFCompareBackwards = 4;
inline constexpr CFStringCompareFlags kCFCompareAnchored = 8;
inline constexpr CFStringCompareFlags kCFCompareNonliteral = 16;
inline constexpr CFStringCompareFlags kCFCompareLocalized = 32;

using NSStringCompareOptions = std::uint32_t;
inline constexpr NSStringCompareOptions NSCaseInsensitiveSearch = 1;
inline constexpr NSStringCompareOptions NSLiteralSearch = 2;
inline constexpr NSStringCompareOptions NSBackwardsSearch = 4;
inline constexpr NSStringCompareOptions NSAnchoredSearch = 8;

// A range with signed fields, as the C-level services answer it.
struct CFRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend constexpr bool operator==(CFRange, CFRange) = default;
};
inline constexpr std::int64_t kCFNotFound = -1;

// Compares the units of `string` in `range` with the whole of `other`:
// -1, 0 or 1.
//   "xaby", (1, 2), "ab", 0 => 0;   "a", "A", kCFCompareCaseInsensitive => 0
CFComparisonResult CFStringCompareWithOptions(const NSString& string, const NSString& other, NSRange range,
                                              CFStringCompareFlags flags);
// The same over the whole of `string`.
//   "a", "b", 0 => -1;   "ä", "b", kCFCompareLocalized => -1
CFComparisonResult CFStringCompare(const NSString& string, const NSString& other, CFStringCompareFlags flags);
// `compare:options:`; NSLiteralSearch changes nothing here: comparing is literal
// unless NSCaseInsensitiveSearch is given.
NSComparisonResult compare(const NSString& string, const NSString& other, NSStringCompareOptions options);

// Finds `target` inside `range` of `string`; a match lies wholly inside the
// range. YES and the match in `result` when found; NO (result untouched) when
// not, or when target is empty.
//   "abcabc", "bc", (0, 6), kCFCompareBackwards => YES, (4, 2)
bool CFStringFindWithOptions(const NSString& string, const NSString& target, NSRange range,
                             CFStringCompareFlags flags, CFRange* result);
// Finds `target` in the whole string: the match, or { kCFNotFound, 0 }.
CFRange CFStringFind(const NSString& string, const NSString& target, CFStringCompareFlags flags);

// Case mapping with no locale and the full Unicode mappings, in place:
// "ß" upper-cases to "SS", U+0130 lower-cases to "i" + U+0307.
void CFStringLowercase(NSMutableString& string);
void CFStringUppercase(NSMutableString& string);
// The first letter of each word in title case, the rest in lower case.
//   "hello wORLD" => "Hello World"
void CFStringCapitalize(NSMutableString& string);

// Removes blanks, tabs and line ends (whitespaceCharacterSet and
// whitespaceAndNewlineCharacterSet together) at both ends.
//   " \n a b \t" => "a b"
void CFStringTrimWhitespace(NSMutableString& string);

enum CFStringNormalizationForm : int {
    kCFStringNormalizationFormD = 0,
    kCFStringNormalizationFormKD = 1,
    kCFStringNormalizationFormC = 2,
    kCFStringNormalizationFormKC = 3,
};
// Normalises in place; an unknown form changes nothing.
//   U+00E9, D => U+0065 U+0301
void CFStringNormalize(NSMutableString& string, CFStringNormalizationForm form);

// The length of the longest start of `units` that a quick check finds in the
// form already. It ends where the text may be cut: the whole in the form is
// that start followed by the rest in the form.
//   "abc", C => 3;   "ab" "e" U+0301, C => 2
std::uint32_t normalizedPrefixLength(std::u16string_view units, CFStringNormalizationForm form);

// 65536 bytes, one per code unit, built on first use: 0 where the unit stands
// for characters that form C neither changes nor composes with a neighbour
// (quick check YES and combining class 0; for a high surrogate, every
// character of its 1024), 1 elsewhere. Text made of 0 units only is in form C.
//   'e' => 0;   U+0301 => 1;   U+00E9 => 0;   U+FB01 => 0
const std::uint8_t* formCUnitsToCheck();

// Replaces every match of `target` inside `range` with `replacement` and
// answers how many were replaced. Matches do not overlap; with
// kCFCompareBackwards they are taken from the end.
//   "aXbXc", "X", "--", (0, 5), 0 => 2, "a--b--c"
std::uint32_t CFStringFindAndReplace(NSMutableString& string, const NSString& target, const NSString& replacement,
                                     NSRange range, CFStringCompareFlags flags);

} // namespace welmo
