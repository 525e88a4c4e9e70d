#pragma once
// How the CLI prints replies: as JSON, or as indented "Key: value" lines.

#include "welmo/platform/foundation/objects.hpp"

#include <string>
#include <string_view>

namespace welmo::cli {

// JSON text of an object: nil as null, data as base64 (or as the text given in
// dataText when it is not empty), strings with every unit that JSON must
// escape escaped (a lone surrogate as \uXXXX), dictionaries in key order,
// numbers and the sizes, points and rectangles of NSValue (arrays) in the
// shortest form that reads back as the same float or double (infinities
// and NaN as null).
//   numberWithFloat(56.7f) => 56.7;   numberWithDouble(0.1) => 0.1
//   valueWithSize({595.3, 1234567}) => [595.3, 1234567]
std::string json(const id& object, const std::string& dataText = {});

// The units as a JSON string, quotes included, escaped as json() does.
void appendJSONString(std::string& out, std::u16string_view units);

// Lines of "Key: value" for people, nested dictionaries indented.
std::string text(const id& object, const std::string& dataText = {}, int indent = 0);

} // namespace welmo::cli
