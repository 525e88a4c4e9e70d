// Writes the first corpus of every fuzz target from the sample files in
// tests/data: fuzz_seeds TESTS_DATA OUT makes OUT/<target>/ for each target.
// Images come from tests/data/images and from encoders independent of ours
// (tests/platform/graphics/codec_fixtures); RTF and HTML are taken from
// tests/data/documents as they are, and RTFD data, RTFD packages, D-Bus
// messages and texts in every encoding are made from them.

#include "text_encodings.hpp"

#include "platform/graphics/camera_fixtures.hpp"
#include "platform/graphics/codec_fixtures.hpp"
#include "platform/graphics/described_format_fixtures.hpp"
#include "platform/graphics/icon_fixtures.hpp"
#include "platform/graphics/hdr_fixtures.hpp"
#include "support/zip_writer.hpp"

#include "welmo/platform/graphics/image_rep.hpp"
#include "welmo/platform/ipc/wire.hpp"
#include "welmo/platform/richtext/rtfd_data.hpp"
#include "welmo/platform/richtext/text_storage.hpp"
#include "welmo/server/welmo_background_server.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <gio/gio.h>
#include <iterator>
#include <map>
#include <qoi.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace welmo;
using Bytes = std::vector<std::uint8_t>;

// Root of the output tree. main sets it before the first seed, and the writing overload of seed()
// puts its target folders below it.
fs::path g_out;
// Goes up once per call that reaches the writing overload of seed(), so a name written twice
// counts twice; main prints it at the end.
int g_written = 0;

// A file that cannot be opened gives an empty vector rather than an error, because the iterator of
// a failed stream is already at its end. Callers then go on with zero bytes.
Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes raw; a formatted istream_iterator would skip every
    // byte that counts as white space.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The two other overloads end here. A seed with a name already in the folder replaces the older
// file, since opening the stream truncates it, so names have to be unique within a target.
void seed(const std::string& target, const std::string& name, const void* bytes, std::size_t size)
{
    const fs::path folder = g_out / target;
    // Does nothing when the folder is there already, so it can run before each seed and no list of
    // targets is needed.
    fs::create_directories(folder);
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // count goes up.
    std::ofstream(folder / name, std::ios::binary).write(static_cast<const char*>(bytes), std::streamsize(size));
    ++g_written;
}

// An empty vector still makes a file of zero bytes, unlike nil data in the overload below.
void seed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    seed(target, name, bytes.data(), bytes.size());
}

void seed(const std::string& target, const std::string& name, const NSData& data)
{
    // Lets callers pass an encoder's result straight in: nil data makes no file and is not
    // counted.
    if (data)
        seed(target, name, data.bytes(), data.length());
}

// Joins the parts byte for byte. A string_view carries its length, so a part may hold zero bytes,
// but a plain literal ends at its first zero; parts with zeros need an explicit length.
Bytes concat(std::initializer_list<std::string_view> parts)
{
    Bytes out;
    for (std::string_view part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Borrows the vector's bytes without copying, so the vector must outlive the view or the view must
// be copied within the same statement.
std::string_view view(const Bytes& bytes) { return { reinterpret_cast<const char*>(bytes.data()), bytes.size() }; }

// A serialized value with the two bytes of dbus_fuzz in front.
void seedVariant(const std::string& name, int kind, GVariant* value)
{
    // New GVariants start with a floating reference. Sinking turns it into an owned one, which the
    // unref at the end drops, so a caller can hand over a fresh value and forget it.
    value = g_variant_ref_sink(value);
    // The first byte says what follows. As used here: 0 is a tuple with one string, 1 a tuple of
    // bytes and a path, 2 an array of dictionaries, 3 a boolean, 4 a variant and 5 a whole
    // message. The second byte stays 0.
    Bytes bytes = { std::uint8_t(kind), 0 };
    // This is the value's serialized form, which GLib keeps in the byte order of the machine. The
    // pointer belongs to the value, so the bytes are copied before the unref.
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_data(value));
    bytes.insert(bytes.end(), data, data + g_variant_get_size(value));
    seed("dbus_fuzz", name, bytes);
    g_variant_unref(value);
}

// Takes over the caller's reference to the message and drops it at the end, whether or not the
// message could be serialized.
void seedMessage(const std::string& name, GDBusMessage* message)
{
    gsize size = 0;
    // Returns null when the message cannot be serialized. The error is not asked for, and the seed
    // is then left out.
    guchar* blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    if (blob) {
        // Kind 5 marks a message in wire format, where seedVariant writes a bare value.
        Bytes bytes = { 5, 0 };
        bytes.insert(bytes.end(), blob, blob + size);
        seed("dbus_fuzz", name, bytes);
        g_free(blob);
    }
    g_object_unref(message);
}

void images(const fs::path& data)
{
    // Maps a file extension to the target that reads the format. The lookup is exact, so an
    // extension in capitals, such as .PNG, finds nothing and the file is skipped.
    const std::map<std::string, std::string> targets = {
        { ".tif", "tiff_fuzz" }, { ".tiff", "tiff_fuzz" }, { ".png", "png_fuzz" }, { ".jpg", "jpeg_fuzz" },
        { ".jpeg", "jpeg_fuzz" }, { ".gif", "gif_fuzz" }, { ".bmp", "bmp_fuzz" }, { ".webp", "webp_fuzz" },
        { ".jp2", "jp2_fuzz" }, { ".j2k", "jp2_fuzz" }, { ".heic", "heif_fuzz" }, { ".avif", "heif_fuzz" },
        { ".jxl", "jxl_fuzz" }, { ".svg", "image_fuzz" }, { ".hdr", "hdr_fuzz" },
    };
    // Subfolders are walked too, but a seed keeps only the file name. Two files of one name for
    // the same target would leave only the one visited last. A missing folder makes the iterator
    // throw, unlike a missing single file in readFile.
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        const auto target = targets.find(entry.path().extension().string());
        if (entry.is_regular_file() && target != targets.end()) {
            const Bytes bytes = readFile(entry.path());
            seed(target->second, entry.path().filename().string(), bytes);
            // Each sample also goes to the target that tries every reader. An .svg has image_fuzz
            // as its own target, so both calls write the same path.
            seed("image_fuzz", entry.path().filename().string(), bytes);
        }
    }

    using namespace welmo::testing;
    int n = 0;
    // PNG's colour types: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha. Two
    // depths for each, less the one skipped below, give fixture0 to fixture8.
    for (int colourType : { 0, 2, 3, 4, 6 })
        for (int depth : { 8, 16 }) {
            // PNG palette indices have at most 8 bits, so a palette image of 16 bits does not
            // exist.
            if (colourType == 3 && depth == 16)
                continue;
            PNGOptions options;
            options.colourType = colourType;
            options.depth = depth;
            options.samples = pattern(depth);
            // PNG allows a tRNS chunk only for colour types 0, 2 and 3; types 4 and 6 carry their
            // alpha in the samples.
            options.transparency = colourType < 4;
            // Ties interlacing to the depth instead of looping over it: the 8-bit files are plain
            // and the 16-bit ones interlaced, so the palette file is never interlaced.
            options.interlaced = depth == 16;
            // PNG gives its density per metre: 2835 × 0.0254 is 72.009, or 72 pixels per inch.
            options.pixelsPerMetre = 2835;
            seed("png_fuzz", "fixture" + std::to_string(n++) + ".png", makePNG(options));
        }
    n = 0;
    // TIFF's compression codes: 1 is none, 5 is LZW, 32773 is PackBits. With the four layouts they
    // give fixture0 to fixture11.
    for (int compression : { 1, 5, 32773 })
        for (int layout = 0; layout < 4; ++layout) {
            TIFFOptions options;
            options.compression = compression;
            // Layout 0 is plain RGB, 1 has separate planes with a fourth sample for alpha, 2 is
            // tiled RGB, and 3 is two pages of 4-bit palette indices. The options below have to
            // agree with each other for every layout.
            options.planar = layout == 1;
            options.tiled = layout == 2;
            // Set before the orientations below, whose list has one entry per page.
            options.pages = layout == 3 ? 2 : 1;
            options.colourMap = layout == 3;
            // Photometric 3 is a palette image, which needs the colour map above and a single
            // sample per pixel; 2 is RGB.
            options.photometric = layout == 3 ? 3 : 2;
            options.samplesPerPixel = layout == 3 ? 1 : layout == 1 ? 4 : 3;
            // In TIFF's ExtraSamples, 2 means alpha that is not multiplied into the colours. It
            // goes with the fourth sample of layout 1.
            options.extraSample = layout == 1 ? 2 : -1;
            options.bitsPerSample = layout == 3 ? 4 : 8;
            options.samples = pattern(options.bitsPerSample);
            options.dpi = 72;
            options.tiled = layout == 2;
            // Turned pages: the orientation of each page is read too.
            if (compression == 5)
                options.orientations = std::vector<int>(std::size_t(options.pages), 6 + layout % 3);
            seed("tiff_fuzz", "fixture" + std::to_string(n++) + ".tif", makeTIFF(options));
        }
    // This count runs on through all the JPEG seeds, those for jpeg_eighth_fuzz included. The loop
    // makes fixture0 to fixture5, the reduced ways take 6 to 9, and the eighth's files are 10 to
    // 14.
    n = 0;
    for (int components : { 1, 3, 4 })
        for (bool progressive : { false, true }) {
            JPEGOptions options;
            options.components = components;
            options.progressive = progressive;
            // Only the progressive file of four components gets this, so the baseline one covers
            // the case without it.
            options.adobeInverted = components == 4 && progressive;
            options.quality = 50;
            // In a JFIF header, unit 1 means dots per inch, so the 72 below is read as 72 dpi.
            options.densityUnit = 1;
            options.density = 72;
            // A photo turned on its side: EXIF (little-endian) with the
            // Orientation tag 6 in IFD0.
            if (components == 3)
                options.app1 = { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0 };
            seed("jpeg_fuzz", "fixture" + std::to_string(n++) + ".jpg", makeJPEG(options));
        }
    // The reduced ways: restart intervals tall enough for bands (every MCU
    // row, every 4 MCUs), DC scans of each component apart, and a camera
    // file with an MPF large thumbnail and an EXIF thumbnail.
    for (const auto& [components, interval, rows] : { std::tuple { 1, 0, 1 }, std::tuple { 3, 4, 0 } }) {
        JPEGOptions options;
        // With whole chroma an MCU is 8 × 8 pixels, so 24 × 264 is 3 MCUs across and 33 down. An
        // interval of 4 MCUs therefore begins in the middle of most rows, and the 99 MCUs make 25
        // intervals, the last one short.
        options.width = 24;
        options.height = 264;
        options.components = components;
        options.chromaWhole = true;
        options.quality = 50;
        options.restartInterval = interval;
        options.restartRows = rows;
        seed("jpeg_fuzz", "fixture" + std::to_string(n++) + ".jpg", makeJPEG(options));
    }
    {
        JPEGOptions options;
        options.width = 24;
        options.progressive = true;
        // Each scan lists its components, the first and last coefficient, then the high and low
        // bit of successive approximation. Component 0 sends its DC without the lowest bit (0, 1),
        // and the last scan adds that bit (1, 0). A component's DC must come before its AC scans,
        // 1 to 63, and a refinement after the scan it refines.
        options.scans = { { { 0 }, 0, 0, 0, 1 }, { { 1 }, 0, 0, 0, 0 }, { { 2 }, 0, 0, 0, 0 }, { { 0 }, 1, 63, 0, 0 },
                          { { 1 }, 1, 63, 0, 0 }, { { 2 }, 1, 63, 0, 0 }, { { 0 }, 0, 0, 1, 0 } };
        seed("jpeg_fuzz", "fixture" + std::to_string(n++) + ".jpg", makeJPEG(options));
        // Three pictures of different sizes nest in one file: the 12-wide thumbnail goes into the
        // camera picture's EXIF block, so app1 has to be set before the camera picture is encoded,
        // and the 24-wide preview is attached after that.
        JPEGOptions preview, thumbnail, camera;
        preview.width = 24;
        thumbnail.width = 12;
        thumbnail.height = 8;
        camera.width = 48;
        camera.height = 32;
        camera.quality = 50;
        camera.app1 = exifBlock(6, makeJPEG(thumbnail));
        seed("jpeg_fuzz", "fixture" + std::to_string(n++) + ".jpg",
             withMultiPicture(makeJPEG(camera), { { 0x010002, makeJPEG(preview) } }));
    }
    // The entropy decoder at an eighth: 4:2:0, 4:4:4 and grey, without
    // restart markers and with them every MCU and every MCU row.
    for (const auto& [components, whole, interval, rows] :
         { std::tuple { 3, false, 0, 0 }, std::tuple { 3, true, 0, 0 }, std::tuple { 1, false, 0, 0 },
           std::tuple { 3, false, 1, 0 }, std::tuple { 3, false, 0, 1 } }) {
        JPEGOptions options;
        // Not a multiple of a 4:2:0 MCU: 40 × 24 needs 3 × 2 MCUs of 16 × 16, with the right and
        // bottom ones only partly used. With whole chroma or grey it is exactly 5 × 3 blocks. At
        // an eighth the picture is 5 × 3 pixels.
        options.width = 40;
        options.height = 24;
        options.components = components;
        options.chromaWhole = whole;
        options.quality = 75;
        options.restartInterval = interval;
        options.restartRows = rows;
        seed("jpeg_eighth_fuzz", "fixture" + std::to_string(n++) + ".jpg", makeJPEG(options));
    }
    GIFFrame first { 0, 0, 4, 4, -1, 0, Bytes(16, 1) };
    // The second frame covers only 2 × 2 pixels, set one pixel in from the corner of the 4 × 4
    // canvas, so the reader has to place it over the first. Its four indices are one per pixel.
    GIFFrame second { 1, 1, 2, 2, 0, 2, { 0, 1, 2, 3 } };
    seed("gif_fuzz", "fixture0.gif", makeGIF(4, 4, 4, { first }));
    seed("gif_fuzz", "fixture1.gif", makeGIF(4, 4, 16, { first, second }));
    seed("webp_fuzz", "fixture0.webp", makeWebP(5, 3, false, pattern(8)));
    seed("webp_fuzz", "fixture1.webp", makeWebP(5, 3, true, pattern(8)));
    n = 0;
    // YCbCr 4:2:0, 4:2:2 as a bare code stream, 4:4:4 with alpha; CMYK; a
    // palette.
    for (int kind = 0; kind < 5; ++kind) {
        JP2Options options;
        // Odd on both sides, so halved chroma has to round up: 7 × 5 with 4:2:0 has chroma planes
        // of 4 × 3.
        options.width = 7;
        options.height = 5;
        // Kinds 0 and 1 have three components, kind 2 adds alpha, kind 3 is the four inks of CMYK,
        // and kind 4 is one component of palette indices.
        options.components = kind == 4 ? 1 : kind >= 2 ? 4 : 3;
        options.yCbCr = kind < 3;
        options.chromaAcross = kind < 2 ? 2 : 1;
        options.chromaDown = kind == 0 ? 2 : 1;
        options.codeStream = kind == 1;
        // 12 is the enumerated colour space of CMYK in the JPEG 2000 file format.
        options.enumeratedSpace = kind == 3 ? 12 : 0;
        if (kind == 4) {
            // Indices must stay below 4, since the palette's twelve values make four RGB entries.
            // The last one is the near-white 250, 250, 250.
            options.samples = [](int x, int y, int) { return unsigned(x + y) % 4; };
            options.palette = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250 };
        }
        seed("jp2_fuzz", "fixture" + std::to_string(n++) + (options.codeStream ? ".j2k" : ".jp2"), makeJP2(options));
    }

    // Photoshop, Targa, SGI and MacPaint files from the fixtures' writers.
    n = 0;
    // Photoshop's colour modes: 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK and 9 Lab. Each is
    // written raw and with PackBits, as fixture0 to fixture11.
    for (int mode : { 0, 1, 2, 3, 4, 9 })
        for (bool packBits : { false, true }) {
            PSDOptions options;
            options.mode = mode;
            // Bitmap mode has one bit per pixel by definition. CMYK stands in for the 16-bit
            // files; the rest have 8 bits.
            options.depth = mode == 0 ? 1 : mode == 4 ? 16 : 8;
            options.packBits = packBits;
            options.big = mode == 3 && packBits;
            options.transparency = mode == 3 || mode == 1;
            options.dpi = 144;
            options.samples = pattern(options.depth == 1 ? 1 : options.depth);
            seed("psd_fuzz", "fixture" + std::to_string(n++) + ".psd", makePSD(options));
        }
    n = 0;
    // Targa's image types: 1 is colour-mapped, 2 true colour, 3 grey.
    for (int type : { 1, 2, 3 })
        for (bool runLength : { false, true }) {
            TGAOptions options;
            options.type = type;
            options.runLength = runLength;
            // Varies the depth with the compression: true colour is 16 bits raw and 32 run-length,
            // grey is 8 raw and 16 run-length, and colour-mapped is 8 in both.
            options.depth = type == 2 ? (runLength ? 32 : 16) : type == 3 && runLength ? 16 : 8;
            options.topDown = runLength;
            options.attributesType = type == 2 ? 3 : -1;
            seed("tga_fuzz", "fixture" + std::to_string(n++) + ".tga", makeTGA(options));
        }
    n = 0;
    for (int channels : { 1, 2, 3, 4 })
        for (bool runLength : { false, true }) {
            SGIOptions options;
            options.channels = channels;
            options.runLength = runLength;
            // One byte per sample for 1 and 3 channels, two for 2 and 4, so both sizes meet both
            // compressions. pattern() takes bits, hence the 8 below.
            options.sampleBytes = channels % 2 ? 1 : 2;
            options.samples = pattern(options.sampleBytes * 8);
            seed("sgi_fuzz", "fixture" + std::to_string(n++) + ".sgi", makeSGI(options));
        }
    for (bool macBinary : { false, true })
        seed("macpaint_fuzz", macBinary ? "macbinary.pntg" : "bare.pntg",
             makeMacPaint([](int x, int y) { return (x / 8 + y / 5) % 3 == 0; }, macBinary));

    // Radiance HDR: each scanline form, XYZE with an exposure, and the
    // scanlines as columns from the bottom right.
    n = 0;
    for (const HDRScanlines form : { HDRScanlines::Flat, HDRScanlines::RunLength, HDRScanlines::OldRunLength }) {
        HDROptions options;
        // Radiance's newer run-length form is defined only for scanlines of 8 pixels or more, so a
        // narrower picture could not show it.
        options.width = 12;
        options.height = 5;
        options.scanlines = form;
        // The left six pixels of a row are equal and make a run. From column 6 the red rises by
        // 0.25 per pixel, from 1.5 to 2.75, which breaks the run and goes above 1.
        options.pixels = [](int x, int y) { return rgbeOf(x < 6 ? 0.5 : x / 4.0, y / 5.0, 0.25); };
        seed("hdr_fuzz", "fixture" + std::to_string(n++) + ".hdr", makeHDR(options));
        if (form == HDRScanlines::RunLength) {
            options.format = "32-bit_rle_xyze";
            options.headerLines = { "EXPOSURE=2" };
            seed("hdr_fuzz", "fixture" + std::to_string(n++) + ".hdr", makeHDR(options));
            // The options carry over: this third file keeps the XYZE format and the exposure line
            // of the second and changes only the direction of the scanlines.
            options.first = "-X";
            options.second = "+Y";
            seed("hdr_fuzz", "fixture" + std::to_string(n++) + ".hdr", makeHDR(options));
        }
    }
    // DNG files written from the DNG format's description, and OpenEXR files through
    // the OpenEXR library: small, of every preview and layout.
    n = 0;
    for (auto preview : { DNGOptions::Preview::None, DNGOptions::Preview::Bitmap, DNGOptions::Preview::JPEG })
        for (bool bigEndian : { false, true }) {
            DNGOptions options;
            options.width = 32;
            options.height = 24;
            options.previewWidth = 16;
            options.previewHeight = 12;
            options.preview = preview;
            options.bigEndian = bigEndian;
            // The big-endian files are also the turned ones and the little-endian ones upright,
            // which saves a loop; three previews in two byte orders give six files.
            options.orientation = bigEndian ? 6 : 1;
            seed("raw_fuzz", "fixture" + std::to_string(n++) + ".dng", makeDNG(options));
        }
    n = 0;
    // Four channel sets and six compressions give 24 files, a luminance image with and without
    // alpha among them.
    for (const char* channels : { "RGBA", "RGB", "Y", "YA" })
        for (int compression : { 0, 1, 3, 4, 5, 7 }) {
            EXROptions options;
            options.width = 20;
            options.height = 12;
            options.channels = channels;
            options.compression = compression;
            // Compression 4 is PIZ in OpenEXR, so only the PIZ files are tiled and the others are
            // in scanlines.
            options.tiled = compression == 4;
            // Compression 5 is PXR24, which rounds 32-bit floats to 24 bits and leaves halves as
            // they are, so only float samples put that step to use.
            options.type = compression == 5 ? EXROptions::Type::Float : EXROptions::Type::Half;
            seed("exr_fuzz", "fixture" + std::to_string(n++) + ".exr", makeEXR(options));
        }

    // BMP files have no encoder here but ours.
    for (bool alpha : { false, true }) {
        const auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 5, 3, 8, alpha ? 4 : 3, alpha, false,
                                                                        u"NSDeviceRGBColorSpace", 0, 0);
        if (!bitmap)
            continue;
        // 37 is odd, so the low byte repeats only after 256 steps: 0, 37, 74 and so on, with i = 7
        // giving 259, stored as 3. Neighbouring samples differ.
        for (std::ptrdiff_t i = 0; i < bitmap->bytesPerPlane(); ++i)
            bitmap->bitmapData()[i] = std::uint8_t(i * 37);
        const std::string suffix = alpha ? "1" : "0";
        // A type the bitmap cannot be written as gives nil data, which the overload for NSData
        // passes over.
        seed("bmp_fuzz", "ours" + suffix + ".bmp", bitmap->representationUsingType(NSBMPFileType));
        seed("jp2_fuzz", "ours" + suffix + ".jp2",
             bitmap->representationUsingType(NSJPEG2000FileType));
        seed("gif_fuzz", "ours" + suffix + ".gif", bitmap->representationUsingType(NSGIFFileType));
        seed("image_fuzz", "ours" + suffix + ".tif", bitmap->TIFFRepresentation());
    }
}

// Icons, netpbm, QOI and X bitmaps, made here: each format's forms, small.
void iconsNetpbmAndX()
{
    using namespace welmo::testing;
    PNGOptions options;
    options.colourType = 6;
    const Bytes png = makePNG(options);
    const auto grey = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 5, 3, 8, 1, false, false, u"NSCalibratedWhiteColorSpace", 0, 0);
    const auto rgb = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 5, 3, 8, 3, false, false, u"NSCalibratedRGBColorSpace", 0, 0);
    for (const auto& bitmap : { grey, rgb })
        for (std::ptrdiff_t i = 0; i < bitmap->bytesPerPlane(); ++i)
            bitmap->bitmapData()[i] = std::uint8_t(i * 37);
    const auto bytesOfData = [](const NSData& data) { return Bytes(data.bytes(), data.bytes() + data.length()); };
    // Marks every third pixel along a row and shifts by one per row, as in columns 0 and 3 of row
    // 0 and column 2 of row 1, so mask bits do not line up with bytes.
    const auto masked = [](int x, int y) { return (x + y) % 3 == 0; };
    // A bitmap inside an ICO has no BMP file header and is followed by a one-bit mask, so a BMP
    // file cannot be put in as it is.
    const Bytes greyEntry = icoBitmapOfBMP(bytesOfData(grey->representationUsingType(NSBMPFileType)), masked);
    const Bytes rgbEntry = icoBitmapOfBMP(bytesOfData(rgb->representationUsingType(NSBMPFileType)), masked);
    seed("ico_fuzz", "entries.ico", makeICO({ { png, 7, 5 }, { greyEntry, 5, 3 }, { rgbEntry, 5, 3 } }));
    // The 2 is the resource type in the header: 1 means icons, 2 cursors.
    seed("ico_fuzz", "cursor.cur", makeICO({ { rgbEntry, 5, 3 } }, 2));

    // One byte per pixel of a 16 × 16 icon, the size of the is32, s8mk and ic04 elements.
    Bytes plane(16 * 16);
    // Five equal bytes, then a step of 9: 0 0 0 0 0 9 9 9 9 9 18 and so on. Runs of this length
    // are long enough for the run-length coder to pack.
    for (std::size_t i = 0; i < plane.size(); ++i)
        plane[i] = std::uint8_t(i / 5 * 9);
    // An ic04 element of this kind starts with the letters ARGB, followed by the runs of four
    // planes, alpha first. The older is32 has three planes without alpha and leaves that to s8mk,
    // which is stored unpacked.
    Bytes argb = { 'A', 'R', 'G', 'B' };
    const Bytes argbRuns = icnsRuns({ plane, plane, plane, plane });
    argb.insert(argb.end(), argbRuns.begin(), argbRuns.end());
    seed("icns_fuzz", "elements.icns",
         makeICNS({ { "is32", icnsRuns({ plane, plane, plane }) }, { "s8mk", plane }, { "ic04", argb }, { "ic07", png } }));

    using namespace std::string_view_literals;
    int n = 0;
    // The sv suffix keeps the whole literal, so the zero bytes in the P4 and last P7 forms do not
    // cut them short. Sizes fit the headers: P4 at 9 × 2 pads each row to two bytes, four in all,
    // and P5 with a maximum of 65535 has two bytes per sample.
    for (const std::string_view text : {
             "P1\n# plain\n3 2\n1 0 1\n010\n"sv, "P2 2 2 1000\n0 1000 500 9\n"sv,
             "P3 2 1 255\n255 0 0 0 255 0\n"sv, "P4 9 2\n\xAA\x80\x55\x00"sv,
             "P5 2 1 65535\n\x12\x34\xFF\xFF"sv, "P6 1 1 255\n\x10\x20\x30"sv,
             "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x10\x20\x30\x80\x01\x02\x03\x04"sv,
             "P7\nWIDTH 1\nHEIGHT 2\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n\x01\x01\x00\x01"sv }) {
        seed("pnm_fuzz", "form" + std::to_string(n++) + ".pnm", text.data(), text.size());
    }

    for (int channels : { 3, 4 }) {
        Bytes pixels(std::size_t(9 * 4 * channels));
        // The first twelve bytes are all 50, which is four equal pixels with three channels and
        // three with four, so the encoder writes a run before the changing pixels.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = std::uint8_t(i < 12 ? 50 : i * 29);
        const qoi_desc description { 9, 4, std::uint8_t(channels), QOI_SRGB };
        int length = 0;
        // qoi_encode returns null on failure, and otherwise a malloc'd buffer that the caller has
        // to free.
        if (void* encoded = qoi_encode(pixels.data(), &description, &length)) {
            seed("qoi_fuzz", "channels" + std::to_string(channels) + ".qoi", encoded, std::size_t(length));
            std::free(encoded);
        }
    }

    // Rows are padded to whole bytes: 10 pixels take two, so two rows need the four values given.
    const std::string xbm = "#define a_width 10\n#define a_height 2\n#define a_x_hot 1\n#define a_y_hot 1\n"
                            "static unsigned char a_bits[] = {\n 0x01, 0x02, 0xff, 0x03 };\n";
    seed("xbm_fuzz", "bytes.xbm", xbm.data(), xbm.size());
    // The X10 form stores 16-bit words. A row of 17 pixels needs two of them, with only one bit of
    // the second in use.
    const std::string x10 = "#define b_width 17\n#define b_height 1\nstatic short b_bits[] = { 0x0001, 0x8001 };\n";
    seed("xbm_fuzz", "words.xbm", x10.data(), x10.size());
    // The first string gives width, height, number of colours and characters per pixel: 3 2 3 2,
    // so each row has six characters. The colours cover a hex value, transparency, and a symbolic
    // name placed before the c key.
    const std::string xpm = "/* XPM */\nstatic char *p[] = {\n\"3 2 3 2\",\n\"aa c #FF0000\",\n\"bb c None\",\n"
                            "\"cc s x c white\",\n\"aabbcc\",\n\"ccbbaa\"};\n";
    seed("xpm_fuzz", "colours.xpm", xpm.data(), xpm.size());
    // XPM2 has the same lines without the C syntax. The first colour has four hex digits per
    // channel.
    const std::string xpm2 = "! XPM2\n2 1 2 1\na c #0000FFFF0000\nb c blue\nab\n";
    seed("xpm_fuzz", "version2.xpm", xpm2.data(), xpm2.size());
}

void texts(const fs::path& documents)
{
    const std::vector<std::string> rtfNames = { "styled.rtf", "japanese.rtf", "attachments.rtf" };
    const Bytes picture = readFile(documents / "picture.png");
    // Collects the RTFD data our writer makes, for use as write arguments in the D-Bus seeds
    // further down. A file that cannot be read as RTF adds nothing to it.
    std::vector<NSData> rtfds;
    for (const std::string& name : rtfNames) {
        const Bytes rtf = readFile(documents / name);
        seed("rtf_fuzz", name, rtf);
        const std::string stem = fs::path(name).stem().string();

        // RTFD data: what our writer makes of the text, and the file as TXT.rtf of a package.
        if (const auto storage = NSTextStorage::initWithRTF(NSData(rtf), nullptr)) {
            NSDictionary attributes;
            storage->RTFDFromRange(NSMakeRange(0, storage->length()), &attributes);
            const NSData written = storage->RTFDFromRange(NSMakeRange(0, storage->length()), nullptr);
            seed("rtfd_data_fuzz", stem + "-written.rtfd", written);
            rtfds.push_back(written);
        }
        // Builds a package in memory: the RTF under TXT.rtf, the name of the main text in an RTFD,
        // and a picture next to it whether or not the text refers to it.
        NSFileWrapper wrapper;
        wrapper.addRegularFileWithContents(NSData(rtf), u"TXT.rtf");
        wrapper.addRegularFileWithContents(NSData(picture), u"picture.png");
        wrapper.setPreferredFilename(NSString(u"Sample.rtfd"));
        seed("rtfd_data_fuzz", stem + ".rtfd", serializeRTFDData(wrapper));

        // Packages in the entry form of rtfd_package_fuzz.
        const std::string_view separator("\0\0\n", 3);
        // Each entry is a name, a newline and the contents, with two zero bytes and a newline
        // between entries. The separator is made with its length of 3, as without it the view
        // would end at the first zero and be empty.
        seed("rtfd_package_fuzz", stem + "-package",
             concat({ "TXT.rtf\n", view(rtf), separator, "picture.png\n", view(picture) }));
    }
    for (const std::string name : { "notes.docx", "notes.odt", "notes-stored.docx", "notes-stored.odt" })
        seed("office_fuzz", name, readFile(documents / name));
    const Bytes styled = readFile(documents / "styled.rtf");
    // Entries out of the ordinary: names ending in a slash, one with an @ and no contents, and a
    // nested TXT.rtfd. The separators again need their explicit length.
    seed("rtfd_package_fuzz", "odd-entries",
         concat({ "TXT.rtf\n", view(styled), std::string_view("\0\0\n", 3), "sub/\n{\\rtf1 inner}",
                  std::string_view("\0\0\n", 3), "link.png@picture.png", std::string_view("\0\0\n", 3),
                  "TXT.rtfd/\n{\\rtf1 nested}" }));

    // HTML files as they are.
    for (const char* name : { "styled.html", "latin1.html", "utf16.html" })
        seed("html_fuzz", name, readFile(documents / name));

    // Text in every encoding, two bytes of text_decoding_fuzz in front.
    const Bytes sample = readFile(documents / "sample.txt");
    // The sample is decoded once, and the text is then encoded anew in each encoding below.
    const NSString text = initWithData(NSData(sample), NSUTF8StringEncoding);
    for (std::size_t i = 0; i < fuzz::kEncodingCount; ++i) {
        // The last argument allows loss, so characters an encoding lacks do not by themselves make
        // the conversion fail.
        const NSData encoded = dataUsingEncoding(text, fuzz::kEncodings[i].encoding, true);
        for (std::uint8_t flags : { 0x00, 0x83 }) {
            // The first byte is the index into kEncodings, so a change in the order of that table
            // changes what seeds already written stand for. When the text cannot be encoded, the
            // seed is these two bytes alone.
            Bytes bytes = { std::uint8_t(i), flags };
            if (encoded)
                bytes.insert(bytes.end(), encoded.bytes(), encoded.bytes() + encoded.length());
            // The flags are in decimal in the name: 0x83 gives encoding0-131.
            seed("text_decoding_fuzz", "encoding" + std::to_string(i) + "-" + std::to_string(flags), bytes);
        }
    }

    // File names as Linux has them: UTF-8, Latin-1, cut and overlong sequences.
    for (const auto& [name, bytes] : { std::pair { "utf8", "/tmp/caf\xC3\xA9 \xF0\x9F\x93\xB7.png" },
                                       std::pair { "latin1", "/tmp/caf\xE9.png" },
                                       std::pair { "bytes", "\xFF\xFE bytes.jpg" },
                                       std::pair { "cut", "a\xC3 \xE2\x82 \xF0\x9F\x93" },
                                       std::pair { "overlong", "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80" } })
        seed("file_names_fuzz", name, bytes, std::strlen(bytes));

    // Thumbnailer entries as desktops install them, and ones that quote,
    // escape and break lines oddly.
    for (const auto& [name, text] : {
             std::pair { "ffmpegthumbnailer", "[Thumbnailer Entry]\nTryExec=ffmpegthumbnailer\n"
                                              "Exec=ffmpegthumbnailer -i %i -o %o -s %s -f\n"
                                              "MimeType=video/jpeg;video/mp4;video/mpeg;video/quicktime;\n" },
             std::pair { "quoted", "# comment\n[Thumbnailer Entry]\nExec=\"/opt/my tools/t\" 'a b' c\\ d "
                                   "\"say \\\"hi\\\" \\$HOME\" --size=%s %u %o %%\r\nMimeType=a/b; c/d ;bad\n" },
             std::pair { "groups", "[Desktop Entry]\nExec=x %i %o\n[Thumbnailer Entry]\nExec[de]=y\nExec=t\\s%i\\t%o\n"
                                   "MimeType=image/x-one;image/x-one;\n[Thumbnailer Entry]\nExec=z\n" },
             std::pair { "broken", "[Thumbnailer Entry\nExec=t \"%i %o\nMimeType=\n=\n\xff\xfe=\x01\n" } })
        seed("thumbnailer_entry_fuzz", name, text, std::strlen(text));

    // D-Bus: arguments and replies of both methods, as values and as messages.
    const std::string styledText(view(styled));
    seedVariant("rich-arguments", 0, g_variant_new("(s)", styledText.c_str()));
    // The same argument type as above, holding a path in place of the RTF text itself.
    seedVariant("rich-path", 0, g_variant_new("(s)", "/tmp/document.rtf"));
    for (std::size_t i = 0; i < rtfds.size(); ++i) {
        // Copies the bytes in one go as an array of bytes; the 1 is the size of an element.
        GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, rtfds[i].bytes(), rtfds[i].length(), 1);
        // The children may be left floating, because the tuple takes them over.
        GVariant* children[] = { data, g_variant_new_string("/tmp/out.rtfd") };
        // Sunk here because the tuple is used twice, as a bare value and as the body of a message.
        // Left floating, it would be taken over by its first user.
        GVariant* arguments = g_variant_ref_sink(g_variant_new_tuple(children, 2));
        seedVariant("write-arguments" + std::to_string(i), 1, g_variant_ref(arguments));
        GDBusMessage* call = g_dbus_message_new_method_call(kServerBusName, kServerObjectPath, kServerInterface,
                                                            "writeRTFDDataToFile");
        g_dbus_message_set_body(call, arguments);
        seedMessage("write-message" + std::to_string(i), call);
        g_variant_unref(arguments);
    }
    GDBusMessage* call = g_dbus_message_new_method_call(kServerBusName, kServerObjectPath, kServerInterface,
                                                        "RichDataWithContentsOfFile");
    // The body is floating and the message takes it over, so only the message has to be released,
    // which seedMessage does.
    g_dbus_message_set_body(call, g_variant_new("(s)", "{\\rtf1 from a message}"));
    seedMessage("rich-message", call);

    // The server object is called directly in this process, so making the replies needs no bus.
    WelmoBackgroundServer server;
    for (const std::string& name : rtfNames) {
        const id reply = server.RichDataWithContentsOfFile(NSString::fromUTF8((documents / name).string()));
        const std::string stem = fs::path(name).stem().string();
        // The same reply is written twice, once as the declared array of dictionaries and once
        // below as a plain variant. A reply that cannot be turned into the type gives null and no
        // seed.
        if (GVariant* value = variantWithObject(reply, G_VARIANT_TYPE("aa{sv}")))
            seedVariant("reply-" + stem, 2, value);
        if (GVariant* value = variantWithObject(reply, G_VARIANT_TYPE_VARIANT))
            seedVariant("any-" + stem, 4, value);
    }
    seedVariant("written", 3, g_variant_new_boolean(TRUE));
    // One value of each kind in a single array. The string has a zero inside and ends in a lone
    // surrogate, which has no valid UTF-8 form, and its length of 4 is given so that the zero does
    // not end it.
    const id values = NSArray({ NSString(std::u16string_view(u"a\0b\xD800", 4)), NSNumber::numberWithInt(-3), NSNumber::numberWithDouble(0.5),
                                NSValue::valueWithRect(NSMakeRect(1, 2, 3, 4)), NSValue::valueWithSize({ 5, 6 }),
                                NSNull::null(), NSArray({ NSNumber::numberWithBool(true) }) });
    if (GVariant* value = variantWithObject(values, G_VARIANT_TYPE_VARIANT))
        seedVariant("any-kinds", 4, value);
}

// Previews: documents to lay out (a selector byte in front: 0 RTF, 1 RTFD
// data, 2 Word or OpenDocument, 3 HTML, with the box in its upper bits),
// packages with stored pictures (a byte in front: 1 names a comic book) and
// Debian's fonts.
void previews(const fs::path& documents)
{
    // Returns a new vector with the selector byte in front and leaves the file's bytes as they
    // were.
    const auto withByte = [](std::uint8_t first, const Bytes& bytes) {
        Bytes out { first };
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    };
    for (const char* name : { "styled.rtf", "attachments.rtf", "japanese.rtf" })
        seed("page_layout_fuzz", name, withByte(0xF8, readFile(documents / name)));
    for (const char* name : { "notes.docx", "notes.odt" }) {
        seed("page_layout_fuzz", name, withByte(0xFA, readFile(documents / name)));
        // 0xFE differs from 0xFA only in bit 2. The low two bits still say 2, Word or
        // OpenDocument.
        seed("page_layout_fuzz", std::string("start-") + name, withByte(0xFE, readFile(documents / name)));
    }
    seed("page_layout_fuzz", "styled.html", withByte(0xFB, readFile(documents / "styled.html")));

    for (const char* name : { "notes-stored.docx", "notes-stored.odt" })
        seed("package_thumbnails_fuzz", name, withByte(0, readFile(documents / name)));
    // Copied into a string, since the vector from readFile is gone at the end of this statement
    // and a view of it would dangle.
    const std::string picture(view(readFile(documents / "picture.png")));
    // The cover is found in steps: container.xml names OPS/book.opf, whose cover entry has the id
    // c, and the item with that id points to images/cover.png. That path is relative to the folder
    // of book.opf, hence OPS/images/cover.png. EPUB wants the mimetype entry first and
    // uncompressed.
    const std::string epub = testing::makeZip({
        { "mimetype", "application/epub+zip", false },
        { "META-INF/container.xml", "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                                    "<rootfile full-path=\"OPS/book.opf\"/></rootfiles></container>" },
        { "OPS/book.opf", "<package xmlns=\"http://www.idpf.org/2007/opf\"><metadata><meta name=\"cover\" "
                          "content=\"c\"/></metadata><manifest><item id=\"c\" href=\"images/cover.png\"/>"
                          "</manifest></package>" },
        { "OPS/images/cover.png", picture },
    });
    seed("package_thumbnails_fuzz", "book.epub", withByte(0, Bytes(epub.begin(), epub.end())));
    // The pages are out of order on purpose of the sort: compared as text p10.png comes before
    // p2.png, compared by number after it.
    const std::string comic = testing::makeZip({ { "p10.png", picture }, { "p2.png", picture, false } });
    seed("package_thumbnails_fuzz", "comic.cbz", withByte(1, Bytes(comic.begin(), comic.end())));
    const std::string sheet = testing::makeZip({ { "mimetype", "application/vnd.oasis.opendocument.spreadsheet", false },
                                                 { "Thumbnails/thumbnail.png", picture } });
    seed("package_thumbnails_fuzz", "sheet.ods", withByte(0, Bytes(sheet.begin(), sheet.end())));

    // Fonts come from the system, not from the test data. One that is not installed is skipped, so
    // the number of seeds can differ between machines.
    for (const char* font : { "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                              "/usr/share/fonts/X11/Type1/NimbusSans-Regular.pfb" })
        if (fs::exists(font))
            seed("font_specimen_fuzz", fs::path(font).filename().string(), readFile(font));
}

} // namespace

int main(int argc, char** argv)
{
    // Both folders are required. Exit code 2 tells wrong usage from a finished run, which returns
    // 0.
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds TESTS_DATA OUT\n");
        return 2;
    }
    const fs::path data = argv[1];
    // Has to be set before the four calls below, which all write under it. They do not depend on
    // each other's order.
    g_out = argv[2];
    images(data / "images");
    iconsNetpbmAndX();
    texts(data / "documents");
    previews(data / "documents");
    std::printf("fuzz_seeds: %d seeds in %s\n", g_written, g_out.c_str());
    return 0;
}
