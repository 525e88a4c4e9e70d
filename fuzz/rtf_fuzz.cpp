// libFuzzer target: RTF and RTFD bytes through the readers, and what they read
// back through the writers and readers again (see fuzz/CMakeLists.txt).

#include "welmo/platform/richtext/text_storage.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const welmo::NSData data(bytes, size);
    if (const auto storage = welmo::NSTextStorage::initWithRTF(data, nullptr)) {
        const welmo::NSData rtfd = storage->RTFDFromRange(welmo::NSMakeRange(0, storage->length()), nullptr);
        const auto again = welmo::NSTextStorage::initWithRTFD(rtfd, nullptr);
        if (!again || again->length() != storage->length())
            __builtin_trap();
    }
    welmo::NSTextStorage::initWithRTFD(data, nullptr);
    return 0;
}
