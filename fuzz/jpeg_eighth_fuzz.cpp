// libFuzzer target for the JPEG reader's own entropy decoder at an eighth:
// the bytes in one part, in restart intervals or stretches side by side
// (stretches of any length, down to less than an MCU), each answer held to
// the first: whatever the decoder answers is libjpeg-turbo's 1/8 decode,
// sample for sample, or nil.

#include "codecs.hpp"
#include "jpeg_eighth.hpp"
#include "jpeg_reduced.hpp"
#include "jpeg_structure.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace welmo;
using namespace welmo::detail;

bool sameSamples(const NSBitmapImageRep& one, const NSBitmapImageRep& other)
{
    if (one.pixelsWide() != other.pixelsWide() || one.pixelsHigh() != other.pixelsHigh()
        || one.samplesPerPixel() != other.samplesPerPixel())
        return false;
    const std::size_t row = std::size_t(one.pixelsWide()) * std::size_t(one.samplesPerPixel());
    for (int y = 0; y < one.pixelsHigh(); ++y)
        if (std::memcmp(one.bitmapData() + std::ptrdiff_t(y) * one.bytesPerRow(),
                        other.bitmapData() + std::ptrdiff_t(y) * other.bytesPerRow(), row) != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const Bytes span(bytes, size);
    const auto structure = structureOfJPEG(span);
    if (!structure)
        return 0;
    const auto plain = decodeReducedJPEG(span, 8, JPEGReduction::Plain);
    for (const int parts : { 1, 3, 16 }) {
        const auto eighth = decodeEighthJPEG(span, *structure, parts, 1);
        if (eighth && (!plain || !sameSamples(*eighth, *plain)))
            __builtin_trap();
    }
    return 0;
}
