#include "box_shrink.hpp"

#include "../codecs/colour.hpp"
#include "../pixels.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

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
        // Red and blue, then green and alpha, side by side in 16-bit lanes,
        // which hold 257 pixels of 255; longer blocks are added in parts.
        while (x < end) {
            const int part = std::min(end, x + 256);
            std::uint32_t redBlue = 0, greenAlpha = 0;
            for (; x < part; ++x, rgba += 4) {
                std::uint32_t pixel;
                std::memcpy(&pixel, rgba, 4);
                if constexpr (std::endian::native == std::endian::big)
                    pixel = pixel >> 24 | (pixel >> 8 & 0xFF00u) | (pixel << 8 & 0xFF0000u) | pixel << 24;
                redBlue += pixel & 0x00FF00FFu;
                greenAlpha += (pixel >> 8) & 0x00FF00FFu;
            }
            // The pixel's bytes red, green, blue, alpha as a little-endian
            // word: red and blue in the low and high lanes of one sum, green
            // and alpha in the other's.
            sums[0] += redBlue & 0xFFFFu;
            sums[1] += greenAlpha & 0xFFFFu;
            sums[2] += redBlue >> 16;
            sums[3] += greenAlpha >> 16;
        }
    }
    ++m_rows;
}

void BoxShrink::addRGBRow(const std::uint8_t* rgb)
{
    std::uint32_t* sums = m_sums.data();
    int x = 0;
    for (int block = 0; block < m_wide; ++block, sums += 4) {
        const int end = std::min(x + m_factor, m_sourceWide);
        std::uint32_t red = 0, green = 0, blue = 0;
        const int count = end - x;
        for (; x < end; ++x, rgb += 3) {
            red += rgb[0];
            green += rgb[1];
            blue += rgb[2];
        }
        sums[0] += red, sums[1] += green, sums[2] += blue, sums[3] += 255u * std::uint32_t(count);
    }
    ++m_rows;
}

void BoxShrink::takeRow(std::uint32_t* argb)
{
    if (m_rows == 0)
        return;
    // Dividing by multiplying: (n × ⌈2^32 / count⌉) >> 32 is ⌊n / count⌋
    // while n stays within 2^32 / count, which holds for every n here (at
    // most 256 × count) while count is at most 2^12. Larger blocks divide.
    constexpr std::uint32_t kLargestInvertedCount = 1u << 12;
    const auto inverseOf = [](std::uint64_t count) { return ((std::uint64_t(1) << 32) + count - 1) / count; };
    const std::uint32_t fullCount = std::uint32_t(m_factor * m_rows);
    const std::uint64_t fullInverse = inverseOf(fullCount);
    const std::uint32_t* sums = m_sums.data();
    for (int block = 0; block < m_wide; ++block, sums += 4) {
        const std::uint32_t count = std::uint32_t(std::min(m_factor, m_sourceWide - block * m_factor) * m_rows);
        const std::uint64_t inverse = count == fullCount ? fullInverse : inverseOf(count);
        // Rounded to the nearest.
        const auto average = [count, inverse](std::uint32_t sum) {
            const std::uint64_t n = std::uint64_t(sum) + count / 2;
            return std::uint32_t(count <= kLargestInvertedCount ? (n * inverse) >> 32 : n / count);
        };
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
    // 8-bit RGB without alpha is read as it lies; other layouts as RGBA.
    // Samples in a profile of their own are converted to sRGB first.
    const bool plainRGB = bitmap && bitmap->numberOfPlanes() == 1 && bitmap->bitsPerSample() == 8
        && bitmap->samplesPerPixel() == 3 && bitmap->bitsPerPixel() == 24 && !bitmap->hasAlpha()
        && colourModelOf(bitmap->colorSpaceName().view()) == ColourModel::RGB
        && !DeviceRowSource::needsConversion(*bitmap);
    std::optional<DeviceRowSource> rows;
    if (bitmap && !plainRGB)
        rows.emplace(*bitmap);
    // Rows a damaged file did not give are added clear.
    const int decoded = bitmap ? std::clamp(bitmap->rowsDecoded(), 0, high) : high;
    const std::vector<std::uint8_t> clearRow(decoded < high ? std::size_t(wide) * 4 : 0);
    for (int y = 0; y < high; ++y) {
        if (y >= decoded)
            shrink.addRow(clearRow.data());
        else if (plainRGB)
            shrink.addRGBRow(bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow());
        else
            shrink.addRow(rows ? rows->row(y) : cache->bitmapData() + std::ptrdiff_t(y) * cache->bytesPerRow());
        if ((y + 1) % factor == 0 || y + 1 == high)
            shrink.takeRow(reinterpret_cast<std::uint32_t*>(pixels + std::ptrdiff_t(y / factor) * stride));
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

} // namespace welmo::detail
