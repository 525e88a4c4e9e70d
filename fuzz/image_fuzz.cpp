// libFuzzer target: bytes through every image reader, and the pixels of what
// they read through the TIFF writer (see fuzz/CMakeLists.txt).

#include "welmo/platform/graphics/image.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const welmo::NSImage image = welmo::NSImage::initWithData(welmo::NSData(bytes, size));
    if (!image.isNil() && size < 4096)
        image.TIFFRepresentation();
    return 0;
}
