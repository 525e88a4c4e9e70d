#include "output.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <glib.h>

namespace welmo::cli {

namespace {

void appendEscaped(std::string& out, std::u16string_view units)
{
    out += '"';
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        switch (c) {
        case u'"':
            out += "\\\"";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
        if (pair) {
            out += toUTF8(units.substr(i, 2));
            ++i;
        } else if (c >= 0x20 && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out += '"';
}

std::string base64(const NSData& data)
{
    gchar* encoded = g_base64_encode(data.bytes(), data.length());
    std::string text(encoded);
    g_free(encoded);
    return text;
}

// The shortest text that reads back as the same value of the value's own
// type: a float as a float (56.7f => "56.7", not the 56.70000076293945 of
// its double), a double as a double; null for infinities and NaN, which
// JSON has no number for.
template <typename Real>
std::string shortest(Real value)
{
    if (!std::isfinite(value))
        return "null";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string number(const NSNumber& n)
{
    switch (n.type()) {
    case NSNumber::Type::Bool:
        return n.boolValue() ? "true" : "false";
    case NSNumber::Type::Float:
        return shortest(n.floatValue());
    case NSNumber::Type::Double:
        return shortest(n.doubleValue());
    case NSNumber::Type::Int:
        return std::to_string(n.intValue());
    case NSNumber::Type::UnsignedLong:
        return std::to_string(n.unsignedLongValue());
    }
    return "null";
}

std::string floats(std::initializer_list<float> values)
{
    std::string out = "[";
    for (float value : values)
        out += (out.size() > 1 ? ", " : "") + shortest(value);
    return out + "]";
}

} // namespace

void appendJSONString(std::string& out, std::u16string_view units) { appendEscaped(out, units); }

std::string json(const id& object, const std::string& dataText)
{
    if (object.isNil())
        return "null";
    if (const NSString* string = object.as<NSString>()) {
        std::string out;
        appendEscaped(out, string->view());
        return out;
    }
    if (const NSData* data = object.as<NSData>()) {
        std::string out;
        appendEscaped(out, NSString::fromUTF8(dataText.empty() ? base64(*data) : dataText).view());
        return out;
    }
    if (const NSNumber* n = object.as<NSNumber>())
        return number(*n);
    if (const NSValue* value = object.as<NSValue>()) {
        if (const NSRect* rect = value->rectValue())
            return floats({ rect->origin.x, rect->origin.y, rect->size.width, rect->size.height });
        if (const NSSize* size = value->sizeValue())
            return floats({ size->width, size->height });
        return floats({ value->pointValue()->x, value->pointValue()->y });
    }
    if (object.isKindOf<NSNull>())
        return "null";
    if (const NSArray* array = object.as<NSArray>()) {
        std::string out = "[";
        for (std::uint32_t i = 0; i < array->count(); ++i)
            out += (i ? ", " : "") + json((*array)[i], dataText);
        return out + "]";
    }
    const NSDictionary& dictionary = *object.as<NSDictionary>();
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : dictionary.entries()) {
        if (!first)
            out += ", ";
        first = false;
        appendEscaped(out, key.view());
        out += ": " + json(value, dataText);
    }
    return out + "}";
}

std::string text(const id& object, const std::string& dataText, int indent)
{
    const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
    if (const NSDictionary* dictionary = object.as<NSDictionary>()) {
        std::string out;
        for (const auto& [key, value] : dictionary->entries()) {
            out += pad + key.UTF8String() + ":";
            if (value.isKindOf<NSDictionary>())
                out += "\n" + text(value, dataText, indent + 1);
            else
                out += " " + text(value, dataText, 0) + "\n";
        }
        return out;
    }
    if (const NSData* data = object.as<NSData>())
        return dataText.empty() ? std::to_string(data->length()) + " bytes" : dataText;
    if (const NSNumber* n = object.as<NSNumber>())
        return n->type() == NSNumber::Type::Bool ? (n->boolValue() ? "YES" : "NO") : number(*n);
    if (const NSString* string = object.as<NSString>())
        return string->UTF8String();
    return object.description().UTF8String();
}

std::string displayName(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    const auto escapeByte = [&shown](unsigned char byte) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        shown += hex;
    };
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte >= 0x80) {
            const gunichar c = g_utf8_get_char_validated(name.data() + at, gssize(name.size() - at));
            if (c == gunichar(-1) || c == gunichar(-2)) {
                escapeByte(byte);
                ++at;
                continue;
            }
            const std::size_t length = std::size_t(g_utf8_skip[byte]);
            shown.append(name.substr(at, length));
            at += length;
            continue;
        }
        ++at;
        if (byte == '\\')
            shown += "\\\\";
        else if (byte == '\n')
            shown += "\\n";
        else if (byte == '\r')
            shown += "\\r";
        else if (byte == '\t')
            shown += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
            escapeByte(byte);
        else
            shown += char(byte);
    }
    return shown;
}

} // namespace welmo::cli
