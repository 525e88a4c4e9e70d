#pragma once
// Finding text relative to a current range (a selection), with a direction
// and wrapping; containment tests; exact and case-insensitive lookups of a
// string in an array of strings; and a 7-bit test on bytes. Matching under
// the flags is the platform's (string_services.hpp): case-insensitive
// finding folds one character per character, non-literal finding matches
// canonically equivalent text.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>

namespace welmo {

// The next (direction YES) or previous (direction NO) match of the string
// outside the current range: forward from its end, backward from its start,
// then, with wrap, from the other end of the text towards the range. A match
// lies wholly before or wholly after the range, never overlapping it.
// (NSNotFound, 0) when nothing is found or the string is nil or empty. A
// range reaching past the end of the receiver is cut at the end.
//   "abcabc", "abc", (0, 3), forward             => (3, 3)
//   "abcabc", "abc", (3, 3), forward             => not found
//   "abcabc", "abc", (3, 3), forward, wrap       => (0, 3)
//   "abcabc", "abc", (0, 3), backward, wrap      => (3, 3)
//   "xabc",   "ABC", (0, 0), caseSensitive NO    => (1, 3)
//   "aaaa",   "aa",  (1, 2), forward, wrap       => not found
NSRange findString(const NSString& receiver, const NSString& target, NSRange range, bool caseSensitive,
                   bool direction, bool wrap);
// The same; nonLiteral YES also matches canonically equivalent text
// ("e" + U+0301 finds U+00E9).
NSRange findString(const NSString& receiver, const NSString& target, NSRange range, bool caseSensitive,
                   bool nonLiteral, bool direction, bool wrap);

// The string occurs in the receiver; NO for a nil or empty string.
//   "abc", "bc" => YES;   "abc", "B" => NO;   "abc", "B", caseSensitive NO => YES
bool containsSubstring(const NSString& receiver, const NSString& target);
bool containsSubstring(const NSString& receiver, const NSString& target, bool caseSensitive);
bool containsSubstring(const NSString& receiver, const NSString& target, bool caseSensitive, bool nonLiteral);

// Arrays of strings: some element is equal to the string, exactly or under
// the platform's case folding (equal lengths only). Elements that are not
// strings never match; a nil string matches nothing.
//   ("jpg", "png"), "JPG" => containsString NO, containsStringNoCase YES
bool containsString(const NSArray& receiver, const NSString& string);
bool containsStringNoCase(const NSArray& receiver, const NSString& string);
bool containsString(const NSMutableArray& receiver, const NSString& string);
bool containsStringNoCase(const NSMutableArray& receiver, const NSString& string);

// The highest index of an element equal to the string, or NSNotFound.
//   ("a", "b", "a"), "a" => 2;   ("a", "b", "a"), "A" (NoCase) => 2;   (), "a" => NSNotFound
std::uint32_t indexOfStringEqualTo(const NSArray& receiver, const NSString& string);
std::uint32_t indexOfStringEqualToNoCase(const NSArray& receiver, const NSString& string);
std::uint32_t indexOfStringEqualTo(const NSMutableArray& receiver, const NSString& string);
std::uint32_t indexOfStringEqualToNoCase(const NSMutableArray& receiver, const NSString& string);

// No byte has its top bit set; YES for empty (and nil) data.
//   { 0x41, 0x7F } => YES;   { 0x41, 0x80 } => NO
bool isAsciiString(const NSData& receiver);

} // namespace welmo
