#include "welmo/platform/ipc/wire.hpp"

#include <cstring>
#include <string>
#include <unicode/utf16.h>

namespace welmo {

namespace {

// Text that a D-Bus string carries without change: well-formed UTF-16 and no NUL.
bool travelsAsString(std::u16string_view units)
{
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        if (c == 0)
            return false;
        if (U16_IS_LEAD(c)) {
            if (i + 1 >= units.size() || !U16_IS_TRAIL(units[i + 1]))
                return false;
            ++i;
        } else if (U16_IS_TRAIL(c)) {
            return false;
        }
    }
    return true;
}

GVariant* stringVariant(const NSString& string)
{
    if (travelsAsString(string.view())) {
        const std::string utf8 = string.UTF8String();
        return g_variant_new_string(utf8.c_str());
    }
    return g_variant_new_fixed_array(G_VARIANT_TYPE_UINT16, string.characters(), string.length(), sizeof(unichar));
}

GVariant* dataVariant(const NSData& data)
{
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.bytes(), data.length(), 1);
}

GVariant* pairVariant(double a, double b) { return g_variant_new("(dd)", a, b); }

GVariant* naturalVariant(const id& object);

GVariant* dictionaryVariant(const NSDictionary& dictionary)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [key, value] : dictionary.entries()) {
        GVariant* inner = naturalVariant(value);
        if (!inner)
            continue;
        const std::string name = key.UTF8String();
        g_variant_builder_add(&builder, "{sv}", name.c_str(), inner);
    }
    return g_variant_builder_end(&builder);
}

GVariant* naturalVariant(const id& object)
{
    if (const NSString* string = object.as<NSString>())
        return stringVariant(*string);
    if (const NSData* data = object.as<NSData>())
        return dataVariant(*data);
    if (const NSNumber* number = object.as<NSNumber>()) {
        switch (number->type()) {
        case NSNumber::Type::Bool:
            return g_variant_new_boolean(number->boolValue());
        case NSNumber::Type::Int:
            return g_variant_new_int32(number->intValue());
        case NSNumber::Type::UnsignedLong:
            return g_variant_new_uint64(number->unsignedLongValue());
        case NSNumber::Type::Float:
        case NSNumber::Type::Double:
            return g_variant_new_double(number->doubleValue());
        }
    }
    if (const NSValue* value = object.as<NSValue>()) {
        if (const NSSize* size = value->sizeValue())
            return pairVariant(size->width, size->height);
        if (const NSPoint* point = value->pointValue())
            return pairVariant(point->x, point->y);
        const NSRect* rect = value->rectValue();
        return g_variant_new("((dd)(dd))", double(rect->origin.x), double(rect->origin.y), double(rect->size.width),
                             double(rect->size.height));
    }
    if (object.isKindOf<NSNull>())
        return g_variant_new_tuple(nullptr, 0);
    if (const NSArray* array = object.as<NSArray>()) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
        for (const id& element : *array) {
            if (GVariant* inner = naturalVariant(element))
                g_variant_builder_add(&builder, "v", inner);
        }
        return g_variant_builder_end(&builder);
    }
    if (const NSDictionary* dictionary = object.as<NSDictionary>())
        return dictionaryVariant(*dictionary);
    return nullptr;
}

id dictionaryWithVariant(GVariant* variant)
{
    NSMutableDictionary dictionary;
    GVariantIter iter;
    g_variant_iter_init(&iter, variant);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        dictionary.setObject(objectWithVariant(value), NSString::fromUTF8(key));
        g_variant_unref(value);
    }
    return dictionary.copy();
}

// How the D-Bus wire format lays a value out: each value starts at a multiple
// of its alignment; an array is a 32-bit byte count, padding to its element's
// alignment, then the elements; a variant is its signature, then the value.
struct MarshalledSize {
    std::size_t limit;
    std::size_t offset = 0;
    int arrays = 0, structures = 0, containers = 0;

    static std::size_t alignment(char code)
    {
        switch (code) {
        case 'n': case 'q': return 2;
        case 'b': case 'i': case 'u': case 'h': case 's': case 'o': case 'a': return 4;
        case 'x': case 't': case 'd': case '(': case '{': return 8;
        default: return 1; // y, g, v
        }
    }
    void align(std::size_t to) { offset = (offset + to - 1) / to * to; }

    // Whether one complete type at `type`, entered at the given depths, stays
    // within the bus's nesting limits; moves `type` past it.
    static bool typeNestsWithinLimits(const char*& type, int arrays, int structures, int containers)
    {
        const char code = *type++;
        if (code == 'a' || code == 'v' || code == '(' || code == '{') {
            arrays += code == 'a';
            structures += code == '(' || code == '{';
            if (arrays > 32 || structures > 32 || ++containers > 64)
                return false;
        }
        if (code == 'a')
            return typeNestsWithinLimits(type, arrays, structures, containers);
        if (code == '(' || code == '{') {
            if (*type == ')')
                return false; // D-Bus has no empty structure
            while (*type != ')' && *type != '}') {
                if (!typeNestsWithinLimits(type, arrays, structures, containers))
                    return false;
            }
            ++type;
        }
        return true;
    }

    // Adds the value; false as soon as a limit is passed.
    bool add(GVariant* value)
    {
        const char* type = g_variant_get_type_string(value);
        const char code = type[0];
        align(alignment(code));
        switch (code) {
        case 's': case 'o': {
            gsize length = 0;
            g_variant_get_string(value, &length);
            offset += 4 + length + 1;
            break;
        }
        case 'g':
            offset += 1 + std::strlen(g_variant_get_string(value, nullptr)) + 1;
            break;
        case 'v':
        case 'a':
        case '(':
        case '{':
            return addContainer(value, type);
        case 'm':
            return false; // no D-Bus form
        default:
            offset += alignment(code); // a fixed-size basic value is as long as its alignment
            break;
        }
        return offset <= limit;
    }

    bool addContainer(GVariant* value, const char* type)
    {
        const char code = type[0];
        const bool array = code == 'a', structure = code == '(' || code == '{';
        // The type itself, so that an empty array's element type counts too.
        const char* rest = type;
        if (!typeNestsWithinLimits(rest, arrays, structures, containers))
            return false;
        arrays += array;
        structures += structure;
        containers += 1;
        if (code == 'v') {
            GVariant* inner = g_variant_get_variant(value);
            offset += 1 + std::strlen(g_variant_get_type_string(inner)) + 1;
            const bool fits = add(inner);
            g_variant_unref(inner);
            containers -= 1;
            return fits;
        }
        std::size_t start = 0;
        const gsize count = g_variant_n_children(value);
        if (array) {
            offset += 4;
            align(alignment(type[1]));
            start = offset;
        }
        if (array && std::strchr("ybnqiuxtdh", type[1])) {
            offset += count * alignment(type[1]); // fixed-size elements lie back to back
        } else {
            for (gsize i = 0; i < count && offset <= limit; ++i) {
                GVariant* child = g_variant_get_child_value(value, i);
                const bool fits = add(child);
                g_variant_unref(child);
                if (!fits)
                    return false;
            }
        }
        if (array && offset - start > kMaximumDBusArrayBytes)
            return false;
        arrays -= array;
        structures -= structure;
        containers -= 1;
        return offset <= limit;
    }
};

} // namespace

bool fitsInOneDBusMessage(GVariant* body, std::size_t maxBodyBytes)
{
    // The body follows a header padded to a multiple of 8: offsets count from 0.
    // A body of no values is an empty message body, not an empty structure.
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE_UNIT))
        return true;
    MarshalledSize size { maxBodyBytes };
    return body && size.add(body);
}

GVariant* variantWithObject(const id& object, const GVariantType* type)
{
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN)) {
        const NSNumber* number = object.as<NSNumber>();
        return g_variant_new_boolean(number && number->boolValue());
    }
    // A result that may be nil: an array of zero or one element.
    if (g_variant_type_is_array(type) && !g_variant_type_equal(type, G_VARIANT_TYPE_BYTESTRING)
        && !g_variant_type_equal(type, G_VARIANT_TYPE_VARDICT) && !g_variant_type_equal(type, G_VARIANT_TYPE("aq"))
        && !g_variant_type_equal(type, G_VARIANT_TYPE("av"))) {
        const GVariantType* element = g_variant_type_element(type);
        if (object.isNil())
            return g_variant_new_array(element, nullptr, 0);
        GVariant* inner = variantWithObject(object, element);
        if (!inner)
            return nullptr;
        return g_variant_new_array(element, &inner, 1);
    }
    GVariant* natural = naturalVariant(object);
    if (!natural)
        return nullptr;
    if (g_variant_type_equal(type, G_VARIANT_TYPE_VARIANT))
        return g_variant_new_variant(natural);
    if (!g_variant_is_of_type(natural, type)) {
        g_variant_unref(g_variant_ref_sink(natural));
        return nullptr;
    }
    return natural;
}

id objectWithVariant(GVariant* variant)
{
    if (!variant)
        return {};
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(variant);
        id object = objectWithVariant(inner);
        g_variant_unref(inner);
        return object;
    }
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING))
        return NSString::fromUTF8(g_variant_get_string(variant, nullptr));
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) {
        gsize length = 0;
        const void* bytes = g_variant_get_fixed_array(variant, &length, 1);
        return NSData(bytes, length);
    }
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE("aq"))) {
        gsize length = 0;
        const auto* units = static_cast<const char16_t*>(g_variant_get_fixed_array(variant, &length, sizeof(char16_t)));
        return NSString(std::u16string_view(units, length));
    }
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE_BOOLEAN))
        return NSNumber::numberWithBool(g_variant_get_boolean(variant));
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE_INT32))
        return NSNumber::numberWithInt(g_variant_get_int32(variant));
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE_UINT64))
        return NSNumber::numberWithUnsignedLong(g_variant_get_uint64(variant));
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE_DOUBLE))
        return NSNumber::numberWithDouble(g_variant_get_double(variant));
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE("(dd)"))) {
        double a = 0, b = 0;
        g_variant_get(variant, "(dd)", &a, &b);
        return NSValue::valueWithSize({ float(a), float(b) });
    }
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE("((dd)(dd))"))) {
        double x = 0, y = 0, w = 0, h = 0;
        g_variant_get(variant, "((dd)(dd))", &x, &y, &w, &h);
        return NSValue::valueWithRect(NSMakeRect(float(x), float(y), float(w), float(h)));
    }
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE_UNIT))
        return NSNull::null();
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE_VARDICT))
        return dictionaryWithVariant(variant);
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE("av")))
        return objectsOfChildren(variant);
    // A one-or-none array stands for its element or nil.
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE_ARRAY) && g_variant_n_children(variant) <= 1) {
        if (g_variant_n_children(variant) == 0)
            return {};
        GVariant* child = g_variant_get_child_value(variant, 0);
        id object = objectWithVariant(child);
        g_variant_unref(child);
        return object;
    }
    return {};
}

NSArray objectsOfChildren(GVariant* container)
{
    std::vector<id> objects;
    const gsize count = g_variant_n_children(container);
    for (gsize i = 0; i < count; ++i) {
        GVariant* child = g_variant_get_child_value(container, i);
        objects.push_back(objectWithVariant(child));
        g_variant_unref(child);
    }
    return NSArray(std::move(objects));
}

} // namespace welmo
