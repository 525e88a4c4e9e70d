// Photoshop PSD and PSB, our own: the merged composite of the image data
// section, raw or PackBits, in bitmap, grey, duotone (read as its grey),
// indexed, RGB, CMYK and Lab modes at 1, 8, 16 and 32 bits. Layers are never
// composited: a file saved without "maximize compatibility" says in its
// version resource (1057) that its composite holds no picture, and is
// refused.
//
// Bitmap mode becomes 1-bit grey; 32-bit samples (floats, 1.0 the brightest,
// in the file's profile) become 16-bit; indexed becomes 8-bit RGB, its
// transparent index (resource 1047) clear; CMYK keeps its inks with the
// file's profile for the colour component to convert; Lab is converted here
// to sRGB through lcms2. The ICC profile of resource 1039 goes with the
// samples, the resolution of resource 1005 gives the size in points.
//
// Facts of the format: integers are big-endian. A 26-byte header ("8BPS",
// version 1 for PSD or 2 for PSB, channels, height, width, depth, mode) is
// followed by three sections with a length first (the colour mode data, the
// image resources, the layers and masks; the last with an 8-byte length in
// PSB), then the image data: a compression word and every channel's rows,
// one channel after the other. PackBits data begins with the byte count of
// every row (2 bytes each in PSD, 4 in PSB). CMYK is stored inverted (255 no
// ink). The composite has transparency when the layer count is negative
// (in the layer info, or in the Lr16/Lr32 block of deeper files): the first
// channel past the colours is then its alpha, and its colours are matted
// against white.

#include "codecs.hpp"
#include "colour.hpp"
#include "packbits.hpp"

#include <lcms2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace welmo::detail {

namespace {

enum Mode { kBitmap = 0, kGrey = 1, kIndexed = 2, kRGB = 3, kCMYK = 4, kDuotone = 8, kLab = 9 };
enum Resource { kResolution = 1005, kICCProfile = 1039, kTransparentIndex = 1047, kVersionInfo = 1057 };

std::uint32_t read16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t read32(const std::uint8_t* p) { return read16(p) << 16 | read16(p + 2); }
std::uint64_t read64(const std::uint8_t* p) { return std::uint64_t(read32(p)) << 32 | read32(p + 4); }

// A part of the file: [start, start + length), both within it.
struct Section {
    std::size_t start = 0, length = 0;
    Bytes in(Bytes bytes) const { return bytes.subspan(start, length); }
};

// The section at `at` with a length of `size` bytes first; nothing when it
// passes the end.
std::optional<Section> sectionAt(Bytes bytes, std::size_t at, int size)
{
    if (at > bytes.size() || bytes.size() - at < std::size_t(size))
        return std::nullopt;
    const std::uint64_t length = size == 8 ? read64(&bytes[at]) : read32(&bytes[at]);
    at += std::size_t(size);
    if (length > bytes.size() - at)
        return std::nullopt;
    return Section { at, std::size_t(length) };
}

struct Header {
    bool big = false; // PSB
    int channels = 0;
    int width = 0, height = 0;
    int depth = 0;
    int mode = 0;
    Section colourModeData;
    Section profile;
    int transparentIndex = -1;
    double dpiX = 0, dpiY = 0;
    bool noComposite = false;
    bool transparency = false;
    std::size_t imageData = 0; // the first byte after the compression word
    int compression = 0;

    int colours() const { return mode == kRGB || mode == kLab ? 3 : mode == kCMYK ? 4 : 1; }
    bool alpha() const { return transparency && channels > colours() && mode != kBitmap && mode != kIndexed; }
};

void readResources(Bytes bytes, Section resources, Header& header)
{
    std::size_t at = resources.start;
    const std::size_t end = resources.start + resources.length;
    while (end - at >= 12) {
        const std::uint8_t* block = &bytes[at];
        const std::uint32_t id = read16(block + 4);
        const std::size_t name = (std::size_t(block[6]) + 2) & ~std::size_t(1); // the Pascal name, padded to even
        if (end - at < 6 + name + 4)
            return;
        const std::uint32_t length = read32(block + 6 + name);
        const std::size_t data = at + 6 + name + 4;
        if (length > end - data)
            return;
        const std::uint8_t* p = bytes.data() + data;
        if (id == kResolution && length >= 16) {
            // 16.16 fixed point, to a thousandth: writers round the last bit either way.
            header.dpiX = std::round(read32(p) / 65.536) / 1000;
            header.dpiY = std::round(read32(p + 8) / 65.536) / 1000;
        } else if (id == kICCProfile) {
            header.profile = { data, length };
        } else if (id == kTransparentIndex && length >= 2) {
            header.transparentIndex = int(read16(p));
        } else if (id == kVersionInfo && length >= 5) {
            header.noComposite = p[4] == 0;
        }
        at = data + ((std::size_t(length) + 1) & ~std::size_t(1));
        if (at > end)
            return;
    }
}

// The sign of a layer count, at the start of a layer info (or Lr16/Lr32) block.
bool negativeCount(Bytes bytes, std::size_t at, std::size_t end)
{
    return end - at >= 2 && (read16(&bytes[at]) & 0x8000) != 0;
}

// Whether the composite has transparency, from the layer and mask section.
bool readTransparency(Bytes bytes, Section layers, bool big)
{
    const std::size_t end = layers.start + layers.length;
    const std::optional<Section> info = sectionAt(bytes, layers.start, big ? 8 : 4);
    if (!info || info->start + info->length > end)
        return false;
    if (info->length >= 2)
        return negativeCount(bytes, info->start, info->start + info->length);
    // Deeper files keep their layers in tagged blocks past the global mask.
    const std::optional<Section> mask = sectionAt(bytes, info->start + info->length, 4);
    if (!mask)
        return false;
    std::size_t at = mask->start + mask->length;
    while (at <= end && end - at >= 12) {
        const std::uint8_t* block = &bytes[at];
        if (std::memcmp(block, "8BIM", 4) != 0 && std::memcmp(block, "8B64", 4) != 0)
            return false;
        const std::string_view key(reinterpret_cast<const char*>(block + 4), 4);
        const bool lr = key == "Lr16" || key == "Lr32";
        // PSB gives these keys 8-byte lengths.
        constexpr std::string_view kWideKeys[] = { "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                                   "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD" };
        const bool wide = big && std::ranges::find(kWideKeys, key) != std::end(kWideKeys);
        const std::optional<Section> data = sectionAt(bytes, at + 8, wide ? 8 : 4);
        if (!data || data->start + data->length > end)
            return false;
        if (lr)
            return negativeCount(bytes, data->start, data->start + data->length);
        at = data->start + ((data->length + 3) & ~std::size_t(3));
    }
    return false;
}

std::optional<Header> readHeader(Bytes bytes)
{
    if (bytes.size() < 26 || std::memcmp(bytes.data(), "8BPS", 4) != 0)
        return std::nullopt;
    Header header;
    const std::uint32_t version = read16(&bytes[4]);
    if (version != 1 && version != 2)
        return std::nullopt;
    header.big = version == 2;
    const std::uint32_t channels = read16(&bytes[12]), height = read32(&bytes[14]), width = read32(&bytes[18]);
    const std::uint32_t largest = header.big ? 300000 : 30000;
    header.depth = int(read16(&bytes[22]));
    header.mode = int(read16(&bytes[24]));
    if (channels < 1 || channels > 56 || width < 1 || height < 1 || width > largest || height > largest)
        return std::nullopt;
    header.channels = int(channels), header.width = int(width), header.height = int(height);
    const int depth = header.depth;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32)
        return std::nullopt;
    switch (header.mode) {
    case kBitmap:
        if (depth != 1)
            return std::nullopt;
        break;
    case kIndexed:
        if (depth != 8)
            return std::nullopt;
        break;
    case kGrey:
    case kDuotone:
    case kRGB:
    case kCMYK:
    case kLab:
        if (depth == 1 || header.channels < header.colours())
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }

    const std::optional<Section> modeData = sectionAt(bytes, 26, 4);
    if (!modeData)
        return std::nullopt;
    header.colourModeData = *modeData;
    if (header.mode == kIndexed && modeData->length < 768)
        return std::nullopt;
    const std::optional<Section> resources = sectionAt(bytes, modeData->start + modeData->length, 4);
    if (!resources)
        return std::nullopt;
    readResources(bytes, *resources, header);
    const std::optional<Section> layers = sectionAt(bytes, resources->start + resources->length, header.big ? 8 : 4);
    if (!layers)
        return std::nullopt;
    header.transparency = readTransparency(bytes, *layers, header.big);
    const std::size_t data = layers->start + layers->length;
    if (bytes.size() - data < 2)
        return std::nullopt;
    header.compression = int(read16(&bytes[data]));
    header.imageData = data + 2;
    if (header.compression > 1 || header.noComposite)
        return std::nullopt;
    return header;
}

BitmapLayout layoutOf(const Header& header)
{
    BitmapLayout layout;
    layout.pixelsWide = header.width;
    layout.pixelsHigh = header.height;
    layout.bitsPerSample = header.depth == 1 ? 1 : header.depth == 8 ? 8 : 16;
    switch (header.mode) {
    case kBitmap:
    case kGrey:
    case kDuotone:
        layout.colorSpaceName = NSCalibratedWhiteColorSpace;
        layout.samplesPerPixel = 1;
        break;
    case kCMYK:
        layout.colorSpaceName = NSDeviceCMYKColorSpace;
        layout.samplesPerPixel = 4;
        break;
    default:
        layout.colorSpaceName = NSCalibratedRGBColorSpace;
        layout.samplesPerPixel = 3;
        break;
    }
    layout.hasAlpha = header.alpha() || (header.mode == kIndexed && header.transparentIndex >= 0 && header.transparentIndex < 256);
    layout.samplesPerPixel += layout.hasAlpha ? 1 : 0;
    // Under 1 dpi is no resolution at all (some writers put 0 or its next value).
    if (header.dpiX >= 1 && header.dpiY >= 1)
        layout.horizontalDPI = header.dpiX, layout.verticalDPI = header.dpiY;
    return layout;
}

// Where each channel's rows are, channel by channel.
class ChannelRows {
public:
    ChannelRows(Bytes bytes, const Header& header) : m_bytes(bytes), m_header(header)
    {
        m_rowBytes = header.depth == 1 ? (std::size_t(header.width) + 7) / 8 : std::size_t(header.width) * std::size_t(header.depth / 8);
        if (header.compression == 0)
            return;
        const std::size_t countBytes = header.big ? 4 : 2;
        const std::size_t rows = std::size_t(header.channels) * std::size_t(header.height);
        m_countsValid = header.imageData <= bytes.size() && rows * countBytes <= bytes.size() - header.imageData;
        if (!m_countsValid)
            return;
        m_channelStart.assign(std::size_t(header.channels), 0);
        std::uint64_t at = header.imageData + rows * countBytes;
        for (std::size_t c = 0; c < std::size_t(header.channels); ++c) {
            m_channelStart[c] = at;
            for (std::size_t y = 0; y < std::size_t(header.height); ++y)
                at += count(c, y);
        }
    }

    std::size_t rowBytes() const { return m_rowBytes; }

    // The bytes of row y of channel c, unpacked into `row`; false when they
    // are cut off or their runs do not make the row. Rows of one channel are
    // asked in order.
    bool read(std::size_t c, std::size_t y, std::vector<std::uint8_t>& row)
    {
        const std::size_t size = m_bytes.size();
        if (m_header.compression == 0) {
            const std::uint64_t at = m_header.imageData + (c * std::uint64_t(m_header.height) + y) * m_rowBytes;
            if (at > size || m_rowBytes > size - at)
                return false;
            std::memcpy(row.data(), m_bytes.data() + at, m_rowBytes);
            return true;
        }
        if (!m_countsValid)
            return false;
        if (y == 0)
            m_next = m_channelStart[c];
        const std::uint64_t at = m_next, length = count(c, y);
        m_next += length;
        if (at > size || length > size - at)
            return false;
        return unpackBits(m_bytes.subspan(std::size_t(at), std::size_t(length)), row).has_value();
    }

private:
    std::uint64_t count(std::size_t c, std::size_t y) const
    {
        const std::uint8_t* p = m_bytes.data() + m_header.imageData + (c * std::size_t(m_header.height) + y) * (m_header.big ? 4 : 2);
        return m_header.big ? read32(p) : read16(p);
    }

    Bytes m_bytes;
    const Header& m_header;
    std::size_t m_rowBytes = 0;
    bool m_countsValid = false;
    std::vector<std::uint64_t> m_channelStart;
    std::uint64_t m_next = 0;
};

std::uint16_t sixteenOfFloat(const std::uint8_t* p)
{
    const float value = std::bit_cast<float>(read32(p));
    if (!(value > 0)) // NaN too
        return 0;
    return value >= 1 ? 65535 : static_cast<std::uint16_t>(value * 65535 + 0.5f);
}

// Puts a channel's row into sample s of each pixel of an output row.
void scatter(const Header& header, const std::uint8_t* in, std::uint8_t* out, int s, int samples, bool invert)
{
    const int width = header.width;
    if (header.depth == 8) {
        const std::uint8_t flip = invert ? 0xFF : 0;
        for (int x = 0; x < width; ++x)
            out[x * samples + s] = in[x] ^ flip;
        return;
    }
    auto* out16 = reinterpret_cast<std::uint16_t*>(out);
    const std::uint16_t flip = invert ? 0xFFFF : 0;
    for (int x = 0; x < width; ++x) {
        const std::uint16_t value = header.depth == 16 ? std::uint16_t(read16(in + x * 2)) : sixteenOfFloat(in + x * 4);
        out16[x * samples + s] = value ^ flip;
    }
}

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};

// Lab rows (as the file keeps them: L from 0 to 100 over the whole range, a
// and b from -128 about the middle value, 1 or 1/256 a level) to sRGB in
// place, alpha kept. The samples go to lcms2 as numbers, which it converts
// without a table between.
void convertLabRows(NSBitmapImageRep& bitmap, int rows)
{
    const bool sixteen = bitmap.bitsPerSample() == 16;
    const std::unique_ptr<void, ProfileCloser> lab(cmsCreateLab4Profile(nullptr)), sRGB(cmsCreate_sRGBProfile());
    const std::unique_ptr<void, TransformDeleter> transform(cmsCreateTransform(
        lab.get(), TYPE_Lab_DBL, sRGB.get(), sixteen ? TYPE_RGB_16 : TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
        cmsFLAGS_BLACKPOINTCOMPENSATION));
    if (!transform)
        return;
    const int width = bitmap.pixelsWide(), samples = bitmap.samplesPerPixel();
    const double most = sixteen ? 65535 : 255, middle = sixteen ? 32768 : 128, unit = sixteen ? 256 : 1;
    std::vector<cmsCIELab> in(static_cast<std::size_t>(width));
    std::vector<std::uint16_t> out(std::size_t(width) * 3);
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow();
        const auto sample = [&](int x, int s) -> double {
            const std::size_t i = std::size_t(x) * std::size_t(samples) + std::size_t(s);
            return sixteen ? reinterpret_cast<const std::uint16_t*>(row)[i] : row[i];
        };
        for (int x = 0; x < width; ++x)
            in[std::size_t(x)] = { sample(x, 0) * 100 / most, (sample(x, 1) - middle) / unit, (sample(x, 2) - middle) / unit };
        cmsDoTransform(transform.get(), in.data(), out.data(), cmsUInt32Number(width));
        const auto* out8 = reinterpret_cast<const std::uint8_t*>(out.data());
        for (int x = 0; x < width; ++x)
            for (std::size_t s = 0; s < 3; ++s) {
                const std::size_t i = std::size_t(x) * std::size_t(samples) + s;
                if (sixteen)
                    reinterpret_cast<std::uint16_t*>(row)[i] = out[std::size_t(x) * 3 + s];
                else
                    row[i] = out8[std::size_t(x) * 3 + s];
            }
    }
}

// Colours matted against white, unmatted and premultiplied: c·a is the
// matted value less the white that the clear part added.
void unmatteRows(NSBitmapImageRep& bitmap, int rows)
{
    const int width = bitmap.pixelsWide(), samples = bitmap.samplesPerPixel();
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow();
        if (bitmap.bitsPerSample() == 16) {
            auto* p = reinterpret_cast<std::uint16_t*>(row);
            for (int x = 0; x < width; ++x, p += samples)
                for (int s = 0; s < samples - 1; ++s)
                    p[s] = static_cast<std::uint16_t>(std::max(0, int(p[s]) - (65535 - int(p[samples - 1]))));
        } else {
            std::uint8_t* p = row;
            for (int x = 0; x < width; ++x, p += samples)
                for (int s = 0; s < samples - 1; ++s)
                    p[s] = static_cast<std::uint8_t>(std::max(0, int(p[s]) - (255 - int(p[samples - 1]))));
        }
    }
}

// The rows decoded; the bitmap's samples filled up to them.
int decode(Bytes bytes, const Header& header, NSBitmapImageRep& bitmap)
{
    ChannelRows channels(bytes, header);
    std::vector<std::uint8_t> row(channels.rowBytes());
    const int height = header.height, samples = bitmap.samplesPerPixel();
    std::uint8_t* const pixels = bitmap.bitmapData();
    const std::ptrdiff_t stride = bitmap.bytesPerRow();

    if (header.mode == kBitmap) {
        // A set bit is black.
        for (int y = 0; y < height; ++y) {
            if (!channels.read(0, std::size_t(y), row))
                return y;
            std::uint8_t* out = pixels + std::ptrdiff_t(y) * stride;
            for (std::size_t i = 0; i < row.size(); ++i)
                out[i] = static_cast<std::uint8_t>(~row[i]);
        }
        return height;
    }
    if (header.mode == kIndexed) {
        const std::uint8_t* palette = bytes.data() + header.colourModeData.start; // 256 reds, greens, blues
        const bool alpha = bitmap.hasAlpha();
        for (int y = 0; y < height; ++y) {
            if (!channels.read(0, std::size_t(y), row))
                return y;
            std::uint8_t* out = pixels + std::ptrdiff_t(y) * stride;
            for (int x = 0; x < header.width; ++x, out += samples) {
                const unsigned index = row[std::size_t(x)];
                const bool clear = alpha && int(index) == header.transparentIndex;
                for (int s = 0; s < 3; ++s)
                    out[s] = clear ? 0 : palette[s * 256 + index];
                if (alpha)
                    out[3] = clear ? 0 : 255;
            }
        }
        return height;
    }
    // Colour channels, then alpha from the first extra one.
    const int used = samples;
    int rows = height;
    for (int c = 0; c < used; ++c) {
        const bool invert = header.mode == kCMYK && c < 4;
        int y = 0;
        for (; y < rows; ++y) {
            if (!channels.read(std::size_t(c), std::size_t(y), row))
                break;
            scatter(header, row.data(), pixels + std::ptrdiff_t(y) * stride, c, samples, invert);
        }
        rows = y;
    }
    if (header.mode == kLab)
        convertLabRows(bitmap, rows);
    // CMYK matted against white is premultiplied already: white is no ink.
    if (bitmap.hasAlpha() && header.mode != kCMYK)
        unmatteRows(bitmap, rows);
    return rows;
}

} // namespace

bool sniffPSD(Bytes bytes)
{
    return bytes.size() >= 26 && std::memcmp(bytes.data(), "8BPS", 4) == 0 && (bytes[5] == 1 || bytes[5] == 2) && bytes[4] == 0;
}

BitmapList readPSD(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0)
        return {};
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return {};
    auto bitmap = BitmapAccess::make(layoutOf(*header), mode == ReadMode::Pixels);
    if (!bitmap)
        return {};
    const ColourModel model = header->mode == kCMYK ? ColourModel::CMYK
        : header->mode == kRGB || header->mode == kIndexed ? ColourModel::RGB
                                                           : ColourModel::Grey;
    if (header->profile.length && header->mode != kLab && header->mode != kBitmap)
        BitmapAccess::setProfile(*bitmap, usableProfile(header->profile.in(bytes), model));
    if (mode == ReadMode::HeaderOnly)
        return { bitmap };
    const int rows = decode(bytes, *header, *bitmap);
    if (rows == 0)
        return {};
    if (rows < header->height)
        BitmapAccess::setRowsDecoded(*bitmap, rows);
    return { bitmap };
}

} // namespace welmo::detail
