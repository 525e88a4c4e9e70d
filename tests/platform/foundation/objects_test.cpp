/*
 * Pins down how the Foundation-style value and container types treat nil, equality and identity.
 * Values are built as strings, numbers or boxed geometry, then wrapped or stored in arrays and
 * dictionaries, and queried through accessors or text forms. Two distinctions run through the
 * tests: nil differs from an empty or null object, and equal contents differ from being the same
 * object. The search test also passes a counter through the comparator's context to limit the
 * number of comparisons.
 */
#include "welmo/platform/foundation/objects.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

TEST(Number, KeepsItsValueAcrossAccessors)
{
    const NSNumber yes = NSNumber::numberWithBool(true);
    EXPECT_EQ(yes.type(), NSNumber::Type::Bool);
    EXPECT_TRUE(yes.boolValue());
    EXPECT_EQ(yes.intValue(), 1);
    EXPECT_FALSE(NSNumber::numberWithBool(false).boolValue());

    // The largest 64-bit value has to be kept as an integer: a double cannot hold it and would
    // round it to 2^64.
    const NSNumber big = NSNumber::numberWithUnsignedLong(0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(big.unsignedLongValue(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(NSNumber::numberWithFloat(1.5f).floatValue(), 1.5f);
    EXPECT_EQ(NSNumber::numberWithDouble(2.25).unsignedLongValue(), 2u);
    // A negative double wraps like a signed 64-bit integer, so -1.0 gives all bits set, while 2.25
    // above simply loses its fraction.
    EXPECT_EQ(NSNumber::numberWithDouble(-1.0).unsignedLongValue(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(NSNumber::numberWithInt(-3).intValue(), -3);
}

TEST(Number, EqualityIsNumeric)
{
    // The stored type does not take part in equality, so the integer 1 equals true. Nor is the
    // comparison done after truncation: 3.5 differs from 3.
    EXPECT_EQ(NSNumber::numberWithInt(1), NSNumber::numberWithBool(true));
    EXPECT_EQ(NSNumber::numberWithUnsignedLong(3), NSNumber::numberWithDouble(3.0));
    EXPECT_NE(NSNumber::numberWithDouble(3.5), NSNumber::numberWithUnsignedLong(3));
}

TEST(Object, NilKindsAndIdentity)
{
    // Wrapping a nil string or nil data gives a nil object, whereas an empty string and NSNull are
    // present objects.
    EXPECT_TRUE(id().isNil());
    EXPECT_TRUE(id(NSString()).isNil());
    EXPECT_TRUE(id(NSData()).isNil());
    EXPECT_FALSE(id(NSString(u"")).isNil());
    EXPECT_FALSE(id(NSNull::null()).isNil());

    const NSString text(u"a");
    const id object = text;
    EXPECT_TRUE(object.isKindOf<NSString>());
    EXPECT_FALSE(object.isKindOf<NSNumber>());
    // A kind mismatch gives a null pointer, so the result of as must be checked before it is
    // dereferenced.
    EXPECT_EQ(object.as<NSNumber>(), nullptr);
    EXPECT_TRUE(object.stringValue().isSameObject(text));
    EXPECT_TRUE(object.isSameObject(id(text)));
    // The new u"a" has equal contents but is a separate object, so identity fails here and
    // equality succeeds on the next line.
    EXPECT_FALSE(object.isSameObject(id(u"a")));
    EXPECT_TRUE(object.isEqual(id(u"a")));
    EXPECT_FALSE(object.isEqual(id(NSNumber::numberWithInt(1))));
    EXPECT_TRUE(id(NSNull::null()).isSameObject(id(NSNull::null())));
    EXPECT_TRUE(id().isEqual(id()));
}

TEST(Geometry, TextFormsAndBoxedValues)
{
    EXPECT_EQ(NSStringFromSize({ 256, 128 }), u"{256, 128}");
    EXPECT_EQ(NSStringFromSize({ 0.5f, 3 }), u"{0.5, 3}");
    // The float nearest to 0.1 is slightly larger than 0.1, yet the text is the short form and not
    // the digits of its widened value. Whole numbers carry no decimal point.
    EXPECT_EQ(NSStringFromSize({ 0.1f, -2 }), u"{0.1, -2}");
    EXPECT_EQ(NSStringFromRect(NSMakeRect(1, 2, 3.25f, 4)), u"{{1, 2}, {3.25, 4}}");

    const id size = NSValue::valueWithSize({ 612, 792 });
    // Guards the dereferences below. The accessors return pointers too, and asking a boxed size
    // for a rectangle gives null.
    ASSERT_NE(size.as<NSValue>(), nullptr);
    EXPECT_EQ(*size.as<NSValue>()->sizeValue(), (NSSize { 612, 792 }));
    EXPECT_EQ(size.as<NSValue>()->rectValue(), nullptr);
    EXPECT_TRUE(size.isEqual(NSValue::valueWithSize({ 612, 792 })));
    // The kind of a boxed value counts in equality: a point with the same two numbers is not equal
    // to the size.
    EXPECT_FALSE(size.isEqual(NSValue::valueWithPoint({ 612, 792 })));
    EXPECT_EQ(size.description(), u"{612, 792}");
}

TEST(Array, MembershipByEqualityAndByIdentity)
{
    const NSString b(u"b");
    const NSArray array { u"a", b, NSNumber::numberWithInt(3), NSNull::null() };
    EXPECT_EQ(array.count(), 4u);
    EXPECT_TRUE(array.containsObject(u"b"));
    EXPECT_TRUE(array.containsObject(NSNumber::numberWithDouble(3.0)));
    EXPECT_FALSE(array.containsObject(u"c"));
    // Searching by identity finds b through the handle that was stored, while a freshly made u"b"
    // gives NSNotFound even though containsObject accepts it.
    EXPECT_EQ(array.indexOfObjectIdenticalTo(b), 1u);
    EXPECT_EQ(array.indexOfObjectIdenticalTo(u"b"), NSNotFound);
    EXPECT_EQ(array.componentsJoinedByString(u", "), u"a, b, 3, <null>");
    EXPECT_EQ(NSArray().componentsJoinedByString(u","), u"");
    EXPECT_TRUE(array.isEqualToArray(NSArray { u"a", u"b", NSNumber::numberWithInt(3), NSNull::null() }));
}

TEST(MutableArray, InsertsAndRemovesAtIndexes)
{
    NSMutableArray array { u"a", u"c" };
    array.insertObjectAtIndex(u"b", 1);
    // An index equal to the count is allowed and appends: a, b, c becomes a, b, c, d. After adding
    // e and removing index 0, b moves to the front and is the one replaced by B.
    array.insertObjectAtIndex(u"d", 3);
    array.addObject(u"e");
    array.removeObjectAtIndex(0);
    array.replaceObjectAtIndex(0, u"B");
    EXPECT_TRUE(array.copy().isEqualToArray(NSArray { u"B", u"c", u"d", u"e" }));
    array.removeAllObjects();
    EXPECT_EQ(array.count(), 0u);
}

TEST(Dictionary, KeepsKeyOrderAndStopsAtFirstNilValue)
{
    // Pairs are written value first, key second. The nil value under Alpha ends the list, so Thumb
    // is dropped although its own value is present, and two entries remain.
    const NSDictionary reply = dictionaryWithObjectsAndKeys({
        { u"256 x 128", u"Size" },
        { NSNumber::numberWithBool(true), u"Bitmap" },
        { NSString(), u"Alpha" },
        { u"after the nil", u"Thumb" },
    });
    ASSERT_EQ(reply.count(), 2u);
    const auto keys = reply.allKeys();
    EXPECT_EQ(keys[0], u"Size");
    EXPECT_EQ(keys[1], u"Bitmap");
    EXPECT_TRUE(reply.objectForKey(u"Thumb").isNil());
    EXPECT_EQ(dictionaryWithObjectsAndKeys({ { id(), u"first" } }).count(), 0u);

    NSMutableDictionary mutableDictionary;
    mutableDictionary.setObject(u"1", u"z");
    mutableDictionary.setObject(u"2", u"a");
    mutableDictionary.setObject(u"3", u"z"); // keeps its place
    const NSDictionary copy = mutableDictionary.copy();
    EXPECT_EQ(copy.allKeys().front(), u"z");
    EXPECT_EQ(copy.objectForKey(u"z").stringValue(), u"3");
    // Storing nil removes the key, leaving just "a" in the mutable dictionary.
    mutableDictionary.setObject(id(), u"z");
    EXPECT_EQ(mutableDictionary.count(), 1u);
    EXPECT_EQ(copy.count(), 2u); // a copy does not follow later edits
}

CFComparisonResult compareNumbers(const id& a, const id& b, void* context)
{
    // The context must point to an int, which counts the calls. Both objects must be numbers,
    // because the pointers from as are dereferenced unchecked.
    ++*static_cast<int*>(context);
    const double x = a.as<NSNumber>()->doubleValue();
    const double y = b.as<NSNumber>()->doubleValue();
    return x < y ? kCFCompareLessThan : x > y ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

TEST(Array, BinarySearchAnswersTheIndexOrTheInsertionPoint)
{
    const NSArray sorted { NSNumber::numberWithInt(1), NSNumber::numberWithInt(3), NSNumber::numberWithInt(5) };
    struct Case {
        int value;
        NSRange range;
        std::uint32_t expected;
    };
    // Results are indexes into the whole array and not offsets within the range. Looking for 9 in
    // the range (1, 1) sees only the value 3 and answers 2, the position just after the range;
    // looking for 0 in (1, 2) answers 1, its start. An empty range answers its location.
    const Case cases[] = {
        { 3, { 0, 3 }, 1 }, { 2, { 0, 3 }, 1 }, { 9, { 0, 3 }, 3 }, { 0, { 0, 3 }, 0 },
        { 1, { 0, 3 }, 0 }, { 5, { 0, 3 }, 2 }, { 0, { 0, 0 }, 0 }, { 9, { 1, 1 }, 2 },
        { 0, { 1, 2 }, 1 },
    };
    for (const Case& c : cases) {
        int calls = 0;
        EXPECT_EQ(CFArrayBSearchValues(sorted.objects(), c.range, NSNumber::numberWithInt(c.value), compareNumbers, &calls),
                  c.expected)
            << c.value << " in (" << c.range.location << ", " << c.range.length << ")";
        EXPECT_LE(calls, 2); // the context reaches the comparator; log2(3) + 1 probes at most
    }
}

TEST(Strings, JoinedBySeparator)
{
    const NSString parts[] = { u"a", u"", u"c" };
    // An empty part still gets its separators, hence the two slashes in a row, and an empty list
    // gives an empty string.
    EXPECT_EQ(componentsJoinedByString(parts, u"/"), u"a//c");
    EXPECT_EQ(componentsJoinedByString({}, u"/"), u"");
}

} // namespace
} // namespace welmo
