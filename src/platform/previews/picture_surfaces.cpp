#include "picture_surfaces.hpp"

#include <algorithm>
#include <cstring>

namespace welmo {

namespace {

std::uint8_t sampleAt(const std::uint8_t* plane, std::ptrdiff_t rowBytes, int bits, int x, int y, int stride, int sample)
{
    const std::uint8_t* row = plane + y * rowBytes;
    if (bits == 16) {
        std::uint16_t value = 0;
        std::memcpy(&value, row + (std::size_t(x) * stride + sample) * 2, 2);
        return std::uint8_t(value >> 8);
    }
    return row[std::size_t(x) * stride + sample];
}

} // namespace

SurfaceRef surfaceOfBitmap(const NSBitmapImageRep& bitmap)
{
    const int wide = bitmap.pixelsWide(), high = bitmap.pixelsHigh();
    const int bits = bitmap.bitsPerSample(), samples = bitmap.samplesPerPixel();
    if (wide <= 0 || high <= 0 || (bits != 8 && bits != 16) || samples < 1 || samples > 5)
        return nullptr;
    const std::u16string_view space = bitmap.colorSpaceName().isNil() ? std::u16string_view() : bitmap.colorSpaceName().view();
    const bool cmyk = space == NSDeviceCMYKColorSpace;
    const bool black = space == NSDeviceBlackColorSpace || space == NSCalibratedBlackColorSpace;
    const int colours = samples - (bitmap.hasAlpha() ? 1 : 0);
    if (colours != (cmyk ? 4 : colours >= 3 ? 3 : 1))
        return nullptr;
    SurfaceRef surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, wide, high));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    std::uint8_t* planes[NSBitmapImageRep::kMaxPlanes] {};
    bitmap.getBitmapDataPlanes(planes);
    const bool planar = bitmap.isPlanar();
    const int stride = planar ? 1 : bitmap.bitsPerPixel() / bits;
    const auto sample = [&](int x, int y, int which) {
        return planar ? sampleAt(planes[which], bitmap.bytesPerRow(), bits, x, y, 1, 0)
                      : sampleAt(planes[0], bitmap.bytesPerRow(), bits, x, y, stride, which);
    };
    if (!planes[0] || (!planar && stride < samples))
        return nullptr;
    cairo_surface_flush(surface.get());
    std::uint8_t* target = cairo_image_surface_get_data(surface.get());
    const int targetRow = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < high; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(target + std::ptrdiff_t(y) * targetRow);
        for (int x = 0; x < wide; ++x) {
            const std::uint32_t alpha = bitmap.hasAlpha() ? sample(x, y, colours) : 255;
            std::uint32_t r, g, b;
            if (cmyk) {
                const std::uint32_t k = 255 - sample(x, y, 3);
                r = (255 - sample(x, y, 0)) * k / 255;
                g = (255 - sample(x, y, 1)) * k / 255;
                b = (255 - sample(x, y, 2)) * k / 255;
            } else if (colours == 3) {
                r = sample(x, y, 0);
                g = sample(x, y, 1);
                b = sample(x, y, 2);
            } else {
                r = g = b = black ? alpha - std::min<std::uint32_t>(alpha, sample(x, y, 0)) : sample(x, y, 0);
            }
            // Premultiplied already, held to the alpha as cairo requires.
            r = std::min(r, alpha);
            g = std::min(g, alpha);
            b = std::min(b, alpha);
            out[x] = (alpha << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

SurfaceRef pictureSurfaceOfData(const NSData& data, NSSize* sizeInPoints)
{
    if (data.isNil() || data.length() == 0)
        return nullptr;
    const std::shared_ptr<NSBitmapImageRep> bitmap = NSBitmapImageRep::initWithData(data);
    if (!bitmap)
        return nullptr;
    SurfaceRef surface = surfaceOfBitmap(*bitmap);
    if (surface && sizeInPoints) {
        const NSSize size = bitmap->size();
        *sizeInPoints = size.width > 0 && size.height > 0
            ? size
            : NSSize { float(bitmap->pixelsWide()), float(bitmap->pixelsHigh()) };
    }
    return surface;
}

std::shared_ptr<NSBitmapImageRep> bitmapOfSurface(cairo_surface_t* surface)
{
    const int wide = cairo_image_surface_get_width(surface), high = cairo_image_surface_get_height(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (wide <= 0 || high <= 0 || (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32))
        return nullptr;
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, 3, false, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    if (!bitmap)
        return nullptr;
    cairo_surface_flush(surface);
    const std::uint8_t* source = cairo_image_surface_get_data(surface);
    const int sourceRow = cairo_image_surface_get_stride(surface);
    std::uint8_t* target = bitmap->bitmapData();
    for (int y = 0; y < high; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(source + std::ptrdiff_t(y) * sourceRow);
        std::uint8_t* out = target + std::ptrdiff_t(y) * bitmap->bytesPerRow();
        for (int x = 0; x < wide; ++x) {
            const std::uint32_t pixel = in[x];
            const std::uint32_t white = format == CAIRO_FORMAT_ARGB32 ? 255 - (pixel >> 24) : 0;
            out[3 * x] = std::uint8_t(((pixel >> 16) & 0xFF) + white);
            out[3 * x + 1] = std::uint8_t(((pixel >> 8) & 0xFF) + white);
            out[3 * x + 2] = std::uint8_t((pixel & 0xFF) + white);
        }
    }
    return bitmap;
}

} // namespace welmo
