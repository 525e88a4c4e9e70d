// SGI (IRIS) images, our own: verbatim or run-length, 8 or 16 bits a
// sample, 1 to 4 channels: grey, grey and alpha, RGB, RGBA. Only the normal
// colour map type (0) is read; the dithered, screen and colour-map kinds are
// not pictures of their own. The pixel minimum and maximum are not applied:
// samples run over their whole range, as every writer keeps them.
//
// Facts of the format: integers are big-endian. A 512-byte header (magic
// 474, storage 0 verbatim or 1 run-length, bytes a sample, dimension, x, y
// and z sizes, pixel minimum and maximum, name, colour map type) is
// followed by the channels one after the other, each its rows from the
// bottom up. Run-length files give a table of every row's offset, then one
// of every row's length (both channel by channel); a row is packets of a
// count c (the low 7 bits of one sample) followed, with the top bit set, by
// c samples as they are, else by one sample to repeat c times; a count of
// 0 ends the row.

#include "codecs.hpp"
#include "../pixels.hpp"

#include <cstring>
#include <optional>
#include <vector>

namespace welmo::detail {

namespace {

constexpr std::size_t kHeaderBytes = 512;

std::uint32_t read16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t read32(const std::uint8_t* p) { return read16(p) << 16 | read16(p + 2); }

struct Header {
    bool runLength = false;
    int sampleBytes = 1;
    int width = 0, height = 0, channels = 0;
};

std::optional<Header> readHeader(Bytes bytes)
{
    if (bytes.size() < kHeaderBytes || read16(&bytes[0]) != 474 || bytes[2] > 1 || bytes[3] < 1 || bytes[3] > 2)
        return std::nullopt;
    Header header;
    header.runLength = bytes[2] == 1;
    header.sampleBytes = bytes[3];
    const std::uint32_t dimension = read16(&bytes[4]);
    if (dimension < 1 || dimension > 3 || read32(&bytes[104]) != 0)
        return std::nullopt;
    header.width = int(read16(&bytes[6]));
    header.height = dimension == 1 ? 1 : int(read16(&bytes[8]));
    header.channels = dimension < 3 ? 1 : int(read16(&bytes[10]));
    if (header.width == 0 || header.height == 0 || header.channels < 1 || header.channels > 4)
        return std::nullopt;
    return header;
}

// Unpacks a run-length row of samples (of T's size, big-endian) into `out`,
// native; false when it is cut off or passes the row.
template<typename T>
bool unpackRow(Bytes in, std::span<T> out)
{
    const auto sampleAt = [&](std::size_t i) -> T {
        if constexpr (sizeof(T) == 1)
            return in[i];
        else
            return T(read16(&in[i * 2]));
    };
    const std::size_t samples = in.size() / sizeof(T);
    std::size_t from = 0, to = 0;
    while (from < samples) {
        const T packet = sampleAt(from++);
        const std::size_t count = packet & 0x7F;
        if (count == 0)
            return to == out.size();
        if (count > out.size() - to)
            return false;
        if (packet & 0x80) {
            if (count > samples - from)
                return false;
            for (std::size_t k = 0; k < count; ++k)
                out[to++] = sampleAt(from++);
        } else {
            if (from >= samples)
                return false;
            const T value = sampleAt(from++);
            for (std::size_t k = 0; k < count; ++k)
                out[to++] = value;
        }
    }
    // Some writers end a full row without the closing packet.
    return to == out.size();
}

// Whether every row decodes. A damaged file gives nothing: rows are stored
// bottom up, so the rows before a bad one are never the top of the picture.
bool decode(Bytes bytes, const Header& header, NSBitmapImageRep& bitmap)
{
    const int width = header.width, height = header.height, channels = header.channels;
    const std::size_t rowBytes = std::size_t(width) * std::size_t(header.sampleBytes);
    const std::size_t tableBytes = std::size_t(height) * std::size_t(channels) * 4;
    if (header.runLength && bytes.size() - kHeaderBytes < tableBytes * 2)
        return false;
    std::vector<std::uint8_t> row8(header.sampleBytes == 1 ? std::size_t(width) : 0);
    std::vector<std::uint16_t> row16(header.sampleBytes == 2 ? std::size_t(width) : 0);
    for (int c = 0; c < channels; ++c) {
        for (int stored = 0; stored < height; ++stored) {
            bool good;
            if (header.runLength) {
                const std::size_t entry = kHeaderBytes + (std::size_t(c) * std::size_t(height) + std::size_t(stored)) * 4;
                const std::uint32_t offset = read32(&bytes[entry]), length = read32(&bytes[entry + tableBytes]);
                good = offset <= bytes.size() && length <= bytes.size() - offset;
                if (good) {
                    const Bytes in = bytes.subspan(offset, length);
                    good = header.sampleBytes == 1 ? unpackRow<std::uint8_t>(in, row8) : unpackRow<std::uint16_t>(in, row16);
                }
            } else {
                const std::uint64_t at = kHeaderBytes + (std::uint64_t(c) * std::uint64_t(height) + std::uint64_t(stored)) * rowBytes;
                good = at <= bytes.size() && rowBytes <= bytes.size() - at;
                if (good) {
                    const std::uint8_t* in = bytes.data() + at;
                    if (header.sampleBytes == 1)
                        std::memcpy(row8.data(), in, rowBytes);
                    else
                        for (int x = 0; x < width; ++x)
                            row16[std::size_t(x)] = std::uint16_t(read16(in + x * 2));
                }
            }
            if (!good)
                return false;
            std::uint8_t* out = bitmap.bitmapData() + std::ptrdiff_t(height - 1 - stored) * bitmap.bytesPerRow();
            if (header.sampleBytes == 1) {
                for (int x = 0; x < width; ++x)
                    out[x * channels + c] = row8[std::size_t(x)];
            } else {
                auto* out16 = reinterpret_cast<std::uint16_t*>(out);
                for (int x = 0; x < width; ++x)
                    out16[x * channels + c] = row16[std::size_t(x)];
            }
        }
    }
    return true;
}

} // namespace

bool sniffSGI(Bytes bytes) { return readHeader(bytes).has_value(); }

BitmapList readSGI(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0)
        return {};
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return {};
    BitmapLayout layout;
    layout.pixelsWide = header->width;
    layout.pixelsHigh = header->height;
    layout.bitsPerSample = header->sampleBytes * 8;
    layout.samplesPerPixel = header->channels;
    layout.hasAlpha = header->channels == 2 || header->channels == 4;
    layout.colorSpaceName = header->channels <= 2 ? NSCalibratedWhiteColorSpace : NSCalibratedRGBColorSpace;
    auto bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
    if (!bitmap)
        return {};
    if (mode == ReadMode::HeaderOnly)
        return { bitmap };
    if (!decode(bytes, *header, *bitmap))
        return {};
    if (layout.hasAlpha)
        premultiply(*bitmap);
    return { bitmap };
}

} // namespace welmo::detail
