// Windows ICO and CUR, our own: every entry of the directory becomes one
// bitmap of the one image, the largest first (more pixels, then more bits
// a pixel; file order between equals). An entry is a PNG file (read by the
// PNG reader) or a BMP without its file header, whose height counts its
// AND mask too (read by the BMP reader, given the file header it lacks,
// and masked here). One point a pixel for every entry, whatever a PNG
// entry's resolution says: an icon's sizes are its pixels.
//
// Facts of the format: integers are little-endian. A 6-byte header
// (0, type 1 for icons or 2 for cursors, entry count), then 16-byte
// entries: width and height (0 for 256), colours, a reserved byte, planes
// and bits (a cursor's hot spot instead), the data's length and offset.
// The BMP's AND mask is one bit a pixel, rows padded to 4 bytes, bottom
// row first, a set bit transparent. 32-bit entries carry alpha in their
// fourth byte; those whose alpha is all zero were made for the mask.
//
// Entries whose data lies past the end of the file, or does not read, are
// left out, and so are entries of the same data as one before them; a cut
// PNG entry keeps the rows it holds. The entries' pixels
// together stay within the pixel cap: taken largest first, those that
// would pass it are left out.

#include "codecs.hpp"
#include "../pixels.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace welmo::detail {

namespace {

constexpr std::size_t kHeaderBytes = 6, kEntryBytes = 16;
constexpr std::uint8_t kPNGSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t read32(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24; }
void write32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Entry {
    Bytes data; // within the file
    bool png = false;
    int width = 0, height = 0, bits = 0;
};

// A BMP entry's picture: its header's size with the mask's half taken off;
// false unless its pixels lie in the entry whole.
bool readBMPEntry(Entry& entry)
{
    const Bytes data = entry.data;
    if (data.size() < 40)
        return false;
    const std::uint32_t headerSize = read32(data.data());
    const auto width = static_cast<std::int32_t>(read32(data.data() + 4));
    const auto height = static_cast<std::int32_t>(read32(data.data() + 8));
    entry.bits = read16(data.data() + 14);
    if (headerSize < 40 || headerSize > data.size() || width <= 0 || height < 2 || read32(data.data() + 16) != 0)
        return false;
    entry.width = width, entry.height = height / 2;
    if (std::uint64_t(entry.width) * std::uint64_t(entry.height) > kMaxBitmapPixels)
        return refuseSize(std::uint64_t(entry.width), std::uint64_t(entry.height));
    const std::uint64_t stride = (std::uint64_t(entry.width) * std::uint64_t(entry.bits) + 31) / 32 * 4;
    return stride * std::uint64_t(entry.height) <= data.size() - headerSize;
}

// The entries that read, largest first.
std::vector<Entry> entriesOf(Bytes bytes)
{
    if (bytes.size() < kHeaderBytes || read16(bytes.data()) != 0)
        return {};
    const int type = read16(bytes.data() + 2);
    if (type != 1 && type != 2)
        return {};
    // A size the embedded readers refuse is noted for the file only when no
    // size is left.
    SizeRefusal& refusal = lastSizeRefusal();
    const SizeRefusal before = std::exchange(refusal, {});
    const std::size_t count = std::min<std::size_t>(read16(bytes.data() + 4), (bytes.size() - kHeaderBytes) / kEntryBytes);
    std::vector<Entry> entries;
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* directory = bytes.data() + kHeaderBytes + i * kEntryBytes;
        const std::uint32_t length = read32(directory + 8), offset = read32(directory + 12);
        // Entries of the same data are one picture.
        if (offset >= bytes.size() || length == 0 || !seen.insert({ offset, length }).second)
            continue;
        Entry entry;
        entry.data = bytes.subspan(offset, std::min<std::size_t>(length, bytes.size() - offset));
        entry.png = entry.data.size() >= 8 && std::memcmp(entry.data.data(), kPNGSignature, 8) == 0;
        if (entry.png) {
            const BitmapList header = readPNG(entry.data, ReadMode::HeaderOnly, 0);
            if (header.empty())
                continue;
            entry.width = header[0]->pixelsWide(), entry.height = header[0]->pixelsHigh();
            entry.bits = header[0]->bitsPerPixel();
        } else if (!readBMPEntry(entry)) {
            continue;
        }
        entries.push_back(entry);
    }
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
        const std::uint64_t areaA = std::uint64_t(a.width) * std::uint64_t(a.height), areaB = std::uint64_t(b.width) * std::uint64_t(b.height);
        return areaA != areaB ? areaA > areaB : a.bits > b.bits;
    });
    // Largest first, those that fit the cap together.
    SizeRefusal refused = std::exchange(refusal, before);
    std::vector<Entry> kept;
    std::uint64_t pixels = 0;
    for (const Entry& picture : entries) {
        const std::uint64_t area = std::uint64_t(picture.width) * std::uint64_t(picture.height);
        if (pixels + area <= kMaxBitmapPixels) {
            kept.push_back(picture);
            pixels += area;
        } else if (!refused.refused) {
            refused = { true, std::uint64_t(picture.width), std::uint64_t(picture.height) };
        }
    }
    if (kept.empty() && refused.refused)
        refuseSize(refused.pixelsWide, refused.pixelsHigh);
    return kept;
}

BitmapLayout rgbaLayout(int width, int height)
{
    BitmapLayout layout;
    layout.pixelsWide = width;
    layout.pixelsHigh = height;
    layout.samplesPerPixel = 4;
    layout.hasAlpha = true;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    return layout;
}

// A BMP entry as a BMP file: a file header before it, its height halved;
// 32-bit pixels with any alpha get a header with an alpha mask.
std::vector<std::uint8_t> bmpFileOf(const Entry& entry, bool alpha)
{
    const Bytes data = entry.data;
    const std::uint32_t headerSize = read32(data.data());
    std::vector<std::uint8_t> file(14);
    file[0] = 'B', file[1] = 'M';
    if (alpha) {
        // A 56-byte header whose masks take the fourth byte as alpha.
        std::uint8_t header[56] {};
        std::memcpy(header, data.data(), 40);
        write32(header, 56);
        write32(header + 16, 3);
        write32(header + 40, 0x00FF0000), write32(header + 44, 0x0000FF00);
        write32(header + 48, 0x000000FF), write32(header + 52, 0xFF000000);
        file.insert(file.end(), header, header + 56);
        file.insert(file.end(), data.begin() + headerSize, data.end());
        write32(file.data() + 10, 14 + 56);
    } else {
        file.insert(file.end(), data.begin(), data.end());
        std::uint32_t colours = entry.bits <= 8 ? read32(data.data() + 32) : 0;
        if (entry.bits <= 8 && (colours == 0 || colours > (1u << entry.bits)))
            colours = 1u << entry.bits;
        write32(file.data() + 10, 14 + headerSize + colours * 4);
    }
    write32(file.data() + 14 + 8, static_cast<std::uint32_t>(entry.height));
    write32(file.data() + 2, static_cast<std::uint32_t>(file.size()));
    return file;
}

std::shared_ptr<NSBitmapImageRep> readBMPEntryPixels(const Entry& entry)
{
    const std::size_t headerSize = read32(entry.data.data());
    const std::uint64_t stride = (std::uint64_t(entry.width) * std::uint64_t(entry.bits) + 31) / 32 * 4;
    const std::uint64_t maskStride = (std::uint64_t(entry.width) + 31) / 32 * 4;
    // 32-bit pixels with alpha keep it; others take the mask.
    bool alpha = false;
    if (entry.bits == 32 && headerSize + stride * std::uint64_t(entry.height) <= entry.data.size())
        for (std::uint64_t i = headerSize + 3; i < headerSize + stride * std::uint64_t(entry.height) && !alpha; i += 4)
            alpha = entry.data[i] != 0;
    const std::vector<std::uint8_t> file = bmpFileOf(entry, alpha);
    const BitmapList read = readBMP(file, ReadMode::Pixels, 0);
    if (read.empty())
        return nullptr;
    const NSBitmapImageRep& colour = *read[0];
    auto bitmap = BitmapAccess::make(rgbaLayout(entry.width, entry.height), true);
    if (!bitmap)
        return nullptr;
    RowSource rows(colour, RowFormat { ColourModel::RGB, true, 8, false });
    const std::size_t rowBytes = std::size_t(entry.width) * 4;
    for (int y = 0; y < entry.height; ++y)
        std::memcpy(bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow(), rows.row(y), rowBytes);
    // The mask follows the colour; without it every pixel is opaque.
    const std::uint64_t maskStart = std::uint64_t(read32(file.data() + 10)) - 14 + stride * std::uint64_t(entry.height);
    if (alpha || maskStart + maskStride * std::uint64_t(entry.height) > entry.data.size())
        return bitmap;
    for (int y = 0; y < entry.height; ++y) {
        const std::uint8_t* mask = entry.data.data() + maskStart + std::uint64_t(entry.height - 1 - y) * maskStride;
        std::uint8_t* out = bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow();
        for (int x = 0; x < entry.width; ++x)
            if (mask[x >> 3] & (0x80 >> (x & 7)))
                std::memset(out + std::ptrdiff_t(x) * 4, 0, 4);
    }
    return bitmap;
}

std::shared_ptr<NSBitmapImageRep> readEntry(const Entry& entry, ReadMode mode)
{
    std::shared_ptr<NSBitmapImageRep> bitmap;
    if (entry.png) {
        const BitmapList read = readPNG(entry.data, mode, 0);
        bitmap = read.empty() ? nullptr : read[0];
    } else if (mode == ReadMode::HeaderOnly) {
        bitmap = BitmapAccess::make(rgbaLayout(entry.width, entry.height), false);
    } else {
        bitmap = readBMPEntryPixels(entry);
    }
    if (bitmap)
        bitmap->setSize(NSMakeSize(bitmap->pixelsWide(), bitmap->pixelsHigh()));
    return bitmap;
}

} // namespace

bool sniffICO(Bytes bytes)
{
    if (bytes.size() < kHeaderBytes + kEntryBytes || read16(bytes.data()) != 0)
        return false;
    const int type = read16(bytes.data() + 2), count = read16(bytes.data() + 4);
    // The first entry: its reserved byte zero, its data after the directory.
    const std::uint8_t* first = bytes.data() + kHeaderBytes;
    return (type == 1 || type == 2) && count > 0 && first[3] == 0 && read32(first + 8) > 0
        && read32(first + 12) >= kHeaderBytes + std::size_t(count) * kEntryBytes;
}

BitmapList readICO(Bytes bytes, ReadMode mode, int page)
{
    const std::vector<Entry> entries = entriesOf(bytes);
    BitmapList bitmaps;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (page < 0 || std::size_t(page) == i)
            if (auto bitmap = readEntry(entries[i], mode))
                bitmaps.push_back(std::move(bitmap));
    return bitmaps;
}

} // namespace welmo::detail
