// JPEG XL on libjxl: the first frame, as 8-bit RGB, RGBA, grey or grey with
// alpha (premultiplied here unless the file's alpha already is). The decoder
// turns the picture as its orientation field says, so the bitmap is the
// picture as seen.
//
// Colour: the samples are kept in the space the decoder gives them in, with
// a profile for that space: the file's ICC profile, else one made from its
// encoded description (primaries, white and transfer; sRGB is no profile,
// and PQ and HLG, which need tone mapping, are left as they are).
//
// A file cut short answers nil. libjxl gives a frame's final pixels, even
// through an output callback, only once the frame's whole input is there;
// what it can flush before is a progressive approximation of the picture,
// not rows of it, so it is not taken.

#include "codecs.hpp"
#include "colour.hpp"
#include "../pixels.hpp"

#include "../libraries/libraries.hpp"

#include <cstring>
#include <memory>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace welmo::detail {

namespace {

// The profile of an encoded colour description: nil for sRGB (or sRGB's
// grey), nothing for a description no profile of ours can stand for (PQ,
// HLG, XYB, an unknown space). The photo transfer of BT.709 is taken as
// sRGB's curve, as displays show such pictures; DCI's is a 2.6 power.
std::optional<NSData> profileOfEncoding(const JxlColorEncoding& encoding)
{
    TransferCurve curve = TransferCurve::sRGB;
    double exponent = 0;
    switch (encoding.transfer_function) {
    case JXL_TRANSFER_FUNCTION_SRGB:
    case JXL_TRANSFER_FUNCTION_709:
        break;
    case JXL_TRANSFER_FUNCTION_LINEAR:
        curve = TransferCurve::Linear;
        exponent = 1;
        break;
    case JXL_TRANSFER_FUNCTION_DCI:
        curve = TransferCurve::Power;
        exponent = 2.6;
        break;
    case JXL_TRANSFER_FUNCTION_GAMMA:
        // The field holds the encoding exponent (0.45455 for a 2.2 power).
        if (!(encoding.gamma > 0.01 && encoding.gamma <= 1))
            return std::nullopt;
        curve = TransferCurve::Power;
        exponent = 1 / encoding.gamma;
        break;
    default:
        return std::nullopt;
    }
    if (encoding.color_space == JXL_COLOR_SPACE_GRAY) {
        // Relative colorimetric conversion takes the white to sRGB's white,
        // so only the curve tells a grey from sRGB's.
        if (curve == TransferCurve::sRGB)
            return NSData {};
        NSData profile = profileWithGamma(1 / exponent, std::nullopt, ColourModel::Grey);
        return profile ? std::optional<NSData>(profile) : std::nullopt;
    }
    if (encoding.color_space != JXL_COLOR_SPACE_RGB)
        return std::nullopt;
    // The numbers are filled in whatever the enumerations say.
    const Chromaticities c { encoding.white_point_xy[0],     encoding.white_point_xy[1],
                             encoding.primaries_red_xy[0],   encoding.primaries_red_xy[1],
                             encoding.primaries_green_xy[0], encoding.primaries_green_xy[1],
                             encoding.primaries_blue_xy[0],  encoding.primaries_blue_xy[1] };
    const auto near = [](double a, double b) { return std::abs(a - b) < 0.001; };
    const bool sRGBColours = near(c.whiteX, 0.3127) && near(c.whiteY, 0.3290) && near(c.redX, 0.64)
        && near(c.redY, 0.33) && near(c.greenX, 0.30) && near(c.greenY, 0.60) && near(c.blueX, 0.15)
        && near(c.blueY, 0.06);
    if (sRGBColours && curve == TransferCurve::sRGB)
        return NSData {};
    NSData profile = profileWithPrimaries(c, curve, exponent);
    return profile ? std::optional<NSData>(profile) : std::nullopt;
}

// The profile of the samples the decoder gives, or nil to take them as they
// are: its ICC profile when it has one, else one made from its encoded
// description.
NSData profileOfDecodedJPEGXL(const libraries::Libjxl* jxl, const JxlDecoder* decoder, ColourModel model)
{
    JxlColorEncoding encoding {};
    if (jxl->JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding)
        == JXL_DEC_SUCCESS)
        return profileOfEncoding(encoding).value_or(NSData {});
    std::size_t size = 0;
    if (jxl->JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS
        || size == 0 || size > kMaxProfileBytes)
        return nullptr;
    std::vector<std::uint8_t> icc(size);
    if (jxl->JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), icc.size())
        != JXL_DEC_SUCCESS)
        return nullptr;
    return usableProfile(icc, model);
}

// For a lossy (XYB) file the decoder has a choice: it turns XYB into any
// space an encoded description can name, but has no colour management to
// reach an ICC profile's space (and by default gives linear sRGB then, which
// eight bits cannot hold without banding in the shadows). So the samples are
// asked for in the file's own space when its description names one we make
// a profile for, keeping its gamut for export; else in sRGB, with no profile
// kept, which is what a device takes. Lossless files (their original space
// used) give their own samples whatever is asked.
void chooseDecodedSpace(const libraries::Libjxl* jxl, JxlDecoder* decoder, const JxlBasicInfo& info)
{
    if (info.uses_original_profile)
        return;
    JxlColorEncoding original {};
    if (jxl->JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &original)
            == JXL_DEC_SUCCESS
        && profileOfEncoding(original)) {
        jxl->JxlDecoderSetPreferredColorProfile(decoder, &original);
        return;
    }
    JxlColorEncoding sRGB {};
    sRGB.color_space = info.num_color_channels == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    sRGB.white_point = JXL_WHITE_POINT_D65;
    sRGB.white_point_xy[0] = 0.3127;
    sRGB.white_point_xy[1] = 0.3290;
    sRGB.primaries = JXL_PRIMARIES_SRGB;
    sRGB.primaries_red_xy[0] = 0.64;
    sRGB.primaries_red_xy[1] = 0.33;
    sRGB.primaries_green_xy[0] = 0.30;
    sRGB.primaries_green_xy[1] = 0.60;
    sRGB.primaries_blue_xy[0] = 0.15;
    sRGB.primaries_blue_xy[1] = 0.06;
    sRGB.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    sRGB.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
    // Whatever the decoder then settles on, the samples are described by
    // what it reports for them.
    jxl->JxlDecoderSetPreferredColorProfile(decoder, &sRGB);
}

} // namespace

// The two signatures libjxl's JxlSignatureCheck knows, checked without
// opening libjxl for every file that is none of the formats before it.
bool sniffJPEGXL(Bytes bytes)
{
    static constexpr std::uint8_t kCodestream[] { 0xFF, 0x0A };
    static constexpr std::uint8_t kContainer[] { 0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A };
    const auto startsWith = [&](std::span<const std::uint8_t> signature) {
        return bytes.size() >= signature.size() && std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
    };
    return startsWith(kCodestream) || startsWith(kContainer);
}

BitmapList readJPEGXL(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !sniffJPEGXL(bytes))
        return {};
    // One thread: the helper decodes one file at a time, and batch callers
    // already use every core.
    const libraries::Libjxl* jxl = libraries::libjxl();
    if (!jxl)
        return {};
    const std::unique_ptr<JxlDecoder, decltype(jxl->JxlDecoderDestroy)> decoder(jxl->JxlDecoderCreate(nullptr),
                                                                               jxl->JxlDecoderDestroy);
    if (!decoder)
        return {};
    const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | (mode == ReadMode::Pixels ? JXL_DEC_FULL_IMAGE : 0);
    if (jxl->JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS
        || jxl->JxlDecoderSetKeepOrientation(decoder.get(), JXL_FALSE) != JXL_DEC_SUCCESS
        || jxl->JxlDecoderSetInput(decoder.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
        return {};
    jxl->JxlDecoderCloseInput(decoder.get());

    std::shared_ptr<NSBitmapImageRep> bitmap;
    JxlBasicInfo info {};
    for (;;) {
        const JxlDecoderStatus status = jxl->JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            if (jxl->JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                return {};
            // The size as seen: orientations 5 to 8 swap the sides.
            std::uint64_t wide = info.xsize, high = info.ysize;
            if (info.orientation >= JXL_ORIENT_TRANSPOSE)
                std::swap(wide, high);
            if (wide == 0 || high == 0)
                return {};
            if (wide * high > kMaxBitmapPixels)
                return refuseSize(wide, high), BitmapList {};
            BitmapLayout layout;
            layout.pixelsWide = int(wide);
            layout.pixelsHigh = int(high);
            layout.hasAlpha = info.alpha_bits > 0;
            const bool grey = info.num_color_channels == 1;
            layout.samplesPerPixel = (grey ? 1 : 3) + (layout.hasAlpha ? 1 : 0);
            layout.colorSpaceName = grey ? NSCalibratedWhiteColorSpace : NSCalibratedRGBColorSpace;
            bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
            if (!bitmap)
                return {};
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            if (!bitmap)
                return {};
            chooseDecodedSpace(jxl, decoder.get(), info);
            BitmapAccess::setProfile(*bitmap, profileOfDecodedJPEGXL(jxl, decoder.get(),
                                                                     info.num_color_channels == 1 ? ColourModel::Grey
                                                                                                  : ColourModel::RGB));
            if (mode == ReadMode::HeaderOnly)
                return { bitmap };
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            if (!bitmap)
                return {};
            const JxlPixelFormat format { std::uint32_t(bitmap->samplesPerPixel()), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN,
                                          std::size_t(bitmap->bytesPerRow()) };
            std::size_t size = 0;
            if (jxl->JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS
                || size > std::size_t(bitmap->bytesPerPlane())
                || jxl->JxlDecoderSetImageOutBuffer(decoder.get(), &format, bitmap->bitmapData(),
                                               std::size_t(bitmap->bytesPerPlane()))
                    != JXL_DEC_SUCCESS)
                return {};
        } else if (status == JXL_DEC_FULL_IMAGE) {
            // The first frame is the picture; later frames of an animation
            // are not read.
            if (!bitmap)
                return {};
            if (bitmap->hasAlpha() && !info.alpha_premultiplied) {
                for (int y = 0; y < bitmap->pixelsHigh(); ++y)
                    premultiplyRow8(bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow(),
                                    std::size_t(bitmap->pixelsWide()), bitmap->samplesPerPixel());
            }
            return { bitmap };
        } else {
            // An error, input cut short (JXL_DEC_NEED_MORE_INPUT with the
            // input closed), or the end without a picture. Only the size is
            // asked of a header read: a colour description that fails to
            // decode leaves the bitmap without a profile.
            if (mode == ReadMode::HeaderOnly && bitmap)
                return { bitmap };
            return {};
        }
    }
}

} // namespace welmo::detail
