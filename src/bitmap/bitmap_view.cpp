#include "bitmap_view.hpp"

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

} // namespace welmo::detail
