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

#include "welmo/platform/graphics/image_rep.hpp"
#include "welmo/platform/ipc/wire.hpp"
#include "welmo/platform/richtext/rtfd_data.hpp"
#include "welmo/platform/richtext/text_storage.hpp"
#include "welmo/server/welmo_background_server.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gio/gio.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace welmo;
using Bytes = std::vector<std::uint8_t>;

fs::path g_out;
int g_written = 0;

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void seed(const std::string& target, const std::string& name, const void* bytes, std::size_t size)
{
    const fs::path folder = g_out / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(static_cast<const char*>(bytes), std::streamsize(size));
    ++g_written;
}

void seed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    seed(target, name, bytes.data(), bytes.size());
}

void seed(const std::string& target, const std::string& name, const NSData& data)
{
    if (data)
        seed(target, name, data.bytes(), data.length());
}

Bytes concat(std::initializer_list<std::string_view> parts)
{
    Bytes out;
    for (std::string_view part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::string_view view(const Bytes& bytes) { return { reinterpret_cast<const char*>(bytes.data()), bytes.size() }; }

// A serialized value with the two bytes of dbus_fuzz in front.
void seedVariant(const std::string& name, int kind, GVariant* value)
{
    value = g_variant_ref_sink(value);
    Bytes bytes = { std::uint8_t(kind), 0 };
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_data(value));
    bytes.insert(bytes.end(), data, data + g_variant_get_size(value));
    seed("dbus_fuzz", name, bytes);
    g_variant_unref(value);
}

void seedMessage(const std::string& name, GDBusMessage* message)
{
    gsize size = 0;
    guchar* blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    if (blob) {
        Bytes bytes = { 5, 0 };
        bytes.insert(bytes.end(), blob, blob + size);
        seed("dbus_fuzz", name, bytes);
        g_free(blob);
    }
    g_object_unref(message);
}

void images(const fs::path& data)
{
    const std::map<std::string, std::string> targets = {
        { ".tif", "tiff_fuzz" }, { ".tiff", "tiff_fuzz" }, { ".png", "png_fuzz" }, { ".jpg", "jpeg_fuzz" },
        { ".jpeg", "jpeg_fuzz" }, { ".gif", "gif_fuzz" }, { ".bmp", "bmp_fuzz" }, { ".webp", "webp_fuzz" },
        { ".jp2", "jp2_fuzz" }, { ".j2k", "jp2_fuzz" }, { ".heic", "heif_fuzz" }, { ".avif", "heif_fuzz" },
        { ".jxl", "jxl_fuzz" }, { ".svg", "image_fuzz" },
    };
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        const auto target = targets.find(entry.path().extension().string());
        if (entry.is_regular_file() && target != targets.end()) {
            const Bytes bytes = readFile(entry.path());
            seed(target->second, entry.path().filename().string(), bytes);
            seed("image_fuzz", entry.path().filename().string(), bytes);
        }
    }

    using namespace welmo::testing;
    int n = 0;
    for (int colourType : { 0, 2, 3, 4, 6 })
        for (int depth : { 8, 16 }) {
            if (colourType == 3 && depth == 16)
                continue;
            PNGOptions options;
            options.colourType = colourType;
            options.depth = depth;
            options.samples = pattern(depth);
            options.transparency = colourType < 4;
            options.interlaced = depth == 16;
            options.pixelsPerMetre = 2835;
            seed("png_fuzz", "fixture" + std::to_string(n++) + ".png", makePNG(options));
        }
    n = 0;
    for (int compression : { 1, 5, 32773 })
        for (int layout = 0; layout < 4; ++layout) {
            TIFFOptions options;
            options.compression = compression;
            options.planar = layout == 1;
            options.tiled = layout == 2;
            options.pages = layout == 3 ? 2 : 1;
            options.colourMap = layout == 3;
            options.photometric = layout == 3 ? 3 : 2;
            options.samplesPerPixel = layout == 3 ? 1 : layout == 1 ? 4 : 3;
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
    n = 0;
    for (int components : { 1, 3, 4 })
        for (bool progressive : { false, true }) {
            JPEGOptions options;
            options.components = components;
            options.progressive = progressive;
            options.adobeInverted = components == 4 && progressive;
            options.quality = 50;
            options.densityUnit = 1;
            options.density = 72;
            // A photo turned on its side: EXIF (little-endian) with the
            // Orientation tag 6 in IFD0.
            if (components == 3)
                options.app1 = { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0 };
            seed("jpeg_fuzz", "fixture" + std::to_string(n++) + ".jpg", makeJPEG(options));
        }
    GIFFrame first { 0, 0, 4, 4, -1, 0, Bytes(16, 1) };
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
        options.width = 7;
        options.height = 5;
        options.components = kind == 4 ? 1 : kind >= 2 ? 4 : 3;
        options.yCbCr = kind < 3;
        options.chromaAcross = kind < 2 ? 2 : 1;
        options.chromaDown = kind == 0 ? 2 : 1;
        options.codeStream = kind == 1;
        options.enumeratedSpace = kind == 3 ? 12 : 0;
        if (kind == 4) {
            options.samples = [](int x, int y, int) { return unsigned(x + y) % 4; };
            options.palette = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250 };
        }
        seed("jp2_fuzz", "fixture" + std::to_string(n++) + (options.codeStream ? ".j2k" : ".jp2"), makeJP2(options));
    }

    // Photoshop, Targa, SGI and MacPaint files from the fixtures' writers.
    n = 0;
    for (int mode : { 0, 1, 2, 3, 4, 9 })
        for (bool packBits : { false, true }) {
            PSDOptions options;
            options.mode = mode;
            options.depth = mode == 0 ? 1 : mode == 4 ? 16 : 8;
            options.packBits = packBits;
            options.big = mode == 3 && packBits;
            options.transparency = mode == 3 || mode == 1;
            options.dpi = 144;
            options.samples = pattern(options.depth == 1 ? 1 : options.depth);
            seed("psd_fuzz", "fixture" + std::to_string(n++) + ".psd", makePSD(options));
        }
    n = 0;
    for (int type : { 1, 2, 3 })
        for (bool runLength : { false, true }) {
            TGAOptions options;
            options.type = type;
            options.runLength = runLength;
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
            options.sampleBytes = channels % 2 ? 1 : 2;
            options.samples = pattern(options.sampleBytes * 8);
            seed("sgi_fuzz", "fixture" + std::to_string(n++) + ".sgi", makeSGI(options));
        }
    for (bool macBinary : { false, true })
        seed("macpaint_fuzz", macBinary ? "macbinary.pntg" : "bare.pntg",
             makeMacPaint([](int x, int y) { return (x / 8 + y / 5) % 3 == 0; }, macBinary));

    // DNG files written from the specification, and OpenEXR files through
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
            options.orientation = bigEndian ? 6 : 1;
            seed("raw_fuzz", "fixture" + std::to_string(n++) + ".dng", makeDNG(options));
        }
    n = 0;
    for (const char* channels : { "RGBA", "RGB", "Y", "YA" })
        for (int compression : { 0, 1, 3, 4, 5, 7 }) {
            EXROptions options;
            options.width = 20;
            options.height = 12;
            options.channels = channels;
            options.compression = compression;
            options.tiled = compression == 4;
            options.type = compression == 5 ? EXROptions::Type::Float : EXROptions::Type::Half;
            seed("exr_fuzz", "fixture" + std::to_string(n++) + ".exr", makeEXR(options));
        }

    // BMP files have no encoder here but ours.
    for (bool alpha : { false, true }) {
        const auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 5, 3, 8, alpha ? 4 : 3, alpha, false,
                                                                        u"NSDeviceRGBColorSpace", 0, 0);
        if (!bitmap)
            continue;
        for (std::ptrdiff_t i = 0; i < bitmap->bytesPerPlane(); ++i)
            bitmap->bitmapData()[i] = std::uint8_t(i * 37);
        const std::string suffix = alpha ? "1" : "0";
        seed("bmp_fuzz", "ours" + suffix + ".bmp", bitmap->representationUsingType(NSBMPFileType));
        seed("jp2_fuzz", "ours" + suffix + ".jp2",
             bitmap->representationUsingType(NSJPEG2000FileType));
        seed("gif_fuzz", "ours" + suffix + ".gif", bitmap->representationUsingType(NSGIFFileType));
        seed("image_fuzz", "ours" + suffix + ".tif", bitmap->TIFFRepresentation());
    }
}

void texts(const fs::path& documents)
{
    const std::vector<std::string> rtfNames = { "styled.rtf", "japanese.rtf", "attachments.rtf" };
    const Bytes picture = readFile(documents / "picture.png");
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
        NSFileWrapper wrapper;
        wrapper.addRegularFileWithContents(NSData(rtf), u"TXT.rtf");
        wrapper.addRegularFileWithContents(NSData(picture), u"picture.png");
        wrapper.setPreferredFilename(NSString(u"Sample.rtfd"));
        seed("rtfd_data_fuzz", stem + ".rtfd", serializeRTFDData(wrapper));

        // Packages in the entry form of rtfd_package_fuzz.
        const std::string_view separator("\0\0\n", 3);
        seed("rtfd_package_fuzz", stem + "-package",
             concat({ "TXT.rtf\n", view(rtf), separator, "picture.png\n", view(picture) }));
    }
    for (const std::string name : { "notes.docx", "notes.odt", "notes-stored.docx", "notes-stored.odt" })
        seed("office_fuzz", name, readFile(documents / name));
    const Bytes styled = readFile(documents / "styled.rtf");
    seed("rtfd_package_fuzz", "odd-entries",
         concat({ "TXT.rtf\n", view(styled), std::string_view("\0\0\n", 3), "sub/\n{\\rtf1 inner}",
                  std::string_view("\0\0\n", 3), "link.png@picture.png", std::string_view("\0\0\n", 3),
                  "TXT.rtfd/\n{\\rtf1 nested}" }));

    // HTML files as they are.
    for (const char* name : { "styled.html", "latin1.html", "utf16.html" })
        seed("html_fuzz", name, readFile(documents / name));

    // Text in every encoding, two bytes of text_decoding_fuzz in front.
    const Bytes sample = readFile(documents / "sample.txt");
    const NSString text = initWithData(NSData(sample), NSUTF8StringEncoding);
    for (std::size_t i = 0; i < fuzz::kEncodingCount; ++i) {
        const NSData encoded = dataUsingEncoding(text, fuzz::kEncodings[i].encoding, true);
        for (std::uint8_t flags : { 0x00, 0x83 }) {
            Bytes bytes = { std::uint8_t(i), flags };
            if (encoded)
                bytes.insert(bytes.end(), encoded.bytes(), encoded.bytes() + encoded.length());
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

    // D-Bus: arguments and replies of both methods, as values and as messages.
    const std::string styledText(view(styled));
    seedVariant("rich-arguments", 0, g_variant_new("(s)", styledText.c_str()));
    seedVariant("rich-path", 0, g_variant_new("(s)", "/tmp/document.rtf"));
    for (std::size_t i = 0; i < rtfds.size(); ++i) {
        GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, rtfds[i].bytes(), rtfds[i].length(), 1);
        GVariant* children[] = { data, g_variant_new_string("/tmp/out.rtfd") };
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
    g_dbus_message_set_body(call, g_variant_new("(s)", "{\\rtf1 from a message}"));
    seedMessage("rich-message", call);

    WelmoBackgroundServer server;
    for (const std::string& name : rtfNames) {
        const id reply = server.RichDataWithContentsOfFile(NSString::fromUTF8((documents / name).string()));
        const std::string stem = fs::path(name).stem().string();
        if (GVariant* value = variantWithObject(reply, G_VARIANT_TYPE("aa{sv}")))
            seedVariant("reply-" + stem, 2, value);
        if (GVariant* value = variantWithObject(reply, G_VARIANT_TYPE_VARIANT))
            seedVariant("any-" + stem, 4, value);
    }
    seedVariant("written", 3, g_variant_new_boolean(TRUE));
    const id values = NSArray({ NSString(std::u16string_view(u"a\0b\xD800", 4)), NSNumber::numberWithInt(-3), NSNumber::numberWithDouble(0.5),
                                NSValue::valueWithRect(NSMakeRect(1, 2, 3, 4)), NSValue::valueWithSize({ 5, 6 }),
                                NSNull::null(), NSArray({ NSNumber::numberWithBool(true) }) });
    if (GVariant* value = variantWithObject(values, G_VARIANT_TYPE_VARIANT))
        seedVariant("any-kinds", 4, value);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds TESTS_DATA OUT\n");
        return 2;
    }
    const fs::path data = argv[1];
    g_out = argv[2];
    images(data / "images");
    texts(data / "documents");
    std::printf("fuzz_seeds: %d seeds in %s\n", g_written, g_out.c_str());
    return 0;
}
