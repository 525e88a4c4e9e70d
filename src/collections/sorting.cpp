#include "welmo/collections/sorting.hpp"

#include "welmo/paths/path_extensions.hpp"
#include "welmo/platform/foundation/string_services.hpp"

namespace welmo {

namespace {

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
    const std::vector<NSString> mine = standardizedPathComponents(receiver);
    const std::vector<NSString> theirs = standardizedPathComponents(other);
    if (mine.size() != theirs.size())
        return mine.size() < theirs.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (const NSComparisonResult result = compare(mine[i], theirs[i], NSCaseInsensitiveSearch))
            return result;
    }
    return kCFCompareEqualTo;
}

} // namespace welmo
