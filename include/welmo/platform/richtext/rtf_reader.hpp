#pragma once
// Reading RTF bytes into attributed text and the document attributes that the
// document controls and \info group state.

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/richtext/attributed_text.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace welmo {

// The document attributes an RTF document states (RichTextDocument's
// documentAttributes) come in the order PaperSize, LeftMargin, RightMargin,
// TopMargin, BottomMargin, ViewSize, ViewZoom, ViewMode, ReadOnly,
// DefaultTabInterval, CocoaRTFVersion, Title, Author, Subject, Keywords,
// Comment, Company, Copyright, Editor, CreationTime, ModificationTime. A time
// whose \yr, \mo and \dy make no date (see isRTFDate) is no time, and its key
// is left out. A missing \mo or \dy counts as 1; hours, minutes and seconds
// out of range are clamped.
//   {\creatim\yr2024\mo3\dy5\hr7\min8}      => "2024-03-05T07:08:00"
//   {\creatim\yr0\mo0\dy0\hr0\min0}          => no key (word processors' "no date")
//   {\creatim\yr2020\mo0\dy0}                 => no key (not a date)

// Whether a year, month and day name a day of the Gregorian calendar in the
// years 1 to 9999; RTF writes zeros for a date it does not have.
//   2024, 2, 29 => true;   2023, 2, 29 => false;   0, 0, 0 => false;   2020, 0, 1 => false
bool isRTFDate(std::int32_t year, std::int32_t month, std::int32_t day);

// Whether the bytes start as RTF does.
//   "{\rtf1 x}" => true;   " {\rtf1" => false
bool looksLikeRTF(std::span<const std::uint8_t> bytes);

// The text of RTF bytes; nullopt when they do not start with "{\rtf" or when
// \binN claims more bytes than remain. Pictures become attachments holding
// their file (PNG, JPEG, EMF, and WMF, DIB and PICT with the headers their
// files have, see rtf_pictures.hpp), named "image." and the file's extension;
// \wbitmap and \pmmetafile pictures and data not of the stated kind are
// dropped. \NeXTGraphic references become attachments that name a file and
// hold nil contents. Text in a font of \fcharset2 whose name holds "Symbol"
// is read in the Symbol encoding (see code_pages.hpp), ASCII bytes and
// \u of U+F020-U+F0FF (the symbol font's own characters) included; \cpg wins
// over \fcharset as for any font; other \fcharset2 fonts (Wingdings and
// other dingbats) read in the document's code page. Reading ends where the
// outermost group closes; a '}' with no open group is ignored, and groups
// still open at the end are closed. Groups nested deeper than kMaxGroupDepth
// are read as part of the group at that depth.
//   "{\rtf1 a\par b}"               => u"a\nb"
//   "{\rtf1 caf\'e9}"               => u"café"
//   "{\rtf1{\fonttbl\f1\fcharset2 Symbol;}\f1 a\'b7}" => u"α•"
//   "{\rtf1\uc1 \u8364?}"           => u"€"
//   "{\rtf1 a{\*\unknown b}c}"      => u"ac"
//   "{\rtf1 a}}} b"                 => u"a"
//   "{\rtf1 {{a"                    => u"a"
std::optional<RichTextDocument> readRTF(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t kMaxGroupDepth = 1000;

} // namespace welmo
