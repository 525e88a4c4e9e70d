#pragma once
// Loops over blocks of units shared by the string groups: finding line ends,
// and collapsing runs of blanks or line ends into one unit (for the copying
// operations and their in-place counterparts).

#include "welmo/platform/foundation/string.hpp"

namespace welmo::detail {

// Finds the first feed character in [p, end), or answers end.
//   "ab\r\n" => at '\r';   "ab" => end
using FindFeed = const unichar* (*)(const unichar* p, const unichar* end);
// The fastest finder on this processor, fetched once by loops that call it
// for every line.
FindFeed feedFinder();

// Writes every unit of [from, to) to out, except that each maximal run of
// space characters (white characters when feeds is YES) becomes one U+0020;
// answers the end of what was written. out may be from itself: writing never
// overtakes reading.
//   "a \t b\n\nc", NO => "a b\n\nc";   "a \t b\n\nc", YES => "a b c"
unichar* collapseBlanks(const unichar* from, const unichar* to, unichar* out, bool feeds);

// The same for runs of feed characters, each written as one U+000A.
//   "a\r\n\r\nb\rc" => "a\nb\nc"
unichar* collapseFeeds(const unichar* from, const unichar* to, unichar* out);

} // namespace welmo::detail
