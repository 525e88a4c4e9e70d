// PNG on libpng: every colour type and depth. Grey keeps its depth (1 to 16
// bits), 16-bit stays 16-bit, palette images become RGB (RGBA with a
// transparency chunk), a transparency chunk on grey or RGB becomes alpha.

#include "codecs.hpp"
#include "colour.hpp"
#include "../pixels.hpp"
#include "../row_reduction.hpp"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

namespace welmo::detail {

namespace {

[[noreturn]] void errorHandler(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void warningHandler(png_structp, png_const_charp) {}

struct ReadState {
    Bytes bytes;
    std::size_t position = 0;
    // The length field of a chunk cut short by the end of the file, and the
    // length read there instead: what the file still holds of the chunk.
    std::size_t cutLengthAt = 0;
    std::array<std::uint8_t, 4> cutLength {};
};

void readData(png_structp png, png_bytep target, png_size_t length)
{
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (length > state->bytes.size() - state->position)
        png_error(png, "truncated");
    std::memcpy(target, state->bytes.data() + state->position, length);
    if (state->cutLengthAt) {
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t at = state->cutLengthAt + i;
            if (at >= state->position && at - state->position < length)
                target[at - state->position] = state->cutLength[i];
        }
    }
    state->position += length;
}

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Pixels per metre to dots per inch; whole numbers when they are within
// reach, because a metre holds no whole number of inches.
double dotsPerInch(png_uint_32 perMetre)
{
    const double dpi = perMetre * 0.0254;
    const double whole = std::round(dpi);
    return std::abs(dpi - whole) < 0.05 ? whole : dpi;
}

// Sets the transforms and fills the layout; false on a damaged header. With
// greyInBytes, grey of 1, 2 or 4 bits comes as 8-bit grey. Holds no C++
// objects: libpng leaves it by longjmp.
bool readHeader(png_structp png, png_infop info, std::size_t fileBytes, bool greyInBytes, BitmapLayout* layout)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0)
        return false;
    if (std::uint64_t(width) * height > kMaxBitmapPixels)
        return refuseSize(width, height);
    // Deflate expands 1032 times at most: rows (each with its filter byte)
    // that the whole file could not hold compressed are never there.
    constexpr std::uint64_t kMostDeflateRatio = 1032;
    const std::uint64_t storedBytes = std::uint64_t(height) * (std::uint64_t(png_get_rowbytes(png, info)) + 1);
    if (storedBytes > kMostDeflateRatio * fileBytes)
        return false;
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    layout->pixelsWide = static_cast<int>(width);
    layout->pixelsHigh = static_cast<int>(height);
    layout->bitsPerSample = depth;
    layout->colorSpaceName = NSCalibratedRGBColorSpace;
    switch (colourType) {
    case PNG_COLOR_TYPE_PALETTE:
        png_set_palette_to_rgb(png);
        layout->bitsPerSample = 8;
        layout->hasAlpha = transparency;
        break;
    case PNG_COLOR_TYPE_GRAY:
        layout->colorSpaceName = NSCalibratedWhiteColorSpace;
        if ((transparency || greyInBytes) && depth < 8) {
            png_set_expand_gray_1_2_4_to_8(png);
            layout->bitsPerSample = 8;
        }
        layout->hasAlpha = transparency;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        layout->colorSpaceName = NSCalibratedWhiteColorSpace;
        layout->hasAlpha = true;
        break;
    case PNG_COLOR_TYPE_RGB:
        layout->hasAlpha = transparency;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        layout->hasAlpha = true;
        break;
    default:
        return false;
    }
    if (transparency)
        png_set_tRNS_to_alpha(png);
    if (layout->bitsPerSample == 16)
        png_set_swap(png);
    if (interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int colours = layout->colorSpaceName == NSCalibratedWhiteColorSpace ? 1 : 3;
    layout->samplesPerPixel = colours + (layout->hasAlpha ? 1 : 0);
    if (png_get_channels(png, info) != layout->samplesPerPixel || png_get_bit_depth(png, info) != layout->bitsPerSample)
        return false;
    png_uint_32 xPerMetre = 0, yPerMetre = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xPerMetre, &yPerMetre, &unit) && unit == PNG_RESOLUTION_METER && xPerMetre
        && yPerMetre) {
        layout->horizontalDPI = dotsPerInch(xPerMetre);
        layout->verticalDPI = dotsPerInch(yPerMetre);
    }
    return true;
}

// Where readRows puts the rows it reads.
class RowTarget {
public:
    virtual ~RowTarget() = default;
    // The buffer of row y; interlaced rows come back to it pass after pass.
    virtual png_bytep row(int y) = 0;
    // Row y is complete (the last pass has reached it); rows complete in order.
    virtual void completed(int) {}
};

// Rows that are a bitmap's own.
class BitmapRows final : public RowTarget {
public:
    explicit BitmapRows(NSBitmapImageRep& bitmap) : m_bitmap(bitmap) {}
    png_bytep row(int y) override { return m_bitmap.bitmapData() + std::ptrdiff_t(y) * m_bitmap.bytesPerRow(); }

private:
    NSBitmapImageRep& m_bitmap;
};

// Reads the rows, pass after pass when interlaced, until the end, the first
// error or `enough` complete rows; answers how many rows from the top are
// complete. A row is complete once the last pass has reached it (interlaced
// rows fill in over the passes). Holds no C++ objects: libpng leaves it by
// longjmp.
int readRows(png_structp png, RowTarget* target, int count, int passes, int enough)
{
    volatile int complete = 0;
    if (setjmp(png_jmpbuf(png)))
        return complete;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < count && complete < enough; ++y) {
            png_read_row(png, target->row(y), nullptr);
            if (pass == passes - 1) {
                complete = y + 1;
                target->completed(y);
            }
        }
    }
    return complete;
}

std::uint32_t bigEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

void putBigEndian32(std::uint8_t* bytes, std::uint32_t value)
{
    bytes[0] = std::uint8_t(value >> 24);
    bytes[1] = std::uint8_t(value >> 16);
    bytes[2] = std::uint8_t(value >> 8);
    bytes[3] = std::uint8_t(value);
}

// A chunk's checksum: over its type and data.
std::uint32_t chunkSum(const std::uint8_t* type, std::size_t dataLength)
{
    return std::uint32_t(libdeflate_crc32(0, type, dataLength + 4));
}

// The end of the image data to read: the start of the first IDAT chunk
// whose checksum is wrong, or the end of the file. zlib gives out the rows
// of damaged data before libpng reaches the chunk's checksum, so damaged
// image data is never inflated: the rows come from the intact chunks before
// it. A chunk cut short by the end of the file has no checksum; what the
// file holds of it is read, its length field saying so in the state
// (libpng asks for a chunk's data in pieces of up to 8 KiB, and a piece the
// file cannot fill would give nothing).
std::size_t intactDataEnd(Bytes bytes, ReadState& state)
{
    std::size_t at = 8;
    while (bytes.size() - at >= 12) {
        const std::uint32_t length = bigEndian32(bytes.data() + at);
        if (length > bytes.size() - at - 12)
            break;
        const std::uint8_t* type = bytes.data() + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (chunkSum(type, length) != bigEndian32(type + 4 + length))
                return at;
        }
        at += std::size_t(length) + 12;
    }
    if (bytes.size() - at >= 8) {
        const auto held = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - at - 8, 0x7FFFFFFF));
        state.cutLengthAt = at;
        state.cutLength = { std::uint8_t(held >> 24), std::uint8_t(held >> 16), std::uint8_t(held >> 8), std::uint8_t(held) };
    }
    return bytes.size();
}

// The most image data inflated whole: past it, rows stream through zlib.
constexpr std::size_t kMostWholeInflation = std::size_t(128) << 20;
// The data a stored deflate block holds at most.
constexpr std::size_t kStoredBlockBytes = 65535;

// The file with its image data inflated whole, by libdeflate (about three
// times zlib's speed), and stored again as deflate blocks that zlib takes
// at the speed of a copy: libpng still unfilters and transforms every row
// of it, so the pixels are those zlib's own inflation would give. Only for
// a picture that is not interlaced and whose data, in the IDAT chunks that
// come together before the intact end, inflates to exactly its rows; empty
// otherwise, and the file is read as it is.
//   [header chunks] IDAT IDAT ... IEND  =>  [header chunks] IDAT(stored) IEND
std::vector<std::uint8_t> withWholeInflation(Bytes bytes, std::size_t intactEnd)
{
    if (bytes.size() < 33 || bigEndian32(bytes.data() + 8) != 13 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return {};
    const std::uint64_t width = bigEndian32(bytes.data() + 16), height = bigEndian32(bytes.data() + 20);
    const int depth = bytes[24], colourType = bytes[25], interlace = bytes[28];
    const int channels = colourType == 0 || colourType == 3 ? 1 : colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 0;
    if (interlace != 0 || channels == 0 || depth == 0 || depth > 16 || width == 0 || height == 0)
        return {};
    const std::uint64_t rowBytes = (width * std::uint64_t(channels) * std::uint64_t(depth) + 7) / 8;
    if (height > kMostWholeInflation / (rowBytes + 1))
        return {};
    const std::size_t inflated = std::size_t(height * (rowBytes + 1));

    // The IDAT chunks that come together, from the first.
    std::size_t at = 8, first = 0;
    std::vector<std::pair<const std::uint8_t*, std::size_t>> parts;
    while (at < intactEnd && intactEnd - at >= 12) {
        const std::size_t length = bigEndian32(bytes.data() + at);
        if (length > intactEnd - at - 12)
            break;
        const bool data = std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0;
        if (!data && !parts.empty())
            break;
        if (data) {
            if (parts.empty())
                first = at;
            parts.emplace_back(bytes.data() + at + 8, length);
        }
        at += length + 12;
    }
    if (parts.empty())
        return {};
    std::vector<std::uint8_t> joined;
    if (parts.size() > 1) {
        for (const auto& [data, length] : parts)
            joined.insert(joined.end(), data, data + length);
        parts = { { joined.data(), joined.size() } };
    }

    // The rows are inflated past where the block headers go, then moved
    // down block by block in front of each: never onto bytes not yet moved.
    const std::size_t blocks = std::max<std::size_t>(1, (inflated + kStoredBlockBytes - 1) / kStoredBlockBytes);
    const std::size_t streamBytes = 2 + blocks * 5 + inflated + 4;
    const std::size_t dataStart = first + 8;
    std::vector<std::uint8_t> file(dataStart + streamBytes + 4 + 12);
    std::uint8_t* stream = file.data() + dataStart;
    std::uint8_t* rows = stream + 2 + blocks * 5;
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (!decompressor)
        return {};
    std::size_t inflatedBytes = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(decompressor, parts.front().first, parts.front().second,
                                                                rows, inflated, &inflatedBytes);
    libdeflate_free_decompressor(decompressor);
    if (result != LIBDEFLATE_SUCCESS || inflatedBytes != inflated)
        return {};
    const std::uint32_t adler = std::uint32_t(libdeflate_adler32(1, rows, inflated));

    std::memcpy(file.data(), bytes.data(), first);
    putBigEndian32(file.data() + first, std::uint32_t(streamBytes));
    std::memcpy(file.data() + first + 4, "IDAT", 4);
    stream[0] = 0x78; // deflate, a 32 KiB window
    stream[1] = 0x01; // no dictionary; (0x78 << 8 | 0x01) % 31 == 0
    std::uint8_t* block = stream + 2;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t length = std::min(kStoredBlockBytes, inflated - b * kStoredBlockBytes);
        std::memmove(block + 5, rows + b * kStoredBlockBytes, length);
        block[0] = b + 1 == blocks ? 1 : 0; // BFINAL on the last; BTYPE 00, stored
        block[1] = std::uint8_t(length);
        block[2] = std::uint8_t(length >> 8);
        block[3] = std::uint8_t(~length);
        block[4] = std::uint8_t(~length >> 8);
        block += 5 + length;
    }
    putBigEndian32(block, adler);
    putBigEndian32(block + 4, chunkSum(file.data() + first + 4, streamBytes));
    static constexpr std::uint8_t kEnd[12] = { 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82 };
    std::memcpy(block + 8, kEnd, sizeof kEnd);
    return file;
}

// The colour description the header gave: the iCCP profile; else nil for
// the sRGB chunk; else a profile made from gAMA and cHRM. A gamma of about
// 1/2.2 with sRGB's chromaticities or none is how many writers mark sRGB,
// and is taken as sRGB.
NSData profileOfPNG(png_structp png, png_infop info, ColourModel model)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &icc, &iccLength) && icc && iccLength > 0)
        return usableProfile(Bytes(icc, iccLength), model);
    int intent = 0;
    if (png_get_sRGB(png, info, &intent))
        return nullptr;
    double gamma = 0;
    if (!png_get_gAMA(png, info, &gamma))
        return nullptr;
    std::optional<Chromaticities> chromaticities;
    Chromaticities c;
    if (png_get_cHRM(png, info, &c.whiteX, &c.whiteY, &c.redX, &c.redY, &c.greenX, &c.greenY, &c.blueX, &c.blueY))
        chromaticities = c;
    const auto near = [](double a, double b) { return std::abs(a - b) < 0.001; };
    const bool sRGBPrimaries = !chromaticities
        || (near(c.whiteX, 0.3127) && near(c.whiteY, 0.3290) && near(c.redX, 0.64) && near(c.redY, 0.33)
            && near(c.greenX, 0.30) && near(c.greenY, 0.60) && near(c.blueX, 0.15) && near(c.blueY, 0.06));
    if (sRGBPrimaries && std::abs(gamma - 1 / 2.2) < 0.005)
        return nullptr;
    return profileWithGamma(gamma, chromaticities, model);
}

} // namespace

bool sniffPNG(Bytes bytes) { return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0; }

namespace {

// A file opened for reading, its header read and its transforms set.
struct Reading {
    ReadState state;
    ReadStructs structs;
    BitmapLayout layout;
    std::size_t intactEnd = 0;
    std::vector<std::uint8_t> wholeInflation; // the file libpng reads, when inflated whole

    bool open(Bytes bytes, bool greyInBytes, PNGInflation inflation = PNGInflation::Streamed)
    {
        state = { bytes, 0 };
        structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, errorHandler, warningHandler);
        if (!structs.png)
            return false;
        structs.info = png_create_info_struct(structs.png);
        if (!structs.info)
            return false;
        intactEnd = intactDataEnd(bytes, state);
        if (inflation == PNGInflation::Whole)
            wholeInflation = withWholeInflation(bytes, intactEnd);
        if (!wholeInflation.empty()) {
            state = { Bytes(wholeInflation.data(), wholeInflation.size()), 0 };
            intactEnd = wholeInflation.size();
        }
        png_set_read_fn(structs.png, &state, readData);
        png_set_user_limits(structs.png, 0x7FFFFFFF, 0x7FFFFFFF);
        // The image data is read only as far as its chunks' checksums hold
        // (intactDataEnd); zlib's own sum of the inflated data, checked at
        // its end, would refuse no row that is not already refused.
        png_set_option(structs.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        if (!readHeader(structs.png, structs.info, bytes.size(), greyInBytes, &layout))
            return false;
        // The stored data is this reader's own, its sum just made: libpng
        // need not sum it again.
        if (!wholeInflation.empty())
            png_set_crc_action(structs.png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
        return true;
    }
    // Reads the rows up to the intact end of the image data (or the first
    // `enough` of them); answers how many are complete.
    int readRows(RowTarget& target, int enough = 0x7FFFFFFF)
    {
        state.bytes = state.bytes.first(std::max(state.position, intactEnd));
        const int passes = png_get_interlace_type(structs.png, structs.info) == PNG_INTERLACE_NONE ? 1 : 7;
        return detail::readRows(structs.png, &target, layout.pixelsHigh, passes, enough);
    }
    bool interlaced() const { return png_get_interlace_type(structs.png, structs.info) != PNG_INTERLACE_NONE; }
    std::size_t rowBytes() const { return png_get_rowbytes(structs.png, structs.info); }
    NSData profile() const { return profileOfPNG(structs.png, structs.info, colourModelOf(layout.colorSpaceName)); }
};

} // namespace

BitmapList readPNG(Bytes bytes, ReadMode mode, int page) { return readPNGWith(bytes, mode, page, PNGInflation::Whole); }

BitmapList readPNGWith(Bytes bytes, ReadMode mode, int page, PNGInflation inflation)
{
    if (page > 0 || !sniffPNG(bytes))
        return {};
    Reading reading;
    if (!reading.open(bytes, false, mode == ReadMode::HeaderOnly ? PNGInflation::Streamed : inflation))
        return {};
    auto bitmap = BitmapAccess::make(reading.layout, mode == ReadMode::Pixels);
    if (!bitmap)
        return {};
    BitmapAccess::setProfile(*bitmap, reading.profile());
    if (mode == ReadMode::HeaderOnly)
        return { bitmap };
    if (reading.rowBytes() != std::size_t(bitmap->bytesPerRow()))
        return {};
    BitmapRows rows(*bitmap);
    const int complete = reading.readRows(rows);
    if (complete == 0)
        return {};
    if (complete < bitmap->pixelsHigh()) {
        // Earlier passes left parts of the incomplete rows.
        for (int y = complete; y < bitmap->pixelsHigh(); ++y)
            std::memset(rows.row(y), 0, std::size_t(bitmap->bytesPerRow()));
        BitmapAccess::setRowsDecoded(*bitmap, complete);
    }
    premultiply(*bitmap);
    return { bitmap };
}

namespace {

// Rows added to a reduction as they complete, premultiplied first: one row
// held, or every row when interlaced (the passes fill them in together).
class ReducingRows final : public RowTarget {
public:
    ReducingRows(RowReduction& reduction, const BitmapLayout& layout, std::size_t rowBytes, bool interlaced)
        : m_reduction(reduction), m_rowBytes(rowBytes), m_wide(std::size_t(layout.pixelsWide)),
          m_samples(layout.samplesPerPixel), m_sixteenBits(layout.bitsPerSample == 16), m_alpha(layout.hasAlpha),
          m_rows(rowBytes * (interlaced ? std::size_t(layout.pixelsHigh) : 1)), m_interlaced(interlaced)
    {
    }
    bool holdsRows() const { return !m_rows.empty(); }
    png_bytep row(int y) override { return m_rows.data() + (m_interlaced ? std::size_t(y) * m_rowBytes : 0); }
    void completed(int y) override
    {
        std::uint8_t* row = this->row(y);
        if (m_alpha)
            premultiplyRow(row, m_wide, m_samples, m_sixteenBits ? 16 : 8);
        m_reduction.addRow(row);
    }

private:
    RowReduction& m_reduction;
    std::size_t m_rowBytes;
    std::size_t m_wide;
    int m_samples;
    bool m_sixteenBits;
    bool m_alpha;
    std::vector<std::uint8_t> m_rows;
    bool m_interlaced;
};

} // namespace

ReducedBitmap readReducedPNG(Bytes bytes, int page, const ReductionWanted& wanted)
{
    return readReducedPNGWith(bytes, page, wanted, PNGInflation::Whole);
}

ReducedBitmap readReducedPNGWith(Bytes bytes, int page, const ReductionWanted& wanted, PNGInflation inflation)
{
    const int largest = wanted.largest;
    if (page > 0 || largest < 2 || !sniffPNG(bytes))
        return {};
    Reading reading;
    if (!reading.open(bytes, true, inflation))
        return {};
    const BitmapLayout& whole = reading.layout;
    const int denominator = std::min(largest, RowReduction::kLargestFactor);
    auto bitmap = RowReduction::makeTarget(whole, denominator);
    const std::size_t wholeRowBytes = std::size_t(whole.pixelsWide) * std::size_t(whole.samplesPerPixel)
        * std::size_t(whole.bitsPerSample / 8);
    if (!bitmap || reading.rowBytes() != wholeRowBytes)
        return {};
    RowReduction reduction(*bitmap, whole.pixelsWide, whole.pixelsHigh, denominator);
    ReducingRows rows(reduction, whole, wholeRowBytes, reading.interlaced());
    if (!rows.holdsRows() || reading.readRows(rows) == 0)
        return {};
    const int written = reduction.finish();
    if (written < bitmap->pixelsHigh())
        BitmapAccess::setRowsDecoded(*bitmap, written);
    BitmapAccess::setProfile(*bitmap, reading.profile());
    return { std::move(bitmap), denominator };
}

namespace {

// One row, lent to every row of the picture: what it holds is not kept.
class ScratchRow final : public RowTarget {
public:
    explicit ScratchRow(std::size_t rowBytes) : m_row(rowBytes) {}
    png_bytep row(int) override { return m_row.data(); }

private:
    std::vector<std::uint8_t> m_row;
};

} // namespace

std::optional<bool> pngHoldsPicture(Bytes bytes, int page)
{
    if (page > 0 || !sniffPNG(bytes))
        return false;
    Reading reading;
    if (!reading.open(bytes, false))
        return false;
    // The first row complete (interlaced: once the last pass reaches it).
    ScratchRow row(reading.rowBytes());
    return reading.readRows(row, 1) > 0;
}

// Writing.

namespace {

void writeData(png_structp png, png_bytep bytes, png_size_t length)
{
    auto* sink = static_cast<ByteSink*>(png_get_io_ptr(png));
    sink->write(bytes, length);
    if (sink->failed())
        png_error(png, "out of memory");
}

void flushData(png_structp) {}

struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

struct WriteJob {
    const NSBitmapImageRep* bitmap;
    RowSource* source; // null: rows as stored
    int depth;
    int colourType;
    png_uint_32 xPerMetre;
    png_uint_32 yPerMetre;
    NSData profile; // written as iCCP when not nil
    int level;      // zlib's, or -1 for libpng's default
    PNGDeflation deflation;
};

const std::uint8_t* rowOf(const WriteJob& job, int y)
{
    return job.source ? job.source->row(y) : job.bitmap->bitmapData() + std::ptrdiff_t(y) * job.bitmap->bytesPerRow();
}

int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// One of PNG's filters on a row: the byte to write for a sample, from the
// sample, the one a pixel to its left (a), above (b) and above that (c).
template <int Filter>
std::uint8_t filtered(int x, int a, int b, int c)
{
    if constexpr (Filter == PNG_FILTER_VALUE_SUB)
        return std::uint8_t(x - a);
    else if constexpr (Filter == PNG_FILTER_VALUE_UP)
        return std::uint8_t(x - b);
    else if constexpr (Filter == PNG_FILTER_VALUE_AVG)
        return std::uint8_t(x - (a + b) / 2);
    else {
        // Without branches, which the samples of a photograph mispredict.
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int bc = pb <= pc ? b : c;
        return std::uint8_t(x - (pa <= pb && pa <= pc ? a : bc));
    }
}

// What libpng's heuristic weighs a filtered row by: its bytes taken as
// signed, summed by size.
std::uint64_t weightOf(const std::uint8_t* bytes, std::size_t length)
{
    std::uint64_t weight = 0;
    for (std::size_t i = 0; i < length; ++i)
        weight += std::min(bytes[i], std::uint8_t(-bytes[i]));
    return weight;
}

// The filtered row, its filter byte first, and its weight. bpp is the bytes
// a pixel takes, at least 1.
template <int Filter>
std::uint64_t filterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t length, std::size_t bpp,
                        std::uint8_t* out)
{
    *out++ = std::uint8_t(Filter);
    const std::size_t first = std::min(bpp, length);
    for (std::size_t i = 0; i < first; ++i)
        out[i] = filtered<Filter>(row[i], 0, above[i], 0);
    for (std::size_t i = first; i < length; ++i)
        out[i] = filtered<Filter>(row[i], row[i - bpp], above[i], above[i - bpp]);
    return weightOf(out, length);
}

// Deflating whole holds the filtered rows and the stream together: for
// pictures of up to 32 MiB of samples (thumbnails and most screens); larger
// ones stream.
constexpr std::size_t kLargestWholeDeflation = std::size_t(32) << 20;

bool wholeDeflationFits(const WriteJob& job)
{
    const std::size_t bitsPerPixel = std::size_t(job.depth) * std::size_t(channelsOf(job.colourType));
    const std::size_t length = (std::size_t(job.bitmap->pixelsWide()) * bitsPerPixel + 7) / 8 + 1;
    return length * std::size_t(job.bitmap->pixelsHigh()) <= kLargestWholeDeflation;
}

// The image data as one zlib stream: each row filtered by the filter of
// least weight (packed grey, below 8 bits, unfiltered, as libpng does),
// then deflated by libdeflate. Empty on failure.
std::vector<std::uint8_t> deflatedRows(const WriteJob& job)
{
    const std::size_t wide = std::size_t(job.bitmap->pixelsWide()), high = std::size_t(job.bitmap->pixelsHigh());
    const std::size_t bitsPerPixel = std::size_t(job.depth) * std::size_t(channelsOf(job.colourType));
    const std::size_t length = (wide * bitsPerPixel + 7) / 8, bpp = std::max<std::size_t>(1, bitsPerPixel / 8);
    const bool filteredRows = job.depth >= 8;
    std::vector<std::uint8_t> rows((length + 1) * high), zero(length, 0), swapped, trial(length + 1);
    const std::uint8_t* above = zero.data();
    std::vector<std::uint8_t> previous(length);
    for (std::size_t y = 0; y < high; ++y) {
        const std::uint8_t* row = rowOf(job, int(y));
        if (job.depth == 16) {
            // PNG's samples are big-endian.
            swapped.assign(row, row + length);
            for (std::size_t i = 0; i + 1 < length; i += 2)
                std::swap(swapped[i], swapped[i + 1]);
            row = swapped.data();
        }
        std::uint8_t* out = rows.data() + y * (length + 1);
        // Unfiltered first; each filter of less weight then takes its place.
        out[0] = PNG_FILTER_VALUE_NONE;
        std::memcpy(out + 1, row, length);
        if (filteredRows) {
            std::uint64_t best = weightOf(row, length);
            const auto consider = [&](std::uint64_t weight) {
                if (weight < best) {
                    best = weight;
                    std::memcpy(out, trial.data(), length + 1);
                }
            };
            consider(filterRow<PNG_FILTER_VALUE_SUB>(row, above, length, bpp, trial.data()));
            consider(filterRow<PNG_FILTER_VALUE_UP>(row, above, length, bpp, trial.data()));
            consider(filterRow<PNG_FILTER_VALUE_AVG>(row, above, length, bpp, trial.data()));
            consider(filterRow<PNG_FILTER_VALUE_PAETH>(row, above, length, bpp, trial.data()));
        }
        std::memcpy(previous.data(), row, length);
        above = previous.data();
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(job.level < 0 ? 6 : std::clamp(job.level, 0, 9));
    if (!compressor)
        return {};
    std::vector<std::uint8_t> stream(libdeflate_zlib_compress_bound(compressor, rows.size()));
    const std::size_t size = libdeflate_zlib_compress(compressor, rows.data(), rows.size(), stream.data(), stream.size());
    libdeflate_free_compressor(compressor);
    stream.resize(size);
    return stream;
}

bool writeImage(png_structp png, png_infop info, const WriteJob* job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const int width = job->bitmap->pixelsWide();
    const int height = job->bitmap->pixelsHigh();
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), job->depth,
                 job->colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job->xPerMetre)
        png_set_pHYs(png, info, job->xPerMetre, job->yPerMetre, PNG_RESOLUTION_METER);
    if (job->profile)
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, job->profile.bytes(),
                     static_cast<png_uint_32>(job->profile.length()));
    if (job->level >= 0)
        png_set_compression_level(png, job->level);
    png_write_info(png, info);
    if (job->deflation == PNGDeflation::Whole && wholeDeflationFits(*job)) {
        // libpng frames the chunks; the image data is ours, in one IDAT.
        const std::vector<std::uint8_t> stream = deflatedRows(*job);
        if (stream.empty())
            return false;
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), stream.data(), stream.size());
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
        return true;
    }
    if (job->depth == 16)
        png_set_swap(png);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rowOf(*job, y)));
    png_write_end(png, info);
    return true;
}

} // namespace

NSData writePNG(const NSBitmapImageRep& bitmap, int level) { return writePNGWith(bitmap, level, PNGDeflation::Whole); }

NSData writePNGWith(const NSBitmapImageRep& bitmap, int level, PNGDeflation deflation)
{
    if (!bitmap.bitmapData())
        return nullptr;
    WriteJob job { &bitmap, nullptr, 8, PNG_COLOR_TYPE_RGB, 0, 0, {}, level, deflation };
    const std::u16string_view space = bitmap.colorSpaceName().view();
    const bool packedGrey = colourModelOf(space) == ColourModel::Grey && !isInvertedGrey(space) && !bitmap.hasAlpha()
        && bitmap.bitsPerSample() < 8;
    std::optional<RowSource> source;
    if (packedGrey) {
        job.depth = bitmap.bitsPerSample();
        job.colourType = PNG_COLOR_TYPE_GRAY;
    } else {
        const RowFormat format = naturalFormat(bitmap, true, true);
        source.emplace(bitmap, format);
        job.source = &*source;
        job.depth = format.bitsPerSample;
        const bool grey = format.model == ColourModel::Grey;
        job.colourType = grey ? (format.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                              : (format.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    }
    job.profile = profileForWriting(bitmap, job.colourType == PNG_COLOR_TYPE_GRAY || job.colourType == PNG_COLOR_TYPE_GRAY_ALPHA
                                                ? ColourModel::Grey
                                                : ColourModel::RGB);
    const NSSize size = bitmap.size();
    if (size.width > 0 && size.height > 0 && (size.width != bitmap.pixelsWide() || size.height != bitmap.pixelsHigh())) {
        job.xPerMetre = static_cast<png_uint_32>(std::lround(bitmap.pixelsWide() * 72.0 / size.width / 0.0254));
        job.yPerMetre = static_cast<png_uint_32>(std::lround(bitmap.pixelsHigh() * 72.0 / size.height / 0.0254));
    }
    ByteSink sink;
    WriteStructs structs;
    structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, errorHandler, warningHandler);
    if (!structs.png)
        return nullptr;
    structs.info = png_create_info_struct(structs.png);
    if (!structs.info)
        return nullptr;
    png_set_write_fn(structs.png, &sink, writeData, flushData);
    if (!writeImage(structs.png, structs.info, &job))
        return nullptr;
    return sink.take();
}

} // namespace welmo::detail
