/*
 * Formats sizes and rectangles as brace-delimited text. Each float is written in the shortest
 * decimal form that reads back to the same value, so 1.5 by 2 gives {1.5, 2}; a rectangle nests
 * two such pairs, origin first.
 */
#include "welmo/platform/foundation/geometry.hpp"

#include <charconv>
#include <string>

namespace welmo {

namespace {

void appendNumber(std::string& text, float value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}

std::string pair(float a, float b)
{
    std::string text = "{";
    appendNumber(text, a);
    text += ", ";
    appendNumber(text, b);
    text += '}';
    return text;
}

} // namespace

NSString NSStringFromSize(NSSize size) { return NSString::fromUTF8(pair(size.width, size.height)); }

NSString NSStringFromRect(NSRect rect)
{
    return NSString::fromUTF8("{" + pair(rect.origin.x, rect.origin.y) + ", " + pair(rect.size.width, rect.size.height) + "}");
}

} // namespace welmo
