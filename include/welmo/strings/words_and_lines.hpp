#pragma once
// Read-only queries on a string: the word or separator-delimited run around
// an index, lines that keep their line ends, the trailing line end, and tests
// that classify the whole string. Classes are those of character_classes.hpp.

#include "welmo/platform/foundation/string.hpp"

#include <cstdint>
#include <vector>

namespace welmo {

// The maximal run of alphanumeric units that holds the index, or
// (NSNotFound, 0) when the unit there is not alphanumeric or the index is
// past the end.
//   "Hello, world", 8 => (7, 5);   "Hello, world", 5 => not found
NSRange getWordRangeAtIndex(const NSString& receiver, std::uint32_t index);
// That word, or the empty string.
NSString getWordAtIndex(const NSString& receiver, std::uint32_t index);

// The maximal run of units outside the separators bitmap that holds the index.
//   "ab cd", 4, whiteCharacterSetRep() => (3, 2)
NSRange getSubstringRangeAtIndex(const NSString& receiver, std::uint32_t index, const std::uint8_t* separators);
NSString getSubstringAtIndex(const NSString& receiver, std::uint32_t index, const std::uint8_t* separators);

// The lines, each with its own line end: every feed character ends a line, and
// a carriage return with a line feed after it ends one line together.
//   "a\r\nb\r\n" => "a\r\n", "b\r\n";   "a\n\rb" => "a\n", "\r", "b";   "" => ()
std::vector<NSString> lines(const NSString& receiver);

// The run of feed characters at the end, or the empty string.
//   "abc\r\n" => "\r\n";   "a\n \n" => "\n";   "abc" => ""
NSString feedOfLine(const NSString& receiver);

// Some unit is white.
bool containsWhiteCharacter(const NSString& receiver);
// Every unit is at most U+007F (YES for the empty string).
bool isAsciiString(const NSString& receiver);
// Some unit is a letter of the accent table.
//   "Café" => YES;   "Œuvre" => NO
bool isUmlautedString(const NSString& receiver);
// Every unit is a space (white) character; YES for the empty string.
//   " \t" => YES;   " \n" => NO (isWhiteString: YES)
bool isSpaceString(const NSString& receiver);
bool isWhiteString(const NSString& receiver);
// A capital, small letters, a capital, a small letter: two capitalised parts.
//   "McDonald" => YES;   "AbC" => NO;   "HTML" => NO
bool isMashedWord(const NSString& receiver);

} // namespace welmo
