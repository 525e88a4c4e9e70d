#include "welmo/platform/ipc/wire.hpp"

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

} // namespace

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
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE("av"))) {
        std::vector<id> elements;
        const gsize count = g_variant_n_children(variant);
        for (gsize i = 0; i < count; ++i) {
            GVariant* child = g_variant_get_child_value(variant, i);
            elements.push_back(objectWithVariant(child));
            g_variant_unref(child);
        }
        return NSArray(std::move(elements));
    }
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

} // namespace welmo
