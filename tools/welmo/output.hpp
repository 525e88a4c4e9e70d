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

// A file name (any bytes) as messages show it, in UTF-8 on one line: its
// UTF-8 characters as they are, a backslash doubled, a control character as
// \n, \r, \t or \xHH, and each byte that is not UTF-8 as \xHH.
//   "caf\xC3\xA9.png" => "café.png"        "caf\xE9.png" => "caf\\xE9.png"
//   "a\nb"             => "a\\nb"            "a\\b"       => "a\\\\b"
std::string displayName(std::string_view name);

// Lines of "Key: value" for people, nested dictionaries indented.
std::string text(const id& object, const std::string& dataText = {}, int indent = 0);

} // namespace welmo::cli
