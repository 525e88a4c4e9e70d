/*
 * Checks that objects survive the conversion to GVariants and back, and that message bodies are
 * measured correctly against D-Bus limits. The first tests send objects through a round trip and
 * compare the result, some of them also the wire type chosen. The later ones build message bodies
 * and hold the size check first to the length GLib's own marshaller writes, then to the limits
 * themselves. Ownership matters throughout: a new variant is floating, so it is either sunk once
 * and released once, or handed to a container that takes it over.
 */
#include "welmo/platform/ipc/wire.hpp"

#include <cstring>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <vector>

namespace welmo {
namespace {

// Sends an object through its wire form and back.
id roundTrip(const id& object, const char* type, std::string* typeSeen = nullptr)
{
    // With type v the object is boxed under the type of its own kind, while a concrete type such
    // as a{sv} has to suit the object.
    GVariant* variant = variantWithObject(object, G_VARIANT_TYPE(type));
    // A refused conversion answers a marker string, so that it cannot pass for a nil that
    // travelled correctly.
    if (!variant)
        return NSString(u"<no variant>");
    // The variant arrives floating; sinking it makes this function the owner, and the unref before
    // the return gives it up.
    g_variant_ref_sink(variant);
    if (typeSeen) {
        // Both branches yield a reference of their own, one by unboxing and one by an added ref,
        // so a single unref serves either. For a boxed value the type noted is that of its
        // content, s and not v.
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
    // The high surrogate has no partner, so the text has no UTF-8 form and cannot travel as s; it
    // goes as an array of UTF-16 units. A string with a NUL inside takes the same route, as s
    // cannot hold one.
    const char16_t lone[] = { u'a', 0xD800, u'b', 0 };
    // Numbers keep their own kind on the wire, and 1 << 40 would be lost in a 32-bit type. Array
    // elements are boxed one by one, which lets a string and a number share an array.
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
    // The last key breaks the alphabetical order, so a dictionary that came back sorted would fail
    // here.
    const std::u16string_view expected[] = { u"Data", u"Length", u"Rtfd", u"String", u"DocumentAttributes" };
    ASSERT_EQ(keys.size(), std::size(expected));
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(keys[i], expected[i]);
    EXPECT_TRUE(back.isEqual(reply));
}

TEST(Wire, NilTravelsAsAnEmptyArray)
{
    // D-Bus has no nil, so an optional value is declared as an array: no element for nil, one
    // element for a value. That keeps an empty dictionary or empty data apart from nil.
    EXPECT_TRUE(roundTrip(id(), "aa{sv}").isNil());
    const NSDictionary empty;
    const id back = roundTrip(empty, "aa{sv}");
    ASSERT_FALSE(back.isNil()); // an empty dictionary is not nil
    EXPECT_EQ(back.as<NSDictionary>()->count(), 0u);
    EXPECT_TRUE(roundTrip(id(), "aay").isNil());
    EXPECT_TRUE(roundTrip(NSData("", 0), "aay").isKindOf<NSData>());
    // Empty arrays arrive without an address for their elements.
    for (const char* type : { "ay", "aq" }) {
        // The second letter of the type selects the expectation below: bytes must give an NSData,
        // and units an empty string, although there is no address to read from.
        GVariant* empty = g_variant_ref_sink(g_variant_new_from_data(G_VARIANT_TYPE(type), nullptr, 0, TRUE, nullptr, nullptr));
        const id back = objectWithVariant(empty);
        g_variant_unref(empty);
        EXPECT_TRUE(type[1] == 'y' ? back.isKindOf<NSData>() : back.isEqual(NSString(u""))) << type;
    }
    // A plain boolean has no way to say that nothing was there, so nil arrives as false.
    EXPECT_FALSE(roundTrip(id(), "b").as<NSNumber>()->boolValue());
    // An object of another kind does not fit a declared type.
    EXPECT_EQ(variantWithObject(NSString(u"x"), G_VARIANT_TYPE("ay")), nullptr);
}

// A tuple of floating values, sunk: the body of a message.
GVariant* body(std::initializer_list<GVariant*> values)
{
    // The tuple takes over the floating children, so the caller holds one reference and one unref
    // frees the whole body.
    std::vector<GVariant*> children(values);
    return g_variant_ref_sink(g_variant_new_tuple(children.data(), children.size()));
}

// An array of `count` zero elements of a fixed-size type, without copying.
GVariant* zeros(const char* type, std::size_t count)
{
    // The variants point into this block without a copy, so it is static to outlive them, and a
    // request must stay within its 130 MiB. Sharing it spares each large case an allocation of its
    // own.
    static const std::vector<std::uint8_t> memory(std::size_t(130) << 20);
    // Only ay and aq are provided for: any letter other than y is sized as two bytes, so 3 units
    // of aq take 6 bytes.
    const std::size_t element = type[1] == 'y' ? 1 : 2;
    return g_variant_new_from_data(G_VARIANT_TYPE(type), memory.data(), count * element, TRUE, nullptr, nullptr);
}

// The body length GLib's own marshaller writes into the message header.
std::size_t marshalledBodyLength(GVariant* value)
{
    GDBusMessage* message = g_dbus_message_new_signal("/a", "a.b", "c");
    // The message keeps its own reference to the value, so the caller's remains valid after the
    // message is released.
    g_dbus_message_set_body(message, value);
    gsize size = 0;
    guchar* blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    // A D-Bus message begins with four single bytes and then the body length in 32 bits, hence the
    // copy from offset 4. If the marshaller fails there is no blob and the answer stays 0.
    std::uint32_t length = 0;
    if (blob && size >= 8)
        std::memcpy(&length, blob + 4, 4); // little-endian on the machines we build for
    g_free(blob);
    g_object_unref(message);
    return length;
}

TEST(Wire, BodySizesAgreeWithTheMarshaller)
{
    NSMutableDictionary inner;
    inner.setObject(NSString(u"Author"), NSString(u"Author"));
    inner.setObject(NSNumber::numberWithDouble(56.7), NSString(u"LeftMargin"));
    NSMutableDictionary reply;
    reply.setObject(NSData("\x01\x02\x03", 3), NSString(u"Data"));
    reply.setObject(NSNumber::numberWithUnsignedLong(3), NSString(u"Length"));
    reply.setObject(NSNumber::numberWithBool(true), NSString(u"Rtfd"));
    reply.setObject(NSString(std::u16string(u"a\0\xD800", 3)), NSString(u"String")); // travels as aq
    reply.setObject(NSValue::valueWithSize({ 256, 128 }), NSString(u"Size"));
    reply.setObject(NSArray({ id(NSNumber::numberWithInt(-1)), id(NSString(u"x")) }), NSString(u"List"));
    reply.setObject(inner.copy(), NSString(u"DocumentAttributes"));
    // The mixtures force alignment padding. In the third body the byte is followed by 7 bytes of
    // padding, the integer takes 8, and the string 4 for its length, 5 letters and a NUL: 26 bytes
    // in all.
    GVariant* bodies[] = {
        body({ variantWithObject(reply.copy(), G_VARIANT_TYPE("aa{sv}")) }),
        body({ variantWithObject(id(), G_VARIANT_TYPE("aa{sv}")) }),
        body({ g_variant_new_byte(1), g_variant_new_uint64(2), g_variant_new_string("three") }),
        body({ g_variant_new_byte(1), g_variant_new_signature("a{sv}"), zeros("aq", 3), g_variant_new_int16(4) }),
        body({ g_variant_new_parsed("[(byte 1, 2.5), (2, 3.5)]"), g_variant_new_parsed("{'k': <[<(1, 'x')>]>}") }),
    };
    for (GVariant* value : bodies) {
        // The exact length has to be accepted and one byte less refused, so an estimate that is
        // too high or too low by a single byte fails.
        const std::size_t length = marshalledBodyLength(value);
        EXPECT_TRUE(fitsInOneDBusMessage(value, length)) << g_variant_print(value, TRUE);
        EXPECT_FALSE(fitsInOneDBusMessage(value, length - 1)) << g_variant_print(value, TRUE);
        g_variant_unref(value);
    }
}

TEST(Wire, BodiesPastTheBusLimitsAreRefused)
{
    constexpr std::size_t MiB = std::size_t(1) << 20;
    constexpr std::size_t kMessage = 128 * MiB;
    // The array limit applies to the outer array, which holds the keys, signatures and lengths
    // along with the data. Leaving 4096 bytes is enough for them, leaving 8 is not.
    auto replyWithData = [](std::size_t bytes) {
        NSMutableDictionary reply;
        reply.setObject(NSData(std::vector<std::uint8_t>(bytes)), NSString(u"Data"));
        return body({ variantWithObject(reply.copy(), G_VARIANT_TYPE("aa{sv}")) });
    };
    // 33 letters a and a y. Skipping two letters leaves an element type of 31 arrays, and the
    // array around it makes 32, the deepest D-Bus allows; skipping one makes 33.
    std::string deepType(33, 'a');
    deepType += 'y';
    struct Case {
        const char* what;
        GVariant* body;
        bool fits;
    };
    // The two large arrays take 4 bytes of length each, ending 8 bytes short of 128 MiB. The three
    // arrays each keep within the array limit, so only their total of 130 MiB can refuse them.
    const Case cases[] = {
        { "bytes at the array limit", body({ zeros("ay", kMaximumDBusArrayBytes) }), true },
        { "one byte past the array limit", body({ zeros("ay", kMaximumDBusArrayBytes + 1) }), false },
        { "units at the array limit", body({ zeros("aq", kMaximumDBusArrayBytes / 2) }), true },
        { "one unit past it", body({ zeros("aq", kMaximumDBusArrayBytes / 2 + 1) }), false },
        { "a reply just under 64 MiB", replyWithData(64 * MiB - 4096), true },
        { "a reply whose data alone fits but whose dictionary does not", replyWithData(64 * MiB - 8), false },
        { "two arrays just under 128 MiB", body({ zeros("ay", 64 * MiB - 8), zeros("ay", 64 * MiB - 8) }), true },
        { "three arrays past 128 MiB", body({ zeros("ay", 50 * MiB), zeros("ay", 50 * MiB), zeros("ay", 30 * MiB) }), false },
        { "32 nested arrays", body({ g_variant_new_array(G_VARIANT_TYPE(deepType.c_str() + 2), nullptr, 0) }), true },
        { "an empty structure, which D-Bus has no form for", body({ g_variant_new_tuple(nullptr, 0) }), false },
        { "33 nested arrays, even empty", body({ g_variant_new_array(G_VARIANT_TYPE(deepType.c_str() + 1), nullptr, 0) }), false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitsInOneDBusMessage(c.body, kMessage), c.fits) << c.what;
        // The bodies were sunk while the table was built, so the loop releases each one after its
        // check.
        g_variant_unref(c.body);
    }
}

} // namespace
} // namespace welmo
