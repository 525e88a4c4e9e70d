#include "welmo/platform/ipc/wire.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

// Sends an object through its wire form and back.
id roundTrip(const id& object, const char* type, std::string* typeSeen = nullptr)
{
    GVariant* variant = variantWithObject(object, G_VARIANT_TYPE(type));
    if (!variant)
        return NSString(u"<no variant>");
    g_variant_ref_sink(variant);
    if (typeSeen) {
        GVariant* inner = g_variant_is_of_type(variant, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(variant) : g_variant_ref(variant);
        *typeSeen = g_variant_get_type_string(inner);
        g_variant_unref(inner);
    }
    id back = objectWithVariant(variant);
    g_variant_unref(variant);
    return back;
}

TEST(Wire, ValuesTravelByTheirKind)
{
    struct Case {
        id object;
        const char* wireType;
    };
    const char16_t lone[] = { u'a', 0xD800, u'b', 0 };
    const Case cases[] = {
        { NSString(u"caf\u00e9 \U0001F600"), "s" },
        { NSString(u""), "s" },
        { NSString(lone), "aq" },
        { NSString(std::u16string_view(u"a\0b", 3)), "aq" },
        { NSData("\x00\xff", 2), "ay" },
        { NSNumber::numberWithBool(true), "b" },
        { NSNumber::numberWithInt(-7), "i" },
        { NSNumber::numberWithUnsignedLong(1ull << 40), "t" },
        { NSNumber::numberWithDouble(0.25), "d" },
        { NSValue::valueWithSize({ 612, 792 }), "(dd)" },
        { NSValue::valueWithRect(NSMakeRect(1, 2, 3, 4)), "((dd)(dd))" },
        { NSNull::null(), "()" },
        { NSArray { u"a", NSNumber::numberWithInt(1) }, "av" },
    };
    for (const Case& c : cases) {
        std::string seen;
        const id back = roundTrip(c.object, "v", &seen);
        EXPECT_EQ(seen, c.wireType) << c.object.description();
        EXPECT_TRUE(back.isEqual(c.object)) << c.object.description() << " came back as " << back.description();
    }
}

TEST(Wire, DictionariesKeepTheirKeyOrder)
{
    const NSDictionary reply = dictionaryWithObjectsAndKeys({
        { NSData("x", 1), u"Data" },
        { NSNumber::numberWithUnsignedLong(3), u"Length" },
        { NSNumber::numberWithBool(false), u"Rtfd" },
        { u"abc", u"String" },
        { dictionaryWithObjectsAndKeys({ { u"NSRTF", u"DocumentType" } }), u"DocumentAttributes" },
    });
    const id back = roundTrip(reply, "a{sv}");
    ASSERT_TRUE(back.isKindOf<NSDictionary>());
    const auto keys = back.as<NSDictionary>()->allKeys();
    const std::u16string_view expected[] = { u"Data", u"Length", u"Rtfd", u"String", u"DocumentAttributes" };
    ASSERT_EQ(keys.size(), std::size(expected));
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(keys[i], expected[i]);
    EXPECT_TRUE(back.isEqual(reply));
}

TEST(Wire, NilTravelsAsAnEmptyArray)
{
    EXPECT_TRUE(roundTrip(id(), "aa{sv}").isNil());
    const NSDictionary empty;
    const id back = roundTrip(empty, "aa{sv}");
    ASSERT_FALSE(back.isNil()); // an empty dictionary is not nil
    EXPECT_EQ(back.as<NSDictionary>()->count(), 0u);
    EXPECT_TRUE(roundTrip(id(), "aay").isNil());
    EXPECT_TRUE(roundTrip(NSData("", 0), "aay").isKindOf<NSData>());
    EXPECT_FALSE(roundTrip(id(), "b").as<NSNumber>()->boolValue());
    // An object of another kind does not fit a declared type.
    EXPECT_EQ(variantWithObject(NSString(u"x"), G_VARIANT_TYPE("ay")), nullptr);
}

} // namespace
} // namespace welmo
