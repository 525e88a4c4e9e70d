#pragma once
// Editing a mutable string in place: case changes, deleting, inserting and
// appending units, removing every member of a class, collapsing runs of blanks
// or line ends, expanding and compressing tabs, replacing units or strings,
// and normalisation. The copying operations of trimming.hpp and
// finding_and_replacing.hpp give the same text as their in-place counterparts
// here.
//
// Classes are those of character_classes.hpp: feed, space, white and digit
// characters. A tab width counts columns; a column is the number of units
// since the start of the text or since the last feed character, and tab stops
// lie at the multiples of the width.

#include "welmo/platform/foundation/string.hpp"

#include <cstdint>

namespace welmo {

// Case mapping by the platform (CFStringLowercase, CFStringUppercase,
// CFStringCapitalize) with no locale; the length may change.
//   "Straße" (uppercase) => "STRASSE";   "hello wORLD" (capitalize) => "Hello World"
void lowercase(NSMutableString& receiver);
void uppercase(NSMutableString& receiver);
void capitalize(NSMutableString& receiver);

// Deletes the unit at the index; an index at or past the end changes nothing.
//   "abc", 1 => "ac"
void deleteCharacter(NSMutableString& receiver, std::uint32_t index);
// Deletes every occurrence of the string, exact match; nil or empty deletes nothing.
//   "xabyab", "ab" => "xy"
void deleteString(NSMutableString& receiver, const NSString& string);

// Appends one unit.
void appendCharacter(NSMutableString& receiver, unichar c);
// Appends `count` units; nothing when units is null or count is 0.
void appendCharacters(NSMutableString& receiver, const unichar* units, std::uint32_t count);
// Appends the string trimmed by the platform's CFStringTrimWhitespace; nil
// appends nothing.
//   "a", " x \n" => "ax"
void appendTrimmedString(NSMutableString& receiver, const NSString& string);
// Inserts the unit before the index; an index past the end changes nothing.
//   "ac", 'b', 1 => "abc";   "ab", 'c', 2 => "abc"
void insertCharacter(NSMutableString& receiver, unichar c, std::uint32_t index);

// Removes every unit equal to c (that occurs in the string; of the class).
// Each maximal run of such units goes with one delete.
//   "banana", 'a' => "bnn";   "banana", "an" => "b";   "banana", "" => "banana"
//   "a\r\nb" (feeds) => "ab";   "a1b22" (digits) => "ab"
void removeCharacters(NSMutableString& receiver, unichar c);
void removeCharactersOfString(NSMutableString& receiver, const NSString& string);
void removeFeeds(NSMutableString& receiver);
void removeSpaces(NSMutableString& receiver);
void removeWhiteCharacters(NSMutableString& receiver);
void removeDigits(NSMutableString& receiver);

// Every maximal run of space characters (white characters when feeds is
// YES) becomes one U+0020, in the receiver's own storage, without
// allocating; answers the length afterwards. The text is that of
// stringByRemovingMultipleSpacesAndFeeds.
//   "a \t b\nc", NO => "a b\nc", 5;   "a \t b\nc", YES => "a b c", 5
std::uint32_t removeMultipleSpacesAndFeeds(NSMutableString& receiver, bool feeds);
// Every maximal run of feed characters becomes one U+000A; answers the length
// afterwards.
//   "a\r\n\r\nb" => "a\nb", 3;   "a\n\n" => "a\n", 2
std::uint32_t removeMultipleFeeds(NSMutableString& receiver);

// Trims by the platform's CFStringTrimWhitespace (blanks and line ends).
//   " \n a b \t" => "a b"
void trimWhiteSpaces(NSMutableString& receiver);
// Removes digit characters from both ends, as stringByTrimmingDigits does for
// a copy.
//   "12ab34" => "ab";   "1a2" => "a";   "123" => ""
void trimDigits(NSMutableString& receiver);

// Replaces each tab by the spaces that reach the next tab stop. A width of 0
// has no tab stops and changes nothing.
//   "ab\tc", 4 => "ab  c";   "abcd\te", 4 => "abcd    e";   "a\n\tb", 4 => "a\n    b"
void decodeTabs(NSMutableString& receiver, std::uint32_t width);
// Replaces each run of space characters (tabs included) that ends on a tab
// stop by one tab; blanks that end before a stop stay. A width of 0 changes
// nothing.
//   "ab  c", 4 => "ab\tc";   "abc d", 4 => "abc\td";   "a  b", 4 => "a  b";
//   "        x", 4 => "\t\tx"
void encodeTabs(NSMutableString& receiver, std::uint32_t width);

// Every a becomes b; with caseSensitive NO, a is matched ignoring case by the
// platform (kCFCompareCaseInsensitive).
//   "Aa", 'a', 'x' => "Ax";   "Aa", 'a', 'x', NO => "xx"
void replaceCharacter(NSMutableString& receiver, unichar a, unichar b);
void replaceCharacter(NSMutableString& receiver, unichar a, unichar b, bool caseSensitive);
// Every occurrence of target becomes replacement (CFStringFindAndReplace,
// no flags; kCFCompareCaseInsensitive when caseSensitive is NO). A nil or
// empty target replaces nothing; a nil replacement deletes.
//   "a.b.c", ".", "::" => "a::b::c";   "Xx", "x", "y", NO => "yy"
void replaceString(NSMutableString& receiver, const NSString& target, const NSString& replacement);
void replaceString(NSMutableString& receiver, const NSString& target, const NSString& replacement,
                   bool caseSensitive);

// Unicode normalisation in place: form C, or the platform's form number
// (0 D, 1 KD, 2 C, 3 KC); another number changes nothing.
//   "e" U+0301 => U+00E9;   U+00E9, 0 => "e" U+0301
void normalizeString(NSMutableString& receiver);
void normalizeString(NSMutableString& receiver, int form);

} // namespace welmo
