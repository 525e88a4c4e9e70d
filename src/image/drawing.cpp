#include "welmo/image/drawing.hpp"

#include "welmo/image/inspection.hpp"

#include <cmath>

namespace welmo {

namespace {

// Draws a piece: directly through the best representation when that gives
// the same picture faster, else through the platform's compositing.
void drawPiece(const NSImage& image, NSRect rect, NSRect fromRect, NSCompositingOperation operation, float fraction)
{
    if (detail::drawsRepresentationDirectly(operation, fraction, fromRect, image)) {
        image.drawRepresentation(image.bestRepresentationForDevice(nullptr), rect);
        return;
    }
    image.drawInRect(rect, fromRect, operation, fraction);
}

// Draws a piece upside down over the same area of the page.
void drawMirroredPiece(const NSImage& image, NSRect rect, NSRect fromRect, NSCompositingOperation operation,
                       float fraction)
{
    const float top = rect.origin.y + rect.size.height;
    // Without the translation the piece would land mirrored about y 0; a
    // rect whose top is not finite cannot be drawn anyway.
    if (!std::isfinite(top))
        return;
    NSGraphicsContext* context = NSGraphicsContext::currentContext();
    CGContextRef port = context ? context->graphicsPort() : nullptr;
    CGContextSaveGState(port);
    CGContextTranslateCTM(port, 0, top);
    CGContextScaleCTM(port, 1, -1);
    rect.origin.y = 0;
    drawPiece(image, rect, fromRect, operation, fraction);
    CGContextRestoreGState(port);
}

// The platform draws a flipped image upside down; an opaque one is turned
// back. Flipped is asked first: hasAlpha walks the representations.
bool needsMirroring(const NSImage& image) { return image.isFlipped() && !hasAlpha(image); }

void drawCompensatedPiece(const NSImage& image, bool mirror, NSRect rect, NSRect fromRect,
                          NSCompositingOperation operation, float fraction)
{
    if (mirror)
        drawMirroredPiece(image, rect, fromRect, operation, fraction);
    else
        drawPiece(image, rect, fromRect, operation, fraction);
}

// Appends start, start + step, ... while below end, each sum rounded to
// single precision as it is drawn; false when a position stops advancing
// or there would be more than limit of them.
bool appendPositions(float start, float step, float end, std::size_t limit, std::vector<float>& positions)
{
    for (float at = start; at < end;) {
        if (positions.size() == limit)
            return false;
        positions.push_back(at);
        const float next = at + step;
        if (!(next > at))
            return false;
        at = next;
    }
    return true;
}

// The first tile's position when an odd number of tiles, the fewest that
// cover extent, is centred on it.
float centredStart(float origin, float extent, float step)
{
    double count = std::ceil(extent / step);
    if (std::fmod(count, 2.0) == 0)
        count += 1;
    return static_cast<float>(origin - (count * step - extent) * 0.5);
}

// Leaves an image's scaling when resized as it was found, on every exit.
class ScalingKeeper {
public:
    explicit ScalingKeeper(NSImage& image) : m_image(image), m_kept(image.scalesWhenResized()) {}
    ~ScalingKeeper()
    {
        if (!m_kept)
            m_image.setScalesWhenResized(false);
    }
    ScalingKeeper(const ScalingKeeper&) = delete;
    ScalingKeeper& operator=(const ScalingKeeper&) = delete;

    bool kept() const { return m_kept; }

private:
    NSImage& m_image;
    bool m_kept;
};

} // namespace

namespace detail {

bool& repeatedDrawingEnabled()
{
    thread_local bool enabled = true;
    return enabled;
}

bool drawsRepresentationDirectly(NSCompositingOperation operation, float fraction, NSRect fromRect,
                                 const NSImage& image, bool (*drawingToScreen)())
{
    return operation == NSCompositeSourceOver && fraction >= 1.0f && NSEqualRects(fromRect, NSZeroRect)
        && !hasAlpha(image) && drawingToScreen();
}

TileLayout tileLayout(NSRect rect, NSSize tileSize, bool tileHorizontally, bool tileVertically, bool centre)
{
    TileLayout layout;
    if (!tileHorizontally && !tileVertically)
        return layout;
    if ((tileHorizontally && !(tileSize.width > 0)) || (tileVertically && !(tileSize.height > 0)))
        return layout;
    layout.step = NSMakeSize(tileHorizontally ? tileSize.width : rect.size.width,
                             tileVertically ? tileSize.height : rect.size.height);
    NSPoint start = rect.origin;
    if (centre && tileHorizontally)
        start.x = centredStart(rect.origin.x, rect.size.width, layout.step.width);
    if (centre && tileVertically)
        start.y = centredStart(rect.origin.y, rect.size.height, layout.step.height);
    const float maxX = rect.origin.x + rect.size.width;
    const float maxY = rect.origin.y + rect.size.height;
    const bool fits = appendPositions(start.x, layout.step.width, maxX, kMaxTilePieces, layout.columns)
        && !layout.columns.empty()
        && appendPositions(start.y, layout.step.height, maxY, kMaxTilePieces / layout.columns.size(), layout.rows);
    if (!fits) {
        layout.columns.clear();
        layout.rows.clear();
    }
    return layout;
}

} // namespace detail

void drawCenteredInRect(const NSImage& image, NSRect rect, NSRect fromRect, NSCompositingOperation operation,
                        float fraction)
{
    if (NSEqualSizes(fromRect.size, NSZeroSize))
        fromRect.size = image.size();
    NSRect destination;
    destination.origin.x = static_cast<float>(rect.origin.x + (rect.size.width - fromRect.size.width) * 0.5);
    destination.origin.y = static_cast<float>(rect.origin.y + (rect.size.height - fromRect.size.height) * 0.5);
    destination.size = fromRect.size;
    drawCompensatedPiece(image, needsMirroring(image), destination, fromRect, operation, fraction);
}

void drawInRect(const NSImage& image, NSRect rect, NSRect fromRect, NSCompositingOperation operation, float fraction,
                bool tileHorizontally, bool tileVertically, bool centre)
{
    if (!tileHorizontally && !tileVertically) {
        drawCompensatedPiece(image, needsMirroring(image), rect, fromRect, operation, fraction);
        return;
    }
    const NSSize tileSize = NSEqualSizes(fromRect.size, NSZeroSize) ? image.size() : fromRect.size;
    const detail::TileLayout layout = detail::tileLayout(rect, tileSize, tileHorizontally, tileVertically, centre);
    if (layout.isEmpty())
        return;
    // Whole copies that need no turning paint as one pattern where the
    // platform can give the very pixels of the copies drawn one by one.
    if (detail::repeatedDrawingEnabled() && NSEqualRects(fromRect, NSZeroRect) && NSEqualSizes(layout.step, image.size())
        && !needsMirroring(image)) {
        const NSRect first = NSMakeRect(layout.columns.front(), layout.rows.front(), layout.step.width, layout.step.height);
        const NSRect area = NSMakeRect(first.origin.x, first.origin.y, layout.step.width * float(layout.columns.size()),
                                       layout.step.height * float(layout.rows.size()));
        if (image.drawRepeatedInRect(area, first, operation, fraction))
            return;
    }
    // Only drawing happens in the loop, so the image's pixels stay as they
    // are, and the platform need convert them once rather than per tile.
    const RepeatedDrawingScope repeated;
    for (const float x : layout.columns) {
        // Asked again for each column, as the tiles may take long to draw.
        const bool mirror = needsMirroring(image);
        for (const float y : layout.rows)
            drawCompensatedPiece(image, mirror, NSMakeRect(x, y, layout.step.width, layout.step.height), fromRect,
                                 operation, fraction);
    }
}

bool drawBestRepresentationInRect(const NSImage& image, NSRect rect)
{
    const NSImage::Representation best = image.bestRepresentationForDevice(nullptr);
    if (!best)
        return false;
    return image.drawRepresentation(best, rect);
}

void drawFlippedInRect(const NSImage& image, NSRect rect, NSCompositingOperation operation, float fraction)
{
    drawMirroredPiece(image, rect, NSZeroRect, operation, fraction);
}

void drawFlippedInRect(const NSImage& image, NSRect rect, NSCompositingOperation operation)
{
    drawFlippedInRect(image, rect, operation, 1.0f);
}

void drawScaledInRect(NSImage& image, NSRect rect, bool flip, NSCompositingOperation operation, float fraction)
{
    const ScalingKeeper keeper(image);
    if (!keeper.kept())
        image.setScalesWhenResized(true);
    if (flip)
        drawMirroredPiece(image, rect, NSZeroRect, operation, fraction);
    else
        drawPiece(image, rect, NSZeroRect, operation, fraction);
}

void drawScaledInRect(NSImage& image, NSRect rect, bool flip, NSCompositingOperation operation)
{
    drawScaledInRect(image, rect, flip, operation, 1.0f);
}

} // namespace welmo
