/*
 * Puts the colour bytes of a bitmap through a 256-entry table, either the caller's own or one
 * computed from a divisor and an offset. Both ways end in detail::applyTable, which uses the
 * vector lookup when the machine has one and the reference loop otherwise.
 */
#include "welmo/bitmap/transformation_tables.hpp"

#include "bitmap_view.hpp"
#include "reference.hpp"
#include "vector_kernels.hpp"

#include <cmath>

namespace welmo {

namespace detail {

void applyTable(const BitmapView& view, const std::uint8_t* table)
{
    const VectorKernels* kernels = vectorKernels();
    if (!kernels) {
        reference::applyTransformationTable(view, table);
        return;
    }
    // A period of 0 tells the kernel that there is no alpha byte to keep.
    const int alphaPeriod = view.hasAlpha ? view.bytesPerPixel : 0;
    // Packed rows go through as a single run, which leaves fewer odd bytes for the kernel's scalar
    // tail.
    if (view.packed()) {
        kernels->lookup(view.data, view.pixelBytes() * std::size_t(view.height), table, alphaPeriod);
        return;
    }
    for (int y = 0; y < view.height; ++y)
        kernels->lookup(view.row(y), view.pixelBytes(), table, alphaPeriod);
}

} // namespace detail

void applyTransformationTable(NSBitmapImageRep& bitmap, const std::uint8_t (&table)[256])
{
    if (const auto view = detail::meshedView(bitmap))
        detail::applyTable(*view, table);
}

void scaleWithDivisor(NSBitmapImageRep& bitmap, float divisor, float offset)
{
    const auto view = detail::meshedView(bitmap);
    if (!view || divisor == 0.0f || (offset == 0.0f && divisor == 1.0f) || std::isnan(divisor) || std::isnan(offset))
        return;
    const float rounding = offset + 0.5f;
    std::uint8_t table[256];
    for (int i = 255; i >= 0; --i) {
        // With divisor 2 and offset 10, entry 101 is 50.5 + 10.5 = 61.
        const float t = static_cast<float>(i) / divisor + rounding;
        // trunc(t) ≤ 0 exactly when t < 1; infinities fall to either end.
        table[i] = t < 1.0f ? 0 : t >= 255.0f ? 255 : static_cast<std::uint8_t>(t);
    }
    detail::applyTable(*view, table);
}

} // namespace welmo
