#pragma once
// Image file types (NSImageWelmoExtensions): which files count as images and
// which as PDF documents, judged by a file's name extension and its HFS type
// string, and the extension of an HFS type. These are operations of the type:
// none needs an image.
//
// An HFS type string is a four-character code between single quotes, six
// characters in all: u"'PDF '" (the code's fourth character is a blank).
// Extensions match ignoring case; HFS type strings match only exactly. A nil
// string matches nothing, not even nil. Every argument may be nil.

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/foundation/string.hpp"

namespace welmo {

// Whether EPS and PostScript documents count as PDF documents: the platform's
// Foundation version, rounded down, is above 462. Read afresh at each call.
//   NSFoundationVersionNumber 463.0 => true   462.9 => false
bool platformVersionTestHolds();

// The image type list: the platform's readable image types in its order
// (NSImage::imageFileTypes), then "jpe", "JPE", then, when the platform version
// test held at the first call, "ps", "PS", "eps", "EPS". Built on the first
// call and the same list ever after.
NSArray ImageFileTypes();

// Whether the extension (ignoring case) or the HFS type string (exactly) is in
// the image type list; an empty or nil type is not looked for.
//   u"JPE", nil => true   u"Png", u"" => true   nil, u"'TIFF'" => true
//   nil, u"'tiff'" => false   nil, u"" => false
bool isImageExtension(const NSString& extension, const NSString& type);
// isImageExtension of the path's extension and the file's HFS type; reads no
// file content.
//   u"/x/photo.jpeg" => true   u"/x/notes.txt" => false
bool isImageFile(const NSString& path);

// The PDF type list, new at each call: "'PDF '", "pdf", "PDF", and, when the
// platform version test holds, "ps", "PS", "eps", "EPS".
NSArray PDFFileTypes();

// Whether the type is "'PDF '" or the extension is "pdf", or, when the platform
// version test holds, "ps" or "eps" (extensions ignoring case).
//   u"EPS", nil => true (false where the test fails)   nil, u"'PDF '" => true
bool isPDFExtension(const NSString& extension, const NSString& type);
// isPDFExtension of the path's extension and the file's HFS type.
bool isPDFFile(const NSString& path);

// Whether the extension is "pdf" (ignoring case) or the type is "'PDF '";
// PostScript and EPS never are.
//   u"Pdf", nil => true   nil, u"'PDF '" => true   u"eps", nil => false
bool isRealPDFExtension(const NSString& extension, const NSString& type);
// isRealPDFExtension of the path's extension and the file's HFS type.
bool isRealPDFFile(const NSString& path);

// The file extension of an HFS type string: the argument itself when it is
// empty or does not start with a single quote (it is taken for an extension
// already); nil for nil and for a quoted type that is not one of the 13 known.
//   u"'BMP '" => u"bmp"   u"'BMPf'" => u"bmp"   u"'.SGI'" => u"sgi"
//   u"'TPIC'" => u"tga"   u"'ABCD'" => nil   u"tiff" => u"tiff"   u"" => u""
NSString fileExtensionForHFSType(const NSString& type);

} // namespace welmo
