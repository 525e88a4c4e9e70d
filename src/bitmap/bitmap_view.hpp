#pragma once
// How the bitmap filters see a bitmap: its pixel buffer and the numbers that
// address it, checked once before any loop.

#include "welmo/platform/foundation/bulk_memory.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace welmo::detail {

struct BitmapView {
    std::uint8_t* data = nullptr;
    int width = 0, height = 0;
    std::ptrdiff_t bytesPerRow = 0; // at least width × bytesPerPixel, often more
    int bytesPerPixel = 0;          // P: bitsPerPixel / 8
    int colourBytes = 0;            // C: P − 1 with alpha, P without
    bool hasAlpha = false;

    std::uint8_t* row(int y) const { return data + y * bytesPerRow; }
    // The bytes of a row that belong to its pixels: width × P.
    std::size_t pixelBytes() const { return std::size_t(width) * std::size_t(bytesPerPixel); }
    // Whether the rows follow each other without unused bytes between them.
    bool packed() const { return bytesPerRow == std::ptrdiff_t(pixelBytes()); }
};

// The view of an 8-bit meshed bitmap (one plane, 8 bits per sample,
// bitsPerPixel a multiple of 8) with pixels, or nullopt for any other.
std::optional<BitmapView> meshedView(const NSBitmapImageRep& bitmap);

// A copy of a bitmap's whole buffer (bytesPerRow × pixelsHigh), in memory
// rounded up to whole pages and released with the object. The plain
// neighbourhood filters read neighbours here and write results into the
// bitmap; the fast ones read a band at a time (RowBands).
class WorkingCopy {
public:
    // nullopt when the memory cannot be had; the bitmap is then left alone.
    static std::optional<WorkingCopy> of(const BitmapView& view);
    // Copies the bitmap's buffer again (a later pass reads the earlier one's result).
    void refresh();
    const std::uint8_t* row(int y) const { return m_buffer.data() + y * m_view.bytesPerRow; }

private:
    WorkingCopy(const BitmapView& view, BulkBuffer buffer) : m_view(view), m_buffer(std::move(buffer)) {}
    BitmapView m_view;
    BulkBuffer m_buffer;
};

// The rows a neighbourhood filter reads, copied a band at a time into a
// buffer small enough to stay in cache, so that filtering in place reads and
// writes the bitmap once each. Rows [firstRow, endRow) are filtered band by
// band; the copy of a band holds its rows and `halo` rows either side as they
// were before filtering: the rows above a band are already written, so their
// originals are carried over from the band before. Rows in the copy are
// bytesPerRow apart, as in the bitmap, so offsets measured there hold here.
class RowBands {
public:
    // About how many bytes of rows a band holds: 256 KiB, so that a band and
    // its halo stay well inside a core's L2. Tests make it small.
    static std::size_t& bandBytes();

    // nullopt when the memory cannot be had, or the halo reaches past the bitmap.
    static std::optional<RowBands> of(const BitmapView& view, int halo, int firstRow, int endRow);
    // Moves to the next band and copies what it reads; false after the last.
    bool next();
    int firstRow() const { return m_first; }
    int endRow() const { return m_end; }
    // The copy of row y, for y in [firstRow − halo, endRow + halo).
    const std::uint8_t* row(int y) const { return m_buffer.data() + (y - (m_first - m_halo)) * m_view.bytesPerRow; }

private:
    RowBands(const BitmapView& view, BulkBuffer buffer, int halo, int bandRows, int firstRow, int endRow)
        : m_view(view), m_buffer(std::move(buffer)), m_halo(halo), m_bandRows(bandRows), m_first(firstRow),
          m_end(firstRow), m_last(endRow)
    {
    }
    BitmapView m_view;
    BulkBuffer m_buffer;
    int m_halo, m_bandRows;
    int m_first, m_end; // the current band; empty before the first
    int m_last;         // where the filtered rows end
};

// Runs filter(job) on each band of the job's rows [firstRow, endRow), the
// job's source being the band's copy; false, the bitmap untouched, when the
// copy's memory cannot be had. Job is a NeighbourhoodJob or one derived from it.
template <class Job, class Filter>
bool filterInBands(const BitmapView& view, int halo, Job job, Filter&& filter)
{
    auto bands = RowBands::of(view, halo, job.firstRow, job.endRow);
    if (!bands)
        return false;
    while (bands->next()) {
        job.firstRow = bands->firstRow();
        job.endRow = bands->endRow();
        job.sourceFirstRow = job.firstRow - halo;
        job.source = bands->row(job.sourceFirstRow);
        filter(static_cast<const Job&>(job));
    }
    return true;
}

// Each colour channel c of a pixel: every byte without alpha, all but the
// last with it.
inline bool isColourByte(const BitmapView& view, std::size_t byteInRow)
{
    return !view.hasAlpha || byteInRow % std::size_t(view.bytesPerPixel) != std::size_t(view.bytesPerPixel - 1);
}

// Replaces every colour byte b by table[b] (transformation_tables.cpp): the
// vector lookup where the machine has one, else the plain loop.
void applyTable(const BitmapView& view, const std::uint8_t* table);

} // namespace welmo::detail
