#include "drawing_internal.hpp"

#include <algorithm>
#include <cmath>

namespace welmo::detail {

namespace {

cairo_operator_t cairoOperator(NSCompositingOperation operation)
{
    switch (operation) {
    case NSCompositeClear:
        return CAIRO_OPERATOR_CLEAR;
    case NSCompositeCopy:
        return CAIRO_OPERATOR_SOURCE;
    case NSCompositeSourceIn:
        return CAIRO_OPERATOR_IN;
    case NSCompositeSourceOut:
        return CAIRO_OPERATOR_OUT;
    case NSCompositeSourceAtop:
        return CAIRO_OPERATOR_ATOP;
    case NSCompositeDestinationOver:
        return CAIRO_OPERATOR_DEST_OVER;
    case NSCompositeDestinationIn:
        return CAIRO_OPERATOR_DEST_IN;
    case NSCompositeDestinationOut:
        return CAIRO_OPERATOR_DEST_OUT;
    case NSCompositeDestinationAtop:
        return CAIRO_OPERATOR_DEST_ATOP;
    case NSCompositeXOR:
        return CAIRO_OPERATOR_XOR;
    case NSCompositePlusLighter:
        return CAIRO_OPERATOR_ADD;
    case NSCompositeSourceOver:
    case NSCompositeHighlight:
    case NSCompositePlusDarker:
        break;
    }
    return CAIRO_OPERATOR_OVER;
}

cairo_antialias_t antialiasOf(bool flag) { return flag ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE; }

struct DeviceBox {
    int x = 0, y = 0, width = 0, height = 0;
};

// The pixels that shape and clip can touch, within the surface.
DeviceBox deviceBoxOf(cairo_t* cr, cairo_surface_t* surface, const Shape& shape)
{
    cairo_save(cr);
    cairo_new_path(cr);
    shape(cr);
    cairo_clip(cr);
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    double xs[] = { x1, x2, x1, x2 }, ys[] = { y1, y1, y2, y2 };
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        left = std::min(left, xs[i]);
        right = std::max(right, xs[i]);
        top = std::min(top, ys[i]);
        bottom = std::max(bottom, ys[i]);
    }
    cairo_restore(cr);
    const double width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    left = std::clamp(std::floor(left), 0.0, width);
    right = std::clamp(std::ceil(right), 0.0, width);
    top = std::clamp(std::floor(top), 0.0, height);
    bottom = std::clamp(std::ceil(bottom), 0.0, height);
    if (!(right > left) || !(bottom > top))
        return {};
    return { int(left), int(top), int(right - left), int(bottom - top) };
}

// Plus-darker, which cairo lacks: the source and the coverage of shape and
// clip are drawn apart over the box, then mixed into the destination.
void compositePlusDarker(CGContext& port, cairo_pattern_t* source, const Shape& shape, double alpha)
{
    cairo_t* cr = port.cr.get();
    cairo_surface_t* target = port.surface.get();
    const DeviceBox box = deviceBoxOf(cr, target, shape);
    if (box.width == 0)
        return;
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);

    CairoSurface sourcePixels(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height));
    CairoSurface coverage(cairo_image_surface_create(CAIRO_FORMAT_A8, box.width, box.height));
    if (cairo_surface_status(sourcePixels.get()) != CAIRO_STATUS_SUCCESS
        || cairo_surface_status(coverage.get()) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_surface_set_device_offset(sourcePixels.get(), -box.x, -box.y);
    cairo_surface_set_device_offset(coverage.get(), -box.x, -box.y);
    {
        CairoContext paint(cairo_create(sourcePixels.get()));
        cairo_set_matrix(paint.get(), &matrix);
        cairo_set_source(paint.get(), source);
        cairo_set_operator(paint.get(), CAIRO_OPERATOR_SOURCE);
        cairo_paint_with_alpha(paint.get(), alpha);
    }
    {
        CairoContext mask(cairo_create(coverage.get()));
        for (const Clip& clip : port.state.clips) {
            cairo_new_path(mask.get());
            cairo_append_path(mask.get(), clip.devicePath.get());
            cairo_set_fill_rule(mask.get(), clip.fillRule);
            cairo_set_antialias(mask.get(), antialiasOf(clip.antialias));
            cairo_clip(mask.get());
        }
        cairo_set_matrix(mask.get(), &matrix);
        cairo_set_antialias(mask.get(), antialiasOf(port.state.antialias));
        cairo_new_path(mask.get());
        shape(mask.get());
        cairo_set_source_rgba(mask.get(), 0, 0, 0, 1);
        cairo_fill(mask.get());
    }
    cairo_surface_flush(sourcePixels.get());
    cairo_surface_flush(coverage.get());
    cairo_surface_flush(target);

    std::uint8_t* destination = cairo_image_surface_get_data(target);
    const int destinationStride = cairo_image_surface_get_stride(target);
    const std::uint8_t* sourceRows = cairo_image_surface_get_data(sourcePixels.get());
    const int sourceStride = cairo_image_surface_get_stride(sourcePixels.get());
    const std::uint8_t* coverageRows = cairo_image_surface_get_data(coverage.get());
    const int coverageStride = cairo_image_surface_get_stride(coverage.get());
    for (int y = 0; y < box.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(destination + std::ptrdiff_t(box.y + y) * destinationStride) + box.x;
        plusDarkerRow(row, reinterpret_cast<const std::uint32_t*>(sourceRows + std::ptrdiff_t(y) * sourceStride),
                      coverageRows + std::ptrdiff_t(y) * coverageStride, std::size_t(box.width));
    }
    cairo_surface_mark_dirty_rectangle(target, box.x, box.y, box.width, box.height);
}

} // namespace

void plusDarkerRow(std::uint32_t* destination, const std::uint32_t* source, const std::uint8_t* coverage,
                   std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned m = coverage[i];
        if (m == 0)
            continue;
        const std::uint32_t d = destination[i], s = source[i];
        std::uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int dc = int((d >> shift) & 0xFF), sc = int((s >> shift) & 0xFF);
            const int r = std::max(0, sc + dc - 255);
            // d + (r − d) × m / 255, rounded; exact r at full coverage.
            const int mixed = m == 255 ? r : dc + ((r - dc) * int(m) + (r >= dc ? 127 : -127)) / 255;
            out |= std::uint32_t(mixed) << shift;
        }
        destination[i] = out;
    }
}

void composite(CGContext& port, cairo_pattern_t* source, const Shape& shape, NSCompositingOperation operation,
               double alpha)
{
    if (!port.canDraw() || !source || !(alpha > 0))
        return;
    alpha = std::min(alpha, 1.0);
    if (operation < NSCompositeClear || operation > NSCompositePlusLighter)
        return;
    if (operation == NSCompositePlusDarker) {
        compositePlusDarker(port, source, shape, alpha);
        return;
    }
    cairo_t* cr = port.cr.get();
    cairo_save(cr);
    cairo_set_antialias(cr, antialiasOf(port.state.antialias));
    // Clipping to the shape and painting keeps every operation, the
    // unbounded ones (source-in, copy) included, inside the shape.
    cairo_new_path(cr);
    shape(cr);
    cairo_clip(cr);
    cairo_set_source(cr, source);
    cairo_set_operator(cr, cairoOperator(operation));
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

void rgbaToARGB32(const std::uint8_t* rgba, std::uint32_t* argb, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, rgba += 4) {
        const std::uint32_t a = rgba[3];
        const std::uint32_t r = std::min<std::uint32_t>(rgba[0], a), g = std::min<std::uint32_t>(rgba[1], a),
                            b = std::min<std::uint32_t>(rgba[2], a);
        argb[i] = a << 24 | r << 16 | g << 8 | b;
    }
}

void rgbToARGB32(const std::uint8_t* rgb, std::uint32_t* argb, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, rgb += 3)
        argb[i] = 0xFF000000u | std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2];
}

void argb32ToRGBA(const std::uint32_t* argb, std::uint8_t* rgba, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, rgba += 4) {
        const std::uint32_t pixel = argb[i];
        rgba[0] = std::uint8_t(pixel >> 16);
        rgba[1] = std::uint8_t(pixel >> 8);
        rgba[2] = std::uint8_t(pixel);
        rgba[3] = std::uint8_t(pixel >> 24);
    }
}

} // namespace welmo::detail
