#pragma once
// Reading HTML into attributed text, through libxml2's HTML parser.

#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/richtext/attributed_text.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace welmo {

// Whether the bytes start as an HTML document does: after an optional byte
// order mark and white space, "<!DOCTYPE html", "<html", "<head", "<body" or a
// comment followed by one of them, ignoring case.
//   "<!doctype HTML><p>x" => true;   "  <html>" => true;   "<p>x" => false;   "{\rtf1" => false
bool looksLikeHTML(std::span<const std::uint8_t> bytes);

// The text of an HTML document. folder is the folder that relative image
// sources are read from (nil: none are read).
std::optional<RichTextDocument> readHTML(std::span<const std::uint8_t> bytes, const NSString& folder);

} // namespace welmo
