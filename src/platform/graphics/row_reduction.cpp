/*
 * Shrinks a picture by a whole factor as its rows arrive, holding running sums for one row of
 * blocks instead of the full picture. Each source row is added to the sums; when a block row has
 * all its rows, the sums are divided by the pixels they cover, written to the target and cleared.
 * For 8-bit rows and factors up to 257, rows are first added column by column, and the columns are
 * gathered into blocks only once per block row. Rows must come in stored order, with finish()
 * after the last one to flush a block row left incomplete.
 */
#include "row_reduction.hpp"

#include "codecs/codecs.hpp"

#include <algorithm>
#include <cassert>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // Orientations 1 and 5 need neither shift, and an unknown number is treated the same way.
    default: return {};
    }
}

namespace {

// Adds a row of 8-bit samples to 16-bit column sums, sixteen at a time where
// the processor has SSE2 (every x86-64 one), one at a time for the rest.
void addToColumns(const std::uint8_t* row, std::uint16_t* columns, std::size_t count)
{
    // The sums wrap at 16 bits, so the caller may add at most 257 rows between clearings: 257 ×
    // 255 = 65535.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        auto* low = reinterpret_cast<__m128i*>(columns + i);
        auto* high = reinterpret_cast<__m128i*>(columns + i + 8);
        // Interleaving with zero widens each byte to 16 bits, the low eight here and the high
        // eight below.
        _mm_storeu_si128(low, _mm_add_epi16(_mm_loadu_si128(low), _mm_unpacklo_epi8(bytes, zero)));
        _mm_storeu_si128(high, _mm_add_epi16(_mm_loadu_si128(high), _mm_unpackhi_epi8(bytes, zero)));
    }
#endif
    for (; i < count; ++i)
        columns[i] = std::uint16_t(columns[i] + row[i]);
}

} // namespace

bool RowReduction::takes(const NSBitmapImageRep& bitmap)
{
    const int bits = bitmap.bitsPerSample();
    // The limit of five samples matches the fixed partial array in add().
    return !bitmap.isPlanar() && (bits == 8 || bits == 16) && bitmap.samplesPerPixel() >= 1
        && bitmap.samplesPerPixel() <= 5 && bitmap.bitsPerPixel() == bits * bitmap.samplesPerPixel();
}

std::shared_ptr<NSBitmapImageRep> RowReduction::makeTarget(const BitmapLayout& whole, int factor)
{
    if (factor < 1 || factor > kLargestFactor || whole.pixelsWide <= 0 || whole.samplesPerPixel <= 0)
        return nullptr;
    // The sums the constructor makes: one a target sample, and for 8-bit
    // rows one a source sample of each column.
    const auto wide = std::uint64_t(whole.pixelsWide), samples = std::uint64_t(whole.samplesPerPixel);
    // Worked out in 64 bits so that an extreme width can't overflow before the limit is checked.
    const std::uint64_t targetSamples = (wide + std::uint64_t(factor) - 1) / std::uint64_t(factor) * samples;
    const std::uint64_t columns = factor <= 257 ? wide * samples * sizeof(std::uint16_t) : 0;
    // For RGB 4000 wide at factor 7, 8-bit rows need 572 × 3 × 4 = 6864 bytes of block sums and
    // 24000 of column sums. These sizes must follow what the constructor allocates.
    const std::uint64_t working = whole.bitsPerSample == 16 ? targetSamples * sizeof(std::uint64_t)
                                                            : targetSamples * sizeof(std::uint32_t) + columns;
    if (working > kMostWorkingBytes)
        return nullptr;
    BitmapLayout layout = whole;
    layout.pixelsWide = (whole.pixelsWide + factor - 1) / factor;
    layout.pixelsHigh = (whole.pixelsHigh + factor - 1) / factor;
    // The source's row length doesn't apply to the narrower rows.
    layout.bytesPerRow = 0;
    auto bitmap = BitmapAccess::make(layout, true);
    return bitmap && takes(*bitmap) ? bitmap : nullptr;
}

// Holds the target by reference, so it must outlive the reduction. A width of 10 at factor 4 gives
// blocks of 4, 4 and 2 columns, or 2, 4 and 4 with the partial block at the left; rows split the
// same way.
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
    // Whether this is empty decides the path in addRow() and takeBlockRow().
    if (!m_sixteenBits && factor <= 257)
        m_columnSums.assign(std::size_t(sourceWide) * std::size_t(m_samples), 0);
}

// Adds one row into the block sums without clearing them. Sample is the source sample, or a 16-bit
// column sum standing in for a whole block row.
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
        // Summed locally and added once per block, which keeps stores to the sums out of the inner
        // loop.
        Sum partial[5] = {};
        for (; x < end; ++x, row += samples)
            for (int s = 0; s < samples; ++s)
                partial[s] += row[s];
        for (int s = 0; s < samples; ++s)
            sums[s] += partial[s];
    }
}

// Needs m_rows above zero, as the divisor is the block's columns times the rows actually added; a
// block row cut short is thus still a true average.
template <typename Sample, typename Sum>
void RowReduction::write(const Sum* sums, std::uint8_t* out)
{
    // 8-bit sums divide by multiplying: (n × ⌈2^32 / count⌉) >> 32 is
    // ⌊n / count⌋ while n stays within 2^32 / count, which holds for every
    // n here (below 256 × count) while count is at most 2^12.
    constexpr std::uint64_t kLargestInvertedCount = sizeof(Sample) == 1 ? 1u << 12 : 0;
    // Rounded up, so the product never falls just short of a whole quotient. For sums of 24 over 4
    // pixels, n is 26 and the inverse 2^30, giving 6.
    const auto inverseOf = [](std::uint64_t count) { return ((std::uint64_t(1) << 32) + count - 1) / count; };
    const Sum fullCount = Sum(m_factor) * Sum(m_rows);
    const std::uint64_t fullInverse = inverseOf(fullCount);
    Sample* samples = reinterpret_cast<Sample*>(out);
    int start = 0;
    for (int block = 0; block < m_wide; ++block) {
        const int end = blockEnd(block);
        const Sum count = Sum(end - start) * Sum(m_rows);
        // Only partial blocks at the edges need an inverse of their own.
        const std::uint64_t inverse = count == fullCount ? fullInverse : inverseOf(count);
        // Rounded to the nearest.
        for (int s = 0; s < m_samples; ++s, ++sums, ++samples) {
            const std::uint64_t n = std::uint64_t(*sums) + count / 2;
            *samples = static_cast<Sample>(count <= kLargestInvertedCount ? (n * inverse) >> 32 : n / count);
        }
        start = end;
    }
}

template <typename Sample, typename Sum>
void RowReduction::addBySamples(const Sample* row, Sum* sums)
{
    switch (m_samples) {
    case 1: add<Sample, Sum, 1>(row, sums); break;
    case 2: add<Sample, Sum, 2>(row, sums); break;
    case 3: add<Sample, Sum, 3>(row, sums); break;
    case 4: add<Sample, Sum, 4>(row, sums); break;
    // Five samples, the most takes() allows, use the count held at run time.
    default: add<Sample, Sum, 0>(row, sums); break;
    }
}

void RowReduction::addRow(const void* row)
{
    // Rows beyond the announced height are ignored, so they can't start a block row the target has
    // no place for.
    if (m_rowsAdded >= m_sourceHigh)
        return;
    // Filled only for 8-bit rows, so it can be tested before the depth.
    if (!m_columnSums.empty()) {
        addToColumns(static_cast<const std::uint8_t*>(row), m_columnSums.data(), m_columnSums.size());
    } else if (m_sixteenBits) {
        addBySamples(static_cast<const std::uint16_t*>(row), m_sums16.data());
    } else {
        addBySamples(static_cast<const std::uint8_t*>(row), m_sums8.data());
    }
    ++m_rowsAdded;
    ++m_rows;
    // Only the first block row can be short at the top. One short at the bottom is closed by the
    // last source row instead.
    const int wanted = m_rowsWritten == 0 ? m_firstBlockHigh : m_factor;
    if (m_rows == wanted || m_rowsAdded == m_sourceHigh)
        takeBlockRow();
}

void RowReduction::takeBlockRow()
{
    // With no rows pending there is nothing to divide by; this makes finish() harmless after a
    // complete picture.
    if (m_rows == 0 || m_rowsWritten >= m_target.pixelsHigh())
        return;
    std::uint8_t* out = m_target.bitmapData() + std::ptrdiff_t(m_rowsWritten) * m_target.bytesPerRow();
    if (!m_columnSums.empty()) {
        // The column sums are read as if they were one source row, then cleared for the next block
        // row.
        addBySamples(m_columnSums.data(), m_sums8.data());
        std::fill(m_columnSums.begin(), m_columnSums.end(), std::uint16_t(0));
    }
    if (m_sixteenBits) {
        write<std::uint16_t>(m_sums16.data(), out);
        std::fill(m_sums16.begin(), m_sums16.end(), 0u);
    } else {
        write<std::uint8_t>(m_sums8.data(), out);
        std::fill(m_sums8.begin(), m_sums8.end(), 0u);
    }
    m_rows = 0;
    // Also tells addRow() that the first block row is done, so later ones wait for the full
    // factor.
    ++m_rowsWritten;
}

int RowReduction::finish()
{
    // If 10 rows at factor 4 stop after 6, the last two are averaged on their own and the answer
    // is 2. Target rows after that are not written here.
    takeBlockRow();
    return m_rowsWritten;
}

} // namespace welmo::detail
