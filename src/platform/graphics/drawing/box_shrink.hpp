#pragma once
// Inside the drawing code: reducing a bitmap by a whole factor before cairo
// resamples it. A large reduction through cairo's good filter visits every
// source pixel in a slow convolution and needs the whole bitmap as an ARGB32
// surface first; averaging blocks of factor × factor pixels on the way in
// leaves cairo a picture at most a few times the destination, which it then
// reduces as before, and the bitmap is never copied whole.

#include "drawing_internal.hpp"

#include <cstdint>
#include <vector>

namespace welmo::detail {

// Averages of factor × factor blocks of premultiplied RGBA rows (or opaque
// RGB rows), as ARGB32. Blocks at the right and bottom edges average the
// pixels they hold; averages round to the nearest.
//   factor 2, rows (0,0,0,0) (4,4,4,4) / (8,8,8,8) (12,12,12,12) => one pixel of 6s
class BoxShrink {
public:
    BoxShrink(int sourceWide, int factor);
    int wide() const { return m_wide; }
    // Adds one source row of sourceWide RGBA pixels to the current block row.
    void addRow(const std::uint8_t* rgba);
    // The same for a row of opaque RGB pixels.
    void addRGBRow(const std::uint8_t* rgb);
    // Writes the average of the rows added since the last call and starts a
    // new block row; nothing when no row was added.
    void takeRow(std::uint32_t* argb);

private:
    int m_sourceWide;
    int m_factor;
    int m_wide;
    int m_rows = 0;
    std::vector<std::uint32_t> m_sums; // red, green, blue, alpha per destination pixel
};

// Whether drawing reduces by boxes where it can: on, unless a test turns it
// off for this thread to compare with cairo's filter alone.
bool& boxShrinkEnabled();

// The representation's pixels reduced by the factor (2 or more) into a new
// ARGB32 surface of ceil(pixels / factor) each way; null for other kinds or
// without pixels.
CairoSurface shrunkSurfaceOfPixels(const NSImageRep& representation, int factor);

} // namespace welmo::detail
