#pragma once
// Recognising the files that attachments carry by their first bytes, their
// usual file extensions and, for PNG, JPEG, BMP and PICT, their size in pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace welmo {

// BMP, WMF, EMF and PICT are the files that RTF's older picture kinds
// (\dibitmap, \wmetafile, \emfblip, \macpict) become; see rtf_pictures.hpp.
enum class AttachmentFormat : std::uint8_t { Unknown, PNG, JPEG, TIFF, GIF, PDF, BMP, WMF, EMF, PICT };

// The format the bytes start with.
//   89 50 4E 47 0D 0A 1A 0A ... => PNG
//   FF D8 FF ...                => JPEG
//   "II*\0" or "MM\0*"          => TIFF
//   "BM" and a known info header size at 14      => BMP
//   D7 CD C6 9A (placeable) or a metafile header => WMF
//   record type 1 and " EMF" at offset 40        => EMF
//   512 header bytes, then a PICT v1 or v2 start => PICT
//   "hello"                     => Unknown
AttachmentFormat sniffAttachmentFormat(std::span<const std::uint8_t> bytes);

// The file extension without a period; empty for Unknown.
//   PNG => u"png";   JPEG => u"jpeg";   WMF => u"wmf";   PICT => u"pict";   Unknown => u""
std::u16string_view fileExtensionOfFormat(AttachmentFormat format);

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The width and height a PNG header, a JPEG frame header, a BMP info header
// or a PICT frame states; nullopt for other bytes or a truncated header. A
// JPEG's are its size as seen: an EXIF orientation of 5 to 8 (a quarter
// turn) swaps the frame's width and height.
//   a PNG of 3 x 2 pixels => { 3, 2 }
//   a JPEG frame of 3 x 2, EXIF orientation 6 => { 2, 3 }
//   a BMP 4 wide, its height -2 (top-down) => { 4, 2 }
std::optional<PixelSize> pixelSizeOfImage(std::span<const std::uint8_t> bytes);

// The length of the BITMAPINFO that device-independent bitmap bytes (a BMP
// file without its 14-byte file header) start with: the info header, the
// colour masks and the colour table; nullopt when the header is of no known
// size, states no plausible bitmap or runs past the bytes.
//   a 40-byte header, 8 bits a pixel, 0 colours used => 40 + 256 * 4
//   a 12-byte (core) header, 1 bit a pixel          => 12 + 2 * 3
std::optional<std::size_t> bitmapInfoLength(std::span<const std::uint8_t> dib);

} // namespace welmo
