// HEIF (HEIC) and AVIF on libheif: the primary image of the file, as 8-bit
// RGB or RGBA (premultiplied here unless the file's alpha already is), one
// page. Deeper samples (10- and 12-bit HDR photos) are brought down to 8 bits
// by libheif.
//
// Orientation: HEIF turns and mirrors a picture with its own boxes (irot,
// imir), which libheif applies while decoding and which its image handle's
// size already shows; the HEIF rule is that an EXIF orientation inside the
// file is not applied again, so it is not read. Crops (clap) are applied too.
//
// Colour: the samples are kept as they are decoded, with the file's colr
// description: its ICC profile, else a profile made from its nclx
// primaries and transfer (the photo transfers of BT.709, BT.601 and BT.2020
// taken as sRGB's curve, as displays show such pictures; PQ and HLG, which
// need tone mapping, are left as they are).
//
// Memory: libheif holds a picture twice while decoding it (as assembled or
// decoded, and converted to interleaved RGB) beside the bitmap it is copied
// into, so the three together are held to the bitmap byte limit. A grid or
// overlay picture is assembled at the size its own record declares, which
// libheif does not hold to the item's size; those records are read here and
// held to the same limit before libheif allocates anything.
//
// Damage: libheif refuses a file whose item locations run past its end, so
// a file cut short anywhere after its header boxes answers nil, as does a
// picture that fails to decode. Damage inside the coded stream that the HEVC
// or AV1 decoder conceals gives the picture as the decoder leaves it.

#include "codecs.hpp"
#include "colour.hpp"
#include "../pixels.hpp"

#include "../libraries/libraries.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace welmo::detail {

namespace {

// The brands of a file's ftyp box: the major brand, then the compatible ones.
bool hasBrand(Bytes bytes, std::initializer_list<const char*> brands)
{
    if (bytes.size() < 16 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0)
        return false;
    const std::size_t boxSize = std::size_t(bytes[0]) << 24 | std::size_t(bytes[1]) << 16 | std::size_t(bytes[2]) << 8
        | std::size_t(bytes[3]);
    const std::size_t end = std::min(boxSize, bytes.size());
    const auto matches = [&](std::size_t at) {
        for (const char* brand : brands)
            if (std::memcmp(bytes.data() + at, brand, 4) == 0)
                return true;
        return false;
    };
    if (matches(8))
        return true;
    for (std::size_t at = 16; at + 4 <= end; at += 4)
        if (matches(at))
            return true;
    return false;
}

// Copies of a picture held at once while it is decoded: libheif's two and
// our bitmap.
constexpr std::uint64_t kCopiesWhileDecoding = 3;

bool fitsDecodingBudget(std::uint64_t pixels, int samplesPerPixel)
{
    return pixels <= kMaxBitmapPixels && pixels * std::uint64_t(samplesPerPixel) * kCopiesWhileDecoding <= kMaxBitmapBytes;
}

constexpr std::uint32_t fourCC(const char (&code)[5])
{
    return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16
        | std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
}

// Big-endian fields read front to back; a read past the end fails the cursor
// and answers zero.
class Cursor {
public:
    explicit Cursor(Bytes bytes)
        : m_bytes(bytes)
    {
    }
    std::uint64_t read(std::size_t size)
    {
        if (size > m_bytes.size()) {
            m_failed = true;
            m_bytes = {};
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = value << 8 | m_bytes[i];
        m_bytes = m_bytes.subspan(size);
        return value;
    }
    Bytes rest() const { return m_bytes; }
    bool failed() const { return m_failed; }

private:
    Bytes m_bytes;
    bool m_failed = false;
};

struct Box {
    std::uint32_t type = 0;
    Bytes body;
};

// The boxes that make up the bytes, in order; nullopt when one overruns.
std::optional<std::vector<Box>> boxesIn(Bytes bytes)
{
    std::vector<Box> boxes;
    while (!bytes.empty()) {
        Cursor cursor(bytes);
        std::uint64_t size = cursor.read(4);
        const auto type = static_cast<std::uint32_t>(cursor.read(4));
        std::size_t header = 8;
        if (size == 1)
            size = cursor.read(8), header = 16;
        else if (size == 0)
            size = bytes.size();
        if (cursor.failed() || size < header || size > bytes.size())
            return std::nullopt;
        boxes.push_back({ type, bytes.subspan(header, std::size_t(size) - header) });
        bytes = bytes.subspan(std::size_t(size));
    }
    return boxes;
}

// The one box of the type, or null; a second one makes the file ambiguous
// (readers may take either), so both answer null and set `twice`.
const Box* single(const std::vector<Box>& boxes, std::uint32_t type, bool& twice)
{
    const Box* found = nullptr;
    for (const Box& box : boxes) {
        if (box.type != type)
            continue;
        if (found) {
            twice = true;
            return nullptr;
        }
        found = &box;
    }
    return found;
}

// The longest record read here: an overlay's, with 32-bit sizes.
constexpr std::size_t kRecordBytes = 18;

// The first bytes of the data of each wanted item (sorted ids), gathered
// from its extents in the file or in the meta box's item data; nullopt when
// the locations cannot be read or one of the items has none or two.
std::optional<std::vector<std::vector<std::uint8_t>>> itemRecords(Bytes file, const Box& iloc, const Box* idat,
                                                                  const std::vector<std::uint32_t>& wanted)
{
    Cursor cursor(iloc.body);
    const auto version = cursor.read(1);
    cursor.read(3);
    const auto sizes = cursor.read(2);
    const std::size_t offsetSize = sizes >> 12 & 15, lengthSize = sizes >> 8 & 15, baseOffsetSize = sizes >> 4 & 15;
    const std::size_t indexSize = version >= 1 ? sizes & 15 : 0;
    if (version > 2)
        return std::nullopt;
    std::vector<std::vector<std::uint8_t>> records(wanted.size());
    std::vector<bool> located(wanted.size());
    const std::uint64_t items = cursor.read(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < items && !cursor.failed(); ++i) {
        const std::uint64_t id = cursor.read(version < 2 ? 2 : 4);
        const std::uint64_t method = version >= 1 ? cursor.read(2) & 15 : 0;
        cursor.read(2); // data reference index: this file
        const std::uint64_t base = cursor.read(baseOffsetSize);
        const std::uint64_t extents = cursor.read(2);
        const auto at = std::lower_bound(wanted.begin(), wanted.end(), id);
        const bool isWanted = at != wanted.end() && *at == id;
        std::vector<std::uint8_t>* record = isWanted ? &records[std::size_t(at - wanted.begin())] : nullptr;
        if (isWanted && located[std::size_t(at - wanted.begin())])
            return std::nullopt; // located twice
        if (isWanted)
            located[std::size_t(at - wanted.begin())] = true;
        // Construction method 0 points into the file, 1 into the item data.
        const Bytes source = method == 0 ? file : method == 1 && idat ? idat->body : Bytes {};
        for (std::uint64_t e = 0; e < extents && !cursor.failed(); ++e) {
            cursor.read(indexSize);
            const std::uint64_t offset = cursor.read(offsetSize);
            const std::uint64_t length = cursor.read(lengthSize);
            if (!record || record->size() >= kRecordBytes)
                continue;
            if (method > 1 || base > source.size() || offset > source.size() - base)
                return std::nullopt;
            const Bytes extent = source.subspan(std::size_t(base + offset));
            const std::size_t take = std::min<std::uint64_t>(
                { kRecordBytes - record->size(), extent.size(), length == 0 ? extent.size() : length });
            record->insert(record->end(), extent.begin(), extent.begin() + std::ptrdiff_t(take));
        }
    }
    if (cursor.failed() || std::find(located.begin(), located.end(), false) != located.end())
        return std::nullopt;
    return records;
}

// The width and height of each picture the file assembles from others (grid
// and overlay items), as their records declare them; nullopt when the items'
// information or records cannot be read.
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> heifAssembledSizes(Bytes file)
{
    bool twice = false;
    const auto top = boxesIn(file);
    const Box* meta = top ? single(*top, fourCC("meta"), twice) : nullptr;
    if (!meta || meta->body.size() < 4)
        return std::nullopt;
    const auto boxes = boxesIn(meta->body.subspan(4));
    if (!boxes)
        return std::nullopt;
    const Box* iinf = single(*boxes, fourCC("iinf"), twice);
    const Box* iloc = single(*boxes, fourCC("iloc"), twice);
    const Box* idat = single(*boxes, fourCC("idat"), twice);
    if (!iinf || !iloc || twice)
        return std::nullopt;

    // The grid and overlay items, by id.
    std::vector<std::pair<std::uint32_t, bool>> items; // (id, is a grid)
    Cursor entries(iinf->body);
    const auto iinfVersion = entries.read(1);
    entries.read(3);
    entries.read(iinfVersion == 0 ? 2 : 4);
    const auto infes = entries.failed() ? std::nullopt : boxesIn(entries.rest());
    if (!infes)
        return std::nullopt;
    for (const Box& infe : *infes) {
        Cursor cursor(infe.body);
        const auto version = cursor.read(1);
        cursor.read(3);
        if (infe.type != fourCC("infe") || version < 2)
            continue;
        const auto id = static_cast<std::uint32_t>(cursor.read(version == 2 ? 2 : 4));
        cursor.read(2); // protection
        const auto type = static_cast<std::uint32_t>(cursor.read(4));
        if (cursor.failed())
            return std::nullopt;
        if (type == fourCC("grid") || type == fourCC("iovl"))
            items.emplace_back(id, type == fourCC("grid"));
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    if (items.empty())
        return sizes;
    std::sort(items.begin(), items.end());
    if (std::adjacent_find(items.begin(), items.end(), [](auto a, auto b) { return a.first == b.first; }) != items.end())
        return std::nullopt; // an item declared twice
    std::vector<std::uint32_t> ids;
    for (const auto& item : items)
        ids.push_back(item.first);
    const auto records = itemRecords(file, *iloc, idat, ids);
    if (!records)
        return std::nullopt;

    // The records: version, flags (bit 0: 32-bit sizes), then the grid's
    // rows and columns or the overlay's fill colour, then width and height.
    for (std::size_t i = 0; i < items.size(); ++i) {
        Cursor record((*records)[i]);
        record.read(1);
        const std::size_t field = record.read(1) & 1 ? 4 : 2;
        record.read(items[i].second ? 2 : 8);
        const auto width = static_cast<std::uint32_t>(record.read(field));
        const auto height = static_cast<std::uint32_t>(record.read(field));
        if (record.failed())
            return std::nullopt;
        sizes.emplace_back(width, height);
    }
    return sizes;
}

struct ContextFree {
    void operator()(heif_context* context) const { libraries::libheif()->heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { libraries::libheif()->heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { libraries::libheif()->heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { libraries::libheif()->heif_decoding_options_free(options); }
};

} // namespace

bool sniffHEIF(Bytes bytes)
{
    return hasBrand(bytes, { "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1" })
        && !sniffAVIF(bytes);
}

bool sniffAVIF(Bytes bytes) { return hasBrand(bytes, { "avif", "avis" }); }

namespace {

struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { libraries::libheif()->heif_nclx_color_profile_free(nclx); }
};

NSData profileOfNclx(const heif_color_profile_nclx& description);

// The colour description of the primary image, or nil for sRGB.
NSData profileOfHEIF(const heif_image_handle* handle)
{
    const std::size_t size = libraries::libheif()->heif_image_handle_get_raw_color_profile_size(handle);
    if (size > 0 && size <= kMaxProfileBytes) {
        std::vector<std::uint8_t> bytes(size);
        if (libraries::libheif()->heif_image_handle_get_raw_color_profile(handle, bytes.data()).code == heif_error_Ok)
            if (NSData profile = usableProfile(bytes, ColourModel::RGB))
                return profile;
    }
    // libheif may hand a description over with an error (values it does not
    // know): it is ours to free either way.
    heif_color_profile_nclx* rawNclx = nullptr;
    const heif_error error = libraries::libheif()->heif_image_handle_get_nclx_color_profile(handle, &rawNclx);
    const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(rawNclx);
    if (error.code != heif_error_Ok || !nclx)
        return nullptr;
    return profileOfNclx(*nclx);
}

// The nclx description of a decoded image, which HEVC may carry in its
// bitstream only; nil for none or sRGB.
NSData profileOfDecodedHEIF(const heif_image* image)
{
    heif_color_profile_nclx* rawNclx = nullptr;
    const heif_error error = libraries::libheif()->heif_image_get_nclx_color_profile(image, &rawNclx);
    const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(rawNclx);
    if (error.code != heif_error_Ok || !nclx)
        return nullptr;
    return profileOfNclx(*nclx);
}

NSData profileOfNclx(const heif_color_profile_nclx& description)
{
    const heif_color_profile_nclx* nclx = &description;
    TransferCurve curve = TransferCurve::sRGB;
    double exponent = 0;
    switch (nclx->transfer_characteristics) {
    case heif_transfer_characteristic_IEC_61966_2_1:
    case heif_transfer_characteristic_unspecified:
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
        break;
    case heif_transfer_characteristic_linear:
        curve = TransferCurve::Linear;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        curve = TransferCurve::Power;
        exponent = 2.2;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        curve = TransferCurve::Power;
        exponent = 2.8;
        break;
    default:
        return nullptr;
    }
    const bool sRGBPrimaries = nclx->color_primaries == heif_color_primaries_ITU_R_BT_709_5
        || nclx->color_primaries == heif_color_primaries_unspecified;
    if (sRGBPrimaries && curve == TransferCurve::sRGB)
        return nullptr;
    Chromaticities c { nclx->color_primary_white_x, nclx->color_primary_white_y, nclx->color_primary_red_x,
                       nclx->color_primary_red_y,   nclx->color_primary_green_x, nclx->color_primary_green_y,
                       nclx->color_primary_blue_x,  nclx->color_primary_blue_y };
    if (sRGBPrimaries)
        c = { 0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06 };
    return profileWithPrimaries(c, curve, exponent);
}

} // namespace

BitmapList readHEIF(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !(sniffHEIF(bytes) || sniffAVIF(bytes)) || !libraries::libheif())
        return {};
    std::unique_ptr<heif_context, ContextFree> context(libraries::libheif()->heif_context_alloc());
    if (!context)
        return {};
    if (libraries::libheif()->heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code
        != heif_error_Ok)
        return {};
    // A grid's tiles are decoded one after another on this thread: when
    // libheif 1.15 decodes them on threads of its own, a tile's place now and
    // then shows pixels of its neighbour.
    libraries::libheif()->heif_context_set_max_decoding_threads(context.get(), 0);
    heif_image_handle* rawHandle = nullptr;
    if (libraries::libheif()->heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);

    // The size as seen, turns and crops applied, checked before decoding.
    const int width = libraries::libheif()->heif_image_handle_get_width(handle.get());
    const int height = libraries::libheif()->heif_image_handle_get_height(handle.get());
    BitmapLayout layout;
    layout.pixelsWide = width;
    layout.pixelsHigh = height;
    layout.hasAlpha = libraries::libheif()->heif_image_handle_has_alpha_channel(handle.get()) != 0;
    layout.samplesPerPixel = layout.hasAlpha ? 4 : 3;
    if (width <= 0 || height <= 0)
        return {};
    if (!fitsDecodingBudget(std::uint64_t(width) * std::uint64_t(height), layout.samplesPerPixel))
        return refuseSize(std::uint64_t(width), std::uint64_t(height)), BitmapList {};
    const auto assembled = heifAssembledSizes(bytes);
    if (!assembled)
        return {};
    for (const auto& [wide, high] : *assembled)
        if (!fitsDecodingBudget(std::uint64_t(wide) * high, layout.samplesPerPixel))
            return refuseSize(wide, high), BitmapList {};
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    auto bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
    if (bitmap)
        BitmapAccess::setProfile(*bitmap, profileOfHEIF(handle.get()));
    if (!bitmap || mode == ReadMode::HeaderOnly)
        return bitmap ? BitmapList { bitmap } : BitmapList {};

    std::unique_ptr<heif_decoding_options, OptionsFree> options(libraries::libheif()->heif_decoding_options_alloc());
    if (!options)
        return {};
    options->ignore_transformations = 0;
    heif_image* rawImage = nullptr;
    if (libraries::libheif()->heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          layout.hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get())
            .code
        != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    if (BitmapAccess::profileOf(*bitmap).isNil())
        BitmapAccess::setProfile(*bitmap, profileOfDecodedHEIF(image.get()));
    const heif_channel channel = heif_channel_interleaved;
    if (libraries::libheif()->heif_image_get_width(image.get(), channel) != width || libraries::libheif()->heif_image_get_height(image.get(), channel) != height
        || libraries::libheif()->heif_image_get_bits_per_pixel(image.get(), channel) != 8 * layout.samplesPerPixel)
        return {};
    int stride = 0;
    const std::uint8_t* plane = libraries::libheif()->heif_image_get_plane_readonly(image.get(), channel, &stride);
    if (!plane || stride <= 0)
        return {};

    const bool premultiplied = libraries::libheif()->heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
    const std::size_t rowBytes = std::size_t(width) * std::size_t(layout.samplesPerPixel);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow();
        std::memcpy(row, plane + std::ptrdiff_t(y) * stride, rowBytes);
        if (layout.hasAlpha && !premultiplied)
            premultiplyRow8(row, std::size_t(width), 4);
    }
    return { bitmap };
}

} // namespace welmo::detail
