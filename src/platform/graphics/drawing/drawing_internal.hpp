#pragma once
// Inside the drawing code: a context's port on cairo, the compositing step
// that every fill and image drawing ends in, and pixel conversions.

#include "welmo/platform/graphics/drawing.hpp"
#include "welmo/platform/graphics/image.hpp"

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace welmo {

namespace detail {

struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
    void operator()(cairo_path_t* path) const { cairo_path_destroy(path); }
};
using CairoContext = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoDeleter>;
using CairoPattern = std::unique_ptr<cairo_pattern_t, CairoDeleter>;
// A clip path in device coordinates, shared between saved states.
struct Clip {
    std::shared_ptr<cairo_path_t> devicePath;
    cairo_fill_rule_t fillRule = CAIRO_FILL_RULE_WINDING;
    bool antialias = true;
};

struct GraphicsState {
    NSColor color = NSColor::blackColor();
    bool antialias = true;
    std::vector<Clip> clips;
};

} // namespace detail

// A context's drawing state: cairo drawing into an ARGB32 image surface, and
// beside it what cairo cannot be asked for (the current colour, the clip as
// paths). A port without cairo draws nothing.
struct CGContext {
    detail::CairoSurface surface;
    detail::CairoContext cr;
    detail::GraphicsState state;
    std::vector<detail::GraphicsState> saved;

    bool canDraw() const { return cr != nullptr; }
};

namespace detail {

struct ContextAccess {
    // Pushes a new context onto this thread's stack and answers it; its port
    // draws into surface (nothing when null), which it takes over.
    static NSGraphicsContext& push(CairoSurface surface, bool flipped);
    static void pop();
    static std::size_t depth();
};

// The current context's port when it can draw, else null.
CGContext* currentPort();

// Appends a shape to cr's path, in user space.
using Shape = std::function<void(cairo_t*)>;
void appendRect(cairo_t* cr, NSRect rect);
bool isDrawableRect(NSRect rect);

// Paints source through shape into the port by operation at opacity alpha;
// the destination outside shape and clip is left alone.
void composite(CGContext& port, cairo_pattern_t* source, const Shape& shape, NSCompositingOperation operation,
               double alpha);

// Plus-darker on cairo's ARGB32 pixels: r = max(0, s + d − 255) per byte,
// alpha too, then mixed with d by coverage (255: r exactly, 0: d unchanged).
void plusDarkerRow(std::uint32_t* destination, const std::uint32_t* source, const std::uint8_t* coverage,
                   std::size_t count);

// Premultiplied RGBA bytes to and from cairo's native-endian ARGB32. Colour
// above alpha (not validly premultiplied) is held at alpha on the way in.
void rgbaToARGB32(const std::uint8_t* rgba, std::uint32_t* argb, std::size_t count);
// Opaque RGB, three bytes a pixel: as rgbaToARGB32 with alpha 255.
void rgbToARGB32(const std::uint8_t* rgb, std::uint32_t* argb, std::size_t count);
void argb32ToRGBA(const std::uint32_t* argb, std::uint8_t* rgba, std::size_t count);

// An ARGB32 copy of a bitmap's or cache's pixels; null for other kinds or
// when there are no pixels.
CairoSurface surfaceOfPixels(const NSImageRep& representation);

// One drawing of a representation: the part fromRect of a box of fromSize
// points (the whole representation) stretched into rect in user space.
struct DrawRequest {
    NSRect rect;
    NSRect fromRect;
    NSSize fromSize;
    NSCompositingOperation operation = NSCompositeSourceOver;
    double fraction = 1;
    // fromRect counts y from the top of the box instead of the bottom.
    bool sourceFlipped = false;
    // The representation's top row lies at rect's greater y.
    bool topAtMaxY = true;
    // Painted under a vector representation.
    NSColor background = NSColor::clearColor();
    // When set, the picture repeats over this rectangle instead of being
    // drawn once in rect (bitmaps and drawings drawn pixel for pixel only).
    std::optional<NSRect> repeatOver;
};
bool drawRepresentation(const NSImageRep& representation, const DrawRequest& request);

} // namespace detail

} // namespace welmo
