/*
 * Checks the string and path comparators, which return −1, 0 or 1, and the adapter that lets
 * standard algorithms use them. Table rows are run with their arguments in both orders, because a
 * comparator that is not antisymmetric would break sorting. Paths are ordered by their number of
 * standardized components before names come into play.
 */
#include "welmo/collections/sorting.hpp"

#include "welmo/paths/path_extensions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace welmo {
namespace {

struct SortCase {
    NSString a, b;
    int exact, caseInsensitive, localized;
};

// Each row in both orders: ascending flips with the arguments, descending is
// its negation.
TEST(Sorting, AscendingAndDescendingComparators)
{
    // Exact order follows the code units: a is 0x61 and A is 0x41, hence 1 for a against A and −1
    // for B against a.
    const SortCase cases[] = {
        { u"a", u"b", -1, -1, -1 },
        { u"a", u"A", 1, 0, 0 },
        { u"B", u"a", -1, 1, 1 },
        { u"", u"a", -1, -1, -1 },
        { u"abc", u"abc", 0, 0, 0 },
        { u"\u00e4", u"b", 1, 1, -1 }, // only the locale's order puts ä before b
    };
    for (const SortCase& c : cases) {
        for (bool swapped : { false, true }) {
            const NSString& a = swapped ? c.b : c.a;
            const NSString& b = swapped ? c.a : c.b;
            // Swapping the strings negates the expected result; 0 stays 0.
            const int flip = swapped ? -1 : 1;
            EXPECT_EQ(sortAscending(a, b), flip * c.exact) << a << " / " << b;
            EXPECT_EQ(sortDescending(a, b), -flip * c.exact) << a << " / " << b;
            EXPECT_EQ(sortCaseInsensitiveAscending(a, b), flip * c.caseInsensitive) << a << " / " << b;
            EXPECT_EQ(sortCaseInsensitiveDescending(a, b), -flip * c.caseInsensitive) << a << " / " << b;
            EXPECT_EQ(sortLocalizedCaseInsensitiveAscending(a, b), flip * c.localized) << a << " / " << b;
            EXPECT_EQ(sortLocalizedCaseInsensitiveDescending(a, b), -flip * c.localized) << a << " / " << b;
        }
    }
}

TEST(Sorting, PathsDepthFirst)
{
    const struct {
        NSString a, b;
        int expected;
    } cases[] = {
        { u"/a/b", u"/c", 1 },         // three components against two
        { u"/x/./y", u"/x/y", 0 },
        { u"/a/B", u"/a/b", 0 },
        { u"/a/b", u"/a/c", -1 },
        { u"a", u"/a", -1 },           // "/" is a component of its own
        { u"/z", u"/a/a", -1 },        // depth before any name
        { u"a/../b", u"b", 0 },
        { u"a//b/", u"a/b", 0 },
        { u"x", NSString(), 1 },       // nil has no components
        { u"", NSString(), 0 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(comparePaths(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(comparePaths(c.b, c.a), -c.expected) << c.b << " / " << c.a;
        // Comparing the component lists directly must agree with comparePaths.
        EXPECT_EQ(comparePathComponents(standardizedPathComponents(c.a), standardizedPathComponents(c.b)), c.expected)
            << c.a << " / " << c.b;
    }
}

TEST(Sorting, PredicateForStandardAlgorithms)
{
    std::vector<NSString> paths = { u"/b/c", u"/a", u"/B", u"/a/b/c", u"/b/a" };
    // std::stable_sort wants a bool that means less than; a raw three-way result would be true for
    // both −1 and 1. Depth puts /a/b/c last, and case is ignored, so /a precedes /B.
    std::stable_sort(paths.begin(), paths.end(), sortPredicate<comparePaths>);
    const std::vector<NSString> byDepth = { u"/a", u"/B", u"/b/a", u"/b/c", u"/a/b/c" };
    EXPECT_EQ(paths, byDepth);

    std::vector<NSString> names = { u"b", u"a", u"C" };
    // Capitals have smaller code units than small letters, so descending order leaves C last.
    std::sort(names.begin(), names.end(), sortPredicate<sortDescending>);
    EXPECT_EQ(names, (std::vector<NSString> { u"b", u"a", u"C" }));
    std::sort(names.begin(), names.end(), sortPredicate<sortCaseInsensitiveAscending>);
    EXPECT_EQ(names, (std::vector<NSString> { u"a", u"b", u"C" }));
}

} // namespace
} // namespace welmo
