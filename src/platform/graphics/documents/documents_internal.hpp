#pragma once
// Inside the document readers.

#include "welmo/platform/graphics/image.hpp"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace welmo::detail {

struct DrawRequest;

struct DocumentAccess {
    // The representation of a document in data, picked by its first bytes
    // (then by extension); empty when it is none of them or unreadable.
    static std::vector<NSImage::Representation> read(const NSData& data, std::u16string_view extension);
    // Draws a PDF page or an EPS document (through its conversion) for a
    // drawing request; NO for other kinds or when nothing could be drawn.
    static bool draw(const NSImageRep& representation, const DrawRequest& request);
    static const PDFDocument* documentOf(const NSPDFImageRep& representation);
    // Whether drawing the current page paints anything at all, of any
    // colour; NO for a page with nothing on it.
    static bool paintsAnything(const NSPDFImageRep& representation);
    // The EPS document's PDF conversion, made on the first call; nil when it
    // failed (then or before), or when its page has nothing on it.
    static std::shared_ptr<NSPDFImageRep> conversionOf(const NSEPSImageRep& representation);
    // Paints an SVG drawing into the box from (0, 0) to its size in cr's
    // user space, y downward; NO when nothing could be drawn.
    static bool paintSVG(cairo_t* cr, const NSSVGImageRep& representation);
};

// The PDF made of PostScript by the Ghostscript child process, within the
// limits in force; nil on any failure.
NSData convertPostScriptToPDF(std::span<const std::uint8_t> postScript);

} // namespace welmo::detail
