#include "welmo/platform/richtext/attachment_formats.hpp"

#include "welmo/platform/foundation/exif_orientation.hpp"

#include <algorithm>
#include <climits>
#include <iterator>
#include <initializer_list>
#include <utility>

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

std::uint32_t littleEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

std::uint32_t littleEndian16(const std::uint8_t* p) { return std::uint32_t(p[1]) << 8 | p[0]; }

constexpr std::size_t kBitmapFileHeaderLength = 14;
constexpr std::size_t kPICTFileHeaderLength = 512;

// The width and height of DIB bytes whose info header bitmapInfoLength accepts.
PixelSize bitmapSize(std::span<const std::uint8_t> dib)
{
    if (littleEndian32(dib.data()) == 12)
        return { littleEndian16(&dib[4]), littleEndian16(&dib[6]) };
    const auto height = static_cast<std::int32_t>(littleEndian32(&dib[8]));
    return { littleEndian32(&dib[4]), height < 0 ? 0u - static_cast<std::uint32_t>(height) : std::uint32_t(height) };
}

// A QuickDraw picture without the file's 512-byte header: its size word, its
// frame, then the version 1 opcode 11 01 or the version 2 opcodes 00 11 02 FF.
bool isPICTData(std::span<const std::uint8_t> data)
{
    if (data.size() < 12)
        return false;
    return (data[10] == 0x11 && data[11] == 0x01)
        || (data.size() >= 14 && data[10] == 0x00 && data[11] == 0x11 && data[12] == 0x02 && data[13] == 0xFF);
}

// A Windows metafile header: memory or disk type, 9 words long, version 1 or 3.
bool isMetafileHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 18)
        return false;
    const std::uint32_t type = littleEndian16(&bytes[0]), version = littleEndian16(&bytes[4]);
    return (type == 1 || type == 2) && littleEndian16(&bytes[2]) == 9 && (version == 0x0100 || version == 0x0300);
}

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
    if (startsWith(bytes, { 'B', 'M' }) && bitmapInfoLength(bytes.subspan(std::min(bytes.size(), kBitmapFileHeaderLength))))
        return AttachmentFormat::BMP;
    if (startsWith(bytes, { 0xD7, 0xCD, 0xC6, 0x9A }) || isMetafileHeader(bytes))
        return AttachmentFormat::WMF;
    if (bytes.size() >= 44 && littleEndian32(bytes.data()) == 1 && littleEndian32(&bytes[40]) == 0x464D4520)
        return AttachmentFormat::EMF;
    if (bytes.size() > kPICTFileHeaderLength && isPICTData(bytes.subspan(kPICTFileHeaderLength)))
        return AttachmentFormat::PICT;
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
    case AttachmentFormat::BMP:
        return u"bmp";
    case AttachmentFormat::WMF:
        return u"wmf";
    case AttachmentFormat::EMF:
        return u"emf";
    case AttachmentFormat::PICT:
        return u"pict";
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
    case AttachmentFormat::JPEG: {
        // The size as seen: an EXIF orientation of a quarter turn swaps the
        // frame's sides, as every reader of the picture shows it.
        auto size = jpegFrameSize(bytes);
        if (size && swapsSides(orientationOfJPEG(bytes)))
            std::swap(size->width, size->height);
        return size;
    }
    case AttachmentFormat::BMP:
        return bitmapSize(bytes.subspan(kBitmapFileHeaderLength));
    case AttachmentFormat::PICT: {
        // The frame: top, left, bottom, right, each a signed 16-bit number.
        const std::uint8_t* frame = &bytes[kPICTFileHeaderLength + 2];
        const auto side = [&](int index) { return static_cast<std::int16_t>(bigEndian16(frame + 2 * index)); };
        return PixelSize { static_cast<std::uint32_t>(std::max(side(3) - side(1), 0)),
                           static_cast<std::uint32_t>(std::max(side(2) - side(0), 0)) };
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::size_t> bitmapInfoLength(std::span<const std::uint8_t> dib)
{
    if (dib.size() < 12)
        return std::nullopt;
    const std::uint32_t headerLength = littleEndian32(dib.data());
    if (headerLength == 12) { // BITMAPCOREHEADER: 16-bit sizes, 3-byte colours
        const std::uint32_t bitCount = littleEndian16(&dib[10]);
        if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
            return std::nullopt;
        const std::size_t length = 12 + (bitCount <= 8 ? (std::size_t(1) << bitCount) * 3 : 0);
        return length <= dib.size() ? std::optional(length) : std::nullopt;
    }
    constexpr std::uint32_t kHeaderLengths[] = { 40, 52, 56, 64, 108, 124 };
    if (std::find(std::begin(kHeaderLengths), std::end(kHeaderLengths), headerLength) == std::end(kHeaderLengths)
        || dib.size() < headerLength)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(littleEndian32(&dib[4]));
    const auto height = static_cast<std::int32_t>(littleEndian32(&dib[8]));
    const std::uint32_t bitCount = littleEndian16(&dib[14]), compression = littleEndian32(&dib[16]);
    const std::uint32_t coloursUsed = littleEndian32(&dib[32]);
    if (width <= 0 || height == 0 || height == INT32_MIN
        || (bitCount != 0 && bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24
            && bitCount != 32))
        return std::nullopt;
    // A 40-byte header is followed by its masks (BI_BITFIELDS, BI_ALPHABITFIELDS);
    // larger headers hold them.
    std::uint64_t length = headerLength;
    if (headerLength == 40 && compression == 3)
        length += 12;
    else if (headerLength == 40 && compression == 6)
        length += 16;
    const std::uint64_t colours = coloursUsed ? coloursUsed : bitCount >= 1 && bitCount <= 8 ? 1u << bitCount : 0;
    length += colours * 4;
    return length <= dib.size() ? std::optional(static_cast<std::size_t>(length)) : std::nullopt;
}

} // namespace welmo
