#pragma once
// Collapsing runs of blanks or line ends into one unit, shared by the copying
// operations and their in-place counterparts.

#include "welmo/platform/foundation/string.hpp"

namespace welmo::detail {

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
