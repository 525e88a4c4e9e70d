// TIFF on libtiff: pages in their own layout (strips or tiles, meshed or
// planar, 1 to 16 bits, grey, RGB, CMYK, alpha); palette images become RGB;
// anything else that libtiff's RGBA interface takes (YCbCr, Lab, odd extra
// samples) becomes 8-bit RGB(A).

#include "codecs.hpp"
#include "colour.hpp"
#include "orientation.hpp"
#include "../pixels.hpp"
#include "../row_reduction.hpp"

#include "../libraries/libraries.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <mutex>
#include <vector>

namespace welmo::detail {

using libraries::libtiff;

namespace {

int silentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff reports through global handlers when no TIFF exists yet; silence
// those once for the process as well.
void silenceGlobalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        libtiff()->TIFFSetErrorHandler(nullptr);
        libtiff()->TIFFSetWarningHandler(nullptr);
    });
}

struct ReadStream {
    Bytes bytes;
    std::uint64_t position = 0;
};

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* stream = static_cast<ReadStream*>(handle);
    if (size <= 0 || stream->position >= stream->bytes.size())
        return 0;
    const auto count = std::min<std::uint64_t>(std::uint64_t(size), stream->bytes.size() - stream->position);
    std::memcpy(buffer, stream->bytes.data() + stream->position, count);
    stream->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekTo(std::uint64_t& position, std::uint64_t size, toff_t offset, int whence)
{
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = position;
    else if (whence == SEEK_END)
        base = size;
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    // Offsets are unsigned here; a "negative" offset from the current place
    // wraps, which the sum handles.
    position = base + offset;
    return position;
}

toff_t readSeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* stream = static_cast<ReadStream*>(handle);
    return seekTo(stream->position, stream->bytes.size(), offset, whence);
}

int closeProc(thandle_t) { return 0; }
toff_t readSizeProc(thandle_t handle) { return static_cast<ReadStream*>(handle)->bytes.size(); }

int mapProc(thandle_t handle, void** base, toff_t* size)
{
    auto* stream = static_cast<ReadStream*>(handle);
    *base = const_cast<std::uint8_t*>(stream->bytes.data());
    *size = stream->bytes.size();
    return 1;
}

void unmapProc(thandle_t, void*, toff_t) {}

struct TIFFCloser {
    void operator()(TIFF* tiff) const { libtiff()->TIFFClose(tiff); }
};
using TIFFHandle = std::unique_ptr<TIFF, TIFFCloser>;

TIFFHandle openTIFF(const char* mode, thandle_t handle, TIFFReadWriteProc read, TIFFReadWriteProc write,
                    TIFFSeekProc seek, TIFFSizeProc size, bool mapped)
{
    if (!libtiff())
        return nullptr;
    silenceGlobalHandlers();
    TIFFOpenOptions* options = libtiff()->TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    libtiff()->TIFFOpenOptionsSetErrorHandlerExtR(options, silentHandler, nullptr);
    libtiff()->TIFFOpenOptionsSetWarningHandlerExtR(options, silentHandler, nullptr);
    libtiff()->TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxBitmapBytes));
    TIFF* tiff = libtiff()->TIFFClientOpenExt("welmo", mode, handle, read, write, seek, closeProc, size,
                                              mapped ? mapProc : nullptr, mapped ? unmapProc : nullptr, options);
    libtiff()->TIFFOpenOptionsFree(options);
    return TIFFHandle(tiff);
}

// How a page is read.
enum class Path {
    Native,  // samples as stored
    Palette, // indexes through the colour map to 8-bit RGB
    RGBA,    // libtiff's RGBA interface
};

struct Page {
    BitmapLayout layout;
    Path path = Path::Native;
    bool minIsWhite = false;
    bool unassociatedAlpha = false;
    int storedBitsPerSample = 8; // of palette indexes
};

double dotsPerInch(TIFF* tiff, ttag_t tag, std::uint16_t unit)
{
    float resolution = 0;
    if (!libtiff()->TIFFGetField(tiff, tag, &resolution) || !(resolution > 0) || !std::isfinite(resolution))
        return 72;
    if (unit == RESUNIT_CENTIMETER)
        return resolution * 2.54;
    if (unit == RESUNIT_INCH)
        return resolution;
    return 72;
}

// The layout of the current directory, or nothing when it cannot be read.
std::optional<Page> describePage(TIFF* tiff)
{
    std::uint32_t width = 0, height = 0;
    if (!libtiff()->TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width)
        || !libtiff()->TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
        return std::nullopt;
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return std::nullopt;
    if (std::uint64_t(width) * height > kMaxBitmapPixels)
        return refuseSize(width, height), std::nullopt;
    std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    std::uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, inkSet = INKSET_CMYK;
    std::uint16_t unit = RESUNIT_INCH;
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (!libtiff()->TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);

    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        // The JPEG codec converts YCbCr to RGB itself.
        libtiff()->TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }

    Page page;
    BitmapLayout& layout = page.layout;
    layout.pixelsWide = static_cast<int>(width);
    layout.pixelsHigh = static_cast<int>(height);
    layout.horizontalDPI = dotsPerInch(tiff, TIFFTAG_XRESOLUTION, unit);
    layout.verticalDPI = dotsPerInch(tiff, TIFFTAG_YRESOLUTION, unit);

    int colours = 0;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        colours = 1;
        layout.colorSpaceName = NSCalibratedWhiteColorSpace;
        page.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
        break;
    case PHOTOMETRIC_RGB:
        colours = 3;
        layout.colorSpaceName = NSCalibratedRGBColorSpace;
        break;
    case PHOTOMETRIC_SEPARATED:
        colours = inkSet == INKSET_CMYK ? 4 : 0;
        layout.colorSpaceName = NSDeviceCMYKColorSpace;
        break;
    default:
        break;
    }
    const int extra = samples - colours;
    const bool alphaKind = extraCount >= 1 && extraKinds
        && (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA);
    const bool nativeBits = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
    if (colours > 0 && nativeBits && format == SAMPLEFORMAT_UINT && (extra == 0 || (extra == 1 && alphaKind))) {
        layout.bitsPerSample = bits;
        layout.samplesPerPixel = samples;
        layout.hasAlpha = extra == 1;
        layout.isPlanar = planar == PLANARCONFIG_SEPARATE && samples > 1;
        page.unassociatedAlpha = layout.hasAlpha && extraKinds[0] == EXTRASAMPLE_UNASSALPHA;
        if (!layout.complete())
            return std::nullopt;
        return page;
    }
    if (photometric == PHOTOMETRIC_PALETTE && samples == 1 && bits <= 8 && nativeBits
        && format == SAMPLEFORMAT_UINT) {
        page.path = Path::Palette;
        page.storedBitsPerSample = bits;
        layout.bitsPerSample = 8;
        layout.samplesPerPixel = 3;
        layout.colorSpaceName = NSCalibratedRGBColorSpace;
        if (!layout.complete())
            return std::nullopt;
        return page;
    }
    char message[1024];
    if (!libtiff()->TIFFRGBAImageOK(tiff, message))
        return std::nullopt;
    // RGBA rasters are 32-bit pixels: RGB keeps the fourth byte unused.
    page.path = Path::RGBA;
    layout.bitsPerSample = 8;
    layout.hasAlpha = extraCount >= 1;
    layout.samplesPerPixel = layout.hasAlpha ? 4 : 3;
    layout.bitsPerPixel = 32;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    if (!layout.complete())
        return std::nullopt;
    return page;
}

// Where readPlane puts what it decodes: a band of whole rows at a time (a
// strip, or a row of tiles), rowBytes apart.
class RowBands {
public:
    virtual ~RowBands() = default;
    // Room for the rows from y, count of them.
    virtual std::uint8_t* band(std::uint32_t y, std::uint32_t count) = 0;
    // Those rows now hold their samples.
    virtual void decoded(std::uint32_t, std::uint32_t) {}
    // The most rows a band of strips may hold: larger strips come a row at
    // a time.
    virtual std::uint32_t mostRows() const { return 0xFFFFFFFF; }
};

// Bands that are the rows of a bitmap's plane: strips decode in place.
class PlaneBands final : public RowBands {
public:
    PlaneBands(std::uint8_t* plane, std::ptrdiff_t rowBytes) : m_plane(plane), m_rowBytes(rowBytes) {}
    std::uint8_t* band(std::uint32_t y, std::uint32_t) override { return m_plane + std::ptrdiff_t(y) * m_rowBytes; }

private:
    std::uint8_t* m_plane;
    std::ptrdiff_t m_rowBytes;
};

// Reads the stored samples of one plane (all samples when meshed), band by
// band, into rows of rowBytes bytes each.
bool readPlane(TIFF* tiff, int plane, RowBands& bands, std::ptrdiff_t rowBytes, std::uint32_t width,
               std::uint32_t height, std::uint64_t bitsPerPixel)
{
    if (libtiff()->TIFFIsTiled(tiff)) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        libtiff()->TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        libtiff()->TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileSize = libtiff()->TIFFTileSize(tiff);
        const tmsize_t tileRowBytes = libtiff()->TIFFTileRowSize(tiff);
        if (tileWidth == 0 || tileHeight == 0 || tileSize <= 0 || tileRowBytes <= 0
            || std::uint64_t(tileRowBytes) * tileHeight > std::uint64_t(tileSize))
            return false;
        // A tile pads the image's edges, but one far larger than the image
        // (or than a bitmap may be) only asks for memory: refuse it.
        const std::uint64_t tileArea = std::uint64_t(tileWidth) * tileHeight;
        if (std::uint64_t(tileSize) > kMaxBitmapBytes
            || tileArea > std::max<std::uint64_t>(std::uint64_t(width) * height * 4, std::uint64_t(1) << 22))
            return false;
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
        for (std::uint32_t y0 = 0; y0 < height; y0 += tileHeight) {
            const std::uint32_t rows = std::min(tileHeight, height - y0);
            std::uint8_t* target = bands.band(y0, rows);
            for (std::uint32_t x0 = 0; x0 < width; x0 += tileWidth) {
                const std::uint32_t index
                    = libtiff()->TIFFComputeTile(tiff, x0, y0, 0, static_cast<std::uint16_t>(plane));
                if (libtiff()->TIFFReadEncodedTile(tiff, index, tile.data(), tileSize) < 0)
                    return false;
                const std::uint32_t columns = std::min(tileWidth, width - x0);
                // Tile widths are multiples of 16, so every tile starts on a byte.
                const std::size_t start = static_cast<std::size_t>(x0 * bitsPerPixel / 8);
                const std::size_t length = static_cast<std::size_t>((columns * bitsPerPixel + 7) / 8);
                for (std::uint32_t r = 0; r < rows; ++r)
                    std::memcpy(target + std::ptrdiff_t(r) * rowBytes + start,
                                tile.data() + std::ptrdiff_t(r) * tileRowBytes, length);
            }
            bands.decoded(y0, rows);
        }
        return true;
    }
    std::uint32_t rowsPerStrip = height;
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
    if (libtiff()->TIFFScanlineSize64(tiff) != std::uint64_t(rowBytes))
        return false;
    if (rowsPerStrip > bands.mostRows()) {
        for (std::uint32_t y = 0; y < height; ++y) {
            if (libtiff()->TIFFReadScanline(tiff, bands.band(y, 1), y, static_cast<std::uint16_t>(plane)) < 0)
                return false;
            bands.decoded(y, 1);
        }
        return true;
    }
    for (std::uint32_t y = 0; y < height; y += rowsPerStrip) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - y);
        const std::uint32_t strip = libtiff()->TIFFComputeStrip(tiff, y, static_cast<std::uint16_t>(plane));
        const tmsize_t wanted = static_cast<tmsize_t>(rows) * rowBytes;
        if (libtiff()->TIFFReadEncodedStrip(tiff, strip, bands.band(y, rows), wanted) != wanted)
            return false;
        bands.decoded(y, rows);
    }
    return true;
}

// The rows of the largest band readPlane gives: a strip (or one row of a
// strip of more than mostRows), or a row of tiles.
std::uint32_t rowsPerBand(TIFF* tiff, std::uint32_t height, std::uint32_t mostRows)
{
    std::uint32_t rows = height;
    if (libtiff()->TIFFIsTiled(tiff))
        libtiff()->TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows);
    else
        libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    rows = std::clamp<std::uint32_t>(rows, 1, height);
    return !libtiff()->TIFFIsTiled(tiff) && rows > mostRows ? 1 : rows;
}

// Turns one row of min-is-white grey the right way round. Grey and alpha
// are 8 or 16 bits when meshed; planar rows hold grey alone. Associated
// alpha leaves the grey premultiplied.
void invertGreyRow(std::uint8_t* row, std::ptrdiff_t rowBytes, int width, int bits, bool alpha, bool planar,
                   bool associated)
{
    if (!alpha) {
        for (std::ptrdiff_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<std::uint8_t>(~row[i]);
        return;
    }
    const int step = planar ? 1 : 2;
    for (int x = 0; x < width; ++x) {
        if (bits == 16) {
            auto* samples = reinterpret_cast<std::uint16_t*>(row);
            const unsigned alphaValue = planar ? 65535 : samples[x * step + 1];
            samples[x * step] = static_cast<std::uint16_t>((associated ? alphaValue : 65535) - std::min<unsigned>(samples[x * step], alphaValue));
        } else if (bits == 8) {
            const unsigned alphaValue = planar ? 255 : row[x * step + 1];
            row[x * step] = static_cast<std::uint8_t>((associated ? alphaValue : 255) - std::min<unsigned>(row[x * step], alphaValue));
        }
    }
}

void invertGrey(NSBitmapImageRep& bitmap, bool associated)
{
    for (int y = 0; y < bitmap.pixelsHigh(); ++y)
        invertGreyRow(bitmap.bitmapData() + y * bitmap.bytesPerRow(), bitmap.bytesPerRow(), bitmap.pixelsWide(),
                      bitmap.bitsPerSample(), bitmap.hasAlpha(), bitmap.isPlanar(), associated);
}

// Uncompressed strips and tiles hold their samples as they are: unless the
// file holds all of them, the page cannot be read, and nothing is allocated.
bool uncompressedSamplesArePresent(TIFF* tiff, std::uint64_t fileBytes)
{
    std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_NONE)
        return true;
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    libtiff()->TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const bool tiled = libtiff()->TIFFIsTiled(tiff);
    const std::uint32_t count = tiled ? libtiff()->TIFFNumberOfTiles(tiff) : libtiff()->TIFFNumberOfStrips(tiff);
    std::uint32_t height = 0;
    libtiff()->TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const std::uint64_t needed = tiled ? std::uint64_t(count) * libtiff()->TIFFTileSize64(tiff)
                                       : libtiff()->TIFFScanlineSize64(tiff) * height * planes;
    std::uint64_t present = 0;
    for (std::uint32_t i = 0; i < count && present < needed; ++i) {
        const std::uint64_t offset = libtiff()->TIFFGetStrileOffset(tiff, i);
        if (offset < fileBytes)
            present += std::min(libtiff()->TIFFGetStrileByteCount(tiff, i), fileBytes - offset);
    }
    return present >= needed;
}

// A page's colour map, for indexes of 1 to 8 bits, as 8-bit RGB.
struct Palette {
    const std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    int bits = 8;
    bool eightBit = true; // the map's values are 8-bit, not 16

    std::ptrdiff_t indexRowBytes(std::uint32_t width) const { return (std::ptrdiff_t(width) * bits + 7) / 8; }
    // One row of packed indexes as 8-bit RGB pixels.
    void colourRow(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) const
    {
        const auto narrow = [this](std::uint16_t v) { return static_cast<std::uint8_t>(eightBit ? v : v >> 8); };
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t bit = std::size_t(x) * bits;
            const unsigned index = (in[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
            out[x * 3] = narrow(red[index]);
            out[x * 3 + 1] = narrow(green[index]);
            out[x * 3 + 2] = narrow(blue[index]);
        }
    }
};

std::optional<Palette> paletteOf(TIFF* tiff, int bits)
{
    Palette palette;
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!libtiff()->TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue))
        return std::nullopt;
    palette.red = red, palette.green = green, palette.blue = blue, palette.bits = bits;
    // Colour maps hold 16-bit values; some writers wrongly store 8-bit ones.
    const int entries = 1 << bits;
    for (int i = 0; i < entries; ++i)
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255)
            palette.eightBit = false;
    return palette;
}

std::shared_ptr<NSBitmapImageRep> decodePage(TIFF* tiff, const Page& page)
{
    auto bitmap = BitmapAccess::make(page.layout, true);
    if (!bitmap)
        return nullptr;
    const auto width = static_cast<std::uint32_t>(bitmap->pixelsWide());
    const auto height = static_cast<std::uint32_t>(bitmap->pixelsHigh());
    std::uint8_t* planes[NSBitmapImageRep::kMaxPlanes];
    bitmap->getBitmapDataPlanes(planes);

    switch (page.path) {
    case Path::RGBA:
        // The raster comes as stored; the page's orientation is applied
        // afterwards, as for every other path.
        libtiff()->TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        if (!libtiff()->TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<std::uint32_t*>(planes[0]),
                                                  ORIENTATION_TOPLEFT, 1))
            return nullptr;
        if (!bitmap->hasAlpha())
            for (std::uint32_t i = 0; i < width * height; ++i)
                planes[0][i * 4 + 3] = 0;
        return bitmap;
    case Path::Palette: {
        const std::optional<Palette> palette = paletteOf(tiff, page.storedBitsPerSample);
        if (!palette)
            return nullptr;
        const std::ptrdiff_t indexRowBytes = palette->indexRowBytes(width);
        std::vector<std::uint8_t> indexes(static_cast<std::size_t>(indexRowBytes) * height);
        PlaneBands bands(indexes.data(), indexRowBytes);
        if (!readPlane(tiff, 0, bands, indexRowBytes, width, height, std::uint64_t(palette->bits)))
            return nullptr;
        for (std::uint32_t y = 0; y < height; ++y)
            palette->colourRow(indexes.data() + std::ptrdiff_t(y) * indexRowBytes,
                               planes[0] + std::ptrdiff_t(y) * bitmap->bytesPerRow(), width);
        return bitmap;
    }
    case Path::Native:
        break;
    }
    for (int plane = 0; plane < bitmap->numberOfPlanes(); ++plane) {
        PlaneBands bands(planes[plane], bitmap->bytesPerRow());
        if (!readPlane(tiff, plane, bands, bitmap->bytesPerRow(), width, height, std::uint64_t(bitmap->bitsPerPixel())))
            return nullptr;
    }
    if (page.minIsWhite)
        invertGrey(*bitmap, !page.unassociatedAlpha);
    if (page.unassociatedAlpha)
        premultiply(*bitmap);
    return bitmap;
}

} // namespace

bool sniffTIFF(Bytes bytes)
{
    if (bytes.size() < 4)
        return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
    return little || big;
}

namespace {

// The current page's ICC profile (tag 34675), or nil.
NSData profileOfPage(TIFF* tiff, ColourModel model)
{
    std::uint32_t length = 0;
    void* profile = nullptr;
    if (!libtiff()->TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile) || !profile || length == 0)
        return nullptr;
    return usableProfile(Bytes(static_cast<const std::uint8_t*>(profile), length), model);
}

} // namespace

BitmapList readTIFF(Bytes bytes, ReadMode mode, int pageWanted)
{
    ReadStream stream { bytes, 0 };
    TIFFHandle tiff = openTIFF("r", &stream, readProc, refuseWrite, readSeekProc, readSizeProc, true);
    if (!tiff)
        return {};
    BitmapList pages;
    std::uint64_t totalBytes = 0;
    int index = 0;
    do {
        if (pageWanted >= 0 && index != pageWanted)
            continue;
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        libtiff()->TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
        const std::optional<Page> page = describePage(tiff.get());
        if (!page)
            break;
        // All pages together stay within the limit of one bitmap.
        totalBytes += page->layout.bufferBytes();
        if (totalBytes > kMaxBitmapBytes)
            break;
        if (mode == ReadMode::Pixels && !uncompressedSamplesArePresent(tiff.get(), bytes.size()))
            break;
        std::shared_ptr<NSBitmapImageRep> bitmap;
        if (mode == ReadMode::HeaderOnly) {
            BitmapLayout seen = page->layout;
            orientLayout(seen, orientation);
            bitmap = BitmapAccess::make(seen, false);
        } else {
            bitmap = orientedBitmap(decodePage(tiff.get(), *page), orientation);
        }
        if (!bitmap)
            break;
        BitmapAccess::setProfile(*bitmap, profileOfPage(tiff.get(), colourModelOf(page->layout.colorSpaceName)));
        pages.push_back(std::move(bitmap));
        if (pageWanted >= 0)
            break;
    } while (++index < 65536 && libtiff()->TIFFReadDirectory(tiff.get()));
    return pages;
}

namespace {

// Bands of one scratch band, each row added to a reduction as it decodes,
// first coloured, turned and premultiplied as decodePage colours, turns and
// premultiplies a whole page.
class ReducingBands final : public RowBands {
public:
    // Strips of more than 4 MiB come a row at a time.
    static constexpr std::size_t kLargestBandBytes = std::size_t(4) << 20;

    // Rows of the page's samples, or of indexes into the palette.
    ReducingBands(RowReduction& reduction, const Page& page, TIFF* tiff, const std::optional<Palette>& palette)
        : m_reduction(reduction),
          m_rowBytes(palette ? palette->indexRowBytes(std::uint32_t(page.layout.pixelsWide)) : page.layout.bytesPerRow),
          m_sourceWide(std::size_t(page.layout.pixelsWide)), m_samples(page.layout.samplesPerPixel),
          m_bits(page.layout.bitsPerSample), m_alpha(page.layout.hasAlpha), m_inverts(page.minIsWhite),
          m_premultiplies(page.unassociatedAlpha), m_palette(palette),
          m_band(std::size_t(m_rowBytes) * rowsPerBand(tiff, std::uint32_t(page.layout.pixelsHigh), mostRows())),
          m_coloured(palette ? std::size_t(page.layout.bytesPerRow) : 0)
    {
    }
    std::ptrdiff_t rowBytes() const { return m_rowBytes; }
    std::uint32_t mostRows() const override
    {
        return std::uint32_t(std::max<std::size_t>(1, kLargestBandBytes / std::size_t(m_rowBytes)));
    }
    std::uint8_t* band(std::uint32_t, std::uint32_t) override { return m_band.data(); }
    void decoded(std::uint32_t, std::uint32_t count) override
    {
        for (std::uint32_t r = 0; r < count; ++r) {
            std::uint8_t* row = m_band.data() + std::ptrdiff_t(r) * m_rowBytes;
            if (m_palette) {
                m_palette->colourRow(row, m_coloured.data(), std::uint32_t(m_sourceWide));
                row = m_coloured.data();
            }
            if (m_inverts)
                invertGreyRow(row, m_rowBytes, int(m_sourceWide), m_bits, m_alpha, false, !m_premultiplies);
            if (m_premultiplies)
                premultiplyRow(row, m_sourceWide, m_samples, m_bits);
            m_reduction.addRow(row);
        }
    }
private:
    RowReduction& m_reduction;
    std::ptrdiff_t m_rowBytes;
    std::size_t m_sourceWide;
    int m_samples;
    int m_bits;
    bool m_alpha;
    bool m_inverts;
    bool m_premultiplies;
    std::optional<Palette> m_palette;
    std::vector<std::uint8_t> m_band;
    std::vector<std::uint8_t> m_coloured; // one row of RGB from indexes
};

} // namespace

ReducedBitmap readReducedTIFF(Bytes bytes, int pageWanted, int largest)
{
    if (largest < 2 || pageWanted < 0 || !sniffTIFF(bytes))
        return {};
    ReadStream stream { bytes, 0 };
    TIFFHandle tiff = openTIFF("r", &stream, readProc, refuseWrite, readSeekProc, readSizeProc, true);
    if (!tiff || (pageWanted > 0 && !libtiff()->TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(pageWanted))))
        return {};
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    libtiff()->TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    const std::optional<Page> page = describePage(tiff.get());
    // libtiff's RGBA interface, planes and samples of fewer than 8 bits
    // decode whole.
    if (!page || page->path == Path::RGBA || page->layout.isPlanar
        || !uncompressedSamplesArePresent(tiff.get(), bytes.size()))
        return {};
    std::optional<Palette> palette;
    if (page->path == Path::Palette && !(palette = paletteOf(tiff.get(), page->storedBitsPerSample)))
        return {};
    const BitmapLayout& whole = page->layout;
    const int denominator = std::min(largest, RowReduction::kLargestFactor);
    auto bitmap = RowReduction::makeTarget(whole, denominator);
    if (!bitmap)
        return {};
    const auto width = static_cast<std::uint32_t>(whole.pixelsWide);
    const auto height = static_cast<std::uint32_t>(whole.pixelsHigh);
    RowReduction reduction(*bitmap, whole.pixelsWide, whole.pixelsHigh, denominator, blockAlignmentFor(orientation));
    ReducingBands bands(reduction, *page, tiff.get(), palette);
    const std::uint64_t storedBitsPerPixel = palette ? std::uint64_t(palette->bits) : std::uint64_t(bitmap->bitsPerPixel());
    if (!readPlane(tiff.get(), 0, bands, bands.rowBytes(), width, height, storedBitsPerPixel)
        || reduction.finish() != bitmap->pixelsHigh())
        return {};
    BitmapAccess::setProfile(*bitmap, profileOfPage(tiff.get(), colourModelOf(whole.colorSpaceName)));
    bitmap = orientedBitmap(std::move(bitmap), orientation);
    if (!bitmap)
        return {};
    return { std::move(bitmap), denominator };
}

std::optional<bool> tiffHoldsPicture(Bytes bytes, int pageWanted)
{
    if (pageWanted < 0 || !sniffTIFF(bytes))
        return false;
    ReadStream stream { bytes, 0 };
    TIFFHandle tiff = openTIFF("r", &stream, readProc, refuseWrite, readSeekProc, readSizeProc, true);
    if (!tiff || (pageWanted > 0 && !libtiff()->TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(pageWanted))))
        return false;
    const std::optional<Page> page = describePage(tiff.get());
    if (!page || !uncompressedSamplesArePresent(tiff.get(), bytes.size()))
        return false;
    std::uint16_t compression = COMPRESSION_NONE;
    libtiff()->TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    const bool reduces = page->path != Path::RGBA && !page->layout.isPlanar
        && (page->layout.bitsPerSample == 8 || page->layout.bitsPerSample == 16);
    // Uncompressed strips the file holds read as they lie; anything else
    // must decode to tell, at the smallest size when it can, else whole
    // (by the bitmap itself, which then keeps what it decoded).
    if (!reduces)
        return std::nullopt;
    const std::uint64_t storedRowBytes = page->path == Path::Palette
        ? (std::uint64_t(page->layout.pixelsWide) * std::uint64_t(page->storedBitsPerSample) + 7) / 8
        : std::uint64_t(page->layout.bytesPerRow);
    if (compression == COMPRESSION_NONE && !libtiff()->TIFFIsTiled(tiff.get()))
        return libtiff()->TIFFScanlineSize64(tiff.get()) == storedRowBytes;
    return readReducedTIFF(bytes, pageWanted, RowReduction::kLargestFactor).bitmap != nullptr;
}

// Writing.

namespace {

struct WriteStream {
    ByteSink sink;
};

tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* stream = static_cast<WriteStream*>(handle);
    if (size < 0)
        return -1;
    stream->sink.write(buffer, static_cast<std::size_t>(size));
    return stream->sink.failed() ? -1 : size;
}

tmsize_t writeStreamReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    // libtiff reads back what it wrote when it links directories.
    auto* stream = static_cast<WriteStream*>(handle);
    if (size <= 0)
        return 0;
    return static_cast<tmsize_t>(stream->sink.read(buffer, static_cast<std::size_t>(size)));
}

toff_t writeSeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* stream = static_cast<WriteStream*>(handle);
    std::uint64_t position = stream->sink.position();
    const toff_t result = seekTo(position, stream->sink.size(), offset, whence);
    if (result == static_cast<toff_t>(-1) || position > (std::uint64_t(1) << 40))
        return static_cast<toff_t>(-1);
    stream->sink.seek(static_cast<std::size_t>(position));
    return result;
}

toff_t writeSizeProc(thandle_t handle) { return static_cast<WriteStream*>(handle)->sink.size(); }

std::uint16_t libtiffCompression(NSTIFFCompression compression)
{
    switch (compression) {
    case NSTIFFCompressionNone:
        return COMPRESSION_NONE;
    case NSTIFFCompressionCCITTFAX3:
        return COMPRESSION_CCITTFAX3;
    case NSTIFFCompressionCCITTFAX4:
        return COMPRESSION_CCITTFAX4;
    case NSTIFFCompressionLZW:
        return COMPRESSION_LZW;
    case NSTIFFCompressionJPEG:
        return COMPRESSION_JPEG;
    case NSTIFFCompressionAdobeDeflate:
        return COMPRESSION_ADOBE_DEFLATE;
    case NSTIFFCompressionPackBits:
        return COMPRESSION_PACKBITS;
    }
    if (compression == COMPRESSION_JPEG || compression == COMPRESSION_DEFLATE)
        return static_cast<std::uint16_t>(compression == COMPRESSION_JPEG ? COMPRESSION_JPEG : COMPRESSION_ADOBE_DEFLATE);
    return 0;
}

bool writePage(TIFF* tiff, const NSBitmapImageRep& bitmap, std::uint16_t compression, float factor, int pageIndex,
               int pageCount)
{
    const ColourModel model = colourModelOf(bitmap.colorSpaceName().view());
    // Samples that TIFF stores as they are: no unused pixel bytes and no
    // inverted grey. Others go through an 8- or 16-bit meshed form.
    const bool native = !isInvertedGrey(bitmap.colorSpaceName().view())
        && (bitmap.isPlanar() || bitmap.bitsPerPixel() == bitmap.bitsPerSample() * bitmap.samplesPerPixel());
    RowFormat format { model, bitmap.hasAlpha(), bitmap.bitsPerSample() == 16 ? 16 : 8, false };
    const int bits = native ? bitmap.bitsPerSample() : format.bitsPerSample;
    const int samples = native ? bitmap.samplesPerPixel() : format.samples();
    const bool planar = native && bitmap.isPlanar();

    const bool fax = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    if (fax && !(bits == 1 && samples == 1))
        return false;
    if (compression == COMPRESSION_JPEG && (bits != 8 || bitmap.hasAlpha()))
        return false;

    const auto width = static_cast<std::uint32_t>(bitmap.pixelsWide());
    const auto height = static_cast<std::uint32_t>(bitmap.pixelsHigh());
    libtiff()->TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    libtiff()->TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    libtiff()->TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    libtiff()->TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    libtiff()->TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    libtiff()->TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    libtiff()->TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    const std::uint16_t photometric = model == ColourModel::RGB ? PHOTOMETRIC_RGB
        : model == ColourModel::CMYK                            ? PHOTOMETRIC_SEPARATED
                                                                : PHOTOMETRIC_MINISBLACK;
    libtiff()->TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    if (model == ColourModel::CMYK)
        libtiff()->TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    if (bitmap.hasAlpha()) {
        const std::uint16_t kinds[] = { EXTRASAMPLE_ASSOCALPHA };
        libtiff()->TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (!libtiff()->TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression))
        return false;
    if (compression == COMPRESSION_JPEG)
        libtiff()->TIFFSetField(tiff, TIFFTAG_JPEGQUALITY,
                                factor > 0 ? std::clamp(int(std::lround(factor * 100)), 1, 100) : 75);
    const NSSize size = bitmap.size();
    const float xResolution = size.width > 0 ? float(width * 72.0 / size.width) : 72.0f;
    const float yResolution = size.height > 0 ? float(height * 72.0 / size.height) : 72.0f;
    libtiff()->TIFFSetField(tiff, TIFFTAG_XRESOLUTION, xResolution);
    libtiff()->TIFFSetField(tiff, TIFFTAG_YRESOLUTION, yResolution);
    libtiff()->TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (const NSData profile = profileForWriting(bitmap, model))
        libtiff()->TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.length()),
                                profile.bytes());
    if (pageCount > 1) {
        libtiff()->TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        libtiff()->TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(pageIndex),
                                static_cast<std::uint16_t>(pageCount));
    }
    const std::uint32_t rowsPerStrip = std::clamp<std::uint32_t>(libtiff()->TIFFDefaultStripSize(tiff, 0), 1, height);
    libtiff()->TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

    const tmsize_t rowBytes = libtiff()->TIFFScanlineSize(tiff);
    if (rowBytes <= 0)
        return false;
    std::uint8_t* planes[NSBitmapImageRep::kMaxPlanes];
    bitmap.getBitmapDataPlanes(planes);
    const int planeCount = planar ? samples : 1;
    std::optional<RowSource> source;
    if (!native)
        source.emplace(bitmap, format);
    const bool contiguous = native && bitmap.bytesPerRow() == rowBytes;
    std::vector<std::uint8_t> strip;
    if (!contiguous)
        strip.resize(static_cast<std::size_t>(rowBytes) * rowsPerStrip);
    for (int plane = 0; plane < planeCount; ++plane) {
        for (std::uint32_t y = 0; y < height; y += rowsPerStrip) {
            const std::uint32_t rows = std::min(rowsPerStrip, height - y);
            const std::uint32_t index = libtiff()->TIFFComputeStrip(tiff, y, static_cast<std::uint16_t>(plane));
            std::uint8_t* data;
            if (contiguous) {
                data = planes[plane] + std::ptrdiff_t(y) * rowBytes;
            } else {
                for (std::uint32_t r = 0; r < rows; ++r) {
                    const std::uint8_t* row = source ? source->row(int(y + r))
                                                     : planes[plane] + std::ptrdiff_t(y + r) * bitmap.bytesPerRow();
                    std::memcpy(strip.data() + std::ptrdiff_t(r) * rowBytes, row, static_cast<std::size_t>(rowBytes));
                }
                data = strip.data();
            }
            if (libtiff()->TIFFWriteEncodedStrip(tiff, index, data, tmsize_t(rows) * rowBytes) < 0)
                return false;
        }
    }
    return libtiff()->TIFFWriteDirectory(tiff) != 0;
}

} // namespace

NSData writeTIFF(std::span<const NSBitmapImageRep* const> pages, NSTIFFCompression compression, float factor)
{
    const std::uint16_t scheme = libtiffCompression(compression);
    if (pages.empty() || scheme == 0 || !libtiff() || !libtiff()->TIFFIsCODECConfigured(scheme))
        return nullptr;
    WriteStream stream;
    std::uint64_t estimate = 0;
    for (const NSBitmapImageRep* page : pages) {
        if (!page || !page->bitmapData())
            return nullptr;
        estimate += std::uint64_t(page->bytesPerPlane()) * page->numberOfPlanes();
    }
    // Room for the pixels and a half more (what LZW can add on noise); only
    // the part written is ever touched.
    stream.sink.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(estimate + estimate / 2 + 65536, 2 * kMaxBitmapBytes)));
    TIFFHandle tiff = openTIFF("wl", &stream, writeStreamReadProc, writeProc, writeSeekProc, writeSizeProc, false);
    if (!tiff)
        return nullptr;
    const int count = static_cast<int>(pages.size());
    for (int index = 0; index < count; ++index)
        if (!writePage(tiff.get(), *pages[index], scheme, factor, index, count))
            return nullptr;
    tiff.reset();
    if (stream.sink.failed())
        return nullptr;
    return stream.sink.take();
}

} // namespace welmo::detail
