// Apple ICNS, our own: every picture element becomes one bitmap of the one
// image, the largest first (file order between equals): PNG and JPEG 2000
// elements (read by those readers), ARGB elements, and the RLE24 elements
// is32, il32, ih32 and it32 with their masks s8mk, l8mk, h8mk and t8mk.
// Retina elements (ic10 to ic14, icsB, SB24) are sized by their pixels like
// the others: one point a pixel for every element, ic13's 256 pixels are
// 256 points. Older 1-, 4- and 8-bit elements and nested icon families (a
// dark variant, a selected one) are not read.
//
// Facts of the format: integers are big-endian. "icns" and the file's
// length, then elements: a four-character type, a length that counts its
// own 8-byte header, the data. RLE24 keeps the red, green and blue planes
// one after another, each in runs: a byte below 0x80 is followed by that
// count plus one literal bytes, one from 0x80 repeats the next byte (count
// - 125) times; it32 data starts with four zero bytes. An element of
// exactly width × height × 4 bytes is uncompressed 0RGB. ARGB elements
// start with "ARGB" and keep alpha, red, green and blue planes in the same
// runs. Masks are 8-bit alpha, uncompressed; alpha is straight.
//
// Elements past the end of the file are left out; a cut element keeps the
// rows all its planes reach. The elements' pixels together stay within the
// pixel cap: taken largest first, those that would pass it are left out.

#include "codecs.hpp"
#include "../pixels.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace welmo::detail {

namespace {

constexpr std::size_t kElementHeader = 8;

std::uint32_t read32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]; }

enum class Coding { Embedded, RLE24, ARGB };

// Element types of pictures, and the size of those coded here.
struct PictureType {
    std::string_view type;
    int pixels;                // 0: the embedded file says
    std::string_view mask;     // RLE24's mask element
};

constexpr PictureType kTypes[] = {
    { "is32", 16, "s8mk" }, { "il32", 32, "l8mk" }, { "ih32", 48, "h8mk" }, { "it32", 128, "t8mk" },
    { "ic04", 16, {} },     { "ic05", 32, {} },     { "icsb", 18, {} },     { "icsB", 36, {} },
    { "icp4", 16, {} },     { "icp5", 32, {} },     { "icp6", 64, {} },     { "ic07", 128, {} },
    { "ic08", 256, {} },    { "ic09", 512, {} },    { "ic10", 1024, {} },   { "ic11", 32, {} },
    { "ic12", 64, {} },     { "ic13", 256, {} },    { "ic14", 512, {} },    { "sb24", 24, {} },
    { "SB24", 48, {} },
};

struct Element {
    std::string_view type;
    Bytes data; // within the file, cut at its end
};

struct Picture {
    Coding coding = Coding::Embedded;
    Bytes data, mask; // mask: RLE24's, or empty
    bool jpeg2000 = false;
    int width = 0, height = 0;
};

bool isPNG(Bytes data) { return data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }
bool isJPEG2000(Bytes data)
{
    return (data.size() >= 12 && std::memcmp(data.data(), "\0\0\0\x0CjP  \r\n\x87\n", 12) == 0)
        || (data.size() >= 4 && std::memcmp(data.data(), "\xFF\x4F\xFF\x51", 4) == 0);
}

std::vector<Element> elementsOf(Bytes bytes)
{
    std::vector<Element> elements;
    if (bytes.size() < kElementHeader || std::memcmp(bytes.data(), "icns", 4) != 0)
        return elements;
    // The stated length may be less than the file's; never more is read.
    const std::size_t end = std::min<std::size_t>(bytes.size(), std::max<std::uint32_t>(read32(bytes.data() + 4), kElementHeader));
    for (std::size_t at = kElementHeader; at + kElementHeader <= end;) {
        const std::uint32_t length = read32(bytes.data() + at + 4);
        if (length < kElementHeader)
            break;
        const std::size_t dataStart = at + kElementHeader;
        const std::size_t dataLength = std::min<std::size_t>(length - kElementHeader, end - dataStart);
        elements.push_back({ { reinterpret_cast<const char*>(bytes.data() + at), 4 }, bytes.subspan(dataStart, dataLength) });
        if (length > end - at)
            break;
        at += length;
    }
    return elements;
}

// The pictures that read, largest first.
std::vector<Picture> picturesOf(Bytes bytes)
{
    // A size the embedded readers refuse is noted for the file only when no
    // size is left.
    SizeRefusal& refusal = lastSizeRefusal();
    const SizeRefusal before = std::exchange(refusal, {});
    const std::vector<Element> elements = elementsOf(bytes);
    // The first element of each mask type, found once.
    std::vector<Element> masks;
    for (const Element& element : elements)
        if (element.type.ends_with("8mk") && std::ranges::find(masks, element.type, &Element::type) == masks.end())
            masks.push_back(element);
    std::vector<Picture> pictures;
    for (const Element& element : elements) {
        const auto* type = std::ranges::find(kTypes, element.type, &PictureType::type);
        if (type == std::end(kTypes))
            continue;
        Picture picture;
        picture.data = element.data;
        picture.width = picture.height = type->pixels;
        if (isPNG(element.data) || isJPEG2000(element.data)) {
            picture.jpeg2000 = !isPNG(element.data);
            const BitmapList header = (picture.jpeg2000 ? readJPEG2000 : readPNG)(element.data, ReadMode::HeaderOnly, 0);
            if (header.empty())
                continue;
            picture.width = header[0]->pixelsWide(), picture.height = header[0]->pixelsHigh();
        } else if (element.data.size() >= 4 && std::memcmp(element.data.data(), "ARGB", 4) == 0) {
            picture.coding = Coding::ARGB;
            picture.data = element.data.subspan(4);
        } else if (!type->mask.empty()) {
            picture.coding = Coding::RLE24;
            if (type->type == "it32" && picture.data.size() >= 4 && read32(picture.data.data()) == 0)
                picture.data = picture.data.subspan(4);
            const auto mask = std::ranges::find(masks, type->mask, &Element::type);
            if (mask != masks.end())
                picture.mask = mask->data;
        } else {
            continue;
        }
        pictures.push_back(picture);
    }
    std::ranges::stable_sort(pictures, [](const Picture& a, const Picture& b) {
        return std::uint64_t(a.width) * std::uint64_t(a.height) > std::uint64_t(b.width) * std::uint64_t(b.height);
    });
    // Largest first, those that fit the cap together.
    SizeRefusal refused = std::exchange(refusal, before);
    std::vector<Picture> kept;
    std::uint64_t pixels = 0;
    for (const Picture& picture : pictures) {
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

// Decodes planes of count samples each, one after another in runs, plane
// k into byte offsets[k] of each `step` bytes of out. Answers the samples
// of the plane that got the fewest.
std::size_t decodeRuns(Bytes data, std::size_t count, std::initializer_list<int> offsets, std::uint8_t* out, int step)
{
    std::size_t least = count;
    std::size_t at = 0;
    for (const int offset : offsets) {
        std::size_t n = 0;
        std::uint8_t* target = out + offset;
        while (n < count && at < data.size()) {
            const std::uint8_t code = data[at++];
            const bool literal = code < 0x80;
            const std::size_t length = std::min<std::size_t>(literal ? code + 1 : code - 125, count - n);
            if (at + (literal ? length : 1) > data.size())
                break;
            for (std::size_t i = 0; i < length; ++i)
                target[(n + i) * std::size_t(step)] = data[literal ? at + i : at];
            n += length;
            at += literal ? code + 1 : 1;
        }
        least = std::min(least, n);
    }
    return least;
}

BitmapLayout layoutOf(const Picture& picture)
{
    BitmapLayout layout;
    layout.pixelsWide = picture.width;
    layout.pixelsHigh = picture.height;
    layout.hasAlpha = picture.coding == Coding::ARGB || !picture.mask.empty();
    layout.samplesPerPixel = layout.hasAlpha ? 4 : 3;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    return layout;
}

// ARGB and RLE24 pictures; the rows every plane reaches.
int decodeCoded(const Picture& picture, NSBitmapImageRep& bitmap)
{
    const std::size_t count = std::size_t(picture.width) * std::size_t(picture.height);
    const int samples = bitmap.samplesPerPixel();
    std::uint8_t* out = bitmap.bitmapData();
    std::size_t least = count;
    if (picture.coding == Coding::ARGB) {
        least = decodeRuns(picture.data, count, { 3, 0, 1, 2 }, out, 4);
    } else if (picture.data.size() == count * 4) {
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(out + i * std::size_t(samples), picture.data.data() + i * 4 + 1, 3);
    } else {
        least = decodeRuns(picture.data, count, { 0, 1, 2 }, out, samples);
    }
    if (!picture.mask.empty()) {
        const std::size_t reach = std::min(count, picture.mask.size());
        for (std::size_t i = 0; i < reach; ++i)
            out[i * 4 + 3] = picture.mask[i];
        least = std::min(least, reach);
    }
    const int rows = static_cast<int>(least / std::size_t(picture.width));
    if (rows < picture.height)
        std::memset(out + std::ptrdiff_t(rows) * bitmap.bytesPerRow(), 0,
                    std::size_t(bitmap.bytesPerRow()) * std::size_t(picture.height - rows));
    if (bitmap.hasAlpha())
        premultiply(bitmap);
    return rows;
}

std::shared_ptr<NSBitmapImageRep> readPicture(const Picture& picture, ReadMode mode)
{
    std::shared_ptr<NSBitmapImageRep> bitmap;
    if (picture.coding == Coding::Embedded) {
        const BitmapList read = (picture.jpeg2000 ? readJPEG2000 : readPNG)(picture.data, mode, 0);
        bitmap = read.empty() ? nullptr : read[0];
    } else {
        bitmap = BitmapAccess::make(layoutOf(picture), mode == ReadMode::Pixels);
        if (bitmap && mode == ReadMode::Pixels) {
            const int rows = decodeCoded(picture, *bitmap);
            if (rows == 0)
                return nullptr;
            if (rows < picture.height)
                BitmapAccess::setRowsDecoded(*bitmap, rows);
        }
    }
    if (bitmap)
        bitmap->setSize(NSMakeSize(bitmap->pixelsWide(), bitmap->pixelsHigh()));
    return bitmap;
}

} // namespace

bool sniffICNS(Bytes bytes)
{
    return bytes.size() >= 16 && std::memcmp(bytes.data(), "icns", 4) == 0 && read32(bytes.data() + 4) >= 16
        && read32(bytes.data() + 12) >= kElementHeader;
}

BitmapList readICNS(Bytes bytes, ReadMode mode, int page)
{
    const std::vector<Picture> pictures = picturesOf(bytes);
    BitmapList bitmaps;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        if (page < 0 || std::size_t(page) == i)
            if (auto bitmap = readPicture(pictures[i], mode))
                bitmaps.push_back(std::move(bitmap));
    return bitmaps;
}

} // namespace welmo::detail
