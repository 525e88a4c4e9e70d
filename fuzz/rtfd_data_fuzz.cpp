// libFuzzer target: bytes through the RTFD data reader. A package it reads
// must serialize and read back to the same files, and the text of RTFD data
// must survive being written as RTFD data and read again.

#include "welmo/platform/richtext/rtfd_data.hpp"
#include "welmo/platform/richtext/text_storage.hpp"

#include <cstddef>
#include <cstdint>

namespace {

bool sameFiles(const welmo::NSFileWrapper& a, const welmo::NSFileWrapper& b)
{
    const auto& left = a.fileWrappers();
    const auto& right = b.fileWrappers();
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (!(left[i].name == right[i].name) || !(left[i].contents == right[i].contents))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::span<const std::uint8_t> span(bytes, size);
    welmo::looksLikeRTFDData(span);
    if (const auto package = welmo::parseRTFDData(span)) {
        const welmo::NSData serialized = welmo::serializeRTFDData(*package);
        const auto again = welmo::parseRTFDData(serialized.span());
        if (!again || !sameFiles(*package, *again))
            __builtin_trap();
    }

    if (const auto storage = welmo::NSTextStorage::initWithRTFD(welmo::NSData(bytes, size), nullptr)) {
        const welmo::NSData rtfd = storage->RTFDFromRange(welmo::NSMakeRange(0, storage->length()), nullptr);
        const auto again = welmo::NSTextStorage::initWithRTFD(rtfd, nullptr);
        if (!again || again->length() != storage->length())
            __builtin_trap();
    }
    return 0;
}
