/*
 * Turns a bitmap's layout into plain numbers and hands out copies of its rows, so that filters can
 * overwrite the bitmap while reading the original values. meshedView checks the layout first, and
 * the copying code relies on those checks. WorkingCopy duplicates the whole buffer, while RowBands
 * slides a smaller window down it, one next() call per band.
 */
#include "bitmap_view.hpp"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace welmo::detail {

std::optional<BitmapView> meshedView(const NSBitmapImageRep& bitmap)
{
    if (bitmap.numberOfPlanes() != 1 || bitmap.bitsPerSample() != 8 || bitmap.bitsPerPixel() <= 0
        || bitmap.bitsPerPixel() % 8 != 0)
        return std::nullopt;
    BitmapView view;
    view.width = bitmap.pixelsWide();
    view.height = bitmap.pixelsHigh();
    view.bytesPerRow = bitmap.bytesPerRow();
    view.bytesPerPixel = bitmap.bitsPerPixel() / 8;
    view.hasAlpha = bitmap.hasAlpha();
    view.colourBytes = view.hasAlpha ? view.bytesPerPixel - 1 : view.bytesPerPixel;
    // This also makes bytesPerRow positive, which RowBands::of needs when it divides by it.
    if (view.width <= 0 || view.height <= 0 || view.bytesPerRow < std::ptrdiff_t(view.pixelBytes()))
        return std::nullopt;
    view.data = bitmap.bitmapData();
    if (!view.data)
        return std::nullopt;
    return view;
}

std::optional<WorkingCopy> WorkingCopy::of(const BitmapView& view)
{
    const std::size_t bytes = std::size_t(view.bytesPerRow) * std::size_t(view.height);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::size_t page = pageSize > 0 ? std::size_t(pageSize) : 4096;
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes take 8192.
    BulkBuffer buffer = BulkBuffer::allocate((bytes + page - 1) / page * page);
    if (!buffer)
        return std::nullopt;
    WorkingCopy copy(view, std::move(buffer));
    copy.refresh();
    return copy;
}

void WorkingCopy::refresh()
{
    std::memcpy(m_buffer.data(), m_view.data, std::size_t(m_view.bytesPerRow) * std::size_t(m_view.height));
}

std::size_t& RowBands::bandBytes()
{
    static std::size_t bytes = 256 * 1024;
    return bytes;
}

std::optional<RowBands> RowBands::of(const BitmapView& view, int halo, int firstRow, int endRow)
{
    if (halo < 0 || firstRow - halo < 0 || endRow + halo > view.height || firstRow > endRow)
        return std::nullopt;
    const std::size_t rowBytes = std::size_t(view.bytesPerRow);
    // At least one row, even when a row exceeds bandBytes(); 4096-byte rows give 64. The inner max
    // keeps clamp's upper bound from falling below 1 for an empty range.
    const int bandRows = int(std::clamp<std::size_t>(bandBytes() / rowBytes, 1, std::size_t(std::max(endRow - firstRow, 1))));
    BulkBuffer buffer = BulkBuffer::allocate(std::size_t(bandRows + 2 * halo) * rowBytes);
    if (!buffer)
        return std::nullopt;
    return RowBands(view, std::move(buffer), halo, bandRows, firstRow, endRow);
}

bool RowBands::next()
{
    if (m_end >= m_last)
        return false;
    const std::size_t rowBytes = std::size_t(m_view.bytesPerRow);
    const int first = m_end, end = std::min(m_end + m_bandRows, m_last);
    // Rows [first − halo, first + halo) in their original state: from the
    // band before, whose copy ends with them, or from the bitmap at the start.
    int copied = first - m_halo;
    if (m_end > m_first) {
        // row() counts from the old m_first, so this must precede its update below. The regions
        // overlap when a band has fewer than 2 × halo rows, hence memmove. With halo 2 and bands
        // of 3 from row 2, the second band keeps rows 3 to 6 and reads on from row 7.
        const std::uint8_t* kept = row(first - m_halo);
        std::memmove(m_buffer.data(), kept, std::size_t(2 * m_halo) * rowBytes);
        copied = first + m_halo;
    }
    m_first = first;
    m_end = end;
    const int through = end + m_halo;
    if (through > copied)
        std::memcpy(m_buffer.data() + std::size_t(copied - (first - m_halo)) * rowBytes, m_view.row(copied),
                    std::size_t(through - copied) * rowBytes);
    return true;
}

} // namespace welmo::detail
