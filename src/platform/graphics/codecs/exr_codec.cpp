// OpenEXR on the OpenEXR library's C core (OpenEXRCore): scanline and tiled
// parts, every compression the library reads, half, float and uint
// channels. The first part of a multi-part file is the picture; deep parts
// are not read. Its display window is the picture, the data window placed
// in it (what lies outside the data window is clear, or black without
// alpha); a tiled part gives its full-resolution level.
//
// Channels: R, G, B (and A) make RGB(A); Y (and A) grey; the first layer
// ("name.R", ...) when the file has no unnamed one. Channels sampled at
// less than every pixel (chroma) are left out.
//
// Shown as viewers show a scene-linear picture by default: each value
// clipped to 0…1 and encoded with sRGB's transfer curve, 16 bits a sample.
// OpenEXR colour is premultiplied by alpha; it is encoded from the colour
// over the alpha, then premultiplied again as bitmaps hold it.
//   R = 0.5 (linear), no alpha => 0.7354 × 65535 = 48192
//
// Damage: the chunks are decoded from the top; the first that fails ends
// the picture there (the rows above it answered, nil when none).
//
// Reduced: any whole factor, the rows averaged by blocks as each band of
// chunks decodes, so that the whole picture is never held.

#include "codecs.hpp"
#include "../row_reduction.hpp"

#include "../libraries/libraries.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace welmo::detail {

namespace {

constexpr std::uint8_t kMagic[] = { 0x76, 0x2F, 0x31, 0x01 };

struct Stream {
    Bytes bytes;
};

std::int64_t readStream(exr_const_context_t, void* user, void* buffer, std::uint64_t size, std::uint64_t offset,
                        exr_stream_error_func_ptr_t)
{
    const Bytes bytes = static_cast<Stream*>(user)->bytes;
    if (offset >= bytes.size())
        return 0;
    const std::uint64_t count = std::min<std::uint64_t>(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, count);
    return std::int64_t(count);
}

std::int64_t sizeOfStream(exr_const_context_t, void* user) { return std::int64_t(static_cast<Stream*>(user)->bytes.size()); }

void ignoreError(exr_const_context_t, exr_result_t, const char*) {}

float floatOfHalf(std::uint16_t half)
{
    const std::uint32_t sign = std::uint32_t(half & 0x8000) << 16;
    const int exponent = half >> 10 & 0x1F;
    const std::uint32_t mantissa = half & 0x3FF;
    if (exponent == 0)
        return std::bit_cast<float>(sign) + (sign ? -1.f : 1.f) * std::ldexp(float(mantissa), -24);
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000 | mantissa << 13);
    return std::bit_cast<float>(sign | std::uint32_t(exponent + 112) << 23 | mantissa << 13);
}

std::uint16_t encodedSample(float linear)
{
    // NaN and values below 0 clip to 0.
    if (!(linear > 0))
        return 0;
    if (linear >= 1)
        return 65535;
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(double(linear), 1 / 2.4) - 0.055;
    return std::uint16_t(std::lround(encoded * 65535));
}

// Every half value's sample, encoded.
const std::array<std::uint16_t, 65536>& encodedHalves()
{
    static const auto table = [] {
        auto samples = std::make_unique<std::array<std::uint16_t, 65536>>();
        for (std::uint32_t half = 0; half < 65536; ++half)
            (*samples)[half] = encodedSample(floatOfHalf(std::uint16_t(half)));
        return samples;
    }();
    return *table;
}

struct Finisher {
    const libraries::OpenEXRCore* library;
    void operator()(exr_context_t context) const { library->exr_finish(&context); }
};
using Context = std::unique_ptr<std::remove_pointer_t<exr_context_t>, Finisher>;

// Where each sample of the bitmap comes from: channel indexes into the
// part's list (-1 for none), colour first, alpha last.
struct Channels {
    std::array<int, 4> index { -1, -1, -1, -1 };
    int colours = 0; // 3, or 1 for grey
    bool alpha = false;
    int samples() const { return colours + (alpha ? 1 : 0); }
};

std::optional<Channels> channelsOf(const exr_attr_chlist_t& list)
{
    const auto named = [&](std::string_view prefix, std::string_view name) {
        for (int i = 0; i < list.num_channels; ++i) {
            const exr_attr_chlist_entry_t& entry = list.entries[i];
            const std::string_view full(entry.name.str, std::size_t(entry.name.length));
            if (entry.x_sampling == 1 && entry.y_sampling == 1 && full.size() == prefix.size() + name.size()
                && full.starts_with(prefix) && full.ends_with(name))
                return i;
        }
        return -1;
    };
    const auto inLayer = [&](std::string_view prefix) -> std::optional<Channels> {
        Channels channels;
        const int r = named(prefix, "R"), g = named(prefix, "G"), b = named(prefix, "B"), y = named(prefix, "Y");
        const int a = named(prefix, "A");
        if (r >= 0 || g >= 0 || b >= 0) {
            channels.index = { r, g, b, a };
            channels.colours = 3;
        } else if (y >= 0) {
            channels.index = { y, a, -1, -1 };
            channels.colours = 1;
        } else {
            return std::nullopt;
        }
        channels.alpha = a >= 0;
        return channels;
    };
    if (auto channels = inLayer(""))
        return channels;
    for (int i = 0; i < list.num_channels; ++i) {
        const std::string_view full(list.entries[i].name.str, std::size_t(list.entries[i].name.length));
        const std::size_t dot = full.rfind('.');
        if (dot != std::string_view::npos)
            if (auto channels = inLayer(full.substr(0, dot + 1)))
                return channels;
    }
    return std::nullopt;
}

struct Part {
    exr_attr_box2i_t display {}, data {};
    exr_storage_t storage {};
    Channels channels;
    int wide() const { return display.max.x - display.min.x + 1; }
    int high() const { return display.max.y - display.min.y + 1; }
};

std::optional<Part> partOf(const libraries::OpenEXRCore* library, exr_context_t context, std::size_t fileSize)
{
    Part part;
    int parts = 0;
    const exr_attr_chlist_t* list = nullptr;
    if (library->exr_get_count(context, &parts) != EXR_ERR_SUCCESS || parts < 1
        || library->exr_get_storage(context, 0, &part.storage) != EXR_ERR_SUCCESS
        || (part.storage != EXR_STORAGE_SCANLINE && part.storage != EXR_STORAGE_TILED)
        || library->exr_get_display_window(context, 0, &part.display) != EXR_ERR_SUCCESS
        || library->exr_get_data_window(context, 0, &part.data) != EXR_ERR_SUCCESS
        || library->exr_get_channels(context, 0, &list) != EXR_ERR_SUCCESS || !list)
        return std::nullopt;
    const auto extent = [](std::int32_t min, std::int32_t max) { return std::int64_t(max) - min + 1; };
    const std::int64_t wide = extent(part.display.min.x, part.display.max.x);
    const std::int64_t high = extent(part.display.min.y, part.display.max.y);
    const std::int64_t dataWide = extent(part.data.min.x, part.data.max.x);
    const std::int64_t dataHigh = extent(part.data.min.y, part.data.max.y);
    if (wide <= 0 || high <= 0 || dataWide <= 0 || dataHigh <= 0)
        return std::nullopt;
    auto channels = channelsOf(*list);
    if (!channels)
        return std::nullopt;
    part.channels = *channels;
    // The picture, and the data decoded (a band of chunks, 16 bits a sample,
    // is at most the data window), within the limits.
    const std::uint64_t pixelBytes = std::uint64_t(part.channels.samples()) * 2;
    const auto tooLarge = [&](std::uint64_t across, std::uint64_t down) {
        return across * down > kMaxBitmapPixels || across * down * pixelBytes > kMaxBitmapBytes;
    };
    if (tooLarge(std::uint64_t(wide), std::uint64_t(high)))
        return refuseSize(std::uint64_t(wide), std::uint64_t(high)), std::nullopt;
    if (tooLarge(std::uint64_t(dataWide), std::uint64_t(dataHigh)))
        return refuseSize(std::uint64_t(dataWide), std::uint64_t(dataHigh)), std::nullopt;
    // The table of chunk offsets (8 bytes a chunk) must lie in the file.
    std::int64_t chunks = 0;
    if (part.storage == EXR_STORAGE_SCANLINE) {
        std::int32_t lines = 0;
        if (library->exr_get_scanlines_per_chunk(context, 0, &lines) != EXR_ERR_SUCCESS || lines <= 0)
            return std::nullopt;
        chunks = (dataHigh + lines - 1) / lines;
    } else {
        std::int32_t tileWide = 0, tileHigh = 0;
        if (library->exr_get_tile_sizes(context, 0, 0, 0, &tileWide, &tileHigh) != EXR_ERR_SUCCESS || tileWide <= 0
            || tileHigh <= 0 || tooLarge(std::uint64_t(tileWide), std::uint64_t(tileHigh)))
            return std::nullopt;
        chunks = ((dataWide + tileWide - 1) / tileWide) * ((dataHigh + tileHigh - 1) / tileHigh);
    }
    if (std::uint64_t(chunks) > fileSize / 8)
        return std::nullopt;
    return part;
}

Context openEXR(const libraries::OpenEXRCore* library, Stream& stream)
{
    // EXR_DEFAULT_CONTEXT_INITIALIZER's values.
    exr_context_initializer_t initializer {};
    initializer.size = sizeof initializer;
    initializer.zip_level = -2;
    initializer.dwa_quality = -1;
    initializer.user_data = &stream;
    initializer.read_fn = readStream;
    initializer.size_fn = sizeOfStream;
    initializer.error_handler_fn = ignoreError;
    initializer.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
    exr_context_t context = nullptr;
    if (library->exr_start_read(&context, "<memory>", &initializer) != EXR_ERR_SUCCESS) {
        if (context)
            library->exr_finish(&context);
        return nullptr;
    }
    return Context(context, Finisher { library });
}

BitmapLayout layoutOf(const Part& part)
{
    BitmapLayout layout;
    layout.pixelsWide = part.wide();
    layout.pixelsHigh = part.high();
    layout.bitsPerSample = 16;
    layout.hasAlpha = part.channels.alpha;
    layout.samplesPerPixel = part.channels.samples();
    layout.colorSpaceName = part.channels.colours == 1 ? NSCalibratedWhiteColorSpace : NSCalibratedRGBColorSpace;
    return layout;
}

// Decodes chunks into the bitmap, one decoder for them all.
class ChunkDecoder {
public:
    ChunkDecoder(const libraries::OpenEXRCore* library, exr_context_t context, const Part& part)
        : m_library(library), m_context(context), m_part(part)
    {
    }
    // Where decoded rows go: rows firstRow to firstRow + rows - 1 of the
    // display window, bytesPerRow apart from base.
    void setTarget(std::uint8_t* base, std::ptrdiff_t bytesPerRow, std::int64_t firstRow, std::int64_t rows)
    {
        m_base = base;
        m_bytesPerRow = bytesPerRow;
        m_firstRow = firstRow;
        m_rows = rows;
    }
    ~ChunkDecoder()
    {
        if (m_initialized)
            m_library->exr_decoding_destroy(m_context, &m_decoder);
    }

    bool decode(const exr_chunk_info_t& chunk)
    {
        const std::size_t samples = std::size_t(m_part.channels.samples());
        if (chunk.width <= 0 || chunk.height <= 0)
            return false;
        if (m_initialized ? m_library->exr_decoding_update(m_context, 0, &chunk, &m_decoder) != EXR_ERR_SUCCESS
                          : m_library->exr_decoding_initialize(m_context, 0, &chunk, &m_decoder) != EXR_ERR_SUCCESS)
            return false;
        m_initialized = true;
        const std::size_t pixels = std::size_t(chunk.width) * std::size_t(chunk.height);
        m_halves.assign(pixels * samples, 0);
        if (m_part.channels.alpha)
            for (std::size_t i = samples - 1; i < m_halves.size(); i += samples)
                m_halves[i] = 0x3C00; // 1.0 where a chunk lacks alpha
        for (int c = 0; c < m_decoder.channel_count; ++c) {
            exr_coding_channel_info_t& channel = m_decoder.channels[c];
            channel.decode_to_ptr = nullptr;
            for (std::size_t s = 0; s < samples; ++s) {
                const int index = sampleChannel(s);
                if (index == c) {
                    channel.decode_to_ptr = reinterpret_cast<std::uint8_t*>(m_halves.data() + s);
                    channel.user_pixel_stride = std::int32_t(samples * 2);
                    channel.user_line_stride = std::int32_t(samples * 2 * std::size_t(chunk.width));
                    channel.user_bytes_per_element = 2;
                    channel.user_data_type = EXR_PIXEL_HALF;
                }
            }
        }
        // The routines depend on the chunk's pointers and strides: chosen anew.
        if (m_library->exr_decoding_choose_default_routines(m_context, 0, &m_decoder) != EXR_ERR_SUCCESS
            || m_library->exr_decoding_run(m_context, 0, &m_decoder) != EXR_ERR_SUCCESS)
            return false;
        place(chunk);
        return true;
    }

private:
    // The channel of the bitmap's sample s.
    int sampleChannel(std::size_t s) const
    {
        const Channels& channels = m_part.channels;
        if (channels.alpha && s == std::size_t(channels.colours))
            return channels.index[channels.colours == 1 ? 1 : 3];
        return channels.index[s];
    }

    // The chunk's pixels, encoded, into the bitmap where they fall within the display window.
    void place(const exr_chunk_info_t& chunk)
    {
        const auto& encoded = encodedHalves();
        const int samples = m_part.channels.samples(), colours = m_part.channels.colours;
        const bool alpha = m_part.channels.alpha;
        const std::int64_t left = std::max<std::int64_t>(chunk.start_x, m_part.display.min.x);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t(chunk.start_x) + chunk.width - 1, m_part.display.max.x);
        for (int row = 0; row < chunk.height; ++row) {
            const std::int64_t y = std::int64_t(chunk.start_y) + row - m_part.display.min.y;
            if (y < m_firstRow || y >= m_firstRow + m_rows || left > right)
                continue;
            const std::uint16_t* in = m_halves.data() + (std::size_t(row) * std::size_t(chunk.width)
                                                          + std::size_t(left - chunk.start_x)) * std::size_t(samples);
            auto* out = reinterpret_cast<std::uint16_t*>(m_base + (y - m_firstRow) * m_bytesPerRow)
                + (left - m_part.display.min.x) * samples;
            for (std::int64_t x = left; x <= right; ++x, in += samples, out += samples) {
                const float a = alpha ? floatOfHalf(in[colours]) : 1.f;
                if (a >= 1 || std::isnan(a)) {
                    for (int s = 0; s < colours; ++s)
                        out[s] = encoded[in[s]];
                    if (alpha)
                        out[colours] = 65535;
                } else if (a > 0) {
                    const std::uint16_t alpha16 = std::uint16_t(std::lround(a * 65535));
                    for (int s = 0; s < colours; ++s)
                        out[s] = std::uint16_t((std::uint32_t(encodedSample(floatOfHalf(in[s]) / a)) * alpha16 + 32767) / 65535);
                    out[colours] = alpha16;
                } else {
                    std::fill(out, out + samples, std::uint16_t(0));
                }
            }
        }
    }

    const libraries::OpenEXRCore* m_library;
    exr_context_t m_context;
    const Part& m_part;
    std::uint8_t* m_base = nullptr;
    std::ptrdiff_t m_bytesPerRow = 0;
    std::int64_t m_firstRow = 0, m_rows = 0;
    exr_decode_pipeline_t m_decoder {};
    bool m_initialized = false;
    std::vector<std::uint16_t> m_halves;
};

// What the decoded rows are written into, a band of rows at a time (a
// scanline chunk, or a row of tiles): the whole bitmap, or a band that is
// then reduced. Rows are those of the display window, from 0.
class Bands {
public:
    virtual ~Bands() = default;
    // Sets the decoder's target for rows top to top + high - 1.
    virtual void begin(ChunkDecoder& decoder, std::int64_t top, std::int64_t high) = 0;
    // The band is complete; answers whether to go on with the next.
    virtual bool end() { return true; }
};

// Decodes the part's chunks from the top, a band at a time; answers the
// rows of the display window complete (all of them when nothing failed).
int decodePart(const libraries::OpenEXRCore* library, exr_context_t context, const Part& part, Bands& bands)
{
    ChunkDecoder decoder(library, context, part);
    const auto rowsAbove = [&](std::int64_t y) { return int(std::clamp<std::int64_t>(y - part.display.min.y, 0, part.high())); };
    const std::int64_t top = part.data.min.y, bottom = part.data.max.y;
    // A band's rows within the display window.
    const auto begin = [&](std::int64_t y, std::int64_t high) {
        const std::int64_t first = std::max(y, std::int64_t(part.display.min.y));
        const std::int64_t last = std::min(y + high - 1, std::int64_t(part.display.max.y));
        bands.begin(decoder, first - part.display.min.y, last - first + 1);
    };
    if (part.storage == EXR_STORAGE_SCANLINE) {
        std::int32_t lines = 0;
        library->exr_get_scanlines_per_chunk(context, 0, &lines);
        for (std::int64_t y = top; y <= std::min<std::int64_t>(bottom, part.display.max.y); y += lines) {
            if (y + lines <= part.display.min.y)
                continue;
            exr_chunk_info_t chunk {};
            begin(y, std::min<std::int64_t>(lines, bottom - y + 1));
            if (library->exr_read_scanline_chunk_info(context, 0, int(y), &chunk) != EXR_ERR_SUCCESS || !decoder.decode(chunk))
                return rowsAbove(y);
            if (!bands.end())
                return rowsAbove(y + lines);
        }
        return part.high();
    }
    std::int32_t tileWide = 0, tileHigh = 0;
    library->exr_get_tile_sizes(context, 0, 0, 0, &tileWide, &tileHigh);
    const std::int64_t dataWide = std::int64_t(part.data.max.x) - part.data.min.x + 1;
    const int across = int((dataWide + tileWide - 1) / tileWide);
    for (int tileY = 0; top + std::int64_t(tileY) * tileHigh <= bottom; ++tileY) {
        const std::int64_t y = top + std::int64_t(tileY) * tileHigh;
        if (y > part.display.max.y)
            break;
        if (y + tileHigh <= part.display.min.y)
            continue;
        begin(y, std::min<std::int64_t>(tileHigh, bottom - y + 1));
        for (int tileX = 0; tileX < across; ++tileX) {
            exr_chunk_info_t chunk {};
            if (library->exr_read_tile_chunk_info(context, 0, tileX, tileY, 0, 0, &chunk) != EXR_ERR_SUCCESS)
                return rowsAbove(y);
            // The tile's place, from its indexes: OpenEXR 3.1 leaves a tile's start at the data window's.
            const std::int64_t x = part.data.min.x + std::int64_t(tileX) * tileWide;
            if (x > std::numeric_limits<std::int32_t>::max() || y > std::numeric_limits<std::int32_t>::max())
                return rowsAbove(y);
            chunk.start_x = std::int32_t(x);
            chunk.start_y = std::int32_t(y);
            if (!decoder.decode(chunk))
                return rowsAbove(y);
        }
        if (!bands.end())
            return rowsAbove(y + tileHigh);
    }
    return part.high();
}

// Every band straight into the whole bitmap.
class BitmapBands final : public Bands {
public:
    explicit BitmapBands(NSBitmapImageRep& bitmap) : m_bitmap(bitmap) {}
    void begin(ChunkDecoder& decoder, std::int64_t top, std::int64_t high) override
    {
        decoder.setTarget(m_bitmap.bitmapData() + top * m_bitmap.bytesPerRow(), m_bitmap.bytesPerRow(), top, high);
    }

private:
    NSBitmapImageRep& m_bitmap;
};

// Each band into a buffer of its own, whose rows are then averaged by
// blocks; the display window's rows outside the data window are clear.
class ReducedBands final : public Bands {
public:
    ReducedBands(RowReduction& reduction, int wide, int samples, int high)
        : m_reduction(reduction), m_rowBytes(std::size_t(wide) * std::size_t(samples) * 2), m_high(high)
    {
    }
    void begin(ChunkDecoder& decoder, std::int64_t top, std::int64_t high) override
    {
        addClearRowsTo(top);
        m_band.assign(m_rowBytes * std::size_t(std::max<std::int64_t>(high, 0)), 0);
        m_top = top;
        m_bandHigh = high;
        decoder.setTarget(m_band.data(), std::ptrdiff_t(m_rowBytes), top, high);
    }
    bool end() override
    {
        for (std::int64_t row = 0; row < m_bandHigh; ++row)
            m_reduction.addRow(m_band.data() + std::size_t(row) * m_rowBytes);
        m_next = m_top + std::max<std::int64_t>(m_bandHigh, 0);
        return true;
    }
    // The rows below the last band, clear.
    void finish() { addClearRowsTo(m_high); }

private:
    void addClearRowsTo(std::int64_t row)
    {
        if (m_next >= row)
            return;
        const std::vector<std::uint8_t> clear(m_rowBytes, 0);
        for (; m_next < row; ++m_next)
            m_reduction.addRow(clear.data());
    }
    RowReduction& m_reduction;
    std::size_t m_rowBytes;
    std::int64_t m_high;
    std::int64_t m_next = 0, m_top = 0, m_bandHigh = 0;
    std::vector<std::uint8_t> m_band;
};

// The first band alone, into a buffer of its own: whether it decodes.
class FirstBand final : public Bands {
public:
    explicit FirstBand(std::size_t rowBytes) : m_rowBytes(rowBytes) {}
    void begin(ChunkDecoder& decoder, std::int64_t top, std::int64_t high) override
    {
        m_band.assign(m_rowBytes * std::size_t(std::max<std::int64_t>(high, 0)), 0);
        decoder.setTarget(m_band.data(), std::ptrdiff_t(m_rowBytes), top, high);
    }
    bool end() override { return false; }

private:
    std::size_t m_rowBytes;
    std::vector<std::uint8_t> m_band;
};

struct OpenedPart {
    Stream stream;
    Context context;
    std::optional<Part> part;
};

std::unique_ptr<OpenedPart> openPart(const libraries::OpenEXRCore* library, Bytes bytes)
{
    auto opened = std::make_unique<OpenedPart>();
    opened->stream.bytes = bytes;
    opened->context = openEXR(library, opened->stream);
    if (opened->context)
        opened->part = partOf(library, opened->context.get(), bytes.size());
    return opened->part ? std::move(opened) : nullptr;
}

} // namespace

bool sniffEXR(Bytes bytes) { return bytes.size() >= 8 && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0; }

BitmapList readEXR(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !sniffEXR(bytes))
        return {};
    const libraries::OpenEXRCore* library = libraries::openexr();
    const auto opened = library ? openPart(library, bytes) : nullptr;
    if (!opened)
        return {};
    const Part& part = *opened->part;
    auto bitmap = BitmapAccess::make(layoutOf(part), mode == ReadMode::Pixels);
    if (!bitmap || mode == ReadMode::HeaderOnly)
        return bitmap ? BitmapList { bitmap } : BitmapList {};
    BitmapBands bands(*bitmap);
    const int rows = decodePart(library, opened->context.get(), part, bands);
    if (rows <= 0)
        return {};
    if (rows < part.high())
        BitmapAccess::setRowsDecoded(*bitmap, rows);
    return { bitmap };
}

// The bytes of a band of the part decoded whole (a chunk's lines, or a row
// of tiles, 16 bits a sample); nothing when the file does not say.
std::optional<std::uint64_t> bandBytesOf(const libraries::OpenEXRCore* library, exr_context_t context, const Part& part)
{
    std::int32_t lines = 0, tileWide = 0;
    if (part.storage == EXR_STORAGE_SCANLINE ? library->exr_get_scanlines_per_chunk(context, 0, &lines)
                                             : library->exr_get_tile_sizes(context, 0, 0, 0, &tileWide, &lines))
        return std::nullopt;
    return std::uint64_t(part.wide()) * std::uint64_t(part.channels.samples()) * 2
        * std::uint64_t(std::clamp(lines, 1, part.high()));
}

std::optional<bool> exrHoldsPicture(Bytes bytes, int page)
{
    if (page > 0 || !sniffEXR(bytes))
        return false;
    const libraries::OpenEXRCore* library = libraries::openexr();
    const auto opened = library ? openPart(library, bytes) : nullptr;
    if (!opened)
        return false;
    const Part& part = *opened->part;
    // A band larger than a reduction may hold: the whole decode tells.
    const auto bandBytes = bandBytesOf(library, opened->context.get(), part);
    if (!bandBytes || *bandBytes > RowReduction::kMostWorkingBytes)
        return std::nullopt;
    FirstBand band(std::size_t(part.wide()) * std::size_t(part.channels.samples()) * 2);
    return decodePart(library, opened->context.get(), part, band) > 0;
}

ReducedBitmap readReducedEXR(Bytes bytes, int page, const ReductionWanted& wanted)
{
    const int largest = wanted.largest;
    if (page > 0 || largest < 2 || !sniffEXR(bytes))
        return {};
    const libraries::OpenEXRCore* library = libraries::openexr();
    const auto opened = library ? openPart(library, bytes) : nullptr;
    if (!opened)
        return {};
    const Part& part = *opened->part;
    const BitmapLayout whole = layoutOf(part);
    // A band is decoded whole before its rows are averaged: no more of it
    // than a reduction may hold.
    const auto bandBytes = bandBytesOf(library, opened->context.get(), part);
    if (!bandBytes || *bandBytes > RowReduction::kMostWorkingBytes)
        return {};
    const int denominator = std::min(largest, RowReduction::kLargestFactor);
    auto bitmap = RowReduction::makeTarget(whole, denominator);
    if (!bitmap)
        return {};
    RowReduction reduction(*bitmap, whole.pixelsWide, whole.pixelsHigh, denominator);
    ReducedBands bands(reduction, whole.pixelsWide, whole.samplesPerPixel, whole.pixelsHigh);
    const int rows = decodePart(library, opened->context.get(), part, bands);
    if (rows <= 0)
        return {};
    if (rows == part.high())
        bands.finish();
    const int written = reduction.finish();
    if (written <= 0)
        return {};
    if (written < bitmap->pixelsHigh())
        BitmapAccess::setRowsDecoded(*bitmap, written);
    return { std::move(bitmap), denominator };
}

} // namespace welmo::detail
