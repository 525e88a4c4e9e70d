#pragma once
// Reading RTF bytes into attributed text and the document attributes that the
// document controls and \info group state.

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/richtext/attributed_text.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace welmo {

struct RTFDocument {
    AttributedText text;
    // The document attributes the RTF states, without "DocumentType", in the
    // order PaperSize, LeftMargin, RightMargin, TopMargin, BottomMargin,
    // ViewSize, ViewZoom, ViewMode, ReadOnly, DefaultTabInterval,
    // CocoaRTFVersion, Title, Author, Subject, Keywords, Comment, Company,
    // Copyright, Editor, CreationTime, ModificationTime. Times are strings
    // "YYYY-MM-DDTHH:MM:SS".
    NSDictionary documentAttributes;
};

// Whether the bytes start as RTF does.
//   "{\rtf1 x}" => true;   " {\rtf1" => false
bool looksLikeRTF(std::span<const std::uint8_t> bytes);

// The text of RTF bytes; nullopt when they do not start with "{\rtf" or when
// \binN claims more bytes than remain. Pictures (PNG, JPEG) become
// attachments with their bytes; \NeXTGraphic references become attachments
// that name a file and hold nil contents. Reading ends where the outermost
// group closes; a '}' with no open group is ignored, and groups still open at
// the end are closed. Groups nested deeper than kMaxGroupDepth are read as
// part of the group at that depth.
//   "{\rtf1 a\par b}"               => u"a\nb"
//   "{\rtf1 caf\'e9}"               => u"café"
//   "{\rtf1\uc1 \u8364?}"           => u"€"
//   "{\rtf1 a{\*\unknown b}c}"      => u"ac"
//   "{\rtf1 a}}} b"                 => u"a"
//   "{\rtf1 {{a"                    => u"a"
std::optional<RTFDocument> readRTF(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t kMaxGroupDepth = 1000;

} // namespace welmo
