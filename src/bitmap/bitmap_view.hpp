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
// rounded up to whole pages and released with the object. The neighbourhood
// filters read neighbours here and write results into the bitmap.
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
