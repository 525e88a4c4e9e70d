#include "codec_fixtures.hpp"

#include "support/temporary_directory.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>
#include <fstream>
#include <gif_lib.h>
#include <glib.h>
#include <iterator>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <openjpeg.h>
#include <optional>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

namespace welmo::testing {

SampleFunction pattern(int bits)
{
    const unsigned top = (1u << bits) - 1;
    return [top](int x, int y, int s) { return unsigned(x * 37 + y * 101 + s * 53 + x * y * 7) % (top + 1); };
}

SampleFunction noise(int bits)
{
    const unsigned top = (1u << bits) - 1;
    return [top](int x, int y, int s) {
        std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(s + 1) * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        return (h ^ h >> 15) & top;
    };
}

// TIFF, through a temporary file (libtiff's file API is the plain one).

namespace {

Bytes readAndRemove(const std::string& path)
{
    Bytes bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(file);
    }
    std::remove(path.c_str());
    return bytes;
}

std::string temporaryPath()
{
    char pattern[] = "/tmp/welmo-fixture-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0)
        ::close(fd);
    return pattern;
}

void packSample(std::vector<std::uint8_t>& row, std::size_t bitOffset, int bits, unsigned value)
{
    if (bits == 16) {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(row.data() + bitOffset / 8, &v, 2);
        return;
    }
    if (bits == 8) {
        row[bitOffset / 8] = static_cast<std::uint8_t>(value);
        return;
    }
    const unsigned shift = 8 - bits - (bitOffset & 7);
    row[bitOffset / 8] |= static_cast<std::uint8_t>(value << shift);
}

} // namespace

Bytes makeTIFF(const TIFFOptions& o)
{
    const std::string path = temporaryPath();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return {};
    for (int page = 0; page < o.pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, o.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, o.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, o.bitsPerSample);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, o.samplesPerPixel);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, o.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, o.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, o.compression);
        if (o.extraSample >= 0) {
            const std::uint16_t kinds[] = { static_cast<std::uint16_t>(o.extraSample) };
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
        }
        if (o.dpi > 0) {
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, o.dpi);
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, o.verticalDPI > 0 ? o.verticalDPI : o.dpi);
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        if (!o.iccProfile.empty())
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(o.iccProfile.size()), o.iccProfile.data());
        if (std::size_t(page) < o.orientations.size())
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, o.orientations[std::size_t(page)]);
        if (o.colourMap) {
            std::vector<std::uint16_t> red(256), green(256), blue(256);
            for (int i = 0; i < 256; ++i) {
                red[i] = static_cast<std::uint16_t>(((i * 16) & 255) * 257);
                green[i] = static_cast<std::uint16_t>(((255 - i * 16) & 255) * 257);
                blue[i] = static_cast<std::uint16_t>(((i * 8) & 255) * 257);
            }
            TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        if (o.pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, o.pages);
        }
        if (o.tiled) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip);
        }
        const int planes = o.planar ? o.samplesPerPixel : 1;
        const int perRow = o.planar ? 1 : o.samplesPerPixel;
        const std::size_t rowBytes = (std::size_t(o.width) * perRow * o.bitsPerSample + 7) / 8;
        // Page p shows the pattern shifted by p, so pages differ.
        const auto value = [&](int x, int y, int s) { return o.samples(x + page, y, s); };
        for (int plane = 0; plane < planes; ++plane) {
            std::vector<std::vector<std::uint8_t>> rows(std::size_t(o.height), std::vector<std::uint8_t>(rowBytes + 2, 0));
            for (int y = 0; y < o.height; ++y)
                for (int x = 0; x < o.width; ++x)
                    for (int s = 0; s < perRow; ++s)
                        packSample(rows[y], (std::size_t(x) * perRow + s) * o.bitsPerSample, o.bitsPerSample,
                                   value(x, y, o.planar ? plane : s));
            if (o.tiled) {
                const tmsize_t tileSize = TIFFTileSize(tiff);
                const std::size_t tileRow = std::size_t(TIFFTileRowSize(tiff));
                std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
                for (int ty = 0; ty < o.height; ty += 16)
                    for (int tx = 0; tx < o.width; tx += 16) {
                        std::fill(tile.begin(), tile.end(), 0);
                        const std::size_t start = std::size_t(tx) * perRow * o.bitsPerSample / 8;
                        for (int r = 0; r < 16 && ty + r < o.height; ++r) {
                            const std::size_t length = std::min(tileRow, rowBytes - start);
                            std::memcpy(tile.data() + r * tileRow, rows[ty + r].data() + start, length);
                        }
                        TIFFWriteTile(tiff, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane));
                    }
            } else {
                for (int y = 0; y < o.height; ++y)
                    TIFFWriteScanline(tiff, rows[y].data(), y, static_cast<std::uint16_t>(plane));
            }
        }
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return readAndRemove(path);
}

// PNG.

namespace {

void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void pngFlush(png_structp) {}

} // namespace

Bytes makePNG(const PNGOptions& o)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, o.width, o.height, o.depth, o.colourType,
                 o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    int channels = 1;
    switch (o.colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        channels = 2;
        break;
    case PNG_COLOR_TYPE_RGB:
        channels = 3;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        channels = 4;
        break;
    default:
        break;
    }
    if (o.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        for (int i = 0; i < 256; ++i)
            palette[i] = { static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i / 2) };
        png_set_PLTE(png, info, palette, 1 << o.depth);
        if (o.transparency) {
            png_byte alpha[] = { 128 };
            png_set_tRNS(png, info, alpha, 1, nullptr);
        }
    } else if (o.transparency) {
        png_color_16 colour {};
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (o.pixelsPerMetre)
        png_set_pHYs(png, info, o.pixelsPerMetre, o.pixelsPerMetre, PNG_RESOLUTION_METER);
    if (!o.iccProfile.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, o.iccProfile.data(),
                     static_cast<png_uint_32>(o.iccProfile.size()));
    if (o.fileGamma > 0)
        png_set_gAMA(png, info, o.fileGamma);
    if (o.chromaticities.size() == 8) {
        const std::vector<double>& c = o.chromaticities;
        png_set_cHRM(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
    png_write_info(png, info);
    std::vector<std::vector<std::uint8_t>> rows(std::size_t(o.height));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < o.height; ++y) {
        rows[y].assign((std::size_t(o.width) * channels * o.depth + 7) / 8 + 2, 0);
        for (int x = 0; x < o.width; ++x)
            for (int s = 0; s < channels; ++s) {
                const unsigned v = o.samples(x, y, s);
                const std::size_t bit = (std::size_t(x) * channels + s) * o.depth;
                if (o.depth == 16) {
                    // PNG is big-endian.
                    rows[y][bit / 8] = static_cast<std::uint8_t>(v >> 8);
                    rows[y][bit / 8 + 1] = static_cast<std::uint8_t>(v);
                } else {
                    packSample(rows[y], bit, o.depth, v);
                }
            }
        pointers.push_back(rows[y].data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// JPEG.

Bytes makeJPEG(const JPEGOptions& o)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = o.width;
    info.image_height = o.height;
    info.input_components = o.components;
    info.in_color_space = o.components == 1 ? JCS_GRAYSCALE : o.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, o.quality, TRUE);
    if (o.components == 4)
        info.write_Adobe_marker = o.adobeInverted ? TRUE : FALSE;
    if (o.progressive)
        jpeg_simple_progression(&info);
    if (o.chromaWhole && o.components == 3)
        for (int i = 0; i < 3; ++i)
            info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
    info.restart_interval = static_cast<unsigned>(o.restartInterval);
    info.restart_in_rows = o.restartRows;
    std::vector<jpeg_scan_info> script;
    for (const JPEGOptions::Scan& scan : o.scans) {
        jpeg_scan_info entry {};
        entry.comps_in_scan = static_cast<int>(scan.components.size());
        for (std::size_t i = 0; i < scan.components.size(); ++i)
            entry.component_index[i] = scan.components[i];
        entry.Ss = scan.Ss, entry.Se = scan.Se, entry.Ah = scan.Ah, entry.Al = scan.Al;
        script.push_back(entry);
    }
    if (!script.empty()) {
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    }
    info.density_unit = static_cast<UINT8>(o.densityUnit);
    info.X_density = static_cast<UINT16>(o.density);
    info.Y_density = static_cast<UINT16>(o.verticalDensity > 0 ? o.verticalDensity : o.density);
    jpeg_start_compress(&info, TRUE);
    if (!o.iccProfile.empty())
        jpeg_write_icc_profile(&info, o.iccProfile.data(), static_cast<unsigned>(o.iccProfile.size()));
    std::vector<std::uint8_t> row(std::size_t(o.width) * o.components);
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < o.width; ++x)
            for (int s = 0; s < o.components; ++s) {
                const unsigned v = o.samples(x, y, s);
                row[std::size_t(x) * o.components + s] = static_cast<std::uint8_t>(o.adobeInverted ? 255 - v : v);
            }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    if (!o.app1.empty() && out.size() >= 2) {
        const std::size_t length = o.app1.size() + 2;
        const Bytes segment { 0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length) };
        out.insert(out.begin() + 2, o.app1.begin(), o.app1.end());
        out.insert(out.begin() + 2, segment.begin(), segment.end());
    }
    return out;
}

namespace {

void put16(Bytes& out, unsigned value)
{
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

void put32(Bytes& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// One little-endian IFD entry.
void putEntry(Bytes& out, unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value)
{
    put16(out, tag);
    put16(out, type);
    put32(out, count);
    put32(out, value);
}

} // namespace

Bytes exifBlock(int orientation, const Bytes& thumbnail)
{
    Bytes tiff { 'I', 'I', 42, 0, 8, 0, 0, 0 };
    const unsigned entries = orientation != 0 ? 1 : 0;
    put16(tiff, entries);
    if (orientation != 0)
        putEntry(tiff, 0x0112, 3, 1, std::uint32_t(orientation));
    const std::uint32_t ifd1 = std::uint32_t(tiff.size() + 4);
    put32(tiff, thumbnail.empty() ? 0 : ifd1);
    if (!thumbnail.empty()) {
        put16(tiff, 3);
        const std::uint32_t offset = ifd1 + 2 + 3 * 12 + 4;
        putEntry(tiff, 0x0103, 3, 1, 6);
        putEntry(tiff, 0x0201, 4, 1, offset);
        putEntry(tiff, 0x0202, 4, 1, std::uint32_t(thumbnail.size()));
        put32(tiff, 0);
        tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    }
    Bytes block { 'E', 'x', 'i', 'f', 0, 0 };
    block.insert(block.end(), tiff.begin(), tiff.end());
    return block;
}

Bytes withMultiPicture(const Bytes& jpeg, const std::vector<MultiPictureImage>& images)
{
    const std::uint32_t count = std::uint32_t(images.size() + 1);
    // The MP header: a TIFF structure whose IFD at 8 holds the version, the
    // number of images and the MP entries (at 50, after the IFD).
    Bytes tiff { 'I', 'I', 42, 0, 8, 0, 0, 0 };
    put16(tiff, 3);
    putEntry(tiff, 0xB000, 7, 4, '0' | '1' << 8 | '0' << 16 | '0' << 24);
    putEntry(tiff, 0xB001, 4, 1, count);
    putEntry(tiff, 0xB002, 7, count * 16, 50);
    put32(tiff, 0);
    const std::size_t segmentBytes = 4 + 4 + tiff.size() + std::size_t(count) * 16;
    const std::uint32_t firstSize = std::uint32_t(jpeg.size() + segmentBytes);
    constexpr std::uint32_t kHeaderAt = 2 + 4 + 4; // SOI, marker and length, "MPF\0"
    put32(tiff, 0x20030000); // representative, baseline primary image
    put32(tiff, firstSize);
    put32(tiff, 0);
    put32(tiff, 0);
    std::uint32_t offset = firstSize - kHeaderAt;
    for (const MultiPictureImage& image : images) {
        put32(tiff, image.type);
        put32(tiff, std::uint32_t(image.bytes.size()));
        put32(tiff, offset);
        put32(tiff, 0);
        offset += std::uint32_t(image.bytes.size());
    }
    const std::size_t length = segmentBytes - 2;
    Bytes out { 0xFF, 0xD8, 0xFF, 0xE2, std::uint8_t(length >> 8), std::uint8_t(length), 'M', 'P', 'F', 0 };
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    for (const MultiPictureImage& image : images)
        out.insert(out.end(), image.bytes.begin(), image.bytes.end());
    return out;
}

// GIF.

std::uint32_t gifPaletteColour(int i)
{
    return std::uint32_t((i * 8) & 255) << 16 | std::uint32_t((255 - i * 8) & 255) << 8 | std::uint32_t(i & 255);
}

namespace {

int gifWrite(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

} // namespace

Bytes makeGIF(int width, int height, int colours, const std::vector<GIFFrame>& frames)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    std::vector<GifColorType> palette(static_cast<std::size_t>(colours));
    for (int i = 0; i < colours; ++i) {
        const std::uint32_t c = gifPaletteColour(i);
        palette[i] = { static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8), static_cast<GifByteType>(c) };
    }
    ColorMapObject* map = GifMakeMapObject(colours, palette.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, GifBitSize(colours), 0, map);
    for (const GIFFrame& frame : frames) {
        GraphicsControlBlock control { frame.disposal, false, 0, frame.transparentIndex };
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
        EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, nullptr);
        for (int y = 0; y < frame.height; ++y)
            EGifPutLine(gif, const_cast<GifByteType*>(frame.indexes.data() + std::size_t(y) * frame.width), frame.width);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// WebP.

namespace {

// Lossless when quality is negative.
Bytes encodedWebP(int width, int height, bool alpha, float quality, const SampleFunction& samples)
{
    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < channels; ++s)
                pixels[(std::size_t(y) * width + x) * channels + s] = static_cast<std::uint8_t>(samples(x, y, s));
    std::uint8_t* output = nullptr;
    const int stride = width * channels;
    std::size_t size = 0;
    if (quality < 0)
        size = alpha ? WebPEncodeLosslessRGBA(pixels.data(), width, height, stride, &output)
                     : WebPEncodeLosslessRGB(pixels.data(), width, height, stride, &output);
    else
        size = alpha ? WebPEncodeRGBA(pixels.data(), width, height, stride, quality, &output)
                     : WebPEncodeRGB(pixels.data(), width, height, stride, quality, &output);
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

} // namespace

Bytes makeWebP(int width, int height, bool alpha, const SampleFunction& samples)
{
    return encodedWebP(width, height, alpha, -1, samples);
}

Bytes makeLossyWebP(int width, int height, bool alpha, float quality, const SampleFunction& samples)
{
    return encodedWebP(width, height, alpha, quality, samples);
}

// JPEG 2000.

namespace {

std::uint32_t bigEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

void putBigEndian32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = std::uint8_t(value >> (24 - 8 * i));
}

// Where a file's jp2h box and the colr box inside it start and end.
struct ColourBox {
    std::size_t header, headerEnd, start, end;
};
std::optional<ColourBox> colourBoxOf(const Bytes& file)
{
    std::size_t at = 0;
    while (at + 8 <= file.size() && std::memcmp(file.data() + at + 4, "jp2h", 4) != 0)
        at += bigEndian32(file.data() + at);
    if (at + 8 > file.size())
        return std::nullopt;
    const std::size_t headerEnd = at + bigEndian32(file.data() + at);
    std::size_t colr = at + 8;
    while (colr + 8 <= headerEnd && std::memcmp(file.data() + colr + 4, "colr", 4) != 0)
        colr += bigEndian32(file.data() + colr);
    if (colr + 8 > headerEnd)
        return std::nullopt;
    return ColourBox { at, headerEnd, colr, colr + bigEndian32(file.data() + colr) };
}

// The file with the colr box of its jp2h box replaced by one holding the
// profile (method 2, precedence and approximation 0). openjpeg 2.5 cannot
// write such a box: it marks the method but never copies the profile.
Bytes jp2WithProfile(const Bytes& file, const Bytes& profile)
{
    const std::optional<ColourBox> colour = colourBoxOf(file);
    if (!colour)
        return {};
    Bytes box(11);
    putBigEndian32(box.data(), std::uint32_t(11 + profile.size()));
    std::memcpy(box.data() + 4, "colr", 4);
    box[8] = 2;
    box.insert(box.end(), profile.begin(), profile.end());
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(colour->start));
    out.insert(out.end(), box.begin(), box.end());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(colour->end), file.end());
    putBigEndian32(out.data() + colour->header,
                   std::uint32_t(colour->headerEnd - colour->header - (colour->end - colour->start) + box.size()));
    return out;
}

// The file with its colr box naming an enumerated space (method 1), which
// openjpeg 2.5 writes only for sRGB, grey and sYCC.
Bytes jp2WithEnumeratedSpace(Bytes file, std::uint32_t space)
{
    const std::optional<ColourBox> colour = colourBoxOf(file);
    if (!colour || colour->end - colour->start < 15)
        return {};
    file[colour->start + 8] = 1;
    putBigEndian32(file.data() + colour->start + 11, space);
    return file;
}

// The file with a palette of RGB entries that its one component indexes:
// pclr and cmap boxes added at the end of the jp2h box, which openjpeg 2.5
// cannot write, and the colour box naming sRGB.
Bytes jp2WithPalette(const Bytes& file, const Bytes& entries)
{
    const std::optional<ColourBox> colour = colourBoxOf(file);
    if (!colour)
        return {};
    const std::size_t count = entries.size() / 3;
    Bytes boxes(8 + 3 + 3);
    putBigEndian32(boxes.data(), std::uint32_t(boxes.size() + entries.size()));
    std::memcpy(boxes.data() + 4, "pclr", 4);
    boxes[8] = std::uint8_t(count >> 8), boxes[9] = std::uint8_t(count), boxes[10] = 3;
    boxes[11] = boxes[12] = boxes[13] = 7; // 8 bits, unsigned
    boxes.insert(boxes.end(), entries.begin(), entries.end());
    const std::uint8_t mapping[] = { 0, 0, 0, 20, 'c', 'm', 'a', 'p', 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2 };
    boxes.insert(boxes.end(), std::begin(mapping), std::end(mapping));
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(colour->headerEnd));
    out.insert(out.end(), boxes.begin(), boxes.end());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(colour->headerEnd), file.end());
    putBigEndian32(out.data() + colour->header, std::uint32_t(colour->headerEnd - colour->header + boxes.size()));
    return jp2WithEnumeratedSpace(std::move(out), 16);
}

} // namespace

Bytes makeJP2(const JP2Options& options)
{
    std::vector<opj_image_cmptparm_t> parameters(std::size_t(options.components));
    for (std::size_t c = 0; c < parameters.size(); ++c) {
        opj_image_cmptparm_t& component = parameters[c];
        std::memset(&component, 0, sizeof component);
        const bool chroma = options.yCbCr && (c == 1 || c == 2);
        component.dx = OPJ_UINT32(chroma ? options.chromaAcross : 1);
        component.dy = OPJ_UINT32(chroma ? options.chromaDown : 1);
        component.w = (OPJ_UINT32(options.width) + component.dx - 1) / component.dx;
        component.h = (OPJ_UINT32(options.height) + component.dy - 1) / component.dy;
        component.prec = 8;
    }
    const OPJ_COLOR_SPACE space = options.yCbCr ? OPJ_CLRSPC_SYCC
        : options.components == 1            ? OPJ_CLRSPC_GRAY
                                             : OPJ_CLRSPC_SRGB;
    opj_image_t* image = opj_image_create(OPJ_UINT32(options.components), parameters.data(), space);
    if (!image)
        return {};
    image->x1 = OPJ_UINT32(options.width);
    image->y1 = OPJ_UINT32(options.height);
    // sYCC from RGB: BT.601's matrix over the full range.
    const auto sample = [&](int x, int y, int c) -> OPJ_INT32 {
        if (!options.yCbCr || c > 2)
            return OPJ_INT32(options.samples(x, y, c) & 0xFF);
        const double r = options.samples(x, y, 0) & 0xFF, g = options.samples(x, y, 1) & 0xFF,
                     b = options.samples(x, y, 2) & 0xFF;
        const double value = c == 0 ? 0.299 * r + 0.587 * g + 0.114 * b
            : c == 1                ? 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
                                    : 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
        return OPJ_INT32(std::clamp(std::lround(value), 0l, 255l));
    };
    for (int c = 0; c < options.components; ++c) {
        const opj_image_comp_t& component = image->comps[c];
        for (OPJ_UINT32 y = 0; y < component.h; ++y)
            for (OPJ_UINT32 x = 0; x < component.w; ++x)
                component.data[std::size_t(y) * component.w + x]
                    = sample(int(x * component.dx), int(y * component.dy), c);
    }
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.cp_disto_alloc = 1;
    settings.tcp_rates[0] = 0;
    settings.numresolution = 1;
    settings.tcp_mct = options.components == 3 && !options.yCbCr ? 1 : 0;
    Bytes out;
    struct Sink {
        Bytes* out;
        std::size_t position = 0;
    } sink { &out };
    opj_codec_t* codec = opj_create_compress(options.codeStream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, [](void* buffer, OPJ_SIZE_T length, void* user) -> OPJ_SIZE_T {
        auto* to = static_cast<Sink*>(user);
        if (to->out->size() < to->position + length)
            to->out->resize(to->position + length);
        std::memcpy(to->out->data() + to->position, buffer, length);
        to->position += length;
        return length;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T length, void* user) -> OPJ_OFF_T {
        static_cast<Sink*>(user)->position += std::size_t(length);
        return length;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T offset, void* user) -> OPJ_BOOL {
        static_cast<Sink*>(user)->position = std::size_t(offset);
        return OPJ_TRUE;
    });
    const bool written = opj_setup_encoder(codec, &settings, image) && opj_start_compress(codec, image, stream)
        && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!written)
        return {};
    if (!options.iccProfile.empty())
        return jp2WithProfile(out, options.iccProfile);
    if (!options.palette.empty())
        return jp2WithPalette(out, options.palette);
    return options.enumeratedSpace ? jp2WithEnumeratedSpace(std::move(out), options.enumeratedSpace) : out;
}

// Tools.

Bytes madeByTool(std::vector<std::string> arguments, const Bytes& input, const std::string& inName,
                 const std::string& outName)
{
    TemporaryDirectory directory;
    const auto in = directory.write(inName, std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
    const auto out = directory.path() / outName;
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        if (argument == "IN")
            argument = in.string();
        else if (argument == "OUT")
            argument = out.string();
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    gint status = -1;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, nullptr, &status, nullptr)
        || !g_spawn_check_wait_status(status, nullptr))
        return {};
    std::ifstream file(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

Bytes bytesOfHEIFContext(heif_context* context)
{
    Bytes written;
    heif_writer writer {};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* out) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        static_cast<Bytes*>(out)->insert(static_cast<Bytes*>(out)->end(), bytes, bytes + size);
        return heif_error { heif_error_Ok, heif_suberror_Unspecified, "" };
    };
    if (heif_context_write(context, &writer, &written).code != heif_error_Ok)
        return {};
    return written;
}

} // namespace welmo::testing
