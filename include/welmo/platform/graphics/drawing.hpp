#pragma once
// Drawing: colours, graphics contexts and their state, compositing, rectangle
// fills and Bézier paths, drawn with cairo.
//
// Coordinates are points in the current context's user space; y grows upward
// unless the context is flipped. A context draws into an image between
// NSImage::lockFocus and unlockFocus (see image.hpp); contexts form a stack
// per thread, and with no current context every drawing call does nothing.
// Nothing here draws to a screen.
//
// Compositing: with S the drawn source and D the destination, both
// premultiplied, every operation acts only inside the shape drawn (a filled
// rectangle or path, an image's destination rectangle) and the clip; outside
// them the destination is left alone.
//   NSCompositeCopy         R = S
//   NSCompositeSourceOver   R = S + D × (1 − Sa)
//   NSCompositeSourceIn     R = S × Da
//   NSCompositeSourceAtop   R = S × Da + D × (1 − Sa)
//   NSCompositePlusDarker   R = max(0, S + D − 1), each channel, alpha too
//   NSCompositePlusLighter  R = min(1, S + D), each channel, alpha too
// and the other Porter–Duff operations by their usual formulas.

#include "welmo/platform/foundation/geometry.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace welmo {

constexpr NSPoint NSZeroPoint {};
constexpr NSSize NSZeroSize {};
constexpr NSRect NSZeroRect {};
constexpr bool NSEqualRects(NSRect a, NSRect b) { return a == b; }
constexpr bool NSEqualSizes(NSSize a, NSSize b) { return a == b; }

enum NSCompositingOperation : int {
    NSCompositeClear = 0,
    NSCompositeCopy = 1,
    NSCompositeSourceOver = 2,
    NSCompositeSourceIn = 3,
    NSCompositeSourceOut = 4,
    NSCompositeSourceAtop = 5,
    NSCompositeDestinationOver = 6,
    NSCompositeDestinationIn = 7,
    NSCompositeDestinationOut = 8,
    NSCompositeDestinationAtop = 9,
    NSCompositeXOR = 10,
    NSCompositePlusDarker = 11,
    NSCompositeHighlight = 12, // drawn as source-over
    NSCompositePlusLighter = 13,
};

// How images are resampled when drawn at another size. High takes every
// source pixel into account when reducing (an area average), so fine detail
// turns into its mean colour instead of aliasing.
enum NSImageInterpolation : int {
    NSImageInterpolationDefault = 0, // as low
    NSImageInterpolationNone = 1,    // nearest pixel
    NSImageInterpolationLow = 2,     // bilinear
    NSImageInterpolationHigh = 3,
};

// A colour of four components from 0 to 1 in device RGB, alpha last, not
// premultiplied.
struct NSColor {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;

    static constexpr NSColor clearColor() { return {}; }
    static constexpr NSColor whiteColor() { return { 1, 1, 1, 1 }; }
    static constexpr NSColor blackColor() { return { 0, 0, 0, 1 }; }
    // The colour of text: black.
    static constexpr NSColor textColor() { return blackColor(); }
    // The background of selected text: a light blue (181, 213, 255).
    static constexpr NSColor selectedTextBackgroundColor() { return { 181 / 255.0f, 213 / 255.0f, 1, 1 }; }
    static constexpr NSColor colorWithDeviceWhite(float white, float alpha) { return { white, white, white, alpha }; }
    static constexpr NSColor colorWithDeviceRed(float red, float green, float blue, float alpha)
    {
        return { red, green, blue, alpha };
    }

    // The same colour with another alpha.
    constexpr NSColor colorWithAlphaComponent(float newAlpha) const { return { red, green, blue, newAlpha }; }
    // Makes this the current context's colour for fills (kept in its graphics
    // state); does nothing without a current context.
    void set() const;

    friend constexpr bool operator==(NSColor, NSColor) = default;
};

struct CGContext;
namespace detail {
struct ContextAccess;
} // namespace detail

// The Quartz-style handle of a context's drawing state; null for none.
using CGContextRef = CGContext*;

class NSGraphicsContext {
public:
    NSGraphicsContext(const NSGraphicsContext&) = delete;
    NSGraphicsContext& operator=(const NSGraphicsContext&) = delete;
    ~NSGraphicsContext();

    // The context on top of this thread's stack, or null.
    static NSGraphicsContext* currentContext();
    // NO: every context draws off-screen.
    static bool currentContextDrawingToScreen();

    bool isDrawingToScreen() const { return false; }
    // Whether y grows downward (the focused image is flipped).
    bool isFlipped() const { return m_flipped; }
    CGContextRef graphicsPort() const { return m_port.get(); }

    // Antialiasing of fills, clips and image edges; on in a new context. Part
    // of the graphics state (saved and restored with it).
    bool shouldAntialias() const;
    void setShouldAntialias(bool flag);
    // Default in a new context; not part of the graphics state.
    NSImageInterpolation imageInterpolation() const { return m_interpolation; }
    void setImageInterpolation(NSImageInterpolation interpolation);

    // Saves and restores the graphics state: colour, antialiasing, the
    // transformation and the clip.
    void saveGraphicsState();
    void restoreGraphicsState();

private:
    friend struct detail::ContextAccess;
    NSGraphicsContext();

    std::unique_ptr<CGContext> m_port;
    NSImageInterpolation m_interpolation = NSImageInterpolationDefault;
    bool m_flipped = false;
};

// A run of drawings of the same pixels, as the tiles of a pattern. While one
// lives, each bitmap or cached representation drawn on this thread is
// converted for compositing once, at its first drawing, and the conversion is
// reused for its later drawings instead of being made again every time; what
// is drawn is the same. Its holder must not change those pixels while it
// lives. Scopes nest; the conversions are let go when the outermost ends.
class RepeatedDrawingScope {
public:
    RepeatedDrawingScope();
    ~RepeatedDrawingScope();
    RepeatedDrawingScope(const RepeatedDrawingScope&) = delete;
    RepeatedDrawingScope& operator=(const RepeatedDrawingScope&) = delete;
};

// The graphics state of a context's port; each does nothing for a null port.
void CGContextSaveGState(CGContextRef context);
void CGContextRestoreGState(CGContextRef context);
void CGContextTranslateCTM(CGContextRef context, float tx, float ty);
void CGContextScaleCTM(CGContextRef context, float sx, float sy);

// Fills a rectangle with the current colour: NSRectFill replaces what is
// there (NSCompositeCopy); NSRectFillUsingOperation composites by operation.
void NSRectFill(NSRect rect);
void NSRectFillUsingOperation(NSRect rect, NSCompositingOperation operation);

enum NSWindingRule : int { NSNonZeroWindingRule = 0, NSEvenOddWindingRule = 1 };

// A path of lines and cubic curves in user-space points.
class NSBezierPath {
public:
    NSBezierPath() = default;
    static NSBezierPath bezierPathWithRect(NSRect rect);
    // The ellipse inscribed in the rectangle, as four cubic arcs.
    static NSBezierPath bezierPathWithOvalInRect(NSRect rect);

    void moveToPoint(NSPoint point);
    void lineToPoint(NSPoint point);
    void curveToPoint(NSPoint point, NSPoint controlPoint1, NSPoint controlPoint2);
    void closePath();
    void appendBezierPathWithRect(NSRect rect);
    void appendBezierPathWithOvalInRect(NSRect rect);

    NSWindingRule windingRule() const { return m_windingRule; }
    void setWindingRule(NSWindingRule rule) { m_windingRule = rule; }
    bool isEmpty() const { return m_elements.empty(); }
    // The smallest rectangle holding every point, control points included;
    // NSZeroRect when empty.
    NSRect controlPointBounds() const;

    // Fills the path with the current colour (source-over) in the current
    // context.
    void fill() const;
    // Intersects the current context's clip with the path.
    void addClip() const;

    enum class Element : std::uint8_t { MoveTo, LineTo, CurveTo, ClosePath };
    struct Segment {
        Element element;
        NSPoint points[3]; // CurveTo: control 1, control 2, end
    };
    const std::vector<Segment>& segments() const { return m_elements; }

private:
    std::vector<Segment> m_elements;
    NSWindingRule m_windingRule = NSNonZeroWindingRule;
};

} // namespace welmo
