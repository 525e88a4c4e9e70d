#pragma once
// The first page of rich text laid out with Pango and drawn with cairo: the
// page of the document attributes (PaperSize and the four margins, in
// points), else A4 or Letter by the locale; fonts, sizes, bold, italic,
// underline, strike-through, colours, paragraph alignment, indents and
// spacing, and attachments' pictures in place. Paragraphs are laid out only
// until the page is full, so a long document costs what its first page does.

#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/graphics/image_rep.hpp"
#include "welmo/platform/richtext/attributed_text.hpp"

#include <cstdint>
#include <memory>
#include <string_view>

namespace welmo {

struct PageGeometry {
    NSSize paperSize; // points
    float leftMargin = 90;
    float rightMargin = 90;
    float topMargin = 72;
    float bottomMargin = 72;
};

inline constexpr NSSize kA4PaperSize { 595.2756f, 841.8898f };
inline constexpr NSSize kLetterPaperSize { 612, 792 };

// The paper of a locale name (the value of LC_PAPER, LC_ALL or LANG): Letter
// where the Americas' North and a few others use it, A4 everywhere else.
//   "en_US.UTF-8" => Letter   "fr_CA" => Letter   "en_GB.UTF-8" => A4
//   "C" => A4   "" => A4   "es_MX" => Letter
NSSize paperSizeOfLocale(std::string_view locale);
// paperSizeOfLocale of the first of LC_ALL, LC_PAPER and LANG that is set
// and not empty, as the C library reads them.
NSSize paperSizeOfEnvironment();

// The page the document attributes ask for, each value held to a sane range
// (paper 72 to 14,400 points a side; margins leaving at least a tenth of
// the paper); the locale's paper and the usual margins where they are
// silent.
//   { PaperSize: 612 × 792 } => Letter, margins 90, 90, 72, 72
//   {} with LANG=de_DE.UTF-8 => A4
PageGeometry pageGeometryOfDocument(const NSDictionary& documentAttributes);

// What a layout touched: a test's measure of how much work it did.
struct PageLayoutStatistics {
    std::uint32_t paragraphsLaidOut = 0;
    std::uint32_t linesLaidOut = 0;
    std::uint32_t charactersLaidOut = 0; // UTF-16 units handed to Pango
    std::uint32_t picturesDrawn = 0;
};

// The first page of the text, drawn on white at the largest scale that fits
// the page into box (never above one pixel a point): an 8-bit RGB bitmap
// without alpha. A page break (U+000C) ends the page. Nil only when the box
// is empty or the bitmap cannot be made.
//   a Letter page, box 256 × 256 => 198 × 256 pixels
std::shared_ptr<NSBitmapImageRep> drawFirstPage(const AttributedText& text, const PageGeometry& page, NSSize box,
                                                PageLayoutStatistics* statistics = nullptr);

} // namespace welmo
