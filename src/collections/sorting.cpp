/*
 * Supplies comparison functions for ordering strings and paths. Each descending function runs the
 * same comparison as its ascending partner and flips the sign, so the two agree on which strings
 * are equal. Paths are standardized and split first, then compared by component count and only
 * after that by name.
 */
#include "welmo/collections/sorting.hpp"

#include "welmo/paths/path_extensions.hpp"
#include "welmo/platform/foundation/string_services.hpp"

namespace welmo {

namespace {

// The results are -1, 0 and 1, so negation swaps less and greater and leaves equal alone.
NSComparisonResult negated(NSComparisonResult result) { return static_cast<NSComparisonResult>(-static_cast<int>(result)); }

constexpr CFStringCompareFlags kLocalizedCaseInsensitive = kCFCompareCaseInsensitive | kCFCompareLocalized;

} // namespace

NSComparisonResult sortAscending(const NSString& receiver, const NSString& other)
{
    return CFStringCompare(receiver, other, 0);
}

NSComparisonResult sortDescending(const NSString& receiver, const NSString& other)
{
    return negated(CFStringCompare(receiver, other, 0));
}

NSComparisonResult sortCaseInsensitiveAscending(const NSString& receiver, const NSString& other)
{
    return CFStringCompare(receiver, other, kCFCompareCaseInsensitive);
}

NSComparisonResult sortCaseInsensitiveDescending(const NSString& receiver, const NSString& other)
{
    return negated(CFStringCompare(receiver, other, kCFCompareCaseInsensitive));
}

NSComparisonResult sortLocalizedCaseInsensitiveAscending(const NSString& receiver, const NSString& other)
{
    return CFStringCompare(receiver, other, kLocalizedCaseInsensitive);
}

NSComparisonResult sortLocalizedCaseInsensitiveDescending(const NSString& receiver, const NSString& other)
{
    return negated(CFStringCompare(receiver, other, kLocalizedCaseInsensitive));
}

NSComparisonResult comparePaths(const NSString& receiver, const NSString& other)
{
    return comparePathComponents(standardizedPathComponents(receiver), standardizedPathComponents(other));
}

NSComparisonResult comparePathComponents(std::span<const NSString> receiver, std::span<const NSString> other)
{
    // The shorter path comes first whatever its names are: z sorts before a/b.
    if (receiver.size() != other.size())
        return receiver.size() < other.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
    for (std::size_t i = 0; i < receiver.size(); ++i) {
        // Equal is 0, so the loop goes on until a component differs. Case is ignored, and paths
        // that differ only in case compare as equal.
        if (const NSComparisonResult result = compare(receiver[i], other[i], NSCaseInsensitiveSearch))
            return result;
    }
    return kCFCompareEqualTo;
}

} // namespace welmo
