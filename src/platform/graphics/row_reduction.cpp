#include "row_reduction.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace welmo::detail {

BlockAlignment blockAlignmentFor(int orientation)
{
    // Stored columns run right to left in the picture as seen (or bottom to
    // top, turned) for 2, 3, 7 and 8; stored rows run upward for 3, 4, 6, 7.
    switch (orientation) {
    case 2: return { true, false };
    case 3: return { true, true };
    case 4: return { false, true };
    case 6: return { false, true };
    case 7: return { true, true };
    case 8: return { true, false };
    default: return {};
    }
}

bool RowReduction::takes(const NSBitmapImageRep& bitmap)
{
    const int bits = bitmap.bitsPerSample();
    return !bitmap.isPlanar() && (bits == 8 || bits == 16) && bitmap.samplesPerPixel() >= 1
        && bitmap.samplesPerPixel() <= 5 && bitmap.bitsPerPixel() == bits * bitmap.samplesPerPixel();
}

RowReduction::RowReduction(NSBitmapImageRep& target, int sourceWide, int sourceHigh, int factor, BlockAlignment alignment)
    : m_target(target), m_sourceWide(sourceWide), m_sourceHigh(sourceHigh), m_factor(factor),
      m_samples(target.samplesPerPixel()), m_sixteenBits(target.bitsPerSample() == 16),
      m_firstBlockWide(alignment.partialAtLeft && sourceWide % factor ? sourceWide % factor : factor),
      m_firstBlockHigh(alignment.partialAtTop && sourceHigh % factor ? sourceHigh % factor : factor),
      m_wide((sourceWide + factor - 1) / factor)
{
    assert(takes(target) && factor >= 1 && factor <= kLargestFactor);
    assert(target.pixelsWide() == m_wide && target.pixelsHigh() == (sourceHigh + factor - 1) / factor);
    if (m_sixteenBits)
        m_sums16.assign(std::size_t(m_wide) * std::size_t(m_samples), 0);
    else
        m_sums8.assign(std::size_t(m_wide) * std::size_t(m_samples), 0);
}

template <typename Sample, typename Sum, int Samples>
void RowReduction::add(const Sample* row, Sum* sums)
{
    // Samples is the pixel's sample count when known here, else 0 (m_samples).
    // The sizes are read once: stores to the sums could alias the members.
    const int samples = Samples ? Samples : m_samples;
    const int wide = m_wide, sourceWide = m_sourceWide, factor = m_factor;
    int x = 0;
    for (int block = 0, end = std::min(m_firstBlockWide, sourceWide); block < wide;
         ++block, sums += samples, end = std::min(end + factor, sourceWide)) {
        Sum partial[5] = {};
        for (; x < end; ++x, row += samples)
            for (int s = 0; s < samples; ++s)
                partial[s] += row[s];
        for (int s = 0; s < samples; ++s)
            sums[s] += partial[s];
    }
}

// Four 8-bit samples a pixel (RGBA, or CMYK): the first and third samples,
// then the second and fourth, side by side in the 16-bit lanes of a word,
// which hold 257 pixels of 255; longer blocks are added in parts.
void RowReduction::addFourBytes(const std::uint8_t* row)
{
    std::uint32_t* sums = m_sums8.data();
    const int wide = m_wide, sourceWide = m_sourceWide, factor = m_factor;
    int x = 0;
    for (int block = 0, end = std::min(m_firstBlockWide, sourceWide); block < wide;
         ++block, sums += 4, end = std::min(end + factor, sourceWide)) {
        while (x < end) {
            const int part = std::min(end, x + 256);
            std::uint32_t firstThird = 0, secondFourth = 0;
            for (; x < part; ++x, row += 4) {
                std::uint32_t pixel;
                std::memcpy(&pixel, row, 4);
                if constexpr (std::endian::native == std::endian::big)
                    pixel = pixel >> 24 | (pixel >> 8 & 0xFF00u) | (pixel << 8 & 0xFF0000u) | pixel << 24;
                firstThird += pixel & 0x00FF00FFu;
                secondFourth += (pixel >> 8) & 0x00FF00FFu;
            }
            sums[0] += firstThird & 0xFFFFu;
            sums[1] += secondFourth & 0xFFFFu;
            sums[2] += firstThird >> 16;
            sums[3] += secondFourth >> 16;
        }
    }
}

template <typename Sample, typename Sum>
void RowReduction::write(const Sum* sums, std::uint8_t* out)
{
    // 8-bit sums divide by multiplying: (n × ⌈2^32 / count⌉) >> 32 is
    // ⌊n / count⌋ while n stays within 2^32 / count, which holds for every
    // n here (below 256 × count) while count is at most 2^12.
    constexpr std::uint64_t kLargestInvertedCount = sizeof(Sample) == 1 ? 1u << 12 : 0;
    const auto inverseOf = [](std::uint64_t count) { return ((std::uint64_t(1) << 32) + count - 1) / count; };
    const Sum fullCount = Sum(m_factor) * Sum(m_rows);
    const std::uint64_t fullInverse = inverseOf(fullCount);
    Sample* samples = reinterpret_cast<Sample*>(out);
    int start = 0;
    for (int block = 0; block < m_wide; ++block) {
        const int end = blockEnd(block);
        const Sum count = Sum(end - start) * Sum(m_rows);
        const std::uint64_t inverse = count == fullCount ? fullInverse : inverseOf(count);
        // Rounded to the nearest.
        for (int s = 0; s < m_samples; ++s, ++sums, ++samples) {
            const std::uint64_t n = std::uint64_t(*sums) + count / 2;
            *samples = static_cast<Sample>(count <= kLargestInvertedCount ? (n * inverse) >> 32 : n / count);
        }
        start = end;
    }
}

void RowReduction::addRow(const void* row)
{
    if (m_rowsAdded >= m_sourceHigh)
        return;
    if (m_sixteenBits) {
        const auto* samples = static_cast<const std::uint16_t*>(row);
        std::uint64_t* sums = m_sums16.data();
        switch (m_samples) {
        case 1: add<std::uint16_t, std::uint64_t, 1>(samples, sums); break;
        case 2: add<std::uint16_t, std::uint64_t, 2>(samples, sums); break;
        case 3: add<std::uint16_t, std::uint64_t, 3>(samples, sums); break;
        case 4: add<std::uint16_t, std::uint64_t, 4>(samples, sums); break;
        default: add<std::uint16_t, std::uint64_t, 0>(samples, sums); break;
        }
    } else {
        const auto* samples = static_cast<const std::uint8_t*>(row);
        std::uint32_t* sums = m_sums8.data();
        switch (m_samples) {
        case 1: add<std::uint8_t, std::uint32_t, 1>(samples, sums); break;
        case 2: add<std::uint8_t, std::uint32_t, 2>(samples, sums); break;
        case 3: add<std::uint8_t, std::uint32_t, 3>(samples, sums); break;
        case 4: addFourBytes(samples); break;
        default: add<std::uint8_t, std::uint32_t, 0>(samples, sums); break;
        }
    }
    ++m_rowsAdded;
    ++m_rows;
    const int wanted = m_rowsWritten == 0 ? m_firstBlockHigh : m_factor;
    if (m_rows == wanted || m_rowsAdded == m_sourceHigh)
        takeBlockRow();
}

void RowReduction::takeBlockRow()
{
    if (m_rows == 0 || m_rowsWritten >= m_target.pixelsHigh())
        return;
    std::uint8_t* out = m_target.bitmapData() + std::ptrdiff_t(m_rowsWritten) * m_target.bytesPerRow();
    if (m_sixteenBits) {
        write<std::uint16_t>(m_sums16.data(), out);
        std::fill(m_sums16.begin(), m_sums16.end(), 0u);
    } else {
        write<std::uint8_t>(m_sums8.data(), out);
        std::fill(m_sums8.begin(), m_sums8.end(), 0u);
    }
    m_rows = 0;
    ++m_rowsWritten;
}

int RowReduction::finish()
{
    takeBlockRow();
    return m_rowsWritten;
}

} // namespace welmo::detail
