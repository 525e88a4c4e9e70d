#pragma once
// String comparators for sorting: ascending and descending, exact,
// case-insensitive and localized, and a path order that puts shallower paths
// first. Each answers -1 when the receiver sorts first, 0 or 1, and every
// comparator of this library (these and the file-name orders of
// paths/path_extensions.hpp) becomes a predicate for the standard sorting
// algorithms through sortPredicate.

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <span>

namespace welmo {

// Code-unit order (CFStringCompare with no flags); the descending twin
// negates it.
//   "a", "b" => -1;   "a", "A" => 1;   "a", "b" (descending) => 1
NSComparisonResult sortAscending(const NSString& receiver, const NSString& other);
NSComparisonResult sortDescending(const NSString& receiver, const NSString& other);
// The platform's case-insensitive order.
//   "a", "A" => 0;   "B", "a" => 1
NSComparisonResult sortCaseInsensitiveAscending(const NSString& receiver, const NSString& other);
NSComparisonResult sortCaseInsensitiveDescending(const NSString& receiver, const NSString& other);
// The case-insensitive collation of the user's locale.
//   "ä", "b" => -1
NSComparisonResult sortLocalizedCaseInsensitiveAscending(const NSString& receiver, const NSString& other);
NSComparisonResult sortLocalizedCaseInsensitiveDescending(const NSString& receiver, const NSString& other);

// Depth first: a path of fewer standardised components (see
// standardizedPathComponents) sorts before one of more; paths of one depth
// compare component by component, ignoring case. A nil path has no
// components.
//   "/a/b", "/c"     => 1  (three components against two)
//   "/x/./y", "/x/y" => 0;   "/a/B", "/a/b" => 0;   "/a/b", "/a/c" => -1
//   "a", "/a"        => -1 (an absolute path starts with the component "/")
NSComparisonResult comparePaths(const NSString& receiver, const NSString& other);
// The same order on component lists already standardised, for sorting many
// paths: each list is made once instead of once per comparison.
//   ("/", "a", "b"), ("/", "c") => 1
NSComparisonResult comparePathComponents(std::span<const NSString> receiver, std::span<const NSString> other);

// A comparator as a less-than predicate for std::sort and its kin.
//   std::stable_sort(names.begin(), names.end(), sortPredicate<compareWithLastPathComponent>);
// The file-name orders are not strict weak orders for every input (leading
// zeros make ties that are not transitive: "007" ties "07c" and "7aa", which
// do not tie), so untrusted input is best sorted with std::stable_sort, whose
// merges stay within the range for any comparator that answers the same for
// the same pair; std::sort relies on a strict weak order.
template <auto comparator>
inline constexpr auto sortPredicate = [](const NSString& a, const NSString& b) { return comparator(a, b) < 0; };

} // namespace welmo
