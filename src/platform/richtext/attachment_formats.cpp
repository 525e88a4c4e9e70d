#include "welmo/platform/richtext/attachment_formats.hpp"

#include <algorithm>
#include <initializer_list>

namespace welmo {

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t bigEndian16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }

std::optional<PixelSize> jpegFrameSize(std::span<const std::uint8_t> bytes)
{
    // Walk the marker segments after SOI until a start-of-frame marker.
    std::size_t offset = 2;
    while (offset + 4 <= bytes.size()) {
        if (bytes[offset] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = bytes[offset + 1];
        if (marker == 0xFF) {
            ++offset;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            offset += 2;
            continue;
        }
        const std::size_t segmentLength = bigEndian16(&bytes[offset + 2]);
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            if (offset + 9 > bytes.size())
                return std::nullopt;
            return PixelSize { bigEndian16(&bytes[offset + 7]), bigEndian16(&bytes[offset + 5]) };
        }
        if (marker == 0xD9 || marker == 0xDA || segmentLength < 2)
            return std::nullopt;
        offset += 2 + segmentLength;
    }
    return std::nullopt;
}

} // namespace

AttachmentFormat sniffAttachmentFormat(std::span<const std::uint8_t> bytes)
{
    if (startsWith(bytes, { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A }))
        return AttachmentFormat::PNG;
    if (startsWith(bytes, { 0xFF, 0xD8, 0xFF }))
        return AttachmentFormat::JPEG;
    if (startsWith(bytes, { 'I', 'I', '*', 0 }) || startsWith(bytes, { 'M', 'M', 0, '*' }))
        return AttachmentFormat::TIFF;
    if (startsWith(bytes, { 'G', 'I', 'F', '8' }))
        return AttachmentFormat::GIF;
    if (startsWith(bytes, { '%', 'P', 'D', 'F' }))
        return AttachmentFormat::PDF;
    return AttachmentFormat::Unknown;
}

std::u16string_view fileExtensionOfFormat(AttachmentFormat format)
{
    switch (format) {
    case AttachmentFormat::PNG:
        return u"png";
    case AttachmentFormat::JPEG:
        return u"jpeg";
    case AttachmentFormat::TIFF:
        return u"tiff";
    case AttachmentFormat::GIF:
        return u"gif";
    case AttachmentFormat::PDF:
        return u"pdf";
    case AttachmentFormat::Unknown:
        break;
    }
    return u"";
}

std::optional<PixelSize> pixelSizeOfImage(std::span<const std::uint8_t> bytes)
{
    switch (sniffAttachmentFormat(bytes)) {
    case AttachmentFormat::PNG:
        // The IHDR chunk comes first: length, type, then width and height.
        if (bytes.size() < 24 || !std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR"))
            return std::nullopt;
        return PixelSize { bigEndian32(&bytes[16]), bigEndian32(&bytes[20]) };
    case AttachmentFormat::JPEG:
        return jpegFrameSize(bytes);
    default:
        return std::nullopt;
    }
}

} // namespace welmo
