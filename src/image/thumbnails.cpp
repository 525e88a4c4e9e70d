#include "welmo/image/thumbnails.hpp"

#include "welmo/image/inspection.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include "focus.hpp"

#include <cmath>
#include <cstring>
#include <optional>

namespace welmo {

namespace {

float roundedDownToAtLeastOne(float side)
{
    const float rounded = std::floor(side);
    return rounded > 0.0f ? rounded : 1.0f;
}

// Gives an image its background colour back on every exit.
class BackgroundColorKeeper {
public:
    explicit BackgroundColorKeeper(NSImage& image) : m_image(image), m_kept(image.backgroundColor()) {}
    ~BackgroundColorKeeper() { m_image.setBackgroundColor(m_kept); }
    BackgroundColorKeeper(const BackgroundColorKeeper&) = delete;
    BackgroundColorKeeper& operator=(const BackgroundColorKeeper&) = delete;

private:
    NSImage& m_image;
    NSColor m_kept;
};

// Sets antialiasing and interpolation on the current context for a scope and
// puts back those of the two that it changed.
class DrawingSettings {
public:
    DrawingSettings(bool shouldAntialias, NSImageInterpolation interpolation)
        : m_context(NSGraphicsContext::currentContext())
    {
        if (!m_context)
            return;
        const bool antialias = m_context->shouldAntialias();
        const NSImageInterpolation keptInterpolation = m_context->imageInterpolation();
        if (antialias != shouldAntialias) {
            m_antialias = antialias;
            m_context->setShouldAntialias(shouldAntialias);
        }
        if (keptInterpolation != interpolation) {
            m_interpolation = keptInterpolation;
            m_context->setImageInterpolation(interpolation);
        }
    }
    ~DrawingSettings()
    {
        if (m_antialias)
            m_context->setShouldAntialias(*m_antialias);
        if (m_interpolation)
            m_context->setImageInterpolation(*m_interpolation);
    }
    DrawingSettings(const DrawingSettings&) = delete;
    DrawingSettings& operator=(const DrawingSettings&) = delete;

private:
    NSGraphicsContext* m_context;
    std::optional<bool> m_antialias;
    std::optional<NSImageInterpolation> m_interpolation;
};

// Draws the source over the whole of the destination, which has the focus.
void redraw(const NSImage& image, NSSize destinationSize)
{
    const NSImage::Representation best = image.bestRepresentationForDevice(nullptr);
    if (!best)
        return;
    const NSRect whole { NSZeroPoint, destinationSize };
    if (best->isKindOfClass<NSBitmapImageRep>() || best->isKindOfClass<NSCachedImageRep>()) {
        if (best->hasAlpha()) {
            image.backgroundColor().set();
            NSRectFill(whole);
            image.drawInRect(whole, NSZeroRect, NSCompositeSourceOver, 1.0f);
        } else {
            image.drawRepresentation(best, whole);
        }
        return;
    }
    // Documents are drawn on white: the platform paints the image's background
    // colour under them.
    NSImage source = image;
    BackgroundColorKeeper keeper(source);
    source.setBackgroundColor(NSColor::whiteColor());
    source.drawRepresentation(best, whole);
}

// A new image of the size with the source redrawn into it, with or without
// drawing settings.
NSImage redrawn(const NSImage& image, NSSize size, bool cachedSeparately,
                std::optional<std::pair<bool, NSImageInterpolation>> settings)
{
    NSImage destination = initWithSize(size, cachedSeparately);
    detail::FocusLock focus(destination);
    std::optional<DrawingSettings> applied;
    if (settings)
        applied.emplace(settings->first, settings->second);
    redraw(image, destination.size());
    return destination;
}

// What reading back the TIFF data of a drawing of whole pixels (one cache,
// 72 dpi, so its resolution survives exactly) gives, made without the round
// trip: the same samples as 8-bit premultiplied RGBA in calibrated RGB, at
// the cache's size. Null for any other drawing.
std::shared_ptr<NSBitmapImageRep> bitmapOfWholePixelCache(const NSImage& drawing)
{
    const auto list = drawing.representations();
    const auto* cache = list.size() == 1 ? dynamic_cast<const NSCachedImageRep*>(list.front().get()) : nullptr;
    if (!cache || !cache->bitmapData() || cache->size().width != float(cache->pixelsWide())
        || cache->size().height != float(cache->pixelsHigh()))
        return nullptr;
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, cache->pixelsWide(), cache->pixelsHigh(), 8, 4,
                                                             true, false, NSCalibratedRGBColorSpace, 0, 0);
    if (!bitmap || bitmap->bytesPerRow() != cache->bytesPerRow())
        return nullptr;
    std::memcpy(bitmap->bitmapData(), cache->bitmapData(), std::size_t(bitmap->bytesPerPlane()));
    bitmap->setSize(cache->size());
    return bitmap;
}

// The redrawn image with its representations replaced by one bitmap read
// back from its TIFF data.
NSImage asOneBitmap(NSImage destination)
{
    auto bitmap = bitmapOfWholePixelCache(destination);
    if (!bitmap)
        bitmap = NSBitmapImageRep::initWithData(destination.TIFFRepresentation());
    if (!bitmap)
        return destination;
    const auto list = destination.representations();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        destination.removeRepresentation(*it);
    destination.addRepresentation(std::move(bitmap));
    return destination;
}

NSData redrawnTIFF(const NSImage& image, NSSize size, std::optional<std::pair<bool, NSImageInterpolation>> settings)
{
    NSImage destination = NSImage::initWithSize(size);
    {
        detail::FocusLock focus(destination);
        std::optional<DrawingSettings> applied;
        if (settings)
            applied.emplace(settings->first, settings->second);
        redraw(image, destination.size());
    }
    return destination.TIFFRepresentation();
}

} // namespace

NSSize thumb(NSSize box, NSSize size)
{
    if (size.width <= box.width && size.height <= box.height)
        return size;
    NSSize result;
    const float height = size.height * (box.width / size.width);
    if (height <= box.height)
        result = { box.width, height };
    else
        result = { size.width * (box.height / size.height), box.height };
    return { roundedDownToAtLeastOne(result.width), roundedDownToAtLeastOne(result.height) };
}

NSSize scale(float factor, NSSize size)
{
    if (!(factor > 0.0f))
        return size;
    return { std::floor(size.width * factor), std::floor(size.height * factor) };
}

NSSize thumbSize(const NSImage& image, NSSize box) { return thumb(box, pixelSize(image)); }

NSSize scaledSize(const NSImage& image, float factor) { return scale(factor, pixelSize(image)); }

void scaleToThumbSize(NSImage& image, NSSize box)
{
    image.setScalesWhenResized(true);
    image.setSize(thumbSize(image, box));
}

NSImage thumbForSize(const NSImage& image, NSSize box, bool cachedSeparately)
{
    return imageWithSize(image, thumbSize(image, box), cachedSeparately);
}

NSImage thumbForSize(const NSImage& image, NSSize box, bool shouldAntialias, NSImageInterpolation interpolation,
                     bool cachedSeparately)
{
    return imageWithSize(image, thumbSize(image, box), shouldAntialias, interpolation, cachedSeparately);
}

NSImage imageWithSize(const NSImage& image, NSSize size, bool cachedSeparately)
{
    return redrawn(image, size, cachedSeparately, std::nullopt);
}

NSImage imageWithSize(const NSImage& image, NSSize size, bool shouldAntialias, NSImageInterpolation interpolation,
                      bool cachedSeparately)
{
    return redrawn(image, size, cachedSeparately, std::pair { shouldAntialias, interpolation });
}

NSImage bitmapImageWithSize(const NSImage& image, NSSize size, bool cachedSeparately)
{
    return asOneBitmap(imageWithSize(image, size, cachedSeparately));
}

NSImage bitmapImageWithSize(const NSImage& image, NSSize size, bool shouldAntialias,
                            NSImageInterpolation interpolation, bool cachedSeparately)
{
    return asOneBitmap(imageWithSize(image, size, shouldAntialias, interpolation, cachedSeparately));
}

NSData TIFFRepresentationWithSize(const NSImage& image, NSSize size, bool)
{
    return redrawnTIFF(image, size, std::nullopt);
}

NSData TIFFRepresentationWithSize(const NSImage& image, NSSize size, bool shouldAntialias,
                                  NSImageInterpolation interpolation, bool)
{
    return redrawnTIFF(image, size, std::pair { shouldAntialias, interpolation });
}

NSImage bitmapImageCachedSeparately(const NSImage& image, bool cachedSeparately)
{
    return initWithData(image.TIFFRepresentation(), cachedSeparately);
}

NSImage copyOfBitmapImageCachedSeparately(const NSImage& image, bool cachedSeparately)
{
    return initWithData(image.TIFFRepresentation(), cachedSeparately);
}

namespace {

NSImage withFlag(NSImage image, bool cachedSeparately)
{
    if (image)
        image.setCachedSeparately(cachedSeparately);
    return image;
}

} // namespace

NSImage initWithSize(NSSize size, bool cachedSeparately)
{
    return withFlag(NSImage::initWithSize(size), cachedSeparately);
}
NSImage initWithData(const NSData& data, bool cachedSeparately)
{
    return withFlag(NSImage::initWithData(data), cachedSeparately);
}
NSImage initWithContentsOfFile(const NSString& path, bool cachedSeparately)
{
    return withFlag(NSImage::initWithContentsOfFile(path), cachedSeparately);
}
NSImage initWithContentsOfURL(const NSString& url, bool cachedSeparately)
{
    return withFlag(NSImage::initWithContentsOfURL(url), cachedSeparately);
}
NSImage initByReferencingFile(const NSString& path, bool cachedSeparately)
{
    return withFlag(NSImage::initByReferencingFile(path), cachedSeparately);
}
NSImage initWithPasteboard(NSPasteboard& pasteboard, bool cachedSeparately)
{
    return withFlag(NSImage::initWithPasteboard(pasteboard), cachedSeparately);
}

} // namespace welmo
