#include "drawing_internal.hpp"

#include <cmath>

namespace welmo {

namespace {

// This thread's contexts, the current one last.
std::vector<std::unique_ptr<NSGraphicsContext>>& contextStack()
{
    thread_local std::vector<std::unique_ptr<NSGraphicsContext>> stack;
    return stack;
}

bool isFinite(float value) { return std::isfinite(value); }

void applyAntialias(CGContext& port)
{
    cairo_set_antialias(port.cr.get(), port.state.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

} // namespace

NSGraphicsContext::NSGraphicsContext() : m_port(std::make_unique<CGContext>()) {}
NSGraphicsContext::~NSGraphicsContext() = default;

NSGraphicsContext* NSGraphicsContext::currentContext()
{
    auto& stack = contextStack();
    return stack.empty() ? nullptr : stack.back().get();
}

bool NSGraphicsContext::currentContextDrawingToScreen() { return false; }

bool NSGraphicsContext::shouldAntialias() const { return m_port->state.antialias; }

void NSGraphicsContext::setShouldAntialias(bool flag)
{
    m_port->state.antialias = flag;
    if (m_port->canDraw())
        applyAntialias(*m_port);
}

void NSGraphicsContext::setImageInterpolation(NSImageInterpolation interpolation)
{
    if (interpolation >= NSImageInterpolationDefault && interpolation <= NSImageInterpolationHigh)
        m_interpolation = interpolation;
}

void NSGraphicsContext::saveGraphicsState() { CGContextSaveGState(m_port.get()); }
void NSGraphicsContext::restoreGraphicsState() { CGContextRestoreGState(m_port.get()); }

namespace detail {

NSGraphicsContext& ContextAccess::push(CairoSurface surface, bool flipped)
{
    auto context = std::unique_ptr<NSGraphicsContext>(new NSGraphicsContext);
    context->m_flipped = flipped;
    CGContext& port = *context->m_port;
    if (surface && cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS) {
        CairoContext cr(cairo_create(surface.get()));
        if (cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS) {
            port.surface = std::move(surface);
            port.cr = std::move(cr);
            applyAntialias(port);
        }
    }
    auto& stack = contextStack();
    stack.push_back(std::move(context));
    return *stack.back();
}

void ContextAccess::pop()
{
    auto& stack = contextStack();
    if (!stack.empty())
        stack.pop_back();
}

std::size_t ContextAccess::depth() { return contextStack().size(); }

CGContext* currentPort()
{
    NSGraphicsContext* context = NSGraphicsContext::currentContext();
    if (!context || !context->graphicsPort()->canDraw())
        return nullptr;
    return context->graphicsPort();
}

bool isDrawableRect(NSRect rect)
{
    return isFinite(rect.origin.x) && isFinite(rect.origin.y) && isFinite(rect.size.width)
        && isFinite(rect.size.height) && rect.size.width > 0 && rect.size.height > 0;
}

void appendRect(cairo_t* cr, NSRect rect)
{
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

} // namespace detail

void CGContextSaveGState(CGContextRef context)
{
    if (!context)
        return;
    context->saved.push_back(context->state);
    if (context->canDraw())
        cairo_save(context->cr.get());
}

void CGContextRestoreGState(CGContextRef context)
{
    if (!context || context->saved.empty())
        return;
    context->state = std::move(context->saved.back());
    context->saved.pop_back();
    if (context->canDraw()) {
        cairo_restore(context->cr.get());
        applyAntialias(*context);
    }
}

void CGContextTranslateCTM(CGContextRef context, float tx, float ty)
{
    if (!context || !context->canDraw() || !isFinite(tx) || !isFinite(ty))
        return;
    cairo_translate(context->cr.get(), tx, ty);
}

void CGContextScaleCTM(CGContextRef context, float sx, float sy)
{
    // A singular matrix would put cairo into an error state for good.
    if (!context || !context->canDraw() || !isFinite(sx) || !isFinite(sy) || sx == 0 || sy == 0)
        return;
    cairo_scale(context->cr.get(), sx, sy);
}

void NSColor::set() const
{
    NSGraphicsContext* context = NSGraphicsContext::currentContext();
    if (context)
        context->graphicsPort()->state.color = *this;
}

namespace {

detail::CairoPattern colourPattern(NSColor colour)
{
    const auto clamp = [](float value) { return std::isfinite(value) ? std::fmin(std::fmax(value, 0.0f), 1.0f) : 0.0; };
    return detail::CairoPattern(
        cairo_pattern_create_rgba(clamp(colour.red), clamp(colour.green), clamp(colour.blue), clamp(colour.alpha)));
}

} // namespace

void NSRectFill(NSRect rect) { NSRectFillUsingOperation(rect, NSCompositeCopy); }

void NSRectFillUsingOperation(NSRect rect, NSCompositingOperation operation)
{
    CGContext* port = detail::currentPort();
    if (!port || !detail::isDrawableRect(rect))
        return;
    const auto colour = colourPattern(port->state.color);
    detail::composite(*port, colour.get(), [rect](cairo_t* cr) { detail::appendRect(cr, rect); }, operation, 1.0);
}

// Bézier paths.

NSBezierPath NSBezierPath::bezierPathWithRect(NSRect rect)
{
    NSBezierPath path;
    path.appendBezierPathWithRect(rect);
    return path;
}

NSBezierPath NSBezierPath::bezierPathWithOvalInRect(NSRect rect)
{
    NSBezierPath path;
    path.appendBezierPathWithOvalInRect(rect);
    return path;
}

void NSBezierPath::moveToPoint(NSPoint point) { m_elements.push_back({ Element::MoveTo, { point } }); }
void NSBezierPath::lineToPoint(NSPoint point) { m_elements.push_back({ Element::LineTo, { point } }); }
void NSBezierPath::curveToPoint(NSPoint point, NSPoint controlPoint1, NSPoint controlPoint2)
{
    m_elements.push_back({ Element::CurveTo, { controlPoint1, controlPoint2, point } });
}
void NSBezierPath::closePath() { m_elements.push_back({ Element::ClosePath, {} }); }

void NSBezierPath::appendBezierPathWithRect(NSRect rect)
{
    const float x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    moveToPoint({ x, y });
    lineToPoint({ x + w, y });
    lineToPoint({ x + w, y + h });
    lineToPoint({ x, y + h });
    closePath();
}

void NSBezierPath::appendBezierPathWithOvalInRect(NSRect rect)
{
    // Each quarter of the ellipse is one cubic arc; k places the control
    // points so that the arc meets the circle at 45 degrees.
    constexpr float k = 0.5522847498f;
    const float cx = rect.origin.x + rect.size.width / 2, cy = rect.origin.y + rect.size.height / 2;
    const float rx = rect.size.width / 2, ry = rect.size.height / 2;
    moveToPoint({ cx + rx, cy });
    curveToPoint({ cx, cy + ry }, { cx + rx, cy + k * ry }, { cx + k * rx, cy + ry });
    curveToPoint({ cx - rx, cy }, { cx - k * rx, cy + ry }, { cx - rx, cy + k * ry });
    curveToPoint({ cx, cy - ry }, { cx - rx, cy - k * ry }, { cx - k * rx, cy - ry });
    curveToPoint({ cx + rx, cy }, { cx + k * rx, cy - ry }, { cx + rx, cy - k * ry });
    closePath();
}

NSRect NSBezierPath::controlPointBounds() const
{
    bool any = false;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (const Segment& segment : m_elements) {
        const int count = segment.element == Element::CurveTo ? 3 : segment.element == Element::ClosePath ? 0 : 1;
        for (int i = 0; i < count; ++i) {
            const NSPoint p = segment.points[i];
            if (!any) {
                minX = maxX = p.x;
                minY = maxY = p.y;
                any = true;
            }
            minX = std::fmin(minX, p.x);
            maxX = std::fmax(maxX, p.x);
            minY = std::fmin(minY, p.y);
            maxY = std::fmax(maxY, p.y);
        }
    }
    return any ? NSMakeRect(minX, minY, maxX - minX, maxY - minY) : NSZeroRect;
}

namespace {

// The path's segments on cr's path; false when a point is not finite.
bool appendPath(cairo_t* cr, const NSBezierPath& path)
{
    for (const NSBezierPath::Segment& segment : path.segments()) {
        for (const NSPoint& p : segment.points)
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return false;
    }
    for (const NSBezierPath::Segment& segment : path.segments()) {
        const NSPoint* p = segment.points;
        switch (segment.element) {
        case NSBezierPath::Element::MoveTo:
            cairo_move_to(cr, p[0].x, p[0].y);
            break;
        case NSBezierPath::Element::LineTo:
            cairo_line_to(cr, p[0].x, p[0].y);
            break;
        case NSBezierPath::Element::CurveTo:
            cairo_curve_to(cr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
            break;
        case NSBezierPath::Element::ClosePath:
            cairo_close_path(cr);
            break;
        }
    }
    cairo_set_fill_rule(cr, path.windingRule() == NSEvenOddWindingRule ? CAIRO_FILL_RULE_EVEN_ODD
                                                                       : CAIRO_FILL_RULE_WINDING);
    return true;
}

} // namespace

void NSBezierPath::fill() const
{
    CGContext* port = detail::currentPort();
    if (!port || m_elements.empty())
        return;
    const auto colour = colourPattern(port->state.color);
    detail::composite(*port, colour.get(), [this](cairo_t* cr) { appendPath(cr, *this); }, NSCompositeSourceOver, 1.0);
}

void NSBezierPath::addClip() const
{
    CGContext* port = detail::currentPort();
    if (!port)
        return;
    cairo_t* cr = port->cr.get();
    cairo_new_path(cr);
    if (!appendPath(cr, *this))
        cairo_new_path(cr);
    // Kept in device space, where a later transformation cannot move it.
    cairo_save(cr);
    cairo_identity_matrix(cr);
    detail::Clip clip { std::shared_ptr<cairo_path_t>(cairo_copy_path(cr), detail::CairoDeleter()),
                        cairo_get_fill_rule(cr), port->state.antialias };
    cairo_restore(cr);
    applyAntialias(*port);
    cairo_clip(cr);
    port->state.clips.push_back(std::move(clip));
}

} // namespace welmo
