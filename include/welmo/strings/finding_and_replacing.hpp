#pragma once
// Counting and finding single code units, finding the first unit of a set,
// replaced copies and letter rotation. Indexes count code units;
// a search that finds nothing answers NSNotFound, and so does a start at or
// past the end.
//
// Ignoring case, a unit c has the case forms up = toUpper(c) and
// lo = toLower(up) — the lower form of the upper form, not of c itself —
// through the folding tables, one unit at a time; when lo equals up there is
// one form. 'a' and 'A' both have the forms 'A' and 'a'; 'ß' has only 'ß'.

#include "welmo/platform/foundation/string.hpp"

#include <cstdint>

namespace welmo {

// The number of units equal to c (with caseInsensitive YES, equal to either
// case form of c), counting from start.
//   "banana", 'n' => 2;   "Banana", 'a', YES => 3;   "Banana", 'A', YES => 3;
//   "ßSs", 'ß', YES => 1;   "banana", 'a', 3, NO => 2;   "banana", 'a', 6, NO => 0
std::uint32_t countCharacter(const NSString& receiver, unichar c);
std::uint32_t countCharacter(const NSString& receiver, unichar c, bool caseInsensitive);
std::uint32_t countCharacter(const NSString& receiver, unichar c, std::uint32_t start, bool caseInsensitive);

// The index of the first unit equal to c, from start. Ignoring case, the
// whole range is searched for the upper form first, and for the lower form
// only when the upper form does not occur.
//   "banana", 'n' => 2;   "banana", 'x' => NSNotFound;   "banana", 'a', 2, NO => 3;
//   "abA", 'a', YES => 2 (the upper form 'A' is found first)
std::uint32_t findCharacter(const NSString& receiver, unichar c);
std::uint32_t findCharacter(const NSString& receiver, unichar c, bool caseInsensitive);
std::uint32_t findCharacter(const NSString& receiver, unichar c, std::uint32_t start, bool caseInsensitive);

// The index of the first unit, from start, that occurs among the units of
// set; ignoring case, of the first unit one of whose case forms occurs there
// (the set's own units are taken as they are). A nil set finds nothing.
//   "Hello, world.", ".,;" => 5;   "Hello", ".,;" => NSNotFound;
//   "abzc", "xyZ", YES => 2;   "abzc", "xyZ", NO => NSNotFound;
//   "abA", "a", YES => 0 (the first unit that matches in either case)
std::uint32_t findOneOf(const NSString& receiver, const NSString& set);
std::uint32_t findOneOf(const NSString& receiver, const NSString& set, bool caseInsensitive);
std::uint32_t findOneOf(const NSString& receiver, const NSString& set, std::uint32_t start, bool caseInsensitive);

// A new copy with replaceCharacter or replaceString (editing.hpp) applied to
// it, the case argument passed on; nil for a nil receiver.
//   "banana", 'a', 'o' => "bonono";   "Aa", 'a', 'x', NO => "xx";
//   "a-b-c", "-", "+" => "a+b+c";   "Hello", "L", "_", NO => "He__o"
NSString stringByReplacingCharacter(const NSString& receiver, unichar c1, unichar c2);
NSString stringByReplacingCharacter(const NSString& receiver, unichar c1, unichar c2, bool caseSensitive);
NSString stringByReplacingString(const NSString& receiver, const NSString& s1, const NSString& s2);
NSString stringByReplacingString(const NSString& receiver, const NSString& s1, const NSString& s2,
                                 bool caseSensitive);

// Every ASCII letter moved k places on in its alphabet, wrapping from 'z' to
// 'a' (and 'Z' to 'A'); every other unit, accented and non-Latin letters
// and each half of a surrogate pair included, stays. The receiver itself
// when it is empty or k is a multiple of 26.
//   "Hello, World!", 13 => "Uryyb, Jbeyq!";   "Grüße", 13 => "Teüßr";
//   "abc", 27 => "bcd";   "abc", 26 => the receiver itself
NSString stringByRotating(const NSString& receiver, std::uint32_t k);
NSString stringByRotating13(const NSString& receiver);

} // namespace welmo
