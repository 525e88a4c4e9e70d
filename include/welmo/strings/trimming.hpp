#pragma once
// Copies of a string with blanks, line ends, digits or one character removed
// from its ends, or with runs of blanks or line ends collapsed. The receiver
// never changes. "The receiver itself" is a handle to the same string
// (isSameObject); a result with nothing left is the shared empty string.
//
// `feeds` NO works on space characters only; YES on every white character
// (spaces, feeds, tab, no-break space and the platform's other blanks and
// line ends).

#include "welmo/platform/foundation/string.hpp"

namespace welmo {

// Every run of space (white) characters replaced by one U+0020; the receiver
// itself when there is none.
//   "  a \t b\n\nc ", NO  => " a b\n\nc "
//   "  a \t b\n\nc ", YES => " a b c "
NSString stringByRemovingMultipleSpacesAndFeeds(const NSString& receiver, bool feeds);
// Every run of feed characters replaced by one U+000A.
//   "a\r\n\r\nb\rc" => "a\nb\nc"
NSString stringByRemovingMultipleFeeds(const NSString& receiver);

// Without the trailing feed characters.
//   "\nab\n\r" => "\nab";   "\n\n" => ""
NSString stringByTrimmingFeeds(const NSString& receiver);
// Without the leading, trailing, or both leading and trailing space (white) characters.
//   " \n a", NO => "\n a";   " \n a", YES => "a"
NSString stringByTrimmingSpacesOfLeftSideAndFeeds(const NSString& receiver, bool feeds);
NSString stringByTrimmingSpacesOfRightSideAndFeeds(const NSString& receiver, bool feeds);
//   " \t\n ", YES => "";   "a", YES => the receiver itself
NSString stringByTrimmingSpacesAndFeeds(const NSString& receiver, bool feeds);

// The part of the range left after dropping white (space or white) characters
// from both of its ends; (location + length, 0) when nothing is left. The
// range must lie inside the receiver.
//   "  ab  x", (0, 5) => (2, 2);   "  ab  x", (0, 2) => (2, 0)
NSRange trimWhiteSpacesInRange(const NSString& receiver, NSRange range);
NSRange trimSpacesInRange(const NSString& receiver, NSRange range, bool feeds);
// The substring of that part, or the empty string; never the receiver itself.
NSString stringByTrimmingSpacesInRange(const NSString& receiver, NSRange range, bool feeds);

// A new copy trimmed by the platform's CFStringTrimWhitespace.
NSString stringByTrimmingWhiteSpaces(const NSString& receiver);

// Without leading and trailing (only leading, only trailing) occurrences of c.
//   "**a*b**", '*' => "a*b";   "007", '0' (prefix) => "7";   "a//", '/' (suffix) => "a"
NSString stringByTrimmingCharacter(const NSString& receiver, unichar c);
NSString stringByTrimmingPrefixCharacter(const NSString& receiver, unichar c);
NSString stringByTrimmingSuffixCharacter(const NSString& receiver, unichar c);

// Without leading and trailing digit characters.
//   "12ab34" => "ab";   "1234" => ""
NSString stringByTrimmingDigits(const NSString& receiver);
// With every digit character removed.
//   "a1b2" => "ab";   "ab" => the receiver itself
NSString stringByRemovingDigits(const NSString& receiver);

} // namespace welmo
