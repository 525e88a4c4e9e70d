/*
 * Keeps images by name, by bundle and name, and by file type, and also composes dragging icons and
 * puts image data on a pasteboard. The two name caches load outside their lock, so threads may
 * load the same image at once, but the first one stored is what all of them return. File types
 * instead use a once flag per entry, so each type is looked up a single time. Failed name lookups
 * are not remembered, while a file type without an icon is. On the pasteboard, PDF, PICT and
 * PostScript data are written at once, and TIFF is only promised.
 */
#include "welmo/image/caches.hpp"

#include "welmo/image/inspection.hpp"
#include "welmo/image/thumbnails.hpp"
#include "welmo/platform/graphics/drawing.hpp"
#include "welmo/platform/graphics/icons.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include "focus.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace welmo {

namespace {

using ImagesByName = std::unordered_map<NSString, NSImage>;

// The caches live until the process ends: they are made once and never
// freed, so that no exit path runs their destructors while another thread
// still asks them.
struct NamedImages {
    std::mutex mutex;
    ImagesByName images;
};

NamedImages& namedImages()
{
    static NamedImages* cache = new NamedImages;
    return *cache;
}

struct BundleImages {
    std::mutex mutex;
    // The outer key keeps images of the same name in different bundles apart.
    std::unordered_map<NSString, ImagesByName> imagesByBundle; // by bundle identifier
};

BundleImages& bundleImages()
{
    static BundleImages* cache = new BundleImages;
    return *cache;
}

// One file type's icon: looked up once (the first caller asks the workspace,
// the others wait for its answer); nil when the type has none.
struct FileTypeIcon {
    std::once_flag lookedUp;
    NSImage icon;
};

struct FileTypeIcons {
    std::mutex mutex;
    // Shared pointers let a caller keep its entry after releasing the mutex, and a once flag can
    // be neither copied nor moved.
    std::unordered_map<NSString, std::shared_ptr<FileTypeIcon>> icons;
};

FileTypeIcons& fileTypeIcons()
{
    static FileTypeIcons* cache = new FileTypeIcons;
    return *cache;
}

std::atomic<std::uint64_t> workspaceLookups { 0 };

// Nearest whole number, halves to even, in any floating-point rounding mode.
float roundHalfToEven(float value)
{
    // Infinity minus its own floor is NaN, so values that are not finite must leave before the
    // fraction is taken.
    if (!std::isfinite(value))
        return value;
    const float down = std::floor(value);
    const float fraction = value - down;
    if (fraction > 0.5f)
        return down + 1.0f;
    if (fraction < 0.5f)
        return down;
    // Only exact halves get here, and the even neighbour wins: 2.5 gives 2, 3.5 gives 4, and -1.5
    // gives -2.
    return std::fmod(down, 2.0f) == 0.0f ? down : down + 1.0f;
}

// The PDF data an EPS representation offers: its PDF conversion's, made now
// when it does not exist yet; nil when it cannot be made.
NSData PDFDataOfEPS(const NSEPSImageRep& representation)
{
    NSData data = PDFRepresentation(representation);
    if (!data.isNil())
        return data;
    if (const auto conversion = initPDFImageRep(representation))
        return conversion->PDFRepresentation();
    return nullptr;
}

} // namespace

NSImage cachedImageNamed(const NSString& name)
{
    if (name.isNil())
        return nullptr;
    NamedImages& cache = namedImages();
    {
        std::lock_guard lock(cache.mutex);
        if (const auto found = cache.images.find(name); found != cache.images.end())
            return found->second;
    }
    // Loading happens without the lock, so a slow load does not hold up callers asking for other
    // names.
    const NSImage image = NSImage::imageNamed(name);
    if (image.isNil())
        return nullptr;
    std::lock_guard lock(cache.mutex);
    // If another thread stored this name in the meantime, try_emplace keeps that image and this
    // one is dropped.
    return cache.images.try_emplace(name, image).first->second;
}

NSImage cachedImageNamed(const NSString& name, const NSBundle& bundle)
{
    // The identifier is the cache key, so a bundle without one gets nil here even if it holds the
    // image; imageNamed has no such condition.
    const NSString identifier = bundle.isNil() ? NSString() : bundle.bundleIdentifier();
    if (identifier.isNil() || name.isNil())
        return nullptr;
    BundleImages& cache = bundleImages();
    {
        std::lock_guard lock(cache.mutex);
        if (const auto inner = cache.imagesByBundle.find(identifier); inner != cache.imagesByBundle.end()) {
            if (const auto found = inner->second.find(name); found != inner->second.end())
                return found->second;
        }
    }
    const NSImage image = imageNamed(name, bundle);
    if (image.isNil())
        return nullptr;
    std::lock_guard lock(cache.mutex);
    // The inner map is created only now, after a successful load, so failed lookups leave no empty
    // entries behind.
    return cache.imagesByBundle[identifier].try_emplace(name, image).first->second;
}

NSImage imageNamed(const NSString& name, const NSBundle& bundle)
{
    if (bundle.isNil())
        return nullptr;
    const NSString path = bundle.pathForImageResource(name);
    if (path.isNil())
        return nullptr;
    NSImage image = NSImage::initWithContentsOfFile(path);
    if (image.isNil())
        return nullptr;
    // A name another image already holds stays with that image.
    image.setName(name);
    return image;
}

NSImage cachedImageForFileType(const NSString& fileType)
{
    if (fileType.isNil())
        return nullptr;
    FileTypeIcons& cache = fileTypeIcons();
    std::shared_ptr<FileTypeIcon> entry;
    {
        std::lock_guard lock(cache.mutex);
        auto& slot = cache.icons[fileType];
        if (!slot)
            slot = std::make_shared<FileTypeIcon>();
        // The mutex covers only finding or making the entry; the workspace is asked after it is
        // released, so one slow type does not block the rest.
        entry = slot;
    }
    std::call_once(entry->lookedUp, [&] {
        workspaceLookups.fetch_add(1, std::memory_order_relaxed);
        // An exception that left call_once would leave the flag unset, and the next caller would
        // repeat the lookup.
        try {
            entry->icon = NSWorkspace::sharedWorkspace().iconForFileType(fileType);
        } catch (...) {
            // A type whose icon cannot be read is kept as one without an icon.
            entry->icon = nullptr;
        }
    });
    // Reading without the mutex works because call_once returns only after the icon is written,
    // and nothing writes it again.
    return entry->icon;
}

NSImage imageAtPath(const NSString& path, bool cachedSeparately)
{
    NSImage image = initByReferencingFile(path, cachedSeparately);
    if (image.isNil())
        return nullptr;
    image.setName(path);
    return image;
}

// Lays out the image on the left and the padded label to its right, in coordinates where y grows
// downward. A 32 by 32 image with a 50 by 14 title gives a label of 54 by 16, an icon of 88 by 32,
// the label at (34, 8) and the title at (36, 9).
DraggingIconGeometry draggingIconGeometry(NSSize imageSize, NSSize titleSize)
{
    DraggingIconGeometry geometry;
    geometry.labelSize = { titleSize.width + 4.0f, titleSize.height + 2.0f };
    geometry.iconSize = { imageSize.width + 2.0f + geometry.labelSize.width,
                          std::max(imageSize.height, geometry.labelSize.height) };
    // This is the bottom edge of the vertically centred image, because compositing draws upward
    // from its point even in flipped coordinates. In the example above y is 16 + 16 = 32.
    geometry.imagePoint = { 0.0f, roundHalfToEven(imageSize.height * 0.5f + geometry.iconSize.height * 0.5f) };
    geometry.labelRect = { { imageSize.width + 2.0f,
                             std::floor((geometry.iconSize.height - geometry.labelSize.height) * 0.5f) },
                           geometry.labelSize };
    // The title stands 1 inside the label's top edge, however tall the image.
    geometry.titlePoint = { imageSize.width + 2.0f + 2.0f, geometry.labelRect.origin.y + 1.0f };
    return geometry;
}

const TextAttributes& draggingIconTitleAttributes()
{
    static const TextAttributes attributes { NSFont::systemFontOfSize(12.0f), NSColor::textColor() };
    return attributes;
}

NSImage draggingIconWithTitle(const NSString& title, const NSImage& image)
{
    if (image.isNil())
        return nullptr;
    const NSSize imageSize = image.size();
    const TextAttributes& attributes = draggingIconTitleAttributes();
    // Without a title there is nothing to compose, so the given image itself is returned.
    if (title.isNil() || title.isEmpty())
        return image;
    const DraggingIconGeometry geometry = draggingIconGeometry(imageSize, sizeWithAttributes(title, attributes));
    NSImage icon = NSImage::initWithSize(geometry.iconSize);
    if (icon.isNil())
        return nullptr;
    // The geometry counts y from the top, so the icon must be flipped before anything is drawn
    // into it.
    icon.setFlipped(true);
    {
        detail::FocusLock focus(icon);
        NSColor::colorWithDeviceWhite(1.0f, 0.0f).set();
        // NSRectFill replaces pixels instead of blending, so a fully transparent colour clears the
        // icon. The label fill replaces pixels too, and spares the image because it starts 2 to
        // the right of it.
        NSRectFill({ NSZeroPoint, geometry.iconSize });
        image.compositeToPoint(geometry.imagePoint, NSCompositeSourceOver);
        NSColor::selectedTextBackgroundColor().colorWithAlphaComponent(0.5f).set();
        NSRectFill(geometry.labelRect);
        drawAtPoint(title, geometry.titlePoint, attributes);
    }
    return icon;
}

std::int32_t addDataToPasteboard(const NSImage& image, NSPasteboard& pasteboard, PasteboardTypeSet* exceptTypes)
{
    PasteboardTypeSet none;
    // The set is both input and output: offer adds each type it writes, so a later representation,
    // or a later call with the same set, does not write it again. Without a caller's set, a local
    // one still prevents repeats within this call.
    PasteboardTypeSet& except = exceptTypes ? *exceptTypes : none;
    std::int32_t count = 0;
    // Declares the type with its data, unless it is excepted or no data comes:
    // a type declared without data and without an owner would promise what no
    // one can give.
    const auto offer = [&](std::u16string_view type, const auto& dataOf) {
        if (except.contains(std::u16string(type)))
            return;
        // The data is made only after the exception check, so an EPS is not converted to PDF when
        // PDF is already there.
        const NSData data = dataOf();
        if (data.isNil())
            return;
        const NSString typeName(type);
        // The type must be declared before its data is set. It is marked as taken only on success,
        // so after a failure a later representation may still supply it.
        if (pasteboard.addTypes({ typeName }, {}) > 0) {
            ++count;
            pasteboard.setData(data, typeName);
            except.insert(std::u16string(type));
        }
    };
    for (const auto& representation : image.representations()) {
        const auto* pdf = dynamic_cast<const NSPDFImageRep*>(representation.get());
        const auto* eps = dynamic_cast<const NSEPSImageRep*>(representation.get());
        const auto* pict = dynamic_cast<const NSPICTImageRep*>(representation.get());
        if (pdf)
            offer(NSPDFPboardType, [&] { return pdf->PDFRepresentation(); });
        // One EPS can supply two types, PDF here and PostScript below. With an EPS followed by a
        // PDF representation, the PDF comes from the EPS if its conversion succeeds.
        if (eps)
            offer(NSPDFPboardType, [&] { return PDFDataOfEPS(*eps); });
        if (pict)
            offer(NSPICTPboardType, [&] { return pict->PICTRepresentation(); });
        if (eps)
            offer(NSPostScriptPboardType, [&] { return eps->EPSRepresentation(); });
    }
    if (!except.contains(std::u16string(NSTIFFPboardType))) {
        // The provider may run long after this function has returned, so it captures its own
        // NSImage and not a reference to the parameter.
        const NSImage owner = image;
        const PasteboardOwner provide = [owner](NSPasteboard& board, const NSString& type) {
            pasteboardProvideDataForType(owner, board, type);
        };
        if (pasteboard.addTypes({ NSString(NSTIFFPboardType) }, provide) > 0)
            ++count;
    }
    return count;
}

void pasteboardProvideDataForType(const NSImage& image, NSPasteboard& pasteboard, const NSString& type)
{
    // Only TIFF is promised, so a request for another type is ignored.
    if (type != NSTIFFPboardType)
        return;
    pasteboard.setData(image.TIFFRepresentation(), type);
}

namespace detail {

std::uint64_t fileTypeIconLookups() { return workspaceLookups.load(std::memory_order_relaxed); }

} // namespace detail

} // namespace welmo
