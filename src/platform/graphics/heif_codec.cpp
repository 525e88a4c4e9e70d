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
// Colour: the samples are taken as they are decoded; an ICC profile or nclx
// colour description in the file is ignored (so wide-gamut photos look a
// little less saturated than on a managed display).

#include "codecs.hpp"
#include "pixels.hpp"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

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

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

} // namespace

bool sniffHEIF(Bytes bytes)
{
    return hasBrand(bytes, { "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1" })
        && !sniffAVIF(bytes);
}

bool sniffAVIF(Bytes bytes) { return hasBrand(bytes, { "avif", "avis" }); }

BitmapList readHEIF(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !(sniffHEIF(bytes) || sniffAVIF(bytes)))
        return {};
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context)
        return {};
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code
        != heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);

    // The size as seen, turns and crops applied, checked before decoding.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > kMaxBitmapPixels)
        return {};
    BitmapLayout layout;
    layout.pixelsWide = width;
    layout.pixelsHigh = height;
    layout.hasAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    layout.samplesPerPixel = layout.hasAlpha ? 4 : 3;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    auto bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
    if (!bitmap || mode == ReadMode::HeaderOnly)
        return bitmap ? BitmapList { bitmap } : BitmapList {};

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        return {};
    options->ignore_transformations = 0;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          layout.hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get())
            .code
        != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    const heif_channel channel = heif_channel_interleaved;
    if (heif_image_get_width(image.get(), channel) != width || heif_image_get_height(image.get(), channel) != height
        || heif_image_get_bits_per_pixel(image.get(), channel) != 8 * layout.samplesPerPixel)
        return {};
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), channel, &stride);
    if (!plane || stride <= 0)
        return {};

    const bool premultiplied = heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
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
