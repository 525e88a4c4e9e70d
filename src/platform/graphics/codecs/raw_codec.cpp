// Camera RAW on LibRaw (its thread-safe build, through the C API): every
// format LibRaw opens. The picture is LibRaw's development of the sensor
// data: the camera's white balance, sRGB, 16 bits a sample, turned upright
// by the file's orientation.
//
// The formats are known by their own bytes here, without opening LibRaw
// for every file that is none of them (so a process that reads JPEGs never
// loads it): the signatures of the makers' containers, and for the many
// that are TIFF files underneath, IFD0 — a DNGVersion tag, or a camera
// maker's Make with what no plain TIFF has (SubIFDs, a CFA or linear raw
// photometric, a compression of the maker's own). A TIFF written by a
// scanner or an editor stays the TIFF reader's.
//
// Reduced: the file's largest embedded preview (LibRaw picks it), when it
// fills the reduced size asked and is the same picture (its aspect ratio,
// turned as the file says, within 2 % of the developed picture's); a JPEG
// preview decodes with libjpeg's shrink-on-load. Otherwise a half-size
// development (each pixel one CFA block).
//
// Memory: before anything is unpacked, the developed size is checked so
// that LibRaw's working picture (four 16-bit samples a pixel) stays within
// kMaxBitmapBytes; LibRaw's own limit on its raw buffers is set to the same.

#include "codecs.hpp"
#include "orientation.hpp"

#include "../libraries/libraries.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

namespace welmo::detail {

namespace {

constexpr unsigned kLibRawMemoryMB = unsigned(kMaxBitmapBytes >> 20);
// LibRaw's working picture: four 16-bit samples a pixel.
constexpr std::uint64_t kWorkingBytesPerPixel = 8;
// The largest relative difference of aspect ratio between a preview and
// the developed picture for the preview to stand for it.
constexpr double kSamePictureAspect = 0.02;

bool startsWith(Bytes bytes, std::size_t at, std::string_view signature)
{
    return bytes.size() >= at + signature.size() && std::memcmp(bytes.data() + at, signature.data(), signature.size()) == 0;
}

// A TIFF file's byte order, for the reading of its directories.
struct TIFFReader {
    Bytes bytes;
    bool little = true;
    unsigned u16(std::size_t at) const
    {
        return little ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1];
    }
    std::uint32_t u32(std::size_t at) const
    {
        return little ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16 : std::uint32_t(u16(at)) << 16 | u16(at + 2);
    }
    // Where an entry's values lie (inside the entry when they fit); nothing
    // when they run past the end.
    std::optional<std::size_t> valuesOf(std::size_t entry, std::size_t size) const
    {
        if (size <= 4)
            return entry + 8;
        const std::size_t at = u32(entry + 8);
        return at < bytes.size() && size <= bytes.size() - at ? std::optional(at) : std::nullopt;
    }
};

// IFD0 of a TIFF file, read only as far as the sniffing needs.
struct TIFFDirectory {
    bool dngVersion = false;
    bool subIFDs = false;
    unsigned photometric = 0, compression = 0;
    std::string_view make;
};

std::optional<TIFFDirectory> firstDirectoryOf(Bytes bytes)
{
    if (bytes.size() < 8)
        return std::nullopt;
    const TIFFReader tiff { bytes, bytes[0] == 'I' };
    const std::uint32_t ifd = tiff.u32(4);
    if (ifd < 8 || std::uint64_t(ifd) + 2 > bytes.size())
        return std::nullopt;
    const unsigned count = tiff.u16(ifd);
    TIFFDirectory directory;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        if (entry + 12 > bytes.size())
            break;
        const unsigned tag = tiff.u16(entry), type = tiff.u16(entry + 2);
        const std::uint32_t values = tiff.u32(entry + 4);
        const unsigned value = type == 3 ? tiff.u16(entry + 8) : tiff.u32(entry + 8);
        switch (tag) {
        case 50706:
            directory.dngVersion = true;
            break;
        case 330:
            directory.subIFDs = true;
            break;
        case 262:
            directory.photometric = value;
            break;
        case 259:
            directory.compression = value;
            break;
        case 271:
            if (type == 2 && values > 0)
                if (const auto at = tiff.valuesOf(entry, values)) {
                    directory.make = { reinterpret_cast<const char*>(bytes.data() + *at), values };
                    directory.make = directory.make.substr(0, directory.make.find('\0'));
                }
            break;
        default:
            break;
        }
    }
    return directory;
}

// Whether the strips and tiles of a TIFF file's directories (IFD0, those
// after it and their SubIFDs) lie within the file. LibRaw reads a strip
// past the end as zeros, without a word: such a file is cut or damaged.
// Files that are not TIFF files underneath have nothing to check here.
bool stripsWithinFile(Bytes bytes)
{
    if (bytes.size() < 8 || !(bytes[0] == 'I' || bytes[0] == 'M') || bytes[1] != bytes[0])
        return true;
    const TIFFReader tiff { bytes, bytes[0] == 'I' };
    // TIFF's 42, and the magic numbers of Olympus' and Panasonic's TIFF structures.
    const unsigned magic = tiff.u16(2);
    if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55)
        return true;
    // Enough for any camera's directories; a loop of them ends here too.
    constexpr int kMostDirectories = 64;
    std::uint32_t pending[kMostDirectories];
    int count = 0, visited = 0;
    pending[count++] = tiff.u32(4);
    while (count > 0 && visited++ < kMostDirectories) {
        const std::uint32_t ifd = pending[--count];
        if (ifd < 8 || std::uint64_t(ifd) + 2 > bytes.size())
            continue;
        const unsigned entries = tiff.u16(ifd);
        std::optional<std::size_t> offsets, counts;
        std::uint32_t pieces = 0, countPieces = 0;
        unsigned offsetType = 4, countType = 4;
        for (unsigned i = 0; i < entries; ++i) {
            const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
            if (entry + 12 > bytes.size())
                break;
            const unsigned tag = tiff.u16(entry), type = tiff.u16(entry + 2);
            const std::uint32_t values = tiff.u32(entry + 4);
            const std::size_t width = type == 3 ? 2 : 4;
            if ((type != 3 && type != 4 && type != 13) || values > bytes.size())
                continue;
            if (tag == 273 || tag == 324) {
                offsets = tiff.valuesOf(entry, values * width);
                pieces = values;
                offsetType = type;
            } else if (tag == 279 || tag == 325) {
                counts = tiff.valuesOf(entry, values * width);
                countPieces = values;
                countType = type;
            } else if (tag == 330) {
                if (const auto at = tiff.valuesOf(entry, values * 4))
                    for (std::uint32_t k = 0; k < values && count < kMostDirectories; ++k)
                        pending[count++] = tiff.u32(*at + k * 4);
            }
        }
        if (offsets && counts && pieces == countPieces)
            for (std::uint32_t k = 0; k < pieces; ++k) {
                const std::uint64_t offset = offsetType == 3 ? tiff.u16(*offsets + k * 2) : tiff.u32(*offsets + k * 4);
                const std::uint64_t length = countType == 3 ? tiff.u16(*counts + k * 2) : tiff.u32(*counts + k * 4);
                if (offset + length > bytes.size())
                    return false;
            }
        const std::size_t next = std::size_t(ifd) + 2 + std::size_t(entries) * 12;
        if (next + 4 <= bytes.size() && count < kMostDirectories)
            pending[count++] = tiff.u32(next);
    }
    return true;
}

bool isCameraMaker(std::string_view make)
{
    static constexpr std::string_view kMakers[] = {
        "canon",  "nikon",   "sony",       "pentax",  "ricoh",   "samsung", "olympus",   "om digital",
        "panasonic", "leica", "kodak",    "eastman kodak", "hasselblad", "phase one", "leaf", "mamiya",
        "seiko epson", "minolta", "konica minolta", "fujifilm", "sigma", "sinar", "imacon", "nokia",
    };
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    return std::ranges::any_of(kMakers, [&](std::string_view maker) {
        return make.size() >= maker.size()
            && std::ranges::equal(make.substr(0, maker.size()), maker, {}, lower);
    });
}

// The compressions a plain TIFF uses; a camera's own (Pentax's 65535,
// Sony's 32767, Nikon's 34713, Kodak's, ...) are none of these.
bool isTIFFCompression(unsigned compression)
{
    static constexpr unsigned kCompressions[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 32773, 32946, 34712, 50000, 34925 };
    return std::ranges::find(kCompressions, compression) != std::end(kCompressions);
}

// An EXIF/TIFF orientation from LibRaw's flip: bit 4 transposes, then bit 2
// flips the rows and bit 1 the columns.
int orientationOfFlip(int flip)
{
    static constexpr int kOrientations[] = { 1, 2, 4, 3, 5, 8, 6, 7 };
    return flip >= 0 && flip < 8 ? kOrientations[flip] : 1;
}

struct Closer {
    const libraries::Libraw* library;
    void operator()(libraw_data_t* data) const { library->libraw_close(data); }
};
using RawHandle = std::unique_ptr<libraw_data_t, Closer>;

struct ImageReleaser {
    const libraries::Libraw* library;
    void operator()(libraw_processed_image_t* image) const { library->libraw_dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ImageReleaser>;

// LibRaw reads on past damage (data cut short, strips past the end of the
// file) and reports it to this handler, which counts it; a handle whose
// data failed so is not developed.
struct DataErrors {
    int count = 0;
};
void noteDataError(void* errors, const char*, int) { ++static_cast<DataErrors*>(errors)->count; }

// A handle on the file, its header read and its sizes within the limits;
// null when LibRaw cannot be opened, does not open the file or the sizes
// are refused (refuseSize noted). Data errors are counted into errors.
RawHandle openRaw(const libraries::Libraw* library, Bytes bytes, DataErrors& errors)
{
    RawHandle raw(library->libraw_init(0), Closer { library });
    if (!raw)
        return nullptr;
    library->libraw_set_dataerror_handler(raw.get(), noteDataError, &errors);
    raw->params.max_raw_memory_mb = kLibRawMemoryMB;
    raw->params.use_camera_wb = 1;
    raw->params.output_color = 1; // sRGB
    raw->params.output_bps = 16;
    if (library->libraw_open_buffer(raw.get(), const_cast<std::uint8_t*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS)
        return nullptr;
    const libraw_image_sizes_t& sizes = raw->sizes;
    if (sizes.width == 0 || sizes.height == 0 || sizes.raw_width == 0 || sizes.raw_height == 0)
        return nullptr;
    const std::uint64_t wide = sizes.width, high = sizes.height;
    if (wide * high > kMaxBitmapPixels || wide * high * kWorkingBytesPerPixel > kMaxBitmapBytes)
        return refuseSize(wide, high), nullptr;
    return raw;
}

// The developed picture's size as seen, from a handle of its own (LibRaw's
// sizing leaves a handle that cannot develop).
std::optional<std::pair<int, int>> developedSize(const libraries::Libraw* library, Bytes bytes)
{
    DataErrors errors;
    RawHandle raw = openRaw(library, bytes, errors);
    if (!raw || library->libraw_adjust_sizes_info_only(raw.get()) != LIBRAW_SUCCESS)
        return std::nullopt;
    const int wide = raw->sizes.iwidth, high = raw->sizes.iheight;
    if (wide <= 0 || high <= 0)
        return std::nullopt;
    if (std::uint64_t(wide) * std::uint64_t(high) > kMaxBitmapPixels
        || std::uint64_t(wide) * std::uint64_t(high) * kWorkingBytesPerPixel > kMaxBitmapBytes)
        return refuseSize(wide, high), std::nullopt;
    return std::pair { wide, high };
}

BitmapLayout layoutOf(int wide, int high, int bitsPerSample)
{
    BitmapLayout layout;
    layout.pixelsWide = wide;
    layout.pixelsHigh = high;
    layout.bitsPerSample = bitsPerSample;
    layout.samplesPerPixel = 3;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    return layout;
}

// A bitmap of LibRaw's developed or bitmap-thumbnail image (RGB, 8 or 16 bits).
std::shared_ptr<NSBitmapImageRep> bitmapOfImage(const libraw_processed_image_t& image)
{
    if (image.type != LIBRAW_IMAGE_BITMAP || image.colors != 3 || (image.bits != 8 && image.bits != 16))
        return nullptr;
    const std::size_t rowBytes = std::size_t(image.width) * 3 * (image.bits / 8);
    if (image.width == 0 || image.height == 0 || std::uint64_t(rowBytes) * image.height > image.data_size)
        return nullptr;
    auto bitmap = BitmapAccess::make(layoutOf(image.width, image.height, image.bits), true);
    if (!bitmap)
        return nullptr;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow(), image.data + y * rowBytes,
                    rowBytes);
    return bitmap;
}

// The bitmap resampled to exactly wide × high, each pixel the average of
// the source pixels its area covers (at least one); the bitmap itself when
// it is that size already.
std::shared_ptr<NSBitmapImageRep> resampled(std::shared_ptr<NSBitmapImageRep> source, int wide, int high)
{
    if (!source || (source->pixelsWide() == wide && source->pixelsHigh() == high))
        return source;
    auto target = BitmapAccess::make(layoutOf(wide, high, source->bitsPerSample()), true);
    if (!target || source->samplesPerPixel() != 3 || source->isPlanar())
        return nullptr;
    const int sourceWide = source->pixelsWide(), sourceHigh = source->pixelsHigh();
    const auto span = [](int at, int from, int to) {
        const int first = int(std::int64_t(at) * from / to);
        return std::pair { first, std::max(first + 1, int(std::int64_t(at + 1) * from / to)) };
    };
    const auto run = [&]<typename Sample>(Sample) {
        for (int y = 0; y < high; ++y) {
            const auto [top, bottom] = span(y, sourceHigh, high);
            auto* out = reinterpret_cast<Sample*>(target->bitmapData() + std::ptrdiff_t(y) * target->bytesPerRow());
            for (int x = 0; x < wide; ++x) {
                const auto [left, right] = span(x, sourceWide, wide);
                std::array<std::uint64_t, 3> sums {};
                for (int row = top; row < bottom; ++row) {
                    const auto* in = reinterpret_cast<const Sample*>(source->bitmapData()
                                                                     + std::ptrdiff_t(row) * source->bytesPerRow());
                    for (int column = left; column < right; ++column)
                        for (int s = 0; s < 3; ++s)
                            sums[s] += in[column * 3 + s];
                }
                const std::uint64_t count = std::uint64_t(bottom - top) * std::uint64_t(right - left);
                for (int s = 0; s < 3; ++s)
                    out[x * 3 + s] = Sample((sums[s] + count / 2) / count);
            }
        }
    };
    if (source->bitsPerSample() == 16)
        run(std::uint16_t {});
    else
        run(std::uint8_t {});
    BitmapAccess::setProfile(*target, BitmapAccess::profileOf(*source));
    return target;
}

// The embedded preview as seen, when it is the same picture as the
// developed wide × high and fills reducedWide × reducedHigh; decoded reduced
// (a JPEG) as far as it still fills them.
std::shared_ptr<NSBitmapImageRep> previewFilling(const libraries::Libraw* library, libraw_data_t* raw,
                                                 const DataErrors& errors, int wide, int high, int reducedWide,
                                                 int reducedHigh)
{
    if (library->libraw_unpack_thumb(raw) != LIBRAW_SUCCESS || errors.count)
        return nullptr;
    const int orientation = orientationOfFlip(raw->sizes.flip);
    int previewWide = raw->thumbnail.twidth, previewHigh = raw->thumbnail.theight;
    if (swapsSides(orientation))
        std::swap(previewWide, previewHigh);
    if (previewWide < reducedWide || previewHigh < reducedHigh)
        return nullptr;
    const double aspect = double(previewWide) / previewHigh, developed = double(wide) / high;
    if (std::abs(aspect / developed - 1) > kSamePictureAspect)
        return nullptr;
    int error = 0;
    ProcessedImage image(library->libraw_dcraw_make_mem_thumb(raw, &error), ImageReleaser { library });
    if (!image)
        return nullptr;
    std::shared_ptr<NSBitmapImageRep> preview;
    bool turnedByItself = false;
    if (image->type == LIBRAW_IMAGE_JPEG) {
        const Bytes jpeg(image->data, image->data_size);
        // A preview with an EXIF orientation of its own is turned by the JPEG reader.
        turnedByItself = orientationOfJPEG(jpeg) != 1;
        const int shrink = std::min(previewWide / reducedWide, previewHigh / reducedHigh);
        if (shrink >= 2)
            preview = readReducedJPEG(jpeg, 0, { shrink }).bitmap;
        if (!preview) {
            BitmapList pages = readJPEG(jpeg, ReadMode::Pixels, 0);
            preview = pages.empty() ? nullptr : pages.front();
        }
        if (preview && preview->samplesPerPixel() != 3)
            return nullptr;
    } else {
        preview = bitmapOfImage(*image);
    }
    if (!preview)
        return nullptr;
    if (!turnedByItself)
        preview = orientedBitmap(std::move(preview), orientation);
    // After turning, the preview must still be the picture's shape.
    if (!preview || preview->pixelsWide() < reducedWide || preview->pixelsHigh() < reducedHigh
        || std::abs(double(preview->pixelsWide()) / preview->pixelsHigh() / developed - 1) > kSamePictureAspect)
        return nullptr;
    return preview;
}

} // namespace

bool sniffRAW(Bytes bytes)
{
    if (startsWith(bytes, 0, "FUJIFILMCCD-RAW") || startsWith(bytes, 0, std::string_view("\0MRM", 4))
        || startsWith(bytes, 0, "FOVb") || startsWith(bytes, 4, "ftypcrx ")
        || (startsWith(bytes, 0, "II\x1a") && startsWith(bytes, 6, "HEAPCCDR")) || startsWith(bytes, 0, "IIRO")
        || startsWith(bytes, 0, "IIRS") || startsWith(bytes, 0, "MMOR") || startsWith(bytes, 0, std::string_view("IIU\0", 4)))
        return true;
    const bool tiff = startsWith(bytes, 0, std::string_view("II*\0", 4)) || startsWith(bytes, 0, std::string_view("MM\0*", 4));
    if (!tiff)
        return false;
    if (startsWith(bytes, 8, "CR\x02"))
        return true;
    const std::optional<TIFFDirectory> directory = firstDirectoryOf(bytes);
    if (!directory)
        return false;
    if (directory->dngVersion)
        return true;
    return isCameraMaker(directory->make)
        && (directory->subIFDs || directory->photometric == 32803 || directory->photometric == 34892
            || !isTIFFCompression(directory->compression));
}

BitmapList readRAW(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !sniffRAW(bytes))
        return {};
    const libraries::Libraw* library = libraries::libraw();
    if (!library)
        return {};
    // A file whose strips lie past its end is refused from its header on,
    // as a cut BMP or TIFF is.
    if (!stripsWithinFile(bytes))
        return {};
    if (mode == ReadMode::HeaderOnly) {
        const auto size = developedSize(library, bytes);
        if (!size)
            return {};
        auto bitmap = BitmapAccess::make(layoutOf(size->first, size->second, 16), false);
        return bitmap ? BitmapList { bitmap } : BitmapList {};
    }
    // The size once stretched for non-square sensor pixels is checked too.
    DataErrors errors;
    RawHandle raw = developedSize(library, bytes) ? openRaw(library, bytes, errors) : nullptr;
    if (!raw || library->libraw_unpack(raw.get()) != LIBRAW_SUCCESS || errors.count
        || library->libraw_dcraw_process(raw.get()) != LIBRAW_SUCCESS)
        return {};
    int error = 0;
    ProcessedImage image(library->libraw_dcraw_make_mem_image(raw.get(), &error), ImageReleaser { library });
    auto bitmap = image ? bitmapOfImage(*image) : nullptr;
    return bitmap ? BitmapList { bitmap } : BitmapList {};
}

std::optional<bool> rawHoldsPicture(Bytes bytes, int page)
{
    const libraries::Libraw* library = libraries::libraw();
    return page <= 0 && library && sniffRAW(bytes) && stripsWithinFile(bytes) && developedSize(library, bytes);
}

ReducedBitmap readReducedRAW(Bytes bytes, int page, const ReductionWanted& wanted)
{
    const int largest = wanted.largest;
    if (page > 0 || largest < 2 || !sniffRAW(bytes))
        return {};
    const libraries::Libraw* library = libraries::libraw();
    if (!library)
        return {};
    const auto size = developedSize(library, bytes);
    DataErrors errors;
    RawHandle raw = size ? openRaw(library, bytes, errors) : nullptr;
    if (!raw)
        return {};
    const auto [wide, high] = *size;
    const auto reduced = [](int pixels, int denominator) { return (pixels + denominator - 1) / denominator; };
    if (auto preview = previewFilling(library, raw.get(), errors, wide, high, reduced(wide, largest), reduced(high, largest)))
        return { resampled(std::move(preview), reduced(wide, largest), reduced(high, largest)), largest, true };
    raw->params.half_size = 1;
    if (!stripsWithinFile(bytes) || library->libraw_unpack(raw.get()) != LIBRAW_SUCCESS || errors.count
        || library->libraw_dcraw_process(raw.get()) != LIBRAW_SUCCESS)
        return {};
    int error = 0;
    ProcessedImage image(library->libraw_dcraw_make_mem_image(raw.get(), &error), ImageReleaser { library });
    auto half = image ? bitmapOfImage(*image) : nullptr;
    if (!half)
        return {};
    // Half size is one pixel per CFA block; a picture stretched for
    // non-square sensor pixels is brought to the size asked.
    const bool byBlocks = half->pixelsWide() == reduced(wide, 2) && half->pixelsHigh() == reduced(high, 2);
    half = resampled(std::move(half), reduced(wide, 2), reduced(high, 2));
    if (!half)
        return {};
    return { std::move(half), 2, !byBlocks };
}

} // namespace welmo::detail
