// Drawing into and with images: focus on an image's cache, the choice of the
// best representation, and the drawing of bitmaps and caches through cairo.

#include "box_shrink.hpp"
#include "drawing_internal.hpp"

#include "../codecs/codecs.hpp"
#include "../documents/documents_internal.hpp"
#include "../image_internal.hpp"
#include "../codecs/colour.hpp"
#include "../pixels.hpp"

#include <algorithm>
#include <cmath>

namespace welmo {

namespace {

// An image with the focus: the cache drawn into and the context doing it.
struct Focus {
    std::shared_ptr<detail::ImageAccess::Fields> image;
    std::shared_ptr<NSCachedImageRep> cache;
    bool isNewCache = false;
    std::size_t depth = 0;
};

std::vector<Focus>& focusStack()
{
    thread_local std::vector<Focus> stack;
    return stack;
}

cairo_filter_t filterOf(NSImageInterpolation interpolation)
{
    switch (interpolation) {
    case NSImageInterpolationNone:
        return CAIRO_FILTER_NEAREST;
    case NSImageInterpolationHigh:
        // Reducing, cairo's good filter averages every source pixel under a
        // destination pixel (a box prefilter) before interpolating.
        return CAIRO_FILTER_GOOD;
    case NSImageInterpolationDefault:
    case NSImageInterpolationLow:
        break;
    }
    return CAIRO_FILTER_BILINEAR;
}

bool isUsableSize(NSSize size)
{
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
}

// Whether y grows upward on the page in the port's user space.
bool userSpaceIsUpward(cairo_t* cr)
{
    double dx = 0, dy = 1;
    cairo_user_to_device_distance(cr, &dx, &dy);
    return dy < 0;
}

// The length in device pixels of a distance in the port's user space.
double deviceLength(cairo_t* cr, double dx, double dy)
{
    cairo_user_to_device_distance(cr, &dx, &dy);
    return std::hypot(dx, dy);
}

// How many times more pixels across and down the part of the source holds
// than the rect covers on the device; 0 when the rect covers none.
double reductionOnDevice(cairo_t* cr, double partWide, double partHigh, NSRect rect)
{
    const double deviceWide = deviceLength(cr, rect.size.width, 0);
    const double deviceHigh = deviceLength(cr, 0, rect.size.height);
    if (!(deviceWide > 0) || !(deviceHigh > 0))
        return 0;
    return std::min(partWide / deviceWide, partHigh / deviceHigh);
}

// A bitmap still to decode that is drawn with the high-quality filter onto
// far fewer device pixels than its part holds is decoded reduced instead,
// for this drawing alone (the bitmap stays pending): at the largest reduction
// that still leaves twice the device pixels across and down, so that the
// filter does the last step as it would from the whole picture, or from a
// preview the file stores that fills the device pixels the whole picture
// covers. Empty when the whole picture is to be drawn.
detail::ReducedBitmap reducedFor(const NSImageRep& representation, double reduction)
{
    const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(&representation);
    const detail::PendingPixels* pending = bitmap ? detail::BitmapAccess::pendingOf(*bitmap) : nullptr;
    const double ratio = reduction / 2;
    if (!pending || !pending->codec || !pending->codec->readReduced || !(ratio >= 2))
        return {};
    // The codec answers the reduction it makes: JPEG's decoder stops at 1/8,
    // a reduction by blocks while rows decode takes any whole factor.
    constexpr double kLargestAsked = 1 << 16;
    const int wide = bitmap->pixelsWide(), high = bitmap->pixelsHigh();
    detail::ReductionWanted wanted;
    wanted.largest = static_cast<int>(std::min(ratio, kLargestAsked));
    wanted.boxWide = static_cast<int>(std::ceil(wide / reduction));
    wanted.boxHigh = static_cast<int>(std::ceil(high / reduction));
    detail::ReducedBitmap reduced = pending->codec->readReduced(pending->bytes.span(), pending->page, wanted);
    if (!reduced.bitmap)
        return {};
    if (reduced.source != detail::ReducedSource::Picture) {
        // A preview: smaller, of the picture's proportions within 1 %.
        const double across = double(reduced.bitmap->pixelsWide()) / wide, down = double(reduced.bitmap->pixelsHigh()) / high;
        if (!reduced.scaledToSize || !(across < 1) || !(down < 1) || std::fabs(across / down - 1) > 0.01)
            return {};
        return reduced;
    }
    // The reduced picture must be the whole one at 1/denominator, rounded up.
    const auto expected = [&](int pixels) { return (pixels + reduced.denominator - 1) / reduced.denominator; };
    if (reduced.denominator < 2 || reduced.bitmap->pixelsWide() != expected(wide)
        || reduced.bitmap->pixelsHigh() != expected(high))
        return {};
    return reduced;
}

// The pixels a bitmap or cache converts from, or null.
const std::uint8_t* pixelsOf(const NSImageRep& representation)
{
    if (const auto* cache = dynamic_cast<const NSCachedImageRep*>(&representation))
        return cache->bitmapData();
    if (const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(&representation))
        return bitmap->bitmapData();
    return nullptr;
}

// The conversions kept by the repeated-drawing scopes of this thread.
struct ConvertedPixels {
    const NSImageRep* representation = nullptr;
    const std::uint8_t* pixels = nullptr;
    int wide = 0, high = 0;
    detail::CairoSurface surface;
};
struct RepeatedDrawing {
    int depth = 0;
    std::vector<ConvertedPixels> kept;
};
// A tile loop draws one picture; a few more cover patterns of several.
constexpr std::size_t kKeptConversions = 4;

RepeatedDrawing& repeatedDrawing()
{
    thread_local RepeatedDrawing state;
    return state;
}

// surfaceOfPixels, reused within a repeated-drawing scope: the same
// representation over the same pixel buffer of the same size gives the kept
// conversion (the scope's holder promises that the pixels do not change).
detail::CairoSurface convertedSurfaceOf(const NSImageRep& representation)
{
    RepeatedDrawing& state = repeatedDrawing();
    if (state.depth == 0)
        return detail::surfaceOfPixels(representation);
    const std::uint8_t* pixels = pixelsOf(representation);
    const int wide = representation.pixelsWide(), high = representation.pixelsHigh();
    for (const ConvertedPixels& converted : state.kept)
        if (converted.representation == &representation && converted.pixels == pixels && converted.wide == wide
            && converted.high == high)
            return detail::CairoSurface(cairo_surface_reference(converted.surface.get()));
    detail::CairoSurface surface = detail::surfaceOfPixels(representation);
    if (!surface)
        return surface;
    if (state.kept.size() == kKeptConversions)
        state.kept.erase(state.kept.begin());
    state.kept.push_back({ &representation, pixels, wide, high,
                           detail::CairoSurface(cairo_surface_reference(surface.get())) });
    return surface;
}

// Whether the rectangle's corners fall on whole device pixels under a
// transformation that neither scales nor turns (a mirror is fine).
bool isPixelAligned(CGContext& port, NSRect rect)
{
    cairo_matrix_t ctm;
    cairo_get_matrix(port.cr.get(), &ctm);
    if (ctm.xy != 0 || ctm.yx != 0 || std::fabs(ctm.xx) != 1 || std::fabs(ctm.yy) != 1)
        return false;
    const double corners[] = { rect.origin.x * ctm.xx + ctm.x0, rect.origin.y * ctm.yy + ctm.y0,
                               (double(rect.origin.x) + rect.size.width) * ctm.xx + ctm.x0,
                               (double(rect.origin.y) + rect.size.height) * ctm.yy + ctm.y0 };
    for (const double corner : corners)
        if (!std::isfinite(corner) || corner != std::floor(corner))
            return false;
    return true;
}

bool drawPixels(CGContext& port, const NSImageRep& representation, const detail::DrawRequest& request)
{
    const NSRect& rect = request.rect;
    const NSRect& from = request.fromRect;
    // Source pixels per point of the source; pixels of the reduced or boxed
    // picture when one is drawn (its last pixels may cover a part of a block
    // only).
    double scaleX = representation.pixelsWide() / double(request.fromSize.width);
    double scaleY = representation.pixelsHigh() / double(request.fromSize.height);
    NSGraphicsContext* context = NSGraphicsContext::currentContext();
    const cairo_filter_t filter = filterOf(context ? context->imageInterpolation() : NSImageInterpolationDefault);
    // Reducing with the high-quality filter: a pending bitmap decodes reduced,
    // then what is still more than four times the device pixels is averaged
    // by boxes on the way into cairo, which does the last step.
    double reduction = filter == CAIRO_FILTER_GOOD && port.cr
        ? reductionOnDevice(port.cr.get(), from.size.width * scaleX, from.size.height * scaleY, rect)
        : 0;
    const detail::ReducedBitmap reduced = reduction > 0 ? reducedFor(representation, reduction) : detail::ReducedBitmap {};
    const NSImageRep& source = reduced.bitmap ? *reduced.bitmap : representation;
    if (reduced.bitmap && reduced.scaledToSize) {
        scaleX = source.pixelsWide() / double(request.fromSize.width);
        scaleY = source.pixelsHigh() / double(request.fromSize.height);
        reduction = reduced.source == detail::ReducedSource::Picture
            ? reduction / reduced.denominator
            : reduction * source.pixelsWide() / representation.pixelsWide();
    } else if (reduced.bitmap) {
        scaleX /= reduced.denominator;
        scaleY /= reduced.denominator;
        reduction /= reduced.denominator;
    }
    const int boxes = detail::boxShrinkEnabled() && reduction >= 8 ? static_cast<int>(reduction / 4) : 1;
    // A reduced picture is made for this drawing alone; only the
    // representation's own pixels are worth keeping converted.
    const auto surface = boxes > 1 ? detail::shrunkSurfaceOfPixels(source, boxes)
        : reduced.bitmap           ? detail::surfaceOfPixels(source)
                                   : convertedSurfaceOf(source);
    if (!surface)
        return false;
    scaleX /= boxes;
    scaleY /= boxes;
    // The source part in pixels, rows counted from the top.
    const double left = from.origin.x * scaleX;
    const double top = (request.sourceFlipped ? from.origin.y : request.fromSize.height - from.origin.y - from.size.height)
        * scaleY;
    const double stepX = from.size.width * scaleX / rect.size.width;
    const double stepY = from.size.height * scaleY / rect.size.height;
    if (!std::isfinite(left) || !std::isfinite(top) || !(stepX > 0) || !(stepY > 0) || !std::isfinite(stepX)
        || !std::isfinite(stepY))
        return false;

    if (request.repeatOver && !(boxes == 1 && !reduced.bitmap && stepX == 1 && stepY == 1 && isPixelAligned(port, rect)
                                && isPixelAligned(port, *request.repeatOver)))
        return false;

    cairo_matrix_t matrix;
    if (request.topAtMaxY)
        cairo_matrix_init(&matrix, stepX, 0, 0, -stepY, left - rect.origin.x * stepX,
                          top + (double(rect.origin.y) + rect.size.height) * stepY);
    else
        cairo_matrix_init(&matrix, stepX, 0, 0, stepY, left - rect.origin.x * stepX, top - rect.origin.y * stepY);
    detail::CairoPattern pattern(cairo_pattern_create_for_surface(surface.get()));
    cairo_pattern_set_matrix(pattern.get(), &matrix);
    cairo_pattern_set_extend(pattern.get(), request.repeatOver ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern.get(), filter);
    const NSRect shape = request.repeatOver.value_or(rect);
    detail::composite(port, pattern.get(), [shape](cairo_t* cr) { detail::appendRect(cr, shape); }, request.operation,
                      request.fraction);
    return true;
}

} // namespace

namespace detail {

CairoSurface surfaceOfPixels(const NSImageRep& representation)
{
    const int wide = representation.pixelsWide(), high = representation.pixelsHigh();
    if (wide <= 0 || high <= 0)
        return nullptr;
    const auto* cache = dynamic_cast<const NSCachedImageRep*>(&representation);
    const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(&representation);
    if ((!cache || !cache->bitmapData()) && (!bitmap || !bitmap->bitmapData()))
        return nullptr;
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, wide, high));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_surface_flush(surface.get());
    std::uint8_t* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (cache) {
        for (int y = 0; y < high; ++y)
            rgbaToARGB32(cache->bitmapData() + y * cache->bytesPerRow(),
                         reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(y) * stride), std::size_t(wide));
    } else if (const int decoded = std::clamp(bitmap->rowsDecoded(), 0, high);
               !bitmap->hasAlpha() && !DeviceRowSource::needsConversion(*bitmap)) {
        // Opaque samples that need no conversion (most photographs) are read
        // as RGB: no alpha to add, premultiply by and take off. Rows a
        // damaged file did not give stay as the surface was made: clear.
        RowSource rows(*bitmap, RowFormat { ColourModel::RGB, false, 8, false });
        for (int y = 0; y < decoded; ++y)
            rgbToARGB32(rows.row(y), reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(y) * stride),
                        std::size_t(wide));
    } else {
        // Samples in a profile of their own are converted to sRGB here.
        DeviceRowSource rows(*bitmap);
        for (int y = 0; y < decoded; ++y)
            rgbaToARGB32(rows.row(y), reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(y) * stride),
                         std::size_t(wide));
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

bool drawRepresentation(const NSImageRep& representation, const DrawRequest& request)
{
    CGContext* port = currentPort();
    if (!port || !isDrawableRect(request.rect) || !isDrawableRect(request.fromRect) || !isUsableSize(request.fromSize))
        return false;
    if (representation.isKindOfClass<NSBitmapImageRep>() || representation.isKindOfClass<NSCachedImageRep>())
        return drawPixels(*port, representation, request);
    return DocumentAccess::draw(representation, request);
}

} // namespace detail

RepeatedDrawingScope::RepeatedDrawingScope() { ++repeatedDrawing().depth; }

RepeatedDrawingScope::~RepeatedDrawingScope()
{
    RepeatedDrawing& state = repeatedDrawing();
    if (--state.depth == 0)
        state.kept.clear();
}

bool NSImageRep::drawInRect(NSRect rect) const
{
    detail::DrawRequest request;
    request.rect = rect;
    request.fromRect = NSMakeRect(0, 0, 1, 1);
    request.fromSize = NSMakeSize(1, 1);
    return detail::drawRepresentation(*this, request);
}

void NSImage::lockFocus()
{
    Image* image = m_image.get();
    std::shared_ptr<NSCachedImageRep> cache;
    bool isNewCache = false;
    if (image && isUsableSize(size())) {
        for (auto it = image->representations.rbegin(); it != image->representations.rend() && !cache; ++it)
            if (auto found = std::dynamic_pointer_cast<NSCachedImageRep>(*it); found && found->size() == size())
                cache = std::move(found);
        if (!cache) {
            cache = NSCachedImageRep::initWithSize(size());
            isNewCache = true;
        }
    }
    detail::CairoSurface surface;
    if (cache) {
        surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cache->pixelsWide(), cache->pixelsHigh()));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
            surface.reset();
            cache.reset();
        }
    }
    if (cache && !isNewCache) {
        std::uint8_t* pixels = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        for (int y = 0; y < cache->pixelsHigh(); ++y)
            detail::rgbaToARGB32(cache->bitmapData() + y * cache->bytesPerRow(),
                                 reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(y) * stride),
                                 std::size_t(cache->pixelsWide()));
        cairo_surface_mark_dirty(surface.get());
    }
    const bool flipped = isFlipped();
    NSGraphicsContext& context = detail::ContextAccess::push(std::move(surface), flipped);
    focusStack().push_back({ m_image, cache, isNewCache, detail::ContextAccess::depth() });
    if (!cache)
        return;
    cairo_t* cr = context.graphicsPort()->cr.get();
    if (!cr)
        return;
    const NSSize points = size();
    if (flipped) {
        cairo_scale(cr, cache->pixelsWide() / double(points.width), cache->pixelsHigh() / double(points.height));
    } else {
        cairo_translate(cr, 0, cache->pixelsHigh());
        cairo_scale(cr, cache->pixelsWide() / double(points.width), -cache->pixelsHigh() / double(points.height));
    }
    if (isNewCache) {
        const NSRect whole = NSMakeRect(0, 0, points.width, points.height);
        if (const Representation best = bestRepresentationForDevice()) {
            drawRepresentation(best, whole);
        } else if (image->backgroundColor.alpha > 0) {
            image->backgroundColor.set();
            NSRectFill(whole);
            NSColor::blackColor().set();
        }
    }
}

void NSImage::unlockFocus()
{
    auto& stack = focusStack();
    if (stack.empty() || stack.back().image != m_image
        || stack.back().depth != detail::ContextAccess::depth())
        return;
    const Focus focus = std::move(stack.back());
    stack.pop_back();
    if (focus.cache) {
        cairo_surface_t* surface = NSGraphicsContext::currentContext()->graphicsPort()->surface.get();
        if (surface) {
            cairo_surface_flush(surface);
            const std::uint8_t* pixels = cairo_image_surface_get_data(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            for (int y = 0; y < focus.cache->pixelsHigh(); ++y)
                detail::argb32ToRGBA(reinterpret_cast<const std::uint32_t*>(pixels + std::ptrdiff_t(y) * stride),
                                     focus.cache->bitmapData() + y * focus.cache->bytesPerRow(),
                                     std::size_t(focus.cache->pixelsWide()));
        }
        if (focus.isNewCache) {
            auto& list = m_image->representations;
            std::erase_if(list, [](const Representation& r) { return r->isKindOfClass<NSCachedImageRep>(); });
            list.push_back(focus.cache);
        }
    }
    detail::ContextAccess::pop();
}

NSImage::Representation NSImage::bestRepresentationForDevice(std::nullptr_t) const
{
    if (!m_image)
        return nullptr;
    const auto& list = m_image->representations;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->isKindOfClass<NSCachedImageRep>())
            return *it;
    Representation best;
    std::int64_t mostPixels = -1;
    for (const Representation& representation : list) {
        if (!representation->isKindOfClass<NSBitmapImageRep>())
            continue;
        const std::int64_t pixels = std::int64_t(representation->pixelsWide()) * representation->pixelsHigh();
        if (pixels > mostPixels) {
            mostPixels = pixels;
            best = representation;
        }
    }
    if (best)
        return best;
    return list.empty() ? nullptr : list.front();
}

bool NSImage::drawRepresentation(const Representation& representation, NSRect rect) const
{
    CGContext* port = detail::currentPort();
    if (!m_image || !representation || !port || !detail::isDrawableRect(rect))
        return false;
    const NSColor kept = port->state.color;
    port->state.color = m_image->backgroundColor;
    NSRectFill(rect);
    port->state.color = kept;
    detail::DrawRequest request;
    request.rect = rect;
    request.fromRect = NSMakeRect(0, 0, 1, 1);
    request.fromSize = NSMakeSize(1, 1);
    request.topAtMaxY = !m_image->flipped;
    return detail::drawRepresentation(*representation, request);
}

namespace {

// Drawing the part fromRect of the image (NSZeroRect: all of it) into rect.
detail::DrawRequest requestToDraw(const NSImage& image, NSRect rect, NSRect fromRect, NSCompositingOperation operation,
                                  float fraction)
{
    const NSSize points = image.size();
    detail::DrawRequest request;
    request.rect = rect;
    request.fromRect = NSEqualRects(fromRect, NSZeroRect) ? NSMakeRect(0, 0, points.width, points.height) : fromRect;
    request.fromSize = points;
    request.operation = operation;
    request.fraction = fraction;
    request.sourceFlipped = image.isFlipped();
    request.topAtMaxY = !image.isFlipped();
    request.background = image.backgroundColor();
    return request;
}

} // namespace

void NSImage::drawInRect(NSRect rect, NSRect fromRect, NSCompositingOperation operation, float fraction) const
{
    const Representation best = bestRepresentationForDevice();
    if (!best)
        return;
    detail::drawRepresentation(*best, requestToDraw(*this, rect, fromRect, operation, fraction));
}

bool NSImage::drawRepeatedInRect(NSRect area, NSRect tile, NSCompositingOperation operation, float fraction) const
{
    const Representation best = bestRepresentationForDevice();
    const NSSize points = size();
    if (!best || !(best->isKindOfClass<NSBitmapImageRep>() || best->isKindOfClass<NSCachedImageRep>())
        || !NSEqualSizes(tile.size, points) || !isUsableSize(points))
        return false;
    // Whole cells only: the area's edges lie on the grid.
    const auto onGrid = [](double edge, double origin, double step) {
        const double cells = (edge - origin) / step;
        return std::isfinite(cells) && cells == std::floor(cells);
    };
    if (!(area.size.width > 0) || !(area.size.height > 0) || !onGrid(area.origin.x, tile.origin.x, points.width)
        || !onGrid(area.origin.y, tile.origin.y, points.height)
        || !onGrid(double(area.origin.x) + area.size.width, tile.origin.x, points.width)
        || !onGrid(double(area.origin.y) + area.size.height, tile.origin.y, points.height))
        return false;
    detail::DrawRequest request = requestToDraw(*this, tile, NSZeroRect, operation, fraction);
    request.repeatOver = area;
    return detail::drawRepresentation(*best, request);
}

void NSImage::compositeToPoint(NSPoint point, NSCompositingOperation operation) const
{
    CGContext* port = detail::currentPort();
    const Representation best = bestRepresentationForDevice();
    if (!port || !best)
        return;
    const NSSize points = size();
    const bool upward = userSpaceIsUpward(port->cr.get());
    detail::DrawRequest request;
    request.rect = NSMakeRect(point.x, upward ? point.y : point.y - points.height, points.width, points.height);
    request.fromRect = NSMakeRect(0, 0, points.width, points.height);
    request.fromSize = points;
    request.operation = operation;
    request.sourceFlipped = m_image->flipped;
    request.topAtMaxY = upward != m_image->flipped;
    request.background = m_image->backgroundColor;
    detail::drawRepresentation(*best, request);
}

} // namespace welmo
