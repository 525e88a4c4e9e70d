// QOI, with its reference decoder (qoi.h): RGB and RGBA, 8 bits; files
// whose colour space says all channels are linear keep a profile of gamma 1
// with sRGB's primaries.
//
// Facts of the format: a 14-byte header ("qoif", width and height as
// big-endian 32-bit numbers, channels 3 or 4, colour space 0 for sRGB with
// linear alpha or 1 for all linear), chunks, and an end mark of seven zero
// bytes and a one. Alpha is straight.
//
// The reference decoder is handed only files whose header we checked (the
// size against the pixel cap, a length it counts in an int). It repeats the
// last pixel where the chunks stop; the chunks are counted here first, and a
// cut file is handed over as the picture of the rows they cover, so that it
// keeps those rows and no more is decoded (or allocated) than it holds.

#include "codecs.hpp"
#include "colour.hpp"
#include "../pixels.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace welmo::detail {

namespace {

constexpr std::size_t kHeaderBytes = 14, kEndBytes = 8;
constexpr std::uint64_t kMostPixelsAByte = 62;

std::uint32_t read32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]; }

struct Header {
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    bool linear = false;
};

std::optional<Header> readHeader(Bytes bytes)
{
    if (bytes.size() < kHeaderBytes + kEndBytes || std::memcmp(bytes.data(), "qoif", 4) != 0)
        return std::nullopt;
    Header header { read32(&bytes[4]), read32(&bytes[8]), bytes[12], bytes[13] == 1 };
    if (header.width == 0 || header.height == 0 || (header.channels != 3 && header.channels != 4) || bytes[13] > 1)
        return std::nullopt;
    if (std::uint64_t(header.width) * header.height > kMaxBitmapPixels)
        return refuseSize(header.width, header.height), std::nullopt;
    // A chunk gives 62 pixels at most: a picture the file cannot hold even
    // were it whole is no QOI file.
    if (bytes.size() > std::size_t(INT_MAX) || std::uint64_t(header.width) * header.height > kMostPixelsAByte * bytes.size())
        return std::nullopt;
    return header;
}

// The pixels the chunks give before the end mark's place, as the reference
// decoder reads them.
std::uint64_t pixelsCovered(Bytes bytes)
{
    const std::size_t end = bytes.size() - kEndBytes;
    std::uint64_t pixels = 0;
    for (std::size_t p = kHeaderBytes; p < end;) {
        const std::uint8_t op = bytes[p];
        if (op == 0xFE)
            p += 4, pixels += 1;
        else if (op == 0xFF)
            p += 5, pixels += 1;
        else if ((op & 0xC0) == 0x80)
            p += 2, pixels += 1;
        else if ((op & 0xC0) == 0xC0)
            p += 1, pixels += (op & 0x3F) + 1;
        else
            p += 1, pixels += 1;
    }
    return pixels;
}

struct Free {
    void operator()(void* pixels) const { std::free(pixels); }
};

} // namespace

bool sniffQOI(Bytes bytes) { return bytes.size() >= kHeaderBytes && std::memcmp(bytes.data(), "qoif", 4) == 0; }

BitmapList readQOI(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0)
        return {};
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return {};
    BitmapLayout layout;
    layout.pixelsWide = static_cast<int>(header->width);
    layout.pixelsHigh = static_cast<int>(header->height);
    layout.samplesPerPixel = header->channels;
    layout.hasAlpha = header->channels == 4;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    // Linear samples, sRGB's primaries: a profile of gamma 1.
    const NSData profile = header->linear ? profileWithGamma(1.0, std::nullopt, ColourModel::RGB) : NSData();
    if (mode == ReadMode::HeaderOnly) {
        auto bitmap = BitmapAccess::make(layout, false);
        if (!bitmap)
            return {};
        BitmapAccess::setProfile(*bitmap, profile);
        return { bitmap };
    }
    const std::uint64_t rows = std::min<std::uint64_t>(pixelsCovered(bytes) / header->width, header->height);
    if (rows == 0)
        return {};
    auto bitmap = BitmapAccess::make(layout, true);
    if (!bitmap)
        return {};
    BitmapAccess::setProfile(*bitmap, profile);
    // A cut file is decoded as the picture of the rows it covers, so that
    // the decoder does not repeat the last pixel over the rest.
    std::vector<std::uint8_t> shortened;
    Bytes stream = bytes;
    if (rows < header->height) {
        shortened.assign(bytes.begin(), bytes.end());
        for (int i = 0; i < 4; ++i)
            shortened[8 + std::size_t(i)] = static_cast<std::uint8_t>(rows >> (24 - 8 * i));
        stream = shortened;
    }
    qoi_desc description {};
    const std::unique_ptr<std::uint8_t, Free> pixels(static_cast<std::uint8_t*>(
        qoi_decode(stream.data(), static_cast<int>(stream.size()), &description, header->channels)));
    if (!pixels)
        return {};
    const std::size_t rowBytes = std::size_t(header->width) * std::size_t(header->channels);
    for (std::uint64_t y = 0; y < rows; ++y) {
        std::uint8_t* out = bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow();
        std::memcpy(out, pixels.get() + y * rowBytes, rowBytes);
        if (layout.hasAlpha)
            premultiplyRow8(out, header->width, 4);
    }
    if (rows < header->height)
        BitmapAccess::setRowsDecoded(*bitmap, static_cast<int>(rows));
    return { bitmap };
}

} // namespace welmo::detail
