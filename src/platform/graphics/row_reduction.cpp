#include "row_reduction.hpp"

#include <algorithm>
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
void RowReduction::add(const Sample* row)
{
    // Samples is the pixel's sample count when known here, else 0 (m_samples).
    const int samples = Samples ? Samples : m_samples;
    Sum* sums = m_sixteenBits ? reinterpret_cast<Sum*>(m_sums16.data()) : reinterpret_cast<Sum*>(m_sums8.data());
    int x = 0;
    int end = std::min(m_firstBlockWide, m_sourceWide);
    for (int block = 0; block < m_wide; ++block, sums += samples) {
        Sum partial[5] = {};
        for (; x < end; ++x, row += samples)
            for (int s = 0; s < samples; ++s)
                partial[s] += row[s];
        for (int s = 0; s < samples; ++s)
            sums[s] += partial[s];
        end = std::min(end + m_factor, m_sourceWide);
    }
}

template <typename Sample, typename Sum>
void RowReduction::write(std::uint8_t* out)
{
    const Sum* sums = m_sixteenBits ? reinterpret_cast<const Sum*>(m_sums16.data())
                                    : reinterpret_cast<const Sum*>(m_sums8.data());
    Sample* samples = reinterpret_cast<Sample*>(out);
    int start = 0;
    int end = std::min(m_firstBlockWide, m_sourceWide);
    for (int block = 0; block < m_wide; ++block) {
        const Sum count = Sum(end - start) * Sum(m_rows);
        for (int s = 0; s < m_samples; ++s, ++sums, ++samples)
            *samples = static_cast<Sample>((*sums + count / 2) / count);
        start = end;
        end = std::min(end + m_factor, m_sourceWide);
    }
}

void RowReduction::addRow(const void* row)
{
    if (m_rowsAdded >= m_sourceHigh)
        return;
    if (m_sixteenBits) {
        const auto* samples = static_cast<const std::uint16_t*>(row);
        switch (m_samples) {
        case 1: add<std::uint16_t, std::uint64_t, 1>(samples); break;
        case 2: add<std::uint16_t, std::uint64_t, 2>(samples); break;
        case 3: add<std::uint16_t, std::uint64_t, 3>(samples); break;
        case 4: add<std::uint16_t, std::uint64_t, 4>(samples); break;
        default: add<std::uint16_t, std::uint64_t, 0>(samples); break;
        }
    } else {
        const auto* samples = static_cast<const std::uint8_t*>(row);
        switch (m_samples) {
        case 1: add<std::uint8_t, std::uint32_t, 1>(samples); break;
        case 2: add<std::uint8_t, std::uint32_t, 2>(samples); break;
        case 3: add<std::uint8_t, std::uint32_t, 3>(samples); break;
        case 4: add<std::uint8_t, std::uint32_t, 4>(samples); break;
        default: add<std::uint8_t, std::uint32_t, 0>(samples); break;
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
        write<std::uint16_t, std::uint64_t>(out);
        std::fill(m_sums16.begin(), m_sums16.end(), 0u);
    } else {
        write<std::uint8_t, std::uint32_t>(out);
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
