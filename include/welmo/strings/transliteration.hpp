#pragma once
// New texts made from a string: a hexadecimal dump of its units, Unicode
// normalisation, six transliterations through the folding tables, and two
// reflows that turn hard-wrapped plain text into running paragraphs. The
// receiver never changes; a nil receiver gives nil (an empty mutable string
// where the result is mutable).
//
// The transliterations first normalise to form C, so that a letter followed
// by a combining accent becomes the precomposed letter the tables know; then
// every unit becomes one unit:
//   nonUmlautedString           _umlautsCharsTable
//   lowercaseNonUmlautedString  _lowerUmlautsCharsTable
//   uppercaseNonUmlautedString  _upperUmlautsCharsTable
//   asciiString                 toAscii: the accent-stripped unit when ASCII, else a space
//   lowercaseAsciiString        toLowerAscii
//   uppercaseAsciiString        toUpperAscii
// A result has as many units as the receiver's form C. Both halves of a
// surrogate pair are kept (NonUmlauted) or both become spaces (Ascii).

#include "welmo/platform/foundation/string.hpp"

namespace welmo {

// Every unit as four lower-case hexadecimal digits, the separator (when not
// nil) between consecutive groups.
//   "AB", " " => "0041 0042";   "AB", nil => "00410042";   "é", nil => "00e9";   "" => ""
NSMutableString dump(const NSString& receiver, const NSString& separator);

// A copy in form C, or in the platform's form number (0 D, 1 KD, 2 C, 3 KC;
// another number gives an unchanged copy); the receiver itself when empty.
//   "e" U+0301 => U+00E9;   U+00E9, 0 => "e" U+0301;   "" => the receiver itself
NSString normalizedString(const NSString& receiver);
NSString normalizedString(const NSString& receiver, int form);

//   "Crème Brûlée" => "Creme Brulee";   "e" U+0301 => "e";   "Œuvre" => "Œuvre"
NSString nonUmlautedString(const NSString& receiver);
//   "Ärger" => "arger"
NSString lowercaseNonUmlautedString(const NSString& receiver);
//   "straße" => "STRASE" (ß becomes one S)
NSString uppercaseNonUmlautedString(const NSString& receiver);
//   "Œuvre" => " uvre";   "naïve ß" => "naive s";   "中文" => "  "
NSString asciiString(const NSString& receiver);
//   "ÀÉÎ" => "aei"
NSString lowercaseAsciiString(const NSString& receiver);
//   "àéî" => "AEI"
NSString uppercaseAsciiString(const NSString& receiver);

// The non-blank lines of each paragraph, trimmed, joined by single spaces;
// a run of blank lines after a paragraph becomes the blank line's line end
// twice; runs of space characters then become one space. Blank lines before
// the first paragraph give nothing, and the last paragraph gets no line end.
//   "one\ntwo\n\nthree\n" => "one two\n\nthree";   "\n\nfirst" => "first";
//   "a\r\n\r\nb" => "a\r\n\r\nb"
NSMutableString reformattedString(const NSString& receiver);

// A plain-text mail body reflowed: a single line end inside a paragraph
// becomes a space, except before a line that starts with '/', ' ', '-', '>'
// or '}', where it stays as U+000A; two or more line ends become exactly
// "\n\n"; runs of space characters (tabs included) become one space. Line
// ends of every kind are written as U+000A, a CR LF pair counting as one.
//   "Hello\nworld\n\n> quoted\n> more\n-- \nme" => "Hello world\n\n> quoted\n> more\n-- me"
//   "a\n b" => "a\n b";   "a  b\n" => "a b";   "a\r\nb" => "a b";   "a\n\tb" => "a  b";
//   "a\n\n\n" => "a\n\n"
NSString reformattedMailing(const NSString& receiver);

} // namespace welmo
