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

BitmapList readWebP(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !sniffWebP(bytes))
        return {};
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return {};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK || config.input.has_animation)
        return {};
    const int width = config.input.width, height = config.input.height;
    if (width <= 0 || height <= 0)
        return {};
    if (std::uint64_t(width) * std::uint64_t(height) > kMaxBitmapPixels)
        return refuseSize(std::uint64_t(width), std::uint64_t(height)), BitmapList {};
    BitmapLayout layout;
    layout.pixelsWide = width;
    layout.pixelsHigh = height;
    layout.hasAlpha = config.input.has_alpha != 0;
    layout.samplesPerPixel = layout.hasAlpha ? 4 : 3;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    auto bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
    if (bitmap)
        BitmapAccess::setProfile(*bitmap, usableProfile(iccProfileOfWebP(bytes).span(), ColourModel::RGB));
    if (!bitmap || mode == ReadMode::HeaderOnly)
        return bitmap ? BitmapList { bitmap } : BitmapList {};

    // The incremental decoder writes straight into the bitmap's rows and
    // says how many it finished, so a file cut short (or damaged further
    // on) keeps the rows above the cut.
    config.output.colorspace = layout.hasAlpha ? MODE_rgbA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = bitmap->bitmapData();
    config.output.u.RGBA.stride = static_cast<int>(bitmap->bytesPerRow());
    config.output.u.RGBA.size = static_cast<std::size_t>(bitmap->bytesPerPlane());
    std::unique_ptr<WebPIDecoder, IncrementalDecoderDelete> decoder(WebPINewDecoder(&config.output));
    if (!decoder)
        return {};
    const VP8StatusCode status = WebPIUpdate(decoder.get(), bytes.data(), bytes.size());
    if (status == VP8_STATUS_OK)
        return { bitmap };
    int rows = 0;
    if (!WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr) || rows <= 0)
        return {};
    rows = std::min(rows, height);
    for (int y = rows; y < height; ++y)
        std::memset(bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow(), 0, std::size_t(bitmap->bytesPerRow()));
    BitmapAccess::setRowsDecoded(*bitmap, rows);
    return { bitmap };
}

} // namespace welmo::detail
