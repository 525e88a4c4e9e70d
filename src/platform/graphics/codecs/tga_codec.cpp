// Truevision TGA, our own: colour-mapped (8- or 16-bit indexes into 15-,
// 16-, 24- or 32-bit entries), true-colour (15, 16, 24, 32 bits) and grey
// (8 bits, or 16 with alpha), uncompressed or run-length, from either
// origin. Grey becomes 8-bit grey, the rest 8-bit RGB; alpha is kept when
// the descriptor gives the pixels attribute bits and a TGA 2.0 footer's
// extension area does not say that they are not alpha (attributes type 3 is
// alpha, 4 premultiplied alpha; 0 to 2 are no alpha).
//
// Facts of the format: integers are little-endian. An 18-byte header (ID
// length, colour map type, image type, colour map first entry, length and
// entry size, origin, width, height, pixel depth, descriptor) is followed by
// the ID, the colour map and the pixels; pixels are stored blue, green,
// red (, alpha), 15- and 16-bit ones as ARRRRRGG GGGBBBBB. Rows run bottom
// to top unless bit 5 of the descriptor is set, right to left when bit 4
// is. A run-length packet is a byte n, then, with its top bit set, one pixel
// for (n & 127) + 1 pixels, else n + 1 pixels as they are. A TGA 2.0 file
// ends with a 26-byte footer: the extension area's offset, the developer
// area's, and "TRUEVISION-XFILE.\0".

#include "codecs.hpp"
#include "../pixels.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace welmo::detail {

namespace {

enum ImageType { kColourMapped = 1, kTrueColour = 2, kGrey = 3, kRunLength = 8 };

constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";
constexpr std::size_t kFooterBytes = 26, kExtensionAreaBytes = 495;

std::uint32_t read16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t read32(const std::uint8_t* p) { return read16(p) | read16(p + 2) << 16; }

struct Header {
    int idLength = 0;
    int mapType = 0;
    int type = 0; // without kRunLength
    bool runLength = false;
    int mapFirst = 0, mapLength = 0, mapEntryBits = 0;
    int width = 0, height = 0;
    int depth = 0;
    int attributeBits = 0;
    bool rightToLeft = false, topDown = false;
    int attributesType = -1; // from the extension area; -1 without one
    std::size_t mapStart = 0, pixelStart = 0;

    int pixelBytes() const { return (depth + 7) / 8; }
    bool alpha() const
    {
        const int bits = type == kColourMapped ? mapEntryBits : depth;
        const bool carries = bits == 32 || (bits == 16 && type != kGrey) || (type == kGrey && depth == 16);
        return carries && attributeBits > 0 && (attributesType < 0 || attributesType >= 3);
    }
};

bool validEntryBits(int bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// The header's fields when they make a picture; the sniff and the reader
// both stand on it.
std::optional<Header> readHeader(Bytes bytes)
{
    if (bytes.size() < 18)
        return std::nullopt;
    const std::uint8_t* p = bytes.data();
    Header header;
    header.idLength = p[0];
    header.mapType = p[1];
    header.runLength = (p[2] & kRunLength) != 0;
    header.type = p[2] & ~kRunLength;
    header.mapFirst = int(read16(p + 3));
    header.mapLength = int(read16(p + 5));
    header.mapEntryBits = p[7];
    header.width = int(read16(p + 12));
    header.height = int(read16(p + 14));
    header.depth = p[16];
    header.attributeBits = p[17] & 15;
    header.rightToLeft = (p[17] & 16) != 0;
    header.topDown = (p[17] & 32) != 0;
    if (p[2] & ~(kRunLength | 3) || header.type == 0 || (p[17] & 0xC0) != 0 || header.width == 0 || header.height == 0)
        return std::nullopt;
    if (header.mapType > 1 || (header.mapType == 1 && !validEntryBits(header.mapEntryBits))
        || (header.mapType == 0 && header.mapLength != 0))
        return std::nullopt;
    switch (header.type) {
    case kColourMapped:
        if (header.mapType != 1 || (header.depth != 8 && header.depth != 16) || header.mapLength == 0)
            return std::nullopt;
        break;
    case kTrueColour:
        if (!validEntryBits(header.depth))
            return std::nullopt;
        break;
    case kGrey:
        if (header.depth != 8 && header.depth != 16)
            return std::nullopt;
        break;
    }
    header.mapStart = 18 + std::size_t(header.idLength);
    header.pixelStart = header.mapStart + (header.mapType ? std::size_t(header.mapLength) * ((header.mapEntryBits + 7) / 8) : 0);
    if (header.pixelStart > bytes.size())
        return std::nullopt;

    // The TGA 2.0 footer and its extension area's attributes type.
    if (bytes.size() >= header.pixelStart + kFooterBytes
        && std::memcmp(&bytes[bytes.size() - 18], kFooterSignature, sizeof kFooterSignature) == 0) {
        const std::uint32_t extension = read32(&bytes[bytes.size() - kFooterBytes]);
        if (extension && extension >= header.pixelStart && extension <= bytes.size() - kFooterBytes
            && bytes.size() - kFooterBytes - extension >= kExtensionAreaBytes && read16(&bytes[extension]) >= kExtensionAreaBytes)
            header.attributesType = bytes[extension + 494];
    }
    return header;
}

using Colour = std::array<std::uint8_t, 4>; // red, green, blue, alpha

Colour colourOf(const std::uint8_t* p, int bits, bool alpha)
{
    switch (bits) {
    case 15:
    case 16: {
        const std::uint32_t v = read16(p);
        const auto five = [](std::uint32_t c) { return std::uint8_t(c << 3 | c >> 2); };
        return { five(v >> 10 & 31), five(v >> 5 & 31), five(v & 31), std::uint8_t(alpha && bits == 16 ? (v & 0x8000 ? 255 : 0) : 255) };
    }
    case 24:
        return { p[2], p[1], p[0], 255 };
    default:
        return { p[2], p[1], p[0], alpha ? p[3] : std::uint8_t(255) };
    }
}

class PixelWriter {
public:
    PixelWriter(Bytes bytes, const Header& header, NSBitmapImageRep& bitmap) : m_header(header), m_bitmap(bitmap)
    {
        m_alpha = bitmap.hasAlpha();
        m_samples = bitmap.samplesPerPixel();
        if (header.type == kColourMapped) {
            // Indexes outside the map read as clear black.
            const int entryBytes = (header.mapEntryBits + 7) / 8;
            m_map.assign(std::size_t(header.mapLength), Colour { 0, 0, 0, 255 });
            for (int i = 0; i < header.mapLength; ++i)
                m_map[std::size_t(i)] = colourOf(&bytes[header.mapStart + std::size_t(i) * entryBytes], header.mapEntryBits, m_alpha);
        }
    }

    // Puts the file's pixel number i (in the file's order).
    void put(std::size_t i, const std::uint8_t* p)
    {
        const int width = m_header.width;
        const int fileRow = int(i / std::size_t(width)), fileColumn = int(i % std::size_t(width));
        const int y = m_header.topDown ? fileRow : m_header.height - 1 - fileRow;
        const int x = m_header.rightToLeft ? width - 1 - fileColumn : fileColumn;
        std::uint8_t* out = m_bitmap.bitmapData() + std::ptrdiff_t(y) * m_bitmap.bytesPerRow() + std::ptrdiff_t(x) * m_samples;
        if (m_header.type == kGrey) {
            out[0] = p[0];
            if (m_alpha)
                out[1] = p[1];
            return;
        }
        Colour c;
        if (m_header.type == kColourMapped) {
            const int index = int(m_header.depth == 8 ? p[0] : read16(p)) - m_header.mapFirst;
            c = index >= 0 && index < int(m_map.size()) ? m_map[std::size_t(index)] : Colour { 0, 0, 0, 0 };
        } else {
            c = colourOf(p, m_header.depth, m_alpha);
        }
        std::memcpy(out, c.data(), std::size_t(m_samples));
    }

    // The rows complete (as shown) after the first `pixels` of the file.
    int rowsComplete(std::size_t pixels) const
    {
        const int fileRows = int(pixels / std::size_t(m_header.width));
        return m_header.topDown || fileRows == m_header.height ? fileRows : 0;
    }

private:
    const Header& m_header;
    NSBitmapImageRep& m_bitmap;
    bool m_alpha = false;
    int m_samples = 0;
    std::vector<Colour> m_map;
};

// The pixels of the file decoded, in the file's order.
std::size_t decode(Bytes bytes, const Header& header, PixelWriter& writer)
{
    const std::size_t total = std::size_t(header.width) * std::size_t(header.height);
    const std::size_t pixelBytes = std::size_t(header.pixelBytes());
    const std::uint8_t* p = bytes.data() + header.pixelStart;
    std::size_t left = bytes.size() - header.pixelStart;
    if (!header.runLength) {
        const std::size_t pixels = std::min(total, left / pixelBytes);
        for (std::size_t i = 0; i < pixels; ++i)
            writer.put(i, p + i * pixelBytes);
        return pixels;
    }
    // Packets may run on from one row into the next; a packet past the last
    // pixel ends the picture.
    std::size_t i = 0;
    while (i < total && left > 0) {
        const unsigned n = *p++;
        --left;
        const std::size_t count = std::min<std::size_t>((n & 127) + 1, total - i);
        if (n & 128) {
            if (left < pixelBytes)
                break;
            for (std::size_t k = 0; k < count; ++k)
                writer.put(i++, p);
            p += pixelBytes, left -= pixelBytes;
        } else {
            const std::size_t have = std::min(count, left / pixelBytes);
            for (std::size_t k = 0; k < have; ++k)
                writer.put(i++, p + k * pixelBytes);
            if (have < count)
                break;
            p += count * pixelBytes, left -= count * pixelBytes;
        }
    }
    return i;
}

} // namespace

bool sniffTGA(Bytes bytes)
{
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return false;
    if (header->attributesType >= 0 || header->runLength)
        return true;
    // Without a footer: a pixel at least.
    return bytes.size() - header->pixelStart >= std::size_t(header->pixelBytes());
}

BitmapList readTGA(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0)
        return {};
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return {};
    BitmapLayout layout;
    layout.pixelsWide = header->width;
    layout.pixelsHigh = header->height;
    layout.hasAlpha = header->alpha();
    const bool grey = header->type == kGrey;
    layout.colorSpaceName = grey ? NSCalibratedWhiteColorSpace : NSCalibratedRGBColorSpace;
    layout.samplesPerPixel = (grey ? 1 : 3) + (layout.hasAlpha ? 1 : 0);
    auto bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
    if (!bitmap)
        return {};
    if (mode == ReadMode::HeaderOnly)
        return { bitmap };
    PixelWriter writer(bytes, *header, *bitmap);
    const int rows = writer.rowsComplete(decode(bytes, *header, writer));
    if (rows == 0)
        return {};
    if (rows < header->height)
        BitmapAccess::setRowsDecoded(*bitmap, rows);
    if (layout.hasAlpha && header->attributesType != 4)
        premultiply(*bitmap);
    return { bitmap };
}

} // namespace welmo::detail
