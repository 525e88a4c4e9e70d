#pragma once
// Reading word-processor documents kept in zip packages: Word's Office Open
// XML (.docx) and OpenDocument text (.odt), through libzip and libxml2.

#include "welmo/platform/richtext/attributed_text.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace welmo {

enum class OfficeDocumentKind : std::uint8_t { None, OfficeOpenXML, OpenDocument };

// Which kind of package the bytes hold, from the zip's entries: an
// OpenDocument text names its "mimetype" as
// "application/vnd.oasis.opendocument.text", an Office Open XML document has a
// "word/document.xml". Anything else, a zip or not, is None.
OfficeDocumentKind officeDocumentKind(std::span<const std::uint8_t> bytes);

// The document attributes hold the page the file declares, as RTF's do:
// PaperSize and LeftMargin, RightMargin, TopMargin and BottomMargin in
// points, from the first section's w:pgSz and w:pgMar (Word) or the first
// master page's layout, fo:page-width, fo:page-height and fo:margin-*
// (OpenDocument).
//   <w:pgSz w:w="12240" w:h="15840"/> => PaperSize 612 × 792
std::optional<RichTextDocument> readOfficeOpenXML(std::span<const std::uint8_t> bytes);
std::optional<RichTextDocument> readOpenDocument(std::span<const std::uint8_t> bytes);

// The start of the same documents, for a preview of their first page: the
// main part's XML is parsed only as far as its first firstBytes bytes (the
// elements still open there closed), the rest of the package as before, and
// a Word document's page from its last section properties all the same.
// For a main part no longer than firstBytes, and for firstBytes 0, the same
// as the readers above.
std::optional<RichTextDocument> readOfficeOpenXMLStart(std::span<const std::uint8_t> bytes, std::size_t firstBytes);
std::optional<RichTextDocument> readOpenDocumentStart(std::span<const std::uint8_t> bytes, std::size_t firstBytes);

} // namespace welmo
