#pragma once
// Previews of files that are not pictures, as thumbnail sources beside the
// codecs: fonts and zip packages are told by their first bytes and come
// before the codecs, which read neither; rich-text documents (RTF, RTFD,
// DOCX, ODT, HTML, plain text) come after them, for a picture that is also
// text (SVG, PostScript) is a picture.
//
// A Word or OpenDocument text shows its first page laid out; the other
// packages (spreadsheets, presentations, drawings, EPUB, comic books) show
// the picture they store, as stored: the caller fits it into its box and
// never enlarges it.

#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/graphics/image_rep.hpp"
#include "welmo/platform/previews/package_thumbnails.hpp"

#include <memory>
#include <optional>
#include <string>

namespace welmo {

enum class PreviewSource : std::uint8_t {
    None,     // not a kind this file shows
    Font,     // a font file
    Package,  // a zip package: a document, a stored thumbnail or a comic book
    Document, // text the rich-text reader may read (tried after the codecs)
};

// The source a file belongs to, by its first bytes and its name; a folder
// is a Document (an RTFD package), and so is a file starting as RTF, RTFD
// data or HTML, or named .rtf, .html, .htm, .xhtml, .txt or .text.
//   "a.ttf" => Font   "a.odt" => Package   "a.rtf" => Document   "b.rtfd/" => Document
//   "a.png" => None (its bytes hold NULs, and no signature of a font or a zip)
PreviewSource previewSourceOfFile(const NSString& path);

struct Preview {
    // The preview: a page or specimen already fitted into the box, or a
    // stored picture at its own size; nil when nothing can be shown.
    std::shared_ptr<NSBitmapImageRep> bitmap;
    // Why nothing is shown, for people: "damaged: ...", "no stored
    // thumbnail", ...; empty when shown.
    std::string reason;
};

// The preview of the file at path (read through the process's file opener)
// for a box, of the source previewSourceOfFile gives; comic book pages in
// sortPages's order.
//   a Letter RTF, box 256 × 256 => a 198 × 256 page
//   an EPUB whose cover leaves the package => nil, "the stored picture's path leaves the package"
Preview previewOfFile(const NSString& path, NSSize box, PageNameSorter sortPages);

// What the preview of the file shows, for people: its kind, its size (a
// page's paper in points, a stored picture's pixels, a specimen's box) and
// a line on it; nullopt, with the reason set, when nothing can be shown.
//   a Letter RTF => "page", 612 × 792, "the first page of an RTF document"
//   an EPUB      => "stored picture", 600 × 800, "the cover image OPS/cover.jpg"
//   DejaVuSans.ttf => "font specimen", 256 × 256, "the font DejaVu Sans (Book)"
struct PreviewDescription {
    std::string kind;
    NSSize size;
    std::string line;
};
std::optional<PreviewDescription> describePreviewOfFile(const NSString& path, PageNameSorter sortPages,
                                                        std::string* reason = nullptr);

} // namespace welmo
