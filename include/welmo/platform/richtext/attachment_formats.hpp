#pragma once
// Recognising the files that attachments carry by their first bytes, their
// usual file extensions and, for PNG and JPEG, their size in pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace welmo {

enum class AttachmentFormat : std::uint8_t { Unknown, PNG, JPEG, TIFF, GIF, PDF };

// The format the bytes start with.
//   89 50 4E 47 0D 0A 1A 0A ... => PNG
//   FF D8 FF ...                => JPEG
//   "II*\0" or "MM\0*"          => TIFF
//   "hello"                     => Unknown
AttachmentFormat sniffAttachmentFormat(std::span<const std::uint8_t> bytes);

// The file extension without a period; empty for Unknown.
//   PNG => u"png";   JPEG => u"jpeg";   Unknown => u""
std::u16string_view fileExtensionOfFormat(AttachmentFormat format);

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The width and height a PNG header or a JPEG frame header states; nullopt for
// other bytes or a truncated header.
//   a PNG of 3 x 2 pixels => { 3, 2 }
std::optional<PixelSize> pixelSizeOfImage(std::span<const std::uint8_t> bytes);

} // namespace welmo
