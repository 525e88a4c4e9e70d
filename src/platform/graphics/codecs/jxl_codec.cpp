// JPEG XL on libjxl: the first frame, as 8-bit RGB, RGBA, grey or grey with
// alpha (premultiplied here unless the file's alpha already is). The decoder
// turns the picture as its orientation field says, so the bitmap is the
// picture as seen. Colour profiles are ignored, as for HEIF.
//
// A file cut short answers nil. libjxl gives a frame's final pixels, even
// through an output callback, only once the frame's whole input is there;
// what it can flush before is a progressive approximation of the picture,
// not rows of it, so it is not taken.

#include "codecs.hpp"
#include "../pixels.hpp"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <utility>

namespace welmo::detail {

bool sniffJPEGXL(Bytes bytes)
{
    const JxlSignature signature = JxlSignatureCheck(bytes.data(), bytes.size());
    return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

BitmapList readJPEGXL(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !sniffJPEGXL(bytes))
        return {};
    // One thread: the helper decodes one file at a time, and batch callers
    // already use every core.
    JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (!decoder)
        return {};
    const int events = JXL_DEC_BASIC_INFO | (mode == ReadMode::Pixels ? JXL_DEC_FULL_IMAGE : 0);
    if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS
        || JxlDecoderSetKeepOrientation(decoder.get(), JXL_FALSE) != JXL_DEC_SUCCESS
        || JxlDecoderSetInput(decoder.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
        return {};
    JxlDecoderCloseInput(decoder.get());

    std::shared_ptr<NSBitmapImageRep> bitmap;
    JxlBasicInfo info {};
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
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
            if (!bitmap || mode == ReadMode::HeaderOnly)
                return bitmap ? BitmapList { bitmap } : BitmapList {};
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            if (!bitmap)
                return {};
            const JxlPixelFormat format { std::uint32_t(bitmap->samplesPerPixel()), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN,
                                          std::size_t(bitmap->bytesPerRow()) };
            std::size_t size = 0;
            if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS
                || size > std::size_t(bitmap->bytesPerPlane())
                || JxlDecoderSetImageOutBuffer(decoder.get(), &format, bitmap->bitmapData(),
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
            // input closed), or the end without a picture.
            return {};
        }
    }
}

} // namespace welmo::detail
