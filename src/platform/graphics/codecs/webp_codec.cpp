// WebP on libwebp: still images, lossy or lossless, as 8-bit RGB or RGBA
// (premultiplied by the decoder itself). Animated files are not read. A file
// cut short gives the rows decoded before the cut.

#include "codecs.hpp"
#include "colour.hpp"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace welmo::detail {

namespace {

struct IncrementalDecoderDelete {
    void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

std::uint32_t littleEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
        | std::uint32_t(bytes[3]) << 24;
}

// The ICCP chunk of an extended file (one whose VP8X says it has a
// profile), or nil. Chunks are a fourcc, a little-endian size and the data,
// padded to an even length.
NSData iccProfileOfWebP(Bytes bytes)
{
    std::size_t at = 12;
    bool announced = false;
    // The padding byte of an odd chunk at the end may be missing: at can
    // then pass the end by one.
    while (at <= bytes.size() && bytes.size() - at >= 8) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::uint32_t size = littleEndian32(chunk + 4);
        if (size > bytes.size() - at - 8)
            return nullptr;
        if (std::memcmp(chunk, "VP8X", 4) == 0 && size >= 1)
            announced = (chunk[8] & 0x20) != 0;
        else if (std::memcmp(chunk, "ICCP", 4) == 0)
            return announced ? NSData(chunk + 8, size) : nullptr;
        at += 8 + std::size_t(size) + (size & 1);
    }
    return nullptr;
}

} // namespace

bool sniffWebP(Bytes bytes)
{
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

namespace {

// The layout of a still picture, or false (an animation, a damaged header,
// a refused size).
bool readFeatures(Bytes bytes, WebPDecoderConfig& config, BitmapLayout& layout)
{
    if (!WebPInitDecoderConfig(&config))
        return false;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK || config.input.has_animation)
        return false;
    const int width = config.input.width, height = config.input.height;
    if (width <= 0 || height <= 0)
        return false;
    if (std::uint64_t(width) * std::uint64_t(height) > kMaxBitmapPixels)
        return refuseSize(std::uint64_t(width), std::uint64_t(height));
    layout.pixelsWide = width;
    layout.pixelsHigh = height;
    layout.hasAlpha = config.input.has_alpha != 0;
    layout.samplesPerPixel = layout.hasAlpha ? 4 : 3;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    return true;
}

// Decodes into the bitmap's rows, at the bitmap's size (libwebp scales
// when the configuration asks). The incremental decoder writes straight
// into the rows and says how many it finished, so a file cut short (or
// damaged further on) keeps the rows above the cut: those are marked, the
// rest cleared. False when no row decoded.
bool decodeInto(Bytes bytes, WebPDecoderConfig& config, NSBitmapImageRep& bitmap)
{
    config.output.colorspace = bitmap.hasAlpha() ? MODE_rgbA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = bitmap.bitmapData();
    config.output.u.RGBA.stride = static_cast<int>(bitmap.bytesPerRow());
    config.output.u.RGBA.size = static_cast<std::size_t>(bitmap.bytesPerPlane());
    std::unique_ptr<WebPIDecoder, IncrementalDecoderDelete> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder)
        return false;
    const VP8StatusCode status = WebPIUpdate(decoder.get(), bytes.data(), bytes.size());
    if (status == VP8_STATUS_OK)
        return true;
    int rows = 0;
    if (!WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr) || rows <= 0)
        return false;
    const int high = bitmap.pixelsHigh();
    rows = std::min(rows, high);
    for (int y = rows; y < high; ++y)
        std::memset(bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow(), 0, std::size_t(bitmap.bytesPerRow()));
    BitmapAccess::setRowsDecoded(bitmap, rows);
    return true;
}

// libwebp scales while it decodes, averaging the area each pixel covers, to
// any size. A denominator that divides both sides makes that an average of
// whole blocks; it is sought from largest down to three quarters of it, else
// the one is taken that leaves the least of a partial block at the far edges.
//   (4000, 3000, 7) => 6;  (1201, 801, 4) => 3;  (60, 42, 8) => 6;  (64, 48, 8) => 8
int scalingDenominator(int wide, int high, int largest)
{
    const auto shortfall = [](int side, int d) { return double((side + d - 1) / d * d - side) / d; };
    int best = largest;
    double least = 2;
    for (int d = largest; d >= std::max(2, largest - largest / 4); --d) {
        const double left = std::max(shortfall(wide, d), shortfall(high, d));
        if (left < least)
            best = d, least = left;
        if (left == 0)
            break;
    }
    return best;
}

} // namespace

BitmapList readWebP(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !sniffWebP(bytes))
        return {};
    WebPDecoderConfig config;
    BitmapLayout layout;
    if (!readFeatures(bytes, config, layout))
        return {};
    auto bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
    if (!bitmap)
        return {};
    BitmapAccess::setProfile(*bitmap, usableProfile(iccProfileOfWebP(bytes).span(), ColourModel::RGB));
    if (mode == ReadMode::HeaderOnly)
        return { bitmap };
    if (!decodeInto(bytes, config, *bitmap))
        return {};
    return { bitmap };
}

ReducedBitmap readReducedWebP(Bytes bytes, int page, const ReductionWanted& wanted)
{
    const int largest = wanted.largest;
    if (page > 0 || largest < 2 || !sniffWebP(bytes))
        return {};
    WebPDecoderConfig config;
    BitmapLayout layout;
    if (!readFeatures(bytes, config, layout))
        return {};
    const int denominator = scalingDenominator(layout.pixelsWide, layout.pixelsHigh, largest);
    layout.pixelsWide = (layout.pixelsWide + denominator - 1) / denominator;
    layout.pixelsHigh = (layout.pixelsHigh + denominator - 1) / denominator;
    config.options.use_scaling = 1;
    config.options.scaled_width = layout.pixelsWide;
    config.options.scaled_height = layout.pixelsHigh;
    auto bitmap = BitmapAccess::make(layout, true);
    if (!bitmap || !decodeInto(bytes, config, *bitmap))
        return {};
    BitmapAccess::setProfile(*bitmap, usableProfile(iccProfileOfWebP(bytes).span(), ColourModel::RGB));
    return { std::move(bitmap), denominator, true };
}

std::optional<bool> webpHoldsPicture(Bytes bytes, int page)
{
    if (page > 0 || !sniffWebP(bytes))
        return false;
    WebPDecoderConfig config;
    BitmapLayout layout;
    if (!readFeatures(bytes, config, layout))
        return false;
    // Rows as the whole read gives them, but only a few pixels wide, the
    // file handed over in parts until the first row comes.
    layout.pixelsWide = std::min(layout.pixelsWide, 4);
    config.options.use_scaling = 1;
    config.options.scaled_width = layout.pixelsWide;
    config.options.scaled_height = layout.pixelsHigh;
    auto bitmap = BitmapAccess::make(layout, true);
    if (!bitmap)
        return false;
    config.output.colorspace = layout.hasAlpha ? MODE_rgbA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = bitmap->bitmapData();
    config.output.u.RGBA.stride = static_cast<int>(bitmap->bytesPerRow());
    config.output.u.RGBA.size = static_cast<std::size_t>(bitmap->bytesPerPlane());
    std::unique_ptr<WebPIDecoder, IncrementalDecoderDelete> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder)
        return false;
    constexpr std::size_t kPart = 64 * 1024;
    for (std::size_t at = 0; at < bytes.size(); at += kPart) {
        const VP8StatusCode status = WebPIAppend(decoder.get(), bytes.data() + at, std::min(kPart, bytes.size() - at));
        if (status == VP8_STATUS_OK)
            return true;
        if (status != VP8_STATUS_SUSPENDED)
            break;
        int rows = 0;
        if (WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr) && rows > 0)
            return true;
    }
    int rows = 0;
    return WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr) && rows > 0;
}

} // namespace welmo::detail
