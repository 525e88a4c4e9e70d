// JPEG 2000 on openjpeg: JP2 files and bare code streams of 1 to 4
// components of one size (grey, grey and alpha, RGB, RGBA; CMYK when the file
// says so), 1 to 16 bits, read as 8 or 16 bits. YCbCr (with or without
// alpha, its chroma whole or halved across, down or both) is read as RGB,
// and a palette's indices as the colours they name. Decoding is strict: a
// code stream cut short answers nil.
//
// Colour: a JP2 file's colr box names an enumerated space or holds an ICC
// profile. openjpeg hands the profile over as icc_profile_buf with the
// decoded picture only (a bitmap read by reference takes it when its pixels
// are decoded); it is kept beside the samples when it suits them. openjpeg
// 2.5 cannot write a profile (it marks the colr box as holding one but never
// copies it in, and asserts on writing the box), so the writer lets it name
// the samples sRGB or grey and then puts the bitmap's profile into that box
// itself, as JP2's restricted ICC method: a matrix-and-curves or grey
// profile. Other profiles are not written.

#include "codecs.hpp"
#include "colour.hpp"
#include "../pixels.hpp"

#include "../libraries/libraries.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace welmo::detail {

namespace {

constexpr std::uint8_t kJP2Signature[] = { 0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10 };
constexpr std::uint8_t kCodeStreamSignature[] = { 0xFF, 0x4F, 0xFF, 0x51 };

void quiet(const char*, void*) {}

struct ReadStream {
    Bytes bytes;
    std::uint64_t position = 0;
};

OPJ_SIZE_T readData(void* buffer, OPJ_SIZE_T length, void* user)
{
    auto* stream = static_cast<ReadStream*>(user);
    if (stream->position >= stream->bytes.size())
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t count = std::min<std::uint64_t>(length, stream->bytes.size() - stream->position);
    std::memcpy(buffer, stream->bytes.data() + stream->position, count);
    stream->position += count;
    return count;
}

OPJ_OFF_T skipData(OPJ_OFF_T length, void* user)
{
    auto* stream = static_cast<ReadStream*>(user);
    if (length < 0 && std::uint64_t(-length) > stream->position)
        return -1;
    stream->position = std::min<std::uint64_t>(stream->position + length, stream->bytes.size());
    return length;
}

OPJ_BOOL seekData(OPJ_OFF_T offset, void* user)
{
    auto* stream = static_cast<ReadStream*>(user);
    if (offset < 0 || std::uint64_t(offset) > stream->bytes.size())
        return OPJ_FALSE;
    stream->position = std::uint64_t(offset);
    return OPJ_TRUE;
}

struct Session {
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    ~Session()
    {
        if (image)
            libraries::openjpeg()->opj_image_destroy(image);
        if (stream)
            libraries::openjpeg()->opj_stream_destroy(stream);
        if (codec)
            libraries::openjpeg()->opj_destroy_codec(codec);
    }
};

void silence(opj_codec_t* codec)
{
    libraries::openjpeg()->opj_set_info_handler(codec, quiet, nullptr);
    libraries::openjpeg()->opj_set_warning_handler(codec, quiet, nullptr);
    libraries::openjpeg()->opj_set_error_handler(codec, quiet, nullptr);
}

// The ICC profile of a JP2 file's colr box when it suits the samples; nil
// for an enumerated space (sRGB, greyscale), none, or a profile that does not
// suit. openjpeg marks a CIELab description with a buffer of no length.
NSData profileOfJP2(const opj_image_t& image, ColourModel model)
{
    if (!image.icc_profile_buf || image.icc_profile_len == 0)
        return nullptr;
    return usableProfile(Bytes(image.icc_profile_buf, image.icc_profile_len), model);
}

std::uint32_t read32(Bytes bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8
        | bytes[at + 3];
}

// JP2 boxes: a 32-bit big-endian length (1: a 64-bit one follows the type;
// 0: to the end), a four-character type, the contents.
struct Box {
    std::size_t start = 0, contents = 0, end = 0;
};
std::optional<Box> boxAt(Bytes bytes, std::size_t start, std::size_t end, const char (&type)[5])
{
    while (start + 8 <= end) {
        std::uint64_t length = read32(bytes, start);
        std::size_t contents = start + 8;
        if (length == 1) {
            if (start + 16 > end)
                return std::nullopt;
            length = std::uint64_t(read32(bytes, start + 8)) << 32 | read32(bytes, start + 12);
            contents = start + 16;
        } else if (length == 0) {
            length = end - start;
        }
        if (length < contents - start || length > end - start)
            return std::nullopt;
        if (std::memcmp(bytes.data() + start + 4, type, 4) == 0)
            return Box { start, contents, start + std::size_t(length) };
        start += std::size_t(length);
    }
    return std::nullopt;
}

// What a JP2 file's header says that openjpeg reports only once the
// picture is decoded, while the bitmap's layout follows it before then: the
// enumerated colour space its first colour box names (16 sRGB, 17 grey, 18
// sYCC, 24 e-sYCC, 12 CMYK, ...; 0 for a profile, a code stream or no box),
// and the channels and depth that a palette maps the samples to (0 when it
// maps none: openjpeg applies a palette only through a component mapping).
constexpr std::uint32_t kCMYK = 12, kSYCC = 18, kESYCC = 24;
struct HeaderBoxes {
    std::uint32_t space = 0;
    unsigned paletteChannels = 0, palettePrecision = 0;
    bool signedPalette = false;
};
HeaderBoxes headerBoxesOf(Bytes bytes)
{
    HeaderBoxes boxes;
    const std::optional<Box> header = boxAt(bytes, 0, bytes.size(), "jp2h");
    if (!header)
        return boxes;
    const std::optional<Box> colour = boxAt(bytes, header->contents, header->end, "colr");
    if (colour && colour->end - colour->contents >= 7 && bytes[colour->contents] == 1)
        boxes.space = read32(bytes, colour->contents + 3);
    const std::optional<Box> palette = boxAt(bytes, header->contents, header->end, "pclr");
    const std::optional<Box> mapping = boxAt(bytes, header->contents, header->end, "cmap");
    if (palette && mapping && palette->end - palette->contents >= 3) {
        const unsigned columns = bytes[palette->contents + 2];
        for (unsigned i = 0; i < columns && palette->contents + 3 + i < palette->end; ++i) {
            const std::uint8_t depth = bytes[palette->contents + 3 + i];
            boxes.palettePrecision = std::max(boxes.palettePrecision, unsigned(depth & 0x7F) + 1);
            boxes.signedPalette |= (depth & 0x80) != 0;
        }
        boxes.paletteChannels = unsigned((mapping->end - mapping->contents) / 4);
    }
    return boxes;
}

// Whether the components are Y, Cb and Cr (and alpha): the file says so
// (sYCC, e-sYCC), or it names no space and its chroma is subsampled, which
// RGB never is.
bool isYCbCr(const opj_image_t& image, std::uint32_t space)
{
    if (image.numcomps != 3 && image.numcomps != 4)
        return false;
    if (space == kSYCC || space == kESYCC)
        return true;
    return space == 0 && (image.comps[1].dx > 1 || image.comps[1].dy > 1);
}

// A component's extent on the reference grid from x0 to x1 at a sampling
// step: JPEG 2000 puts its samples at the multiples of the step.
std::uint32_t samplesAcross(std::uint64_t x0, std::uint64_t x1, std::uint64_t step)
{
    return std::uint32_t((x1 + step - 1) / step - (x0 + step - 1) / step);
}

// Whether openjpeg may decode the components into a bitmap of the
// picture's size: each is whole (chroma of YCbCr may be halved), unsigned
// (chroma of YCbCr may be signed), and 1 to 16 bits; YCbCr's three share
// one depth.
bool componentsFit(const opj_image_t& image, bool ycc)
{
    for (unsigned c = 0; c < image.numcomps; ++c) {
        const opj_image_comp_t& component = image.comps[c];
        const bool chroma = ycc && (c == 1 || c == 2);
        const OPJ_UINT32 mostStep = chroma ? 2 : 1;
        if (component.dx < 1 || component.dy < 1 || component.dx > mostStep || component.dy > mostStep)
            return false;
        if (component.prec < 1 || component.prec > 16 || (component.sgnd && !chroma))
            return false;
        if (chroma && component.prec != image.comps[0].prec)
            return false;
    }
    return true;
}

// For each of count pixels from a grid position on, the index of the
// chroma sample that stands for it: the last one at or before it (the first
// when the component starts after it), of a component sampled at every
// step-th grid position from the first such position at or after start.
//   start 0, count 5, step 2, samples 3 => 0 0 1 1 2
//   start 1, count 4, step 2, samples 2 => 0 0 0 1
std::vector<std::uint32_t> chromaIndices(std::uint32_t start, std::uint32_t count, std::uint32_t step,
                                         std::uint32_t samples)
{
    const std::uint64_t first = (std::uint64_t(start) + step - 1) / step;
    std::vector<std::uint32_t> indices(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = (std::uint64_t(start) + i) / step;
        indices[i] = at < first ? 0 : std::uint32_t(std::min<std::uint64_t>(at - first, samples - 1));
    }
    return indices;
}

// Decoded Y, Cb and Cr made into R, G and B of Y's depth a row at a time,
// with sYCC's matrix (BT.601's, over the full range).
struct YCbCrToRGB {
    const opj_image_t& image;
    std::uint32_t width;
    std::vector<std::uint32_t> cbColumns, crColumns, cbRows, crRows;

    explicit YCbCrToRGB(const opj_image_t& image)
        : image(image)
        , width(image.x1 - image.x0)
        , cbColumns(chromaIndices(image.x0, width, image.comps[1].dx, image.comps[1].w))
        , crColumns(chromaIndices(image.x0, width, image.comps[2].dx, image.comps[2].w))
        , cbRows(chromaIndices(image.y0, image.y1 - image.y0, image.comps[1].dy, image.comps[1].h))
        , crRows(chromaIndices(image.y0, image.y1 - image.y0, image.comps[2].dy, image.comps[2].h))
    {
    }

    // Row y as three runs of width samples: R, then G, then B.
    void convertRow(std::uint32_t y, OPJ_INT32* out) const
    {
        const opj_image_comp_t& luma = image.comps[0];
        const opj_image_comp_t& cb = image.comps[1];
        const opj_image_comp_t& cr = image.comps[2];
        const std::int64_t top = (std::int64_t(1) << luma.prec) - 1;
        const std::int64_t cbMiddle = cb.sgnd ? 0 : std::int64_t(1) << (cb.prec - 1);
        const std::int64_t crMiddle = cr.sgnd ? 0 : std::int64_t(1) << (cr.prec - 1);
        const auto clamp = [top](std::int64_t value) { return OPJ_INT32(std::clamp<std::int64_t>(value, 0, top)); };
        // The matrix's entries in 16.16 fixed point.
        constexpr std::int64_t kRedFromCr = 91881, kGreenFromCb = 22554, kGreenFromCr = 46802, kBlueFromCb = 116130;
        constexpr std::int64_t kHalf = 1 << 15;
        const OPJ_INT32* lumaRow = luma.data + std::size_t(y) * width;
        const OPJ_INT32* cbRow = cb.data + std::size_t(cbRows[y]) * cb.w;
        const OPJ_INT32* crRow = cr.data + std::size_t(crRows[y]) * cr.w;
        OPJ_INT32* red = out;
        OPJ_INT32* green = out + width;
        OPJ_INT32* blue = out + 2 * std::size_t(width);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::int64_t Y = std::int64_t(lumaRow[x]) << 16;
            const std::int64_t blueDifference = cbRow[cbColumns[x]] - cbMiddle;
            const std::int64_t redDifference = crRow[crColumns[x]] - crMiddle;
            red[x] = clamp((Y + kRedFromCr * redDifference + kHalf) >> 16);
            green[x] = clamp((Y - kGreenFromCb * blueDifference - kGreenFromCr * redDifference + kHalf) >> 16);
            blue[x] = clamp((Y + kBlueFromCb * blueDifference + kHalf) >> 16);
        }
    }
};

void appendBigEndian32(std::vector<std::uint8_t>& out, std::size_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// The JP2 file with its header's colour box replaced by one holding the
// profile (method 2, restricted ICC); nil when the file has no such box
// where openjpeg writes it.
NSData withProfileInColourBox(const NSData& file, const NSData& profile)
{
    const Bytes bytes = file.span();
    const std::optional<Box> header = boxAt(bytes, 0, bytes.size(), "jp2h");
    const std::optional<Box> colour = header ? boxAt(bytes, header->contents, header->end, "colr") : std::nullopt;
    if (!colour || header->contents != header->start + 8 || colour->contents != colour->start + 8)
        return nullptr;
    const std::size_t colourLength = 8 + 3 + profile.length();
    const std::size_t headerLength = header->end - header->start - (colour->end - colour->start) + colourLength;
    if (headerLength > 0xFFFFFFFFu)
        return nullptr;
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size() + profile.length());
    out.insert(out.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(header->start));
    appendBigEndian32(out, headerLength);
    out.insert(out.end(), { 'j', 'p', '2', 'h' });
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(header->contents), bytes.begin() + std::ptrdiff_t(colour->start));
    appendBigEndian32(out, colourLength);
    out.insert(out.end(), { 'c', 'o', 'l', 'r', 2, 0, 0 }); // method, precedence, approximation
    out.insert(out.end(), profile.span().begin(), profile.span().end());
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(colour->end), bytes.end());
    return NSData(out.data(), out.size());
}

} // namespace

bool sniffJPEG2000(Bytes bytes)
{
    return (bytes.size() >= sizeof kJP2Signature && std::memcmp(bytes.data(), kJP2Signature, sizeof kJP2Signature) == 0)
        || (bytes.size() >= sizeof kCodeStreamSignature
            && std::memcmp(bytes.data(), kCodeStreamSignature, sizeof kCodeStreamSignature) == 0);
}

BitmapList readJPEG2000(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !sniffJPEG2000(bytes) || !libraries::openjpeg())
        return {};
    const bool jp2 = bytes[0] == 0;
    Session session;
    session.codec = libraries::openjpeg()->opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!session.codec)
        return {};
    silence(session.codec);
    opj_dparameters_t parameters;
    libraries::openjpeg()->opj_set_default_decoder_parameters(&parameters);
    if (!libraries::openjpeg()->opj_setup_decoder(session.codec, &parameters))
        return {};
    libraries::openjpeg()->opj_decoder_set_strict_mode(session.codec, OPJ_TRUE);
    ReadStream input { bytes, 0 };
    session.stream = libraries::openjpeg()->opj_stream_create(64 * 1024, OPJ_TRUE);
    if (!session.stream)
        return {};
    libraries::openjpeg()->opj_stream_set_user_data(session.stream, &input, nullptr);
    libraries::openjpeg()->opj_stream_set_user_data_length(session.stream, bytes.size());
    libraries::openjpeg()->opj_stream_set_read_function(session.stream, readData);
    libraries::openjpeg()->opj_stream_set_skip_function(session.stream, skipData);
    libraries::openjpeg()->opj_stream_set_seek_function(session.stream, seekData);
    if (!libraries::openjpeg()->opj_read_header(session.stream, session.codec, &session.image) || !session.image)
        return {};

    const opj_image_t& image = *session.image;
    const std::uint64_t width = image.x1 - image.x0, height = image.y1 - image.y0;
    // A palette makes the channels of its component mapping out of the
    // code stream's components.
    const HeaderBoxes boxes = jp2 ? headerBoxesOf(bytes) : HeaderBoxes {};
    const bool palette = boxes.paletteChannels > 0;
    const unsigned count = palette ? boxes.paletteChannels : image.numcomps;
    if (image.x1 <= image.x0 || image.y1 <= image.y0 || count < 1 || count > 4 || image.numcomps < 1
        || image.numcomps > 4 || boxes.signedPalette)
        return {};
    if (width * height > kMaxBitmapPixels)
        return refuseSize(width, height), BitmapList {};
    // Each tile of each component costs the decoder some ten kilobytes of
    // bookkeeping: a grid of tiny tiles over a large image exhausts memory
    // before a sample is read. 2^15 of them is 128 × 128 tiles of a
    // 2^28-pixel RGB image, or finer ones on smaller images.
    constexpr std::uint64_t kMostTileComponents = 1 << 15;
    opj_codestream_info_v2_t* info = libraries::openjpeg()->opj_get_cstr_info(session.codec);
    const std::uint64_t tiles = info ? std::uint64_t(info->tw) * info->th : UINT64_MAX;
    // openjpeg decodes into the picture's own buffers only when one tile is
    // exactly the picture; otherwise it holds the tile it decodes beside them.
    const bool tileIsPicture = info && tiles == 1 && info->tx0 == 0 && info->ty0 == 0 && image.x0 == 0
        && image.y0 == 0 && image.x1 == info->tdx && image.y1 == info->tdy;
    const std::uint64_t tileArea
        = info ? std::min<std::uint64_t>(info->tdx, width) * std::min<std::uint64_t>(info->tdy, height) : 0;
    libraries::openjpeg()->opj_destroy_cstr_info(&info);
    if (tiles > kMostTileComponents / image.numcomps)
        return {};
    // The decoder holds every sample of the picture as a 32-bit integer
    // before we pack them, those of a palette's channels and of a tile
    // apart from the picture too: that, not the bitmap, is the larger buffer.
    const std::uint64_t decodedSamples = width * height * (image.numcomps + (palette ? count : 0))
        + (tileIsPicture ? 0 : tileArea * image.numcomps);
    if (decodedSamples * sizeof(OPJ_INT32) > kMaxBitmapBytes)
        return refuseSize(width, height), BitmapList {};
    const bool ycc = !palette && isYCbCr(image, boxes.space);
    if (!componentsFit(image, ycc))
        return {};
    unsigned precision = boxes.palettePrecision;
    for (unsigned c = 0; c < image.numcomps; ++c)
        precision = std::max(precision, image.comps[c].prec);
    BitmapLayout layout;
    layout.pixelsWide = static_cast<int>(width);
    layout.pixelsHigh = static_cast<int>(height);
    layout.bitsPerSample = precision > 8 ? 16 : 8;
    layout.samplesPerPixel = static_cast<int>(count);
    const bool cmyk = boxes.space == kCMYK && count == 4;
    layout.hasAlpha = count == 2 || (count == 4 && !cmyk);
    layout.colorSpaceName = count <= 2 ? NSCalibratedWhiteColorSpace : cmyk ? NSDeviceCMYKColorSpace : NSCalibratedRGBColorSpace;
    auto bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
    if (!bitmap || mode == ReadMode::HeaderOnly)
        return bitmap ? BitmapList { bitmap } : BitmapList {};

    if (!libraries::openjpeg()->opj_decode(session.codec, session.stream, session.image) || !libraries::openjpeg()->opj_end_decompress(session.codec, session.stream))
        return {};
    if (image.numcomps != count || !componentsFit(image, ycc))
        return {};
    for (unsigned c = 0; c < count; ++c) {
        const opj_image_comp_t& component = image.comps[c];
        if (!component.data || component.w != samplesAcross(image.x0, image.x1, component.dx)
            || component.h != samplesAcross(image.y0, image.y1, component.dy) || component.w == 0 || component.h == 0)
            return {};
    }
    BitmapAccess::setProfile(*bitmap, profileOfJP2(image, colourModelOf(bitmap->colorSpaceName().view())));
    // YCbCr's first three components are made into a row of RGB, of Y's
    // depth, before they are packed.
    std::optional<YCbCrToRGB> toRGB;
    std::vector<OPJ_INT32> rgb;
    if (ycc) {
        toRGB.emplace(image);
        rgb.resize(3 * std::size_t(width));
    }
    const std::uint32_t maximum = layout.bitsPerSample == 16 ? 65535 : 255;
    for (int y = 0; y < layout.pixelsHigh; ++y) {
        std::uint8_t* row = bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow();
        if (toRGB)
            toRGB->convertRow(std::uint32_t(y), rgb.data());
        for (unsigned c = 0; c < count; ++c) {
            const opj_image_comp_t& component = image.comps[c];
            const std::uint32_t top = (std::uint32_t(1) << component.prec) - 1;
            const OPJ_INT32* in = toRGB && c < 3 ? rgb.data() + c * std::size_t(width)
                                                 : component.data + std::size_t(y) * width;
            for (int x = 0; x < layout.pixelsWide; ++x) {
                const std::uint32_t value = static_cast<std::uint32_t>(std::clamp<OPJ_INT32>(in[x], 0, OPJ_INT32(top)));
                const std::uint32_t scaled = top == maximum ? value : (value * maximum + top / 2) / top;
                if (maximum == 255)
                    row[std::size_t(x) * count + c] = static_cast<std::uint8_t>(scaled);
                else
                    reinterpret_cast<std::uint16_t*>(row)[std::size_t(x) * count + c] = static_cast<std::uint16_t>(scaled);
            }
        }
    }
    // Opacity is stored straight unless the file marks it premultiplied (2).
    if (layout.hasAlpha && image.comps[count - 1].alpha != 2)
        premultiply(*bitmap);
    return { bitmap };
}

// Writing.

namespace {

OPJ_SIZE_T writeData(void* buffer, OPJ_SIZE_T length, void* user)
{
    auto* sink = static_cast<ByteSink*>(user);
    sink->write(buffer, length);
    return sink->failed() ? static_cast<OPJ_SIZE_T>(-1) : length;
}

OPJ_OFF_T skipWritten(OPJ_OFF_T length, void* user)
{
    auto* sink = static_cast<ByteSink*>(user);
    if (length < 0 && std::size_t(-length) > sink->position())
        return -1;
    sink->seek(sink->position() + static_cast<std::size_t>(length));
    return length;
}

OPJ_BOOL seekWritten(OPJ_OFF_T offset, void* user)
{
    if (offset < 0)
        return OPJ_FALSE;
    static_cast<ByteSink*>(user)->seek(static_cast<std::size_t>(offset));
    return OPJ_TRUE;
}

} // namespace

NSData writeJPEG2000(const NSBitmapImageRep& bitmap, float factor)
{
    if (!bitmap.bitmapData())
        return nullptr;
    const RowFormat format = naturalFormat(bitmap, true, true);
    const int count = format.samples();
    const int width = bitmap.pixelsWide(), height = bitmap.pixelsHigh();
    std::vector<opj_image_cmptparm_t> parameters(static_cast<std::size_t>(count));
    for (opj_image_cmptparm_t& component : parameters) {
        std::memset(&component, 0, sizeof component);
        component.dx = component.dy = 1;
        component.w = static_cast<OPJ_UINT32>(width);
        component.h = static_cast<OPJ_UINT32>(height);
        component.prec = static_cast<OPJ_UINT32>(format.bitsPerSample);
        component.sgnd = 0;
    }
    Session session;
    session.image = libraries::openjpeg()->opj_image_create(static_cast<OPJ_UINT32>(count), parameters.data(),
                                     format.model == ColourModel::Grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!session.image)
        return nullptr;
    opj_image_t& image = *session.image;
    image.x0 = image.y0 = 0;
    image.x1 = static_cast<OPJ_UINT32>(width);
    image.y1 = static_cast<OPJ_UINT32>(height);
    if (format.alpha)
        image.comps[count - 1].alpha = 1;
    RowSource source(bitmap, format);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = source.row(y);
        for (int c = 0; c < count; ++c) {
            OPJ_INT32* out = image.comps[c].data + std::size_t(y) * width;
            for (int x = 0; x < width; ++x)
                out[x] = format.bitsPerSample == 16 ? reinterpret_cast<const std::uint16_t*>(row)[std::size_t(x) * count + c]
                                                    : row[std::size_t(x) * count + c];
        }
    }

    opj_cparameters_t settings;
    libraries::openjpeg()->opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.cp_disto_alloc = 1;
    if (factor >= 1.0f) {
        settings.tcp_rates[0] = 0; // lossless
        settings.irreversible = 0;
    } else {
        settings.tcp_rates[0] = 1.0f + (1.0f - factor) * 49.0f; // compression ratio, 1:1 to 50:1
        settings.irreversible = 1;
    }
    int resolutions = 1;
    while (resolutions < 6 && (std::min(width, height) >> resolutions) > 0)
        ++resolutions;
    settings.numresolution = resolutions;
    settings.tcp_mct = count >= 3 ? 1 : 0;
    if (!libraries::openjpeg())
        return nullptr;
    session.codec = libraries::openjpeg()->opj_create_compress(OPJ_CODEC_JP2);
    if (!session.codec)
        return nullptr;
    silence(session.codec);
    if (!libraries::openjpeg()->opj_setup_encoder(session.codec, &settings, session.image))
        return nullptr;
    ByteSink sink;
    session.stream = libraries::openjpeg()->opj_stream_create(1 << 20, OPJ_FALSE);
    if (!session.stream)
        return nullptr;
    libraries::openjpeg()->opj_stream_set_user_data(session.stream, &sink, nullptr);
    libraries::openjpeg()->opj_stream_set_write_function(session.stream, writeData);
    libraries::openjpeg()->opj_stream_set_skip_function(session.stream, skipWritten);
    libraries::openjpeg()->opj_stream_set_seek_function(session.stream, seekWritten);
    if (!libraries::openjpeg()->opj_start_compress(session.codec, session.image, session.stream) || !libraries::openjpeg()->opj_encode(session.codec, session.stream)
        || !libraries::openjpeg()->opj_end_compress(session.codec, session.stream))
        return nullptr;
    libraries::openjpeg()->opj_stream_destroy(session.stream);
    session.stream = nullptr;
    NSData written = sink.take();
    const NSData profile = profileForWriting(bitmap, format.model);
    if (!written || !profile || !isMatrixShaperProfile(profile, format.model))
        return written;
    return withProfileInColourBox(written, profile);
}

} // namespace welmo::detail
