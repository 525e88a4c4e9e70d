#pragma once
// Image inspection and representations (NSImageWelmoExtensions): read-only
// questions about an image and its ordered list of representations, and the
// PDF group of EPS representations, which reaches their PDF conversion.
//
// Kinds are told apart by class membership, subclasses included: bitmap
// (NSBitmapImageRep), cached (NSCachedImageRep), PDF, EPS and PICT; any other
// class is none of them. Some operations walk the list forwards (index 0
// first), the others backwards (the last representation first); each says
// which, since the direction decides which representation wins.
//
// Nothing here changes the image, except that the bounds of an EPS image, or
// initPDFImageRep, may draw the EPS document once so that the platform makes
// and keeps its PDF conversion. Where the platform version test fails
// (file_types.hpp), EPS representations have no PDF conversion.

#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include <memory>

namespace welmo {

// Whether the image's size is above 0 in both directions (NaN is not), it
// has at least one representation, and the one drawn (the best for the
// device), when a bitmap, holds some of its file's picture: a bitmap read by
// reference whose pixels fail to decode would draw nothing (it decodes here
// to tell; see NSBitmapImageRep::holdsPicture). The image's own validity is
// not asked.
//   (0, 10) with a bitmap => false   (10, 10) without representations => false
//   a PNG by reference whose image data is damaged from its first byte => false
bool isReallyValid(const NSImage& image);

// Walking forwards: the pixel width and height of the representation of most
// pixels across (the first of equals); the image's size when none has any
// pixels.
//   bitmaps 100 × 50, 200 × 100 => (200, 100)   200 × 100, 200 × 300 => (200, 100)
//   only a PDF of 40 × 20 points => the image's size
NSSize pixelSize(const NSImage& image);

// Walking forwards, the first PDF or EPS representation decides: a PDF's
// bounds; an EPS's PDF conversion's bounds (drawing it once if need be) where
// the platform version test holds, else, or when it cannot be converted, its
// bounding box. Without one: origin (0, 0) and pixelSize.
//   bitmap 100 × 50, then a PDF of box (0, 0, 40, 20) => (0, 0, 40, 20)
//   no representations, size (30, 20) => (0, 0, 30, 20)
NSRect bounds(const NSImage& image);

// Walking backwards: whether any representation other than a bitmap or cached
// one exists (documents count as transparent), or a bitmap or cached one has
// alpha.
//   PDF only => true   RGB bitmap => false   no representations => false
bool hasAlpha(const NSImage& image);

// Width over height of the image's size in single precision; 0 when the
// height is not above 0.
//   (200, 100) => 2   (10, 0) => 0
float aspectRatio(const NSImage& image);

// Walking backwards: whether every representation is of the kind or cached,
// and at least one is of the kind.
//   bitmap + cached => isBitmapImage true   bitmap + PDF => false
//   cached only => false   no representations => false
bool isEPSImage(const NSImage& image);
bool isPICTImage(const NSImage& image);
bool isBitmapImage(const NSImage& image);
// The same for PDF, or, where the platform version test holds, whether any
// representation is an EPS one.
//   PDF + cached => true   bitmap + EPS => true (false where the test fails)
bool isPDFImage(const NSImage& image);

// Walking backwards: the last representation of the kind in list order, or
// null.
std::shared_ptr<NSEPSImageRep> EPSImageRep(const NSImage& image);
std::shared_ptr<NSPICTImageRep> PICTImageRep(const NSImage& image);
std::shared_ptr<NSBitmapImageRep> bitmapImageRep(const NSImage& image);
std::shared_ptr<NSCachedImageRep> cachedImageRep(const NSImage& image);
// The last PDF representation; else, where the platform version test holds,
// the existing PDF conversion of the last EPS representation (nothing is
// drawn); else null.
std::shared_ptr<NSPDFImageRep> PDFImageRep(const NSImage& image);

// Walking backwards: the last representation of class T (subclasses
// included), or null.
//   imageRepOfClass<NSImageRep>(image) => the last representation
template <typename T>
std::shared_ptr<T> imageRepOfClass(const NSImage& image)
{
    const auto list = image.representations();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if ((*it)->template isKindOfClass<T>())
            return std::static_pointer_cast<T>(*it);
    }
    return nullptr;
}

// Walking backwards: whether a representation is an 8-bit meshed bitmap (one
// plane, 8 bits a sample, whole bytes a pixel), on which the bitmap filters
// work.
//   RGBA 8-bit => true   16-bit or planar RGB only => false
bool canFilter(const NSImage& image);

// The PDF group of EPS representations. Where the platform version test
// fails, each answers nil. The conversion belongs to the EPS representation.

// The PDF conversion, made by drawing the document once into a scratch image
// of one point when it does not exist yet (the conversion is of the whole
// document whatever its size); null when it cannot be made.
//   EPS of box 0 0 100000 100000 => a PDF page of 100000 × 100000 points
std::shared_ptr<NSPDFImageRep> initPDFImageRep(const NSEPSImageRep& representation);
// The PDF conversion if it already exists; nothing is drawn.
std::shared_ptr<NSPDFImageRep> PDFImageRep(const NSEPSImageRep& representation);
// The PDF bytes of the existing conversion, or nil; nothing is drawn.
NSData PDFRepresentation(const NSEPSImageRep& representation);

} // namespace welmo
