#include "welmo/image/inspection.hpp"

#include "welmo/bitmap/layout.hpp"
#include "welmo/image/file_types.hpp"

#include "focus.hpp"

namespace welmo {

namespace {

// The width and height of the representation of most pixels across, walking
// forwards; ties keep the earlier one.
NSSize widestPixels(const NSImage::Representation& representation, NSSize kept)
{
    const float wide = static_cast<float>(representation->pixelsWide());
    if (wide > kept.width)
        return { wide, static_cast<float>(representation->pixelsHigh()) };
    return kept;
}

bool isBitmapOrCached(const NSImageRep& representation)
{
    return representation.isKindOfClass<NSBitmapImageRep>() || representation.isKindOfClass<NSCachedImageRep>();
}

// Walking backwards: every representation of kind T or cached, one at least of T.
template <typename T>
bool isOnlyOfKind(const NSImage& image)
{
    const auto list = image.representations();
    bool found = false;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if ((*it)->isKindOfClass<T>())
            found = true;
        else if (!(*it)->isKindOfClass<NSCachedImageRep>())
            return false;
    }
    return found;
}

} // namespace

bool isReallyValid(const NSImage& image)
{
    const NSSize size = image.size();
    if (!(size.width > 0.0f && size.height > 0.0f) || image.representations().empty())
        return false;
    const NSImage::Representation drawn = image.bestRepresentationForDevice(nullptr);
    const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(drawn.get());
    return !bitmap || bitmap->holdsPicture();
}

NSSize pixelSize(const NSImage& image)
{
    NSSize kept;
    for (const auto& representation : image.representations())
        kept = widestPixels(representation, kept);
    if (kept == NSZeroSize)
        return image.size();
    return kept;
}

NSRect bounds(const NSImage& image)
{
    NSSize kept;
    for (const auto& representation : image.representations()) {
        if (const auto* pdf = dynamic_cast<const NSPDFImageRep*>(representation.get()))
            return pdf->bounds();
        if (const auto* eps = dynamic_cast<const NSEPSImageRep*>(representation.get())) {
            if (platformVersionTestHolds()) {
                if (const auto conversion = initPDFImageRep(*eps))
                    return conversion->bounds();
            }
            // A document that cannot be converted is measured by its own box.
            return eps->boundingBox();
        }
        kept = widestPixels(representation, kept);
    }
    if (kept == NSZeroSize)
        kept = image.size();
    return { NSZeroPoint, kept };
}

bool hasAlpha(const NSImage& image)
{
    const auto list = image.representations();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!isBitmapOrCached(**it) || (*it)->hasAlpha())
            return true;
    }
    return false;
}

float aspectRatio(const NSImage& image)
{
    const NSSize size = image.size();
    return size.height > 0.0f ? size.width / size.height : 0.0f;
}

bool isEPSImage(const NSImage& image) { return isOnlyOfKind<NSEPSImageRep>(image); }
bool isPICTImage(const NSImage& image) { return isOnlyOfKind<NSPICTImageRep>(image); }
bool isBitmapImage(const NSImage& image) { return isOnlyOfKind<NSBitmapImageRep>(image); }

bool isPDFImage(const NSImage& image)
{
    if (isOnlyOfKind<NSPDFImageRep>(image))
        return true;
    return platformVersionTestHolds() && EPSImageRep(image) != nullptr;
}

std::shared_ptr<NSEPSImageRep> EPSImageRep(const NSImage& image) { return imageRepOfClass<NSEPSImageRep>(image); }
std::shared_ptr<NSPICTImageRep> PICTImageRep(const NSImage& image) { return imageRepOfClass<NSPICTImageRep>(image); }
std::shared_ptr<NSBitmapImageRep> bitmapImageRep(const NSImage& image)
{
    return imageRepOfClass<NSBitmapImageRep>(image);
}
std::shared_ptr<NSCachedImageRep> cachedImageRep(const NSImage& image)
{
    return imageRepOfClass<NSCachedImageRep>(image);
}

std::shared_ptr<NSPDFImageRep> PDFImageRep(const NSImage& image)
{
    if (auto pdf = imageRepOfClass<NSPDFImageRep>(image))
        return pdf;
    if (!platformVersionTestHolds())
        return nullptr;
    const auto eps = EPSImageRep(image);
    return eps ? PDFImageRep(*eps) : nullptr;
}

bool canFilter(const NSImage& image)
{
    const auto list = image.representations();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(it->get());
        if (bitmap && isNotPlanarWithBitsPerSample(*bitmap, 8))
            return true;
    }
    return false;
}

std::shared_ptr<NSPDFImageRep> initPDFImageRep(const NSEPSImageRep& representation)
{
    if (!platformVersionTestHolds())
        return nullptr;
    try {
        if (auto conversion = representation.pdfImageRep())
            return conversion;
        // The platform converts an EPS document the first time it is drawn.
        // The conversion does not depend on where it is drawn, so a scratch
        // image of one point takes the drawing: one of the document's own size
        // would cost a bitmap of its area (a gigabyte for a large poster), or
        // be refused, and the document never converted.
        NSImage scratch = NSImage::initWithSize(NSMakeSize(1, 1));
        {
            detail::FocusLock focus(scratch);
            representation.draw();
        }
        return representation.pdfImageRep();
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<NSPDFImageRep> PDFImageRep(const NSEPSImageRep& representation)
{
    if (!platformVersionTestHolds())
        return nullptr;
    try {
        return representation.pdfImageRep();
    } catch (...) {
        return nullptr;
    }
}

NSData PDFRepresentation(const NSEPSImageRep& representation)
{
    const auto conversion = PDFImageRep(representation);
    return conversion ? conversion->PDFRepresentation() : NSData();
}

} // namespace welmo
