#pragma once
// Inside the graphics platform: reducing a picture by a whole factor while its
// rows come, for readers that decode row by row and for drawing. Blocks of
// factor × factor pixels are averaged sample by sample into a bitmap of the
// rows' own layout, so that no full-size picture is ever held and the small
// one keeps what the full one would have (colour model, alpha, depth, profile).

#include "welmo/platform/graphics/image_rep.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace welmo::detail {

// Where the blocks lie when the picture's size is no multiple of the factor:
// the partial blocks at the right and bottom (as stored), or at the left and
// top, so that they end at the right and bottom of a picture seen turned or
// mirrored.
struct BlockAlignment {
    bool partialAtLeft = false;
    bool partialAtTop = false;
};

// The alignment that puts the partial blocks at the right and bottom of the
// picture as seen under an orientation (TIFF/EXIF tag 274).
//   1 => {NO, NO};  3 => {YES, YES};  6 => {NO, YES};  8 => {YES, NO}
BlockAlignment blockAlignmentFor(int orientation);

// Averages of factor × factor blocks of meshed rows of 8- or 16-bit samples,
// written into a bitmap of the same layout of ceil(wide / factor) ×
// ceil(high / factor) pixels. Each sample averages on its own at its own depth,
// rounded to the nearest; premultiplied samples stay premultiplied. Blocks at
// the edges average the pixels they hold.
//   factor 2, 8-bit RGB rows (0,0,0) (4,4,4) / (8,8,8) (12,12,12) => one pixel of 6s
//   factor 2, 3 rows of 1 pixel (10) (20) (40)                    => (15) / (40)
class RowReduction {
public:
    // The largest factor taken: block sums of 16-bit samples stay within 64
    // bits, those of 8-bit samples within 32.
    static constexpr int kLargestFactor = 4096;

    // Whether the layout's rows can be averaged: meshed, 8 or 16 bits a
    // sample, no padding within a pixel.
    static bool takes(const NSBitmapImageRep& bitmap);

    // The most a reduction may hold besides its target (its sums of a block
    // row and of each column): a quarter of a whole bitmap's limit, which
    // only absurdly wide pictures reach (a 16-bit one 1 × 10^8 wide would
    // need more than twice its own whole bitmap).
    static constexpr std::uint64_t kMostWorkingBytes = kMaxBitmapBytes / 4;

    // A target for the rows of a picture of the layout: the same layout at
    // ceil(wide / factor) × ceil(high / factor), allocated; null when it
    // cannot be made, its rows cannot be averaged or the sums would hold
    // more than kMostWorkingBytes.
    //   4000 × 3000 RGB, factor 7 => 572 × 429 RGB
    static std::shared_ptr<NSBitmapImageRep> makeTarget(const BitmapLayout& whole, int factor);

    // The target must be taken and ceil(wide / factor) × ceil(high / factor).
    RowReduction(NSBitmapImageRep& target, int sourceWide, int sourceHigh, int factor, BlockAlignment alignment = {});

    // Adds the next source row (sourceWide pixels in the target's layout);
    // a block row that fills is written to the target.
    void addRow(const void* row);
    // Writes the block row begun, averaged over the rows it holds (a picture
    // cut short); answers how many rows of the target are written.
    int finish();

    int rowsAdded() const { return m_rowsAdded; }
    int rowsWritten() const { return m_rowsWritten; }

private:
    template <typename Sample, typename Sum, int Samples>
    void add(const Sample* row, Sum* sums);
    template <typename Sample, typename Sum>
    void addBySamples(const Sample* row, Sum* sums);
    template <typename Sample, typename Sum>
    void write(const Sum* sums, std::uint8_t* out);
    void takeBlockRow();
    // One past the last source column of a block.
    int blockEnd(int block) const { return std::min(m_firstBlockWide + block * m_factor, m_sourceWide); }

    NSBitmapImageRep& m_target;
    int m_sourceWide, m_sourceHigh, m_factor;
    int m_samples;
    bool m_sixteenBits;
    int m_firstBlockWide;  // the first block's columns: the partial one when aligned so
    int m_firstBlockHigh;  // the first block row's rows
    int m_wide;
    int m_rows = 0;        // rows in the block row begun
    int m_rowsAdded = 0;
    int m_rowsWritten = 0;
    std::vector<std::uint32_t> m_sums8;  // per target sample, 8-bit rows
    std::vector<std::uint64_t> m_sums16; // per target sample, 16-bit rows
    // 8-bit rows of a block row are first added column by column (a loop
    // the compiler makes vector code of), and the columns summed into blocks
    // once the block row is whole; empty where a column's sum could pass
    // 16 bits (factors above 257).
    std::vector<std::uint16_t> m_columnSums;
};

} // namespace welmo::detail
