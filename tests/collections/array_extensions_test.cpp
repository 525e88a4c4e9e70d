/*
 * Exercises helpers for immutable and mutable arrays: first element, identity lookup, binary
 * search, and bulk insert, keep and remove. Contents are compared by equality, and the identity
 * lookup is told apart from that with two equal but distinct strings. The arrays used for keeping
 * and removing go through several calls in a row, so later checks depend on what earlier calls
 * left.
 */
#include "welmo/collections/array_extensions.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

NSArray strings(std::initializer_list<const char16_t*> list)
{
    std::vector<id> objects;
    for (const char16_t* s : list)
        objects.emplace_back(NSString(s));
    return NSArray(std::move(objects));
}

// Expects NSNumber elements and a pointer to an int as context, which it increments to prove that
// the context was passed on. Comparing instead of subtracting avoids overflow.
CFComparisonResult compareNumbers(const id& a, const id& b, void* context)
{
    ++*static_cast<int*>(context);
    const int x = a.as<NSNumber>()->intValue(), y = b.as<NSNumber>()->intValue();
    return x < y ? kCFCompareLessThan : x > y ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

TEST(ArrayExtensions, FirstObjectAndIdentity)
{
    EXPECT_TRUE(firstObject(NSArray {}).isNil());
    EXPECT_TRUE(firstObject(NSMutableArray {}).isNil());
    EXPECT_EQ(firstObject(strings({ u"a", u"b" })), id(u"a"));
    EXPECT_EQ(firstObject(NSMutableArray { u"b" }), id(u"b"));

    const id object = NSString(u"x");
    const NSArray array { u"a", object };
    EXPECT_TRUE(containsObjectIdenticalTo(array, object));
    EXPECT_FALSE(containsObjectIdenticalTo(array, id(NSString(u"x")))); // equal, not the same
    // Building the mutable array must keep the very same objects, not equal copies.
    EXPECT_TRUE(containsObjectIdenticalTo(NSMutableArray(array), object));
    EXPECT_FALSE(containsObjectIdenticalTo(NSArray {}, object));
}

TEST(ArrayExtensions, BinarySearch)
{
    const NSArray numbers { NSNumber::numberWithInt(1), NSNumber::numberWithInt(3), NSNumber::numberWithInt(5) };
    // A missing value yields the index where it would be inserted: 2 gives 1, ahead of 3, and 9
    // gives 3, the count. The index alone does not tell whether the value is present, as 3 also
    // gives 1.
    const struct {
        int value;
        std::uint32_t index;
    } cases[] = { { 3, 1 }, { 2, 1 }, { 9, 3 }, { 0, 0 }, { 1, 0 }, { 5, 2 } };
    for (const auto& c : cases) {
        int calls = 0;
        EXPECT_EQ(indexOfObject(numbers, NSNumber::numberWithInt(c.value), compareNumbers, &calls), c.index) << c.value;
        EXPECT_GT(calls, 0); // the context reaches the comparator
        EXPECT_EQ(indexOfObject(NSMutableArray(numbers), NSNumber::numberWithInt(c.value), compareNumbers, &calls), c.index);
    }
    int calls = 0;
    EXPECT_EQ(indexOfObject(NSArray {}, NSNumber::numberWithInt(1), compareNumbers, &calls), 0u);
}

TEST(ArrayExtensions, InsertingKeepingAndRemoving)
{
    // Index 2 equals the count and appends.
    const struct {
        std::uint32_t index;
        NSArray expected;
    } inserts[] = {
        { 1, strings({ u"a", u"x", u"y", u"b" }) },
        { 2, strings({ u"a", u"b", u"x", u"y" }) },
        { 0, strings({ u"x", u"y", u"a", u"b" }) },
        { 3, strings({ u"a", u"b" }) }, // past the end: nothing
    };
    for (const auto& c : inserts) {
        NSMutableArray array(strings({ u"a", u"b" }));
        insertObjectsFromArray(array, strings({ u"x", u"y" }), c.index);
        EXPECT_TRUE(array.copy().isEqualToArray(c.expected)) << c.index;
    }

    NSMutableArray kept(strings({ u"a", u"b", u"c", u"b" }));
    // The receiver's order and duplicates survive, so both b's stay and a alone goes; keeping
    // against an empty array removes everything.
    joinWithObjectsFromArray(kept, strings({ u"b", u"c" }));
    EXPECT_TRUE(kept.copy().isEqualToArray(strings({ u"b", u"c", u"b" })));
    joinWithObjectsFromArray(kept, NSArray {});
    EXPECT_EQ(kept.count(), 0u);

    NSMutableArray removed(strings({ u"a", u"b", u"c", u"b" }));
    // Both equal b's go, not just the first.
    removeObjectsFromArray(removed, strings({ u"b" }));
    EXPECT_TRUE(removed.copy().isEqualToArray(strings({ u"a", u"c" })));
    removeObjectsFromArray(removed, NSArray {});
    EXPECT_TRUE(removed.copy().isEqualToArray(strings({ u"a", u"c" })));
    removeObjectsFromArray(removed, strings({ u"a", u"c", u"z" }));
    EXPECT_EQ(removed.count(), 0u);
}

} // namespace
} // namespace welmo
