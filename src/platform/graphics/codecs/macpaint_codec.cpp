// MacPaint, our own: one 576 × 720 picture of one bit a pixel (a set bit
// black), read as 1-bit grey at 72 dpi, with or without the 128-byte
// MacBinary header that a file copied off a Mac keeps its type in.
//
// A bare MacPaint file has no signature; it is taken for one when its
// 512-byte header starts with a version of 0 to 3 and the PackBits that
// follow fill exactly 720 rows of 72 bytes. A file whose PackBits do not is
// refused, whatever its name.
//
// Facts of the format: the header is a big-endian version, 38 fill patterns
// of 8 bytes and 204 bytes of padding; the rows follow, packed with PackBits
// (one row at a time by MacPaint itself, across rows by some others).
// MacBinary: byte 0 is 0, byte 1 the name's length (1 to 63), bytes 65 to
// 68 the file type ("PNTG"), bytes 74 and 82 are 0.

#include "codecs.hpp"
#include "packbits.hpp"

#include <cstring>
#include <optional>
#include <vector>

namespace welmo::detail {

namespace {

constexpr int kWide = 576, kHigh = 720;
constexpr std::size_t kRowBytes = kWide / 8, kHeaderBytes = 512, kMacBinaryBytes = 128;

bool isMacBinaryPicture(Bytes bytes)
{
    return bytes.size() >= kMacBinaryBytes && bytes[0] == 0 && bytes[1] >= 1 && bytes[1] <= 63
        && std::memcmp(&bytes[65], "PNTG", 4) == 0 && bytes[74] == 0 && bytes[82] == 0;
}

// Where the MacPaint header starts: after a MacBinary header when there is one.
std::size_t headerStart(Bytes bytes) { return isMacBinaryPicture(bytes) ? kMacBinaryBytes : 0; }

// The rows unpacked into `out` (720 × 72 bytes), or false when the file is no
// MacPaint picture.
bool unpack(Bytes bytes, std::span<std::uint8_t> out)
{
    const std::size_t start = headerStart(bytes);
    if (bytes.size() < start + kHeaderBytes)
        return false;
    const std::uint8_t* version = &bytes[start];
    if (version[0] != 0 || version[1] != 0 || version[2] != 0 || version[3] > 3)
        return false;
    return unpackBits(bytes.subspan(start + kHeaderBytes), out).has_value();
}

} // namespace

bool sniffMacPaint(Bytes bytes)
{
    if (isMacBinaryPicture(bytes))
        return true;
    // 51 KiB of scratch, for files that start as a MacPaint header does.
    if (bytes.size() < kHeaderBytes || bytes[0] || bytes[1] || bytes[2] || bytes[3] > 3)
        return false;
    std::vector<std::uint8_t> rows(kRowBytes * kHigh);
    return unpack(bytes, rows);
}

BitmapList readMacPaint(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0)
        return {};
    BitmapLayout layout;
    layout.pixelsWide = kWide;
    layout.pixelsHigh = kHigh;
    layout.bitsPerSample = 1;
    layout.samplesPerPixel = 1;
    layout.colorSpaceName = NSCalibratedWhiteColorSpace;
    // The header alone cannot tell a picture: the rows are its only mark.
    std::vector<std::uint8_t> rows(kRowBytes * kHigh);
    if (!unpack(bytes, rows))
        return {};
    auto bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
    if (!bitmap || mode == ReadMode::HeaderOnly)
        return bitmap ? BitmapList { bitmap } : BitmapList {};
    for (int y = 0; y < kHigh; ++y) {
        std::uint8_t* out = bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow();
        for (std::size_t i = 0; i < kRowBytes; ++i)
            out[i] = static_cast<std::uint8_t>(~rows[std::size_t(y) * kRowBytes + i]);
    }
    return { bitmap };
}

} // namespace welmo::detail
