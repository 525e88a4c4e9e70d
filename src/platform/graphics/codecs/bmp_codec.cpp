// BMP, our own: Windows headers of 40 to 124 bytes and the OS/2 12-byte
// header; 1, 4 and 8 bits with a palette (RLE4 and RLE8 too), 16, 24 and 32
// bits with or without bit-field masks; rows bottom-up (positive height) or
// top-down. Palette images whose colours are all grey become 8-bit grey,
// others 8-bit RGB. 32-bit pixels without an alpha mask keep their fourth
// byte unused (RGB in 32-bit pixels); with one they become RGBA.
//
// Facts of the format: integers are little-endian; rows of the pixel array
// are padded to 4 bytes; pixels are stored blue, green, red (, alpha).

#include "codecs.hpp"
#include "../pixels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace welmo::detail {

namespace {

constexpr std::uint32_t kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3, kAlphaBitFields = 6;

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t read32(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24; }

struct Colour {
    std::uint8_t red, green, blue;
};

// One channel of a bit-field mask: where it starts and how wide it is.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    static Channel of(std::uint32_t mask)
    {
        Channel channel;
        channel.mask = mask;
        if (!mask)
            return channel;
        channel.shift = std::countr_zero(mask);
        channel.bits = std::popcount(mask);
        return channel;
    }
    bool valid() const { return mask == 0 || bits == 32 || (mask >> shift) == (std::uint32_t(1) << bits) - 1; }
    std::uint8_t value(std::uint32_t pixel) const
    {
        if (!mask)
            return 0;
        const std::uint32_t raw = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint8_t>(raw >> (bits - 8));
        return static_cast<std::uint8_t>(raw * 255 / ((1u << bits) - 1));
    }
};

struct Header {
    std::uint32_t dataOffset = 0;
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // negative: top-down
    int bitsPerPixel = 0;
    std::uint32_t compression = kRGB;
    std::uint32_t xPerMetre = 0, yPerMetre = 0;
    std::uint32_t coloursUsed = 0;
    Channel red, green, blue, alpha;
    std::vector<Colour> palette;
};

std::optional<Header> readHeader(Bytes bytes)
{
    if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M')
        return std::nullopt;
    Header header;
    header.dataOffset = read32(&bytes[10]);
    header.headerSize = read32(&bytes[14]);
    const std::uint32_t size = header.headerSize;
    if (size != 12 && size != 40 && size != 52 && size != 56 && size != 64 && size != 108 && size != 124)
        return std::nullopt;
    if (bytes.size() < 14 + std::size_t(size))
        return std::nullopt;
    const std::uint8_t* info = &bytes[14];
    std::size_t paletteStart = 14 + size;
    int entryBytes = 4;
    if (size == 12) {
        header.width = read16(info + 4);
        header.height = static_cast<std::int16_t>(read16(info + 6));
        header.bitsPerPixel = read16(info + 10);
        entryBytes = 3;
    } else {
        header.width = static_cast<std::int32_t>(read32(info + 4));
        header.height = static_cast<std::int32_t>(read32(info + 8));
        header.bitsPerPixel = read16(info + 14);
        header.compression = read32(info + 16);
        header.xPerMetre = read32(info + 24);
        header.yPerMetre = read32(info + 28);
        header.coloursUsed = read32(info + 32);
    }
    if (read16(info + (size == 12 ? 8 : 12)) != 1) // planes
        return std::nullopt;
    if (header.width <= 0 || header.height == 0 || header.height == INT32_MIN)
        return std::nullopt;
    const std::int64_t rows = header.height < 0 ? -header.height : header.height;
    if (std::uint64_t(header.width) * std::uint64_t(rows) > kMaxBitmapPixels)
        return refuseSize(std::uint64_t(header.width), std::uint64_t(rows)), std::nullopt;

    const int bits = header.bitsPerPixel;
    switch (header.compression) {
    case kRGB:
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return std::nullopt;
        if (bits == 16)
            header.red = Channel::of(0x7C00), header.green = Channel::of(0x03E0), header.blue = Channel::of(0x001F);
        if (bits == 32)
            header.red = Channel::of(0xFF0000), header.green = Channel::of(0xFF00), header.blue = Channel::of(0xFF);
        break;
    case kRLE8:
        if (bits != 8)
            return std::nullopt;
        break;
    case kRLE4:
        if (bits != 4)
            return std::nullopt;
        break;
    case kBitFields:
    case kAlphaBitFields: {
        if (bits != 16 && bits != 32)
            return std::nullopt;
        // Masks sit inside headers of 52 bytes or more, else right after a
        // 40-byte header.
        const std::size_t at = size >= 52 ? 14 + 40 : paletteStart;
        const bool withAlpha = header.compression == kAlphaBitFields || size >= 56;
        if (bytes.size() < at + (withAlpha ? 16 : 12))
            return std::nullopt;
        header.red = Channel::of(read32(&bytes[at]));
        header.green = Channel::of(read32(&bytes[at + 4]));
        header.blue = Channel::of(read32(&bytes[at + 8]));
        if (withAlpha)
            header.alpha = Channel::of(read32(&bytes[at + 12]));
        if (size == 40)
            paletteStart += header.compression == kAlphaBitFields ? 16 : 12;
        break;
    }
    default:
        return std::nullopt;
    }
    for (const Channel& channel : { header.red, header.green, header.blue, header.alpha })
        if (!channel.valid())
            return std::nullopt;

    if (bits <= 8) {
        std::uint32_t count = header.coloursUsed ? header.coloursUsed : (1u << bits);
        count = std::min<std::uint32_t>(count, 1u << bits);
        if (paletteStart + std::size_t(count) * entryBytes > bytes.size())
            return std::nullopt;
        // Indexes past the palette read as black.
        header.palette.assign(std::size_t(1) << bits, Colour { 0, 0, 0 });
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = &bytes[paletteStart + std::size_t(i) * entryBytes];
            header.palette[i] = { entry[2], entry[1], entry[0] };
        }
    }
    return header;
}

BitmapLayout layoutOf(const Header& header)
{
    BitmapLayout layout;
    layout.pixelsWide = static_cast<int>(header.width);
    layout.pixelsHigh = static_cast<int>(header.height < 0 ? -header.height : header.height);
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    layout.samplesPerPixel = 3;
    if (header.bitsPerPixel <= 8) {
        const bool grey = std::ranges::all_of(header.palette, [](Colour c) { return c.red == c.green && c.green == c.blue; });
        if (grey) {
            layout.colorSpaceName = NSCalibratedWhiteColorSpace;
            layout.samplesPerPixel = 1;
        }
    } else if (header.alpha.mask) {
        layout.samplesPerPixel = 4;
        layout.hasAlpha = true;
    } else if (header.bitsPerPixel == 32) {
        layout.bitsPerPixel = 32;
    }
    if (header.xPerMetre && header.yPerMetre) {
        layout.horizontalDPI = std::round(header.xPerMetre * 0.0254);
        layout.verticalDPI = std::round(header.yPerMetre * 0.0254);
    }
    return layout;
}

// Writes the colour of a palette index at pixel x of an output row.
void putIndex(std::uint8_t* out, int x, unsigned index, const Header& header, bool grey, int pixelBytes)
{
    const Colour c = header.palette[index];
    if (grey) {
        out[x] = c.red;
        return;
    }
    std::uint8_t* pixel = out + std::ptrdiff_t(x) * pixelBytes;
    pixel[0] = c.red, pixel[1] = c.green, pixel[2] = c.blue;
}

bool decodeUncompressed(Bytes bytes, const Header& header, NSBitmapImageRep& bitmap)
{
    const int width = bitmap.pixelsWide(), height = bitmap.pixelsHigh();
    const int bits = header.bitsPerPixel;
    const std::uint64_t stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
    if (header.dataOffset > bytes.size() || stride * std::uint64_t(height) > bytes.size() - header.dataOffset)
        return false;
    const bool grey = bitmap.samplesPerPixel() == 1;
    const int pixelBytes = bitmap.bitsPerPixel() / 8;
    const bool standard32 = bits == 32 && header.red.mask == 0xFF0000 && header.green.mask == 0xFF00
        && header.blue.mask == 0xFF && (header.alpha.mask == 0 || header.alpha.mask == 0xFF000000);
    for (int y = 0; y < height; ++y) {
        const int fileRow = header.height < 0 ? y : height - 1 - y;
        const std::uint8_t* in = bytes.data() + header.dataOffset + std::uint64_t(fileRow) * stride;
        std::uint8_t* out = bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow();
        if (bits <= 8) {
            for (int x = 0; x < width; ++x) {
                const std::size_t bit = std::size_t(x) * bits;
                const unsigned index = (in[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
                putIndex(out, x, index, header, grey, pixelBytes);
            }
        } else if (bits == 24) {
            for (int x = 0; x < width; ++x)
                out[x * 3] = in[x * 3 + 2], out[x * 3 + 1] = in[x * 3 + 1], out[x * 3 + 2] = in[x * 3];
        } else if (standard32) {
            for (int x = 0; x < width; ++x) {
                out[x * 4] = in[x * 4 + 2], out[x * 4 + 1] = in[x * 4 + 1], out[x * 4 + 2] = in[x * 4];
                out[x * 4 + 3] = header.alpha.mask ? in[x * 4 + 3] : 0;
            }
        } else {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t pixel = bits == 16 ? read16(in + x * 2) : read32(in + x * 4);
                std::uint8_t* target = out + std::ptrdiff_t(x) * pixelBytes;
                target[0] = header.red.value(pixel);
                target[1] = header.green.value(pixel);
                target[2] = header.blue.value(pixel);
                if (header.alpha.mask)
                    target[3] = header.alpha.value(pixel);
            }
        }
    }
    return true;
}

// RLE8 and RLE4: runs and absolute blocks, with end-of-line, end-of-bitmap
// and delta escapes. Stops quietly at the end of the data; pixels never
// reached stay zero.
void decodeRunLength(Bytes bytes, const Header& header, NSBitmapImageRep& bitmap)
{
    const int width = bitmap.pixelsWide(), height = bitmap.pixelsHigh();
    const bool four = header.compression == kRLE4;
    const bool grey = bitmap.samplesPerPixel() == 1;
    const int pixelBytes = bitmap.bitsPerPixel() / 8;
    if (header.dataOffset >= bytes.size())
        return;
    const std::uint8_t* p = bytes.data() + header.dataOffset;
    const std::uint8_t* const end = bytes.data() + bytes.size();
    int x = 0, line = 0; // line counts from the bottom row of the picture, as stored
    const auto put = [&](unsigned index) {
        if (x < width && line < height) {
            const int y = header.height < 0 ? line : height - 1 - line;
            putIndex(bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow(), x, index, header, grey, pixelBytes);
        }
        ++x;
    };
    while (end - p >= 2 && line < height) {
        const unsigned count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i)
                put(four ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
            continue;
        }
        if (value == 0) {
            x = 0, ++line;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (end - p < 2)
                break;
            x += p[0], line += p[1];
            p += 2;
        } else {
            const std::size_t length = four ? (value + 1) / 2 : value;
            const std::size_t padded = (length + 1) / 2 * 2;
            if (std::size_t(end - p) < padded)
                break;
            for (unsigned i = 0; i < value; ++i)
                put(four ? (i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2] & 15) : p[i]);
            p += padded;
        }
    }
}

} // namespace

bool sniffBMP(Bytes bytes)
{
    if (bytes.size() < 18 || bytes[0] != 'B' || bytes[1] != 'M')
        return false;
    const std::uint32_t size = read32(&bytes[14]);
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

BitmapList readBMP(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0)
        return {};
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return {};
    const bool runLength = header->compression == kRLE8 || header->compression == kRLE4;
    const std::int64_t rows = header->height < 0 ? -header->height : header->height;
    const std::uint64_t stride = (std::uint64_t(header->width) * header->bitsPerPixel + 31) / 32 * 4;
    if (!runLength && (header->dataOffset > bytes.size() || stride * std::uint64_t(rows) > bytes.size() - header->dataOffset))
        return {};
    auto bitmap = BitmapAccess::make(layoutOf(*header), mode == ReadMode::Pixels);
    if (!bitmap)
        return {};
    if (mode == ReadMode::HeaderOnly)
        return { bitmap };
    if (runLength)
        decodeRunLength(bytes, *header, *bitmap);
    else if (!decodeUncompressed(bytes, *header, *bitmap))
        return {};
    premultiply(*bitmap);
    return { bitmap };
}

// Writing: 8-bit grey palette for grey, 24-bit for RGB, 32-bit with an alpha
// mask (BITMAPV4HEADER) for alpha; alpha is stored straight.

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

NSData writeBMP(const NSBitmapImageRep& bitmap)
{
    if (!bitmap.bitmapData())
        return nullptr;
    const int width = bitmap.pixelsWide(), height = bitmap.pixelsHigh();
    RowFormat format = naturalFormat(bitmap, false, true);
    const bool grey = format.model == ColourModel::Grey && !format.alpha;
    if (format.model == ColourModel::Grey && format.alpha)
        format.model = ColourModel::RGB;
    const int bits = grey ? 8 : format.alpha ? 32 : 24;
    const std::uint32_t headerSize = format.alpha ? 108 : 40;
    const std::uint32_t paletteBytes = grey ? 256 * 4 : 0;
    const std::uint64_t stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
    const std::uint64_t offset = 14 + headerSize + paletteBytes;
    const std::uint64_t fileSize = offset + stride * std::uint64_t(height);
    if (fileSize > 0xFFFFFFFFu)
        return nullptr;
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(fileSize));
    out.push_back('B'), out.push_back('M');
    put32(out, static_cast<std::uint32_t>(fileSize));
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(offset));
    put32(out, headerSize);
    put32(out, static_cast<std::uint32_t>(width));
    put32(out, static_cast<std::uint32_t>(height));
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(bits));
    put32(out, format.alpha ? kBitFields : kRGB);
    put32(out, static_cast<std::uint32_t>(stride * std::uint64_t(height)));
    const NSSize size = bitmap.size();
    const auto perMetre = [](int pixels, float points) {
        return points > 0 ? static_cast<std::uint32_t>(std::lround(pixels * 72.0 / points / 0.0254)) : 2835u;
    };
    put32(out, perMetre(width, size.width));
    put32(out, perMetre(height, size.height));
    put32(out, grey ? 256 : 0);
    put32(out, 0);
    if (format.alpha) {
        put32(out, 0x00FF0000), put32(out, 0x0000FF00), put32(out, 0x000000FF), put32(out, 0xFF000000);
        put32(out, 0x73524742); // 'sRGB'
        out.resize(out.size() + 36 + 12, 0); // end points and gamma, unused with sRGB
    }
    if (grey)
        for (std::uint32_t i = 0; i < 256; ++i)
            put32(out, i << 16 | i << 8 | i);
    RowSource source(bitmap, format);
    const int samples = format.samples();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
    out.resize(static_cast<std::size_t>(fileSize));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = source.row(y);
        if (grey) {
            std::memcpy(row.data(), in, std::size_t(width));
        } else {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* pixel = row.data() + std::ptrdiff_t(x) * (bits / 8);
                pixel[0] = in[x * samples + 2], pixel[1] = in[x * samples + 1], pixel[2] = in[x * samples];
                if (format.alpha)
                    pixel[3] = in[x * samples + 3];
            }
        }
        std::memcpy(out.data() + offset + std::uint64_t(height - 1 - y) * stride, row.data(), row.size());
    }
    return NSData(out.data(), out.size());
}

} // namespace welmo::detail
