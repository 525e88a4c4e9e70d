#include "box_shrink.hpp"

#include "../pixels.hpp"

#include <algorithm>
#include <optional>

namespace welmo::detail {

BoxShrink::BoxShrink(int sourceWide, int factor)
    : m_sourceWide(sourceWide), m_factor(factor), m_wide((sourceWide + factor - 1) / factor),
      m_sums(std::size_t(m_wide) * 4, 0)
{
}

void BoxShrink::addRow(const std::uint8_t* rgba)
{
    std::uint32_t* sums = m_sums.data();
    int x = 0;
    for (int block = 0; block < m_wide; ++block, sums += 4) {
        const int end = std::min(x + m_factor, m_sourceWide);
        std::uint32_t r = 0, g = 0, b = 0, a = 0;
        for (; x < end; ++x, rgba += 4) {
            r += rgba[0];
            g += rgba[1];
            b += rgba[2];
            a += rgba[3];
        }
        sums[0] += r, sums[1] += g, sums[2] += b, sums[3] += a;
    }
    ++m_rows;
}

void BoxShrink::takeRow(std::uint32_t* argb)
{
    if (m_rows == 0)
        return;
    const std::uint32_t* sums = m_sums.data();
    for (int block = 0; block < m_wide; ++block, sums += 4) {
        const std::uint32_t count = std::uint32_t(std::min(m_factor, m_sourceWide - block * m_factor) * m_rows);
        const auto average = [count](std::uint32_t sum) { return (sum + count / 2) / count; };
        const std::uint32_t a = average(sums[3]);
        const std::uint32_t r = std::min(average(sums[0]), a), g = std::min(average(sums[1]), a),
                            b = std::min(average(sums[2]), a);
        argb[block] = a << 24 | r << 16 | g << 8 | b;
    }
    std::fill(m_sums.begin(), m_sums.end(), 0u);
    m_rows = 0;
}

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
    if (wide <= 0 || high <= 0 || factor < 2 || ((!cache || !cache->bitmapData()) && (!bitmap || !bitmap->bitmapData())))
        return nullptr;
    BoxShrink shrink(wide, factor);
    const int shrunkHigh = (high + factor - 1) / factor;
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, shrink.wide(), shrunkHigh));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_surface_flush(surface.get());
    std::uint8_t* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    std::optional<RowSource> rows;
    if (bitmap)
        rows.emplace(*bitmap, RowFormat { ColourModel::RGB, true, 8, false });
    for (int y = 0; y < high; ++y) {
        shrink.addRow(rows ? rows->row(y) : cache->bitmapData() + std::ptrdiff_t(y) * cache->bytesPerRow());
        if ((y + 1) % factor == 0 || y + 1 == high)
            shrink.takeRow(reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(y / factor) * stride));
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

} // namespace welmo::detail
