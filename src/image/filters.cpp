/*
 * Filters, tints, crops and compares whole images. Most functions hand each bitmap representation,
 * last first, to the bitmap function of the same name, which works on it directly; representations
 * of other kinds are passed over. Tinting with a colour, cropping and taking a difference instead
 * draw with the focus locked on an image, and there the order of the compositing steps decides the
 * result. Making a colour transparent may also replace representations, as it needs an alpha
 * channel.
 */
#include "welmo/image/filters.hpp"

#include "welmo/bitmap/layout.hpp"
#include "welmo/bitmap/negative.hpp"
#include "welmo/bitmap/transformation_tables.hpp"
#include "welmo/bitmap/transparency_and_tint.hpp"
#include "welmo/image/inspection.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include "focus.hpp"

#include <memory>

namespace welmo {

namespace {

// Calls apply with every bitmap representation, the last one first. The
// list is a snapshot, so changes apply makes to it are not walked.
template <typename Apply>
void forEachBitmapLastFirst(const NSImage& image, Apply&& apply)
{
    const auto list = image.representations();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        // The kind test is what makes the unchecked static cast below valid.
        if ((*it)->isKindOfClass<NSBitmapImageRep>())
            apply(std::static_pointer_cast<NSBitmapImageRep>(*it));
    }
}

NSRect wholeImage(const NSImage& image) { return { NSZeroPoint, image.size() }; }

} // namespace

// Representations are paired by position, so the same bitmaps in another order are compared with
// different partners. Unequal counts fail before pixels are looked at.
bool isIdentical(const NSImage& image, const NSImage& other)
{
    const auto mine = image.representations();
    const auto theirs = other.representations();
    if (mine.size() != theirs.size())
        return false;
    if (!isBitmapImage(image) || !isBitmapImage(other))
        return false;
    for (std::size_t i = mine.size(); i-- > 0;) {
        // A pair with a non-bitmap on either side has no say; the other pairs decide.
        if (!mine[i]->isKindOfClass<NSBitmapImageRep>() || !theirs[i]->isKindOfClass<NSBitmapImageRep>())
            continue;
        if (!isIdentical(static_cast<const NSBitmapImageRep&>(*mine[i]),
                         static_cast<const NSBitmapImageRep*>(theirs[i].get())))
            return false;
    }
    return true;
}

void scaleWithDivisor(NSImage& image, float divisor, float offset)
{
    // The inner call passes a bitmap, not an image, so overload resolution picks the bitmap
    // function instead of calling this one again. The wrappers below rely on the same thing.
    forEachBitmapLastFirst(image, [&](const auto& bitmap) { scaleWithDivisor(*bitmap, divisor, offset); });
}

void applyMatrixFilter(NSImage& image, const std::int32_t (&matrix)[3][3], std::int32_t divisor, std::int32_t offset,
                       MatrixFilterCallback callback)
{
    forEachBitmapLastFirst(image,
                           [&](const auto& bitmap) { applyMatrixFilter(*bitmap, matrix, divisor, offset, callback); });
}

void applyMatrixesFilter(NSImage& image, const std::int32_t* matrices, std::uint32_t count, std::uint32_t size,
                         std::int32_t divisor, std::int32_t offset, MatrixFilterCallback callback)
{
    forEachBitmapLastFirst(image, [&](const auto& bitmap) {
        // The same matrices serve each bitmap in turn, so they must stay readable until the walk
        // ends.
        applyMatrixesFilter(*bitmap, matrices, count, size, divisor, offset, callback);
    });
}

void edgeDetect(NSImage& image, bool add)
{
    forEachBitmapLastFirst(image, [&](const auto& bitmap) { edgeDetect(*bitmap, add); });
}

void applyStatisticalFilter(NSImage& image, StatisticalFilterCallback callback, bool mono)
{
    forEachBitmapLastFirst(image, [&](const auto& bitmap) { applyStatisticalFilter(*bitmap, callback, mono); });
}

void applyNormalizeFilter(NSImage& image, NormalizeFilterCallback callback, bool mono)
{
    forEachBitmapLastFirst(image, [&](const auto& bitmap) { applyNormalizeFilter(*bitmap, callback, mono); });
}

void medianFilter(NSImage& image, std::uint32_t size)
{
    forEachBitmapLastFirst(image, [&](const auto& bitmap) { medianFilter(*bitmap, size); });
}

void applySampleFilter(NSImage& image, SampleFilterCallback callback)
{
    forEachBitmapLastFirst(image, [&](const auto& bitmap) { applySampleFilter(*bitmap, callback); });
}

void applyPixelFilter(NSImage& image, PixelFilterCallback callback)
{
    forEachBitmapLastFirst(image, [&](const auto& bitmap) { applyPixelFilter(*bitmap, callback); });
}

void applyInterlaceFilter(NSImage& image, std::uint32_t shift)
{
    forEachBitmapLastFirst(image, [&](const auto& bitmap) { applyInterlaceFilter(*bitmap, shift); });
}

void grayScale(NSImage& image, bool threshold, std::uint32_t level)
{
    forEachBitmapLastFirst(image, [&](const auto& bitmap) { grayScale(*bitmap, threshold, level); });
}

void tintSample1(NSImage& image, float sample1, float sample2, float sample3, float sample4)
{
    forEachBitmapLastFirst(image,
                           [&](const auto& bitmap) { tintSample1(*bitmap, sample1, sample2, sample3, sample4); });
}

void tintRed(NSImage& image, float red, float green, float blue) { tintSample1(image, red, green, blue, 0.0f); }

// Repeats the level in three samples: 0.5 reaches tintSample1 as 0.5, 0.5, 0.5 and 0.
void tintGray(NSImage& image, float gray) { tintRed(image, gray, gray, gray); }

void makeTransparentSample1(NSImage& image, float sample1, float sample2, float sample3, float sample4,
                            float threshold)
{
    forEachBitmapLastFirst(image, [&](const std::shared_ptr<NSBitmapImageRep>& bitmap) {
        std::shared_ptr<NSBitmapImageRep> target = bitmap;
        // Transparency needs an alpha channel to go into, so a bitmap without one is swapped for a
        // version that has it. One that has alpha is changed directly.
        if (!bitmap->hasAlpha()) {
            target = bitmapImageRepWithAlpha(*bitmap);
            // Without a replacement the original stays in the image, unfiltered, and the walk goes
            // on.
            if (!target)
                return;
            // The walk follows its snapshot, which also keeps the removed bitmap alive, so the
            // target added here is not visited and filtered again.
            image.removeRepresentation(bitmap);
            image.addRepresentation(target);
        }
        makeTransparentSample1(*target, sample1, sample2, sample3, sample4, threshold);
    });
}

void makeTransparentRed(NSImage& image, float red, float green, float blue, float threshold)
{
    makeTransparentSample1(image, red, green, blue, 0.0f, threshold);
}

void makeTransparentGray(NSImage& image, float gray, float threshold)
{
    makeTransparentRed(image, gray, gray, gray, threshold);
}

void tintWithColor(NSImage& image, NSColor color, NSCompositingOperation operation)
{
    if (image.isNil())
        return;
    const NSRect rect = wholeImage(image);
    // Must come before the colour is set and the fill made, so that both act on this image and not
    // on whatever had the focus before.
    detail::FocusLock focus(image);
    color.set();
    NSRectFillUsingOperation(rect, operation);
}

// Leaves the source alone and tints a new image of the same size. Returns nil for a nil image.
NSImage tintedImageWithColor(const NSImage& image, NSColor color, NSCompositingOperation operation)
{
    if (image.isNil())
        return nullptr;
    NSImage tinted = NSImage::initWithSize(image.size());
    {
        detail::FocusLock focus(tinted);
        // The picture goes down first, because the fill combines with what is already there: with
        // source-atop, for example, the colour shows only where the picture has coverage.
        image.compositeToPoint(NSZeroPoint, NSCompositeSourceOver);
        color.set();
        NSRectFillUsingOperation(wholeImage(image), operation);
    }
    return tinted;
}

NSImage croppedImage(const NSImage& image, const NSBezierPath& path, bool shouldAntialias)
{
    if (image.isNil())
        return nullptr;
    NSImage cropped = NSImage::initWithSize(image.size());
    {
        detail::FocusLock focus(cropped);
        // Has to precede the fill, whose edge it governs. With no current context the setting is
        // skipped.
        if (NSGraphicsContext* context = NSGraphicsContext::currentContext())
            context->setShouldAntialias(shouldAntialias);
        // The filled path is a mask. Source-in keeps the picture in proportion to the alpha
        // already drawn, so black serves only for being opaque; an edge pixel covered by half
        // leaves the picture half transparent there.
        NSColor::blackColor().set();
        path.fill();
        image.compositeToPoint(NSZeroPoint, NSCompositeSourceIn);
    }
    return cropped;
}

// Gives the absolute difference in each channel, as the sum of two one-sided differences that are
// each held at 0. With image 0.7 and other 0.2, the first half is 0.2 + 0.3 − 1, held at 0, and
// the second 0.7 + 0.8 − 1 = 0.5, so the sum is 0.5. A nil other returns the image itself.
NSImage differenceFromImage(const NSImage& image, const NSImage& other)
{
    if (other.isNil())
        return image;
    if (image.isNil())
        return nullptr;
    const NSImage negativeOfImage = negativeImage(image);
    const NSImage negativeOfOther = negativeImage(other);
    // negativeImage gives nil unless the first representation is a bitmap, so both images must
    // meet that.
    if (negativeOfImage.isNil() || negativeOfOther.isNil())
        return nullptr;

    // Both canvases take the first image's size, so parts of the other that reach beyond it are
    // cut off.
    NSImage scratch = NSImage::initWithSize(image.size());
    NSImage difference = NSImage::initWithSize(image.size());
    {
        // max(0, other − image) = other + (1 − image) − 1, held at 0.
        detail::FocusLock focus(scratch);
        other.compositeToPoint(NSZeroPoint, NSCompositeCopy);
        negativeOfImage.compositeToPoint(NSZeroPoint, NSCompositePlusDarker);
    }
    {
        detail::FocusLock focus(difference);
        // Saves the first half before the scratch image is used again for the second.
        scratch.compositeToPoint(NSZeroPoint, NSCompositeCopy);
    }
    {
        // max(0, image − other), the same way round the other way.
        detail::FocusLock focus(scratch);
        // Copy replaces what the scratch image held, so nothing of the first half leaks into the
        // second.
        negativeOfOther.compositeToPoint(NSZeroPoint, NSCompositeCopy);
        image.compositeToPoint(NSZeroPoint, NSCompositePlusDarker);
    }
    {
        // At most one of the two is above 0 in each channel: their sum is
        // the absolute difference.
        detail::FocusLock focus(difference);
        scratch.compositeToPoint(NSZeroPoint, NSCompositePlusLighter);
    }
    return difference;
}

// Looks only at the first representation: if that is not a bitmap, the result is nil even when a
// later one is. The new image holds just the negative, at the original's size.
NSImage negativeImage(const NSImage& image)
{
    const auto list = image.representations();
    if (list.empty() || !list.front()->isKindOfClass<NSBitmapImageRep>())
        return nullptr;
    auto negative = negativeImageRep(static_cast<const NSBitmapImageRep&>(*list.front()));
    if (!negative)
        return nullptr;
    NSImage result = NSImage::initWithSize(image.size());
    result.addRepresentation(std::move(negative));
    return result;
}

} // namespace welmo
