// libFuzzer target: font files drawn as specimens through FreeType and cairo
// (see fuzz/CMakeLists.txt).

#include "welmo/platform/previews/font_specimens.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    welmo::drawFontSpecimen({ bytes, size }, { 48, 48 });
    return 0;
}
