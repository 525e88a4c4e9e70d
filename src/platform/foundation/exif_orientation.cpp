#include "welmo/platform/foundation/exif_orientation.hpp"

#include <algorithm>
#include <cstring>

namespace welmo {

namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kShortType = 3;

std::uint16_t read16(const std::uint8_t* p, bool little)
{
    return little ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
}

std::uint32_t read32(const std::uint8_t* p, bool little)
{
    return little ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
                  : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

} // namespace

int orientationOfTIFFStructure(std::span<const std::uint8_t> tiff)
{
    if (tiff.size() < 8)
        return 1;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return 1;
    if (read16(tiff.data() + 2, little) != 42)
        return 1;
    const std::uint64_t directory = read32(tiff.data() + 4, little);
    if (directory + 2 > tiff.size())
        return 1;
    const std::uint64_t count = read16(tiff.data() + directory, little);
    // Entries past the end of the data are not read; the loop ends there.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = directory + 2 + i * 12;
        if (entry + 12 > tiff.size())
            break;
        const std::uint8_t* p = tiff.data() + entry;
        if (read16(p, little) != kOrientationTag)
            continue;
        if (read16(p + 2, little) != kShortType || read32(p + 4, little) < 1)
            return 1;
        // One SHORT sits at the start of the value field.
        const int value = read16(p + 8, little);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

int orientationOfJPEG(std::span<const std::uint8_t> jpeg)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return 1;
    std::size_t at = 2;
    // Every step moves forward, so the walk ends at the first scan, the end
    // of the data or the first byte that is not a marker.
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF)
            return 1;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return 1;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2)
            return 1;
        const std::size_t start = at + 4;
        const std::size_t end = std::min(at + 2 + length, jpeg.size());
        static constexpr std::uint8_t kExif[] = { 'E', 'x', 'i', 'f', 0, 0 };
        if (marker == 0xE1 && end >= start + sizeof kExif
            && std::memcmp(jpeg.data() + start, kExif, sizeof kExif) == 0)
            return orientationOfTIFFStructure(jpeg.subspan(start + sizeof kExif, end - start - sizeof kExif));
        at += 2 + length;
    }
    return 1;
}

} // namespace welmo
