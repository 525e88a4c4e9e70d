#pragma once
// Best representation and export (NSImageWelmoExtensions): an image as file
// data, either the data of its most faithful representation with the
// matching file extension, or data in a bitmap file format with a
// compression factor; and the handle data reference that the graphics
// importer reads PNG data through when BMP is made by conversion.
//
// The most faithful representation is the first kind the image has in this
// order, and within a kind the last representation of it in the list:
//   PDF   its PDFRepresentation                                   "pdf"
//   EPS   its EPSRepresentation (its PDF conversion plays no part) "eps"
//   PICT  its PICTRepresentation                                  "pict"
//   else  the image's TIFF data, LZW-compressed, factor 1          "tiff"

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/graphics/export_components.hpp"
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

namespace welmo {

// The data of the image's most faithful representation; its extension is
// stored through extension when that is not null, before the data is made,
// so it is set even when the data is nil.
//   bitmap + PDF => the PDF's bytes, "pdf"   bitmap only => LZW TIFF data, "tiff"
//   no representations => nil, "tiff"
NSData bestRepresentationAndFileExtension(const NSImage& image, NSString* extension);
// The same data without the extension.
NSData bestRepresentation(const NSImage& image);
// The extension bestRepresentationAndFileExtension stores; no data is made.
//   EPS + bitmap => "eps"   PICT only => "pict"
NSString fileExtensionForBestRepresentation(const NSImage& image);

// The image's best bitmap for drawing (bestRepresentationForDevice, or the
// last bitmap when that one is no bitmap) written in the file type with the
// compression factor (NSImageCompressionFactor, 0 smallest to 1 best; the
// JPEG and JPEG 2000 writers use it). When the bitmap writer answers nil for
// BMP, the bitmap is written as PNG and converted to BMP through the graphics
// importer and exporter. nil when the image has no bitmap or nothing could
// be written.
//   bitmap image, NSJPEGFileType, 0.5 => JPEG data written at quality 0.5
//   PDF-only image, NSPNGFileType, 1 => nil
NSData representationUsingType(const NSImage& image, NSBitmapImageFileType type, float compression);

// A new handle data reference: a handle holding dataHandle's value; then,
// when a file type, a MIME type or initialisation data is given, the file
// name (a Pascal string: a length byte, then the bytes; the empty one when
// fileName is null); a 12-byte "ftyp" atom when fileType is not 0; a "mime"
// atom with the Pascal MIME type when one is given; and a "data" atom with
// the initialisation data when dataHandle is null and data is given. Atom
// sizes and the file type code are big-endian. Null when a handle cannot be
// had; the caller owns the answer and disposes of it (DisposeHandle).
//   (h, "\x09dummy.png", 'PNGf', null, null, 0) => 26 bytes:
//       h's 4 bytes, 09 "dummy.png", 00 00 00 0C "ftyp" "PNGf"
//   (h, null, 0, null, null, 0) => h's 4 bytes alone
Handle myCreateHandleDataRef(Handle dataHandle, const unsigned char* fileName, OSType fileType,
                             const unsigned char* mimeTypeString, const void* initDataPointer,
                             Size initDataByteCount);

namespace detail {

// The bitmap writer representationUsingType uses: the platform's
// NSBitmapImageRep::representationUsingType unless replaced. The platform's
// writes BMP for every bitmap, so tests put in a writer that refuses BMP to
// reach the conversion. Null puts the platform's back.
using BitmapWriter = NSData (*)(const NSBitmapImageRep& bitmap, NSBitmapImageFileType type,
                                const NSDictionary& properties);
void setBitmapWriter(BitmapWriter writer);

} // namespace detail

} // namespace welmo
