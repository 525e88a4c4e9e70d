// libFuzzer target for one image codec (WELMO_FUZZ_CODEC names it: tiff, png,
// jpeg, gif, bmp, webp, jp2, heif, jxl, psd, tga, sgi, macpaint, ico, icns,
// pnm, qoi, xbm, xpm, hdr, raw or exr): the bytes through its reader
// whether or not they look like its format, as a file of its extension would
// be, first for the layout and then for the pixels, every byte of which is
// read; a small bitmap read goes through the codec's writer (TIFF for the
// formats we only read). Codecs that decode reduced do so at two factors,
// into a box small enough for any stored preview to fill it and into none,
// and their probe of whether a picture decodes runs too. JPEG's reduced
// ways beside the plain one (DC scans, restart bands) each run on their own,
// as on a machine of three processors.

#include "codecs.hpp"
#include "jpeg_reduced.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using namespace welmo;
using namespace welmo::detail;

#define WELMO_CODEC_tiff 1
#define WELMO_CODEC_png 2
#define WELMO_CODEC_jpeg 3
#define WELMO_CODEC_gif 4
#define WELMO_CODEC_bmp 5
#define WELMO_CODEC_webp 6
#define WELMO_CODEC_jp2 7
#define WELMO_CODEC_heif 8
#define WELMO_CODEC_jxl 9
#define WELMO_CODEC_psd 20
#define WELMO_CODEC_tga 21
#define WELMO_CODEC_sgi 22
#define WELMO_CODEC_macpaint 23
// Icons, netpbm, QOI and X bitmaps.
#define WELMO_CODEC_ico 24
#define WELMO_CODEC_icns 25
#define WELMO_CODEC_pnm 26
#define WELMO_CODEC_qoi 27
#define WELMO_CODEC_xbm 28
#define WELMO_CODEC_xpm 29
#define WELMO_CODEC_hdr 30
#define WELMO_CODEC_raw 31
#define WELMO_CODEC_exr 32
#define WELMO_CODEC_ID(name) WELMO_CODEC_##name
#define WELMO_CODEC_OF(name) WELMO_CODEC_ID(name)

#if WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_tiff
constexpr Reader kRead = readTIFF;
constexpr ReducedReader kReadReduced = readReducedTIFF;
constexpr PictureProbe kProbe = tiffHoldsPicture;
NSData write(const NSBitmapImageRep& bitmap)
{
    const NSBitmapImageRep* pages[] = { &bitmap };
    return writeTIFF(pages, NSTIFFCompressionLZW, 0);
}
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_png
constexpr Reader kRead = readPNG;
constexpr ReducedReader kReadReduced = readReducedPNG;
constexpr PictureProbe kProbe = pngHoldsPicture;
NSData write(const NSBitmapImageRep& bitmap) { return writePNG(bitmap); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_jpeg
constexpr Reader kRead = readJPEG;
constexpr ReducedReader kReadReduced = readReducedJPEG;
constexpr PictureProbe kProbe = jpegHoldsPicture;
NSData write(const NSBitmapImageRep& bitmap) { return writeJPEG(bitmap, 0.5f); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_gif
constexpr Reader kRead = readGIF;
constexpr ReducedReader kReadReduced = readReducedGIF;
constexpr PictureProbe kProbe = gifHoldsPicture;
NSData write(const NSBitmapImageRep& bitmap) { return writeGIF(bitmap); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_bmp
constexpr Reader kRead = readBMP;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return writeBMP(bitmap); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_webp
constexpr Reader kRead = readWebP;
constexpr ReducedReader kReadReduced = readReducedWebP;
constexpr PictureProbe kProbe = webpHoldsPicture;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_jp2
constexpr Reader kRead = readJPEG2000;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return writeJPEG2000(bitmap, 1.0f); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_heif
constexpr Reader kRead = readHEIF;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_jxl
constexpr Reader kRead = readJPEGXL;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_psd
constexpr Reader kRead = readPSD;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_tga
constexpr Reader kRead = readTGA;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_sgi
constexpr Reader kRead = readSGI;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_macpaint
constexpr Reader kRead = readMacPaint;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_ico
constexpr Reader kRead = readICO;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_icns
constexpr Reader kRead = readICNS;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_pnm
constexpr Reader kRead = readPNM;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_qoi
constexpr Reader kRead = readQOI;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_xbm
constexpr Reader kRead = readXBM;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_xpm
constexpr Reader kRead = readXPM;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_hdr
constexpr Reader kRead = readHDR;
constexpr ReducedReader kReadReduced = nullptr;
constexpr PictureProbe kProbe = nullptr;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_raw
constexpr Reader kRead = readRAW;
constexpr ReducedReader kReadReduced = readReducedRAW;
constexpr PictureProbe kProbe = rawHoldsPicture;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#elif WELMO_CODEC_OF(WELMO_FUZZ_CODEC) == WELMO_CODEC_exr
constexpr Reader kRead = readEXR;
constexpr ReducedReader kReadReduced = readReducedEXR;
constexpr PictureProbe kProbe = exrHoldsPicture;
NSData write(const NSBitmapImageRep& bitmap) { return bitmap.TIFFRepresentation(); }
#else
#error "WELMO_FUZZ_CODEC names no codec"
#endif

// Pixels this small are written back; larger ones only read.
constexpr std::int64_t kMaxWrittenPixels = 64 * 64;

volatile std::uint8_t g_sink;

void touchEveryByte(const NSBitmapImageRep& bitmap)
{
    std::uint8_t* planes[NSBitmapImageRep::kMaxPlanes];
    bitmap.getBitmapDataPlanes(planes);
    const std::ptrdiff_t length = bitmap.bytesPerPlane();
    std::uint8_t sum = 0;
    for (int p = 0; p < bitmap.numberOfPlanes(); ++p) {
        if (!planes[p])
            __builtin_trap();
        for (std::ptrdiff_t i = 0; i < length; ++i)
            sum += planes[p][i];
    }
    g_sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const Bytes span(bytes, size);
    const BitmapList headers = kRead(span, ReadMode::HeaderOnly, -1);
    const BitmapList bitmaps = kRead(span, ReadMode::Pixels, -1);
    bool written = false;
    for (const auto& bitmap : bitmaps) {
        if (!bitmap)
            __builtin_trap();
        touchEveryByte(*bitmap);
        if (!written && std::int64_t(bitmap->pixelsWide()) * bitmap->pixelsHigh() <= kMaxWrittenPixels) {
            write(*bitmap);
            written = true;
        }
    }
    if (bitmaps.size() > 1)
        kRead(span, ReadMode::Pixels, 1);
    if constexpr (kReadReduced != nullptr) {
        for (const ReductionWanted wanted : { ReductionWanted { 2, 0, 0 }, ReductionWanted { 7, 8, 8 } }) {
            const ReducedBitmap reduced = kReadReduced(span, 0, wanted);
            if (reduced.bitmap)
                touchEveryByte(*reduced.bitmap);
        }
    }
    if constexpr (kReadReduced == readReducedJPEG) {
        for (const auto& bitmap : { decodeReducedJPEG(span, 8, JPEGReduction::DCScans),
                                    decodeReducedJPEG(span, 4, JPEGReduction::RestartBands, 3) })
            if (bitmap)
                touchEveryByte(*bitmap);
    }
    if constexpr (kProbe != nullptr)
        g_sink = kProbe(span, 0).value_or(false);
    (void)headers;
    return 0;
}
