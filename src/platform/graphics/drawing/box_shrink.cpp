#include "box_shrink.hpp"

#include "../codecs/codecs.hpp"
#include "../codecs/colour.hpp"
#include "../pixels.hpp"
#include "../row_reduction.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace welmo::detail {

bool& boxShrinkEnabled()
{
    thread_local bool enabled = true;
    return enabled;
}

CairoSurface shrunkSurfaceOfPixels(const NSImageRep& representation, int factor)
{
    const int wide = representation.pixelsWide(), high = representation.pixelsHigh();
    const auto* cache = dynamic_cast<const NSCachedImageRep*>(&representation);
    const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(&representation);
    if (wide <= 0 || high <= 0 || factor < 2 || factor > RowReduction::kLargestFactor
        || ((!cache || !cache->bitmapData()) && (!bitmap || !bitmap->bitmapData())))
        return nullptr;
    // 8-bit RGB without alpha is averaged as it lies; other layouts as RGBA.
    // Samples in a profile of their own are converted to sRGB first.
    const bool plainRGB = bitmap && bitmap->numberOfPlanes() == 1 && bitmap->bitsPerSample() == 8
        && bitmap->samplesPerPixel() == 3 && bitmap->bitsPerPixel() == 24 && !bitmap->hasAlpha()
        && colourModelOf(bitmap->colorSpaceName().view()) == ColourModel::RGB
        && !DeviceRowSource::needsConversion(*bitmap);
    BitmapLayout layout;
    layout.pixelsWide = (wide + factor - 1) / factor;
    layout.pixelsHigh = (high + factor - 1) / factor;
    layout.samplesPerPixel = plainRGB ? 3 : 4;
    layout.hasAlpha = !plainRGB;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    const auto shrunk = BitmapAccess::make(layout, true);
    if (!shrunk)
        return nullptr;
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, shrunk->pixelsWide(), shrunk->pixelsHigh()));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_surface_flush(surface.get());
    std::uint8_t* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // Each averaged row goes into the surface while it is fresh in the cache.
    int converted = 0;
    const auto convertRows = [&](int written) {
        for (; converted < written; ++converted) {
            const std::uint8_t* in = shrunk->bitmapData() + std::ptrdiff_t(converted) * shrunk->bytesPerRow();
            auto* out = reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(converted) * stride);
            if (!plainRGB) {
                rgbaToARGB32(in, out, std::size_t(shrunk->pixelsWide()));
                continue;
            }
            for (int x = 0; x < shrunk->pixelsWide(); ++x, in += 3)
                out[x] = 0xFF000000u | std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
        }
    };
    RowReduction reduction(*shrunk, wide, high, factor);
    std::optional<DeviceRowSource> rows;
    if (bitmap && !plainRGB)
        rows.emplace(*bitmap);
    // Rows a damaged file did not give are added clear.
    const int decoded = bitmap ? std::clamp(bitmap->rowsDecoded(), 0, high) : high;
    const std::vector<std::uint8_t> clearRow(decoded < high ? std::size_t(wide) * 4 : 0);
    for (int y = 0; y < high; ++y) {
        if (y >= decoded)
            reduction.addRow(clearRow.data());
        else if (plainRGB)
            reduction.addRow(bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow());
        else
            reduction.addRow(rows ? rows->row(y) : cache->bitmapData() + std::ptrdiff_t(y) * cache->bytesPerRow());
        convertRows(reduction.rowsWritten());
    }
    convertRows(reduction.finish());
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

} // namespace welmo::detail
