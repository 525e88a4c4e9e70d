// JPEG on libjpeg-turbo: grey, RGB (from YCbCr) and CMYK (from CMYK or
// YCCK), baseline or progressive. Adobe writes CMYK inverted (0 is full
// ink); such files are turned back so that 255 is full ink. The reduced
// reads are in jpeg_reduced.cpp.

#include "codecs.hpp"
#include "colour.hpp"
#include "jpeg_decoder.hpp"
#include "orientation.hpp"
#include "../pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace welmo::detail {

namespace {

// More warnings than this (each is one damaged spot) and the file is refused
// rather than decoded on and on.
constexpr int kMaxWarnings = 1000;

[[noreturn]] void errorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JPEGErrorManager*>(info->err)->jump, 1); }

void emitMessage(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<JPEGErrorManager*>(info->err);
    if (level < 0 && (errors->strict || ++errors->warnings > kMaxWarnings))
        std::longjmp(errors->jump, 1);
}

void outputMessage(j_common_ptr) {}

void installErrorManager(JPEGErrorManager& errors)
{
    jpeg_std_error(&errors.base);
    errors.base.error_exit = errorExit;
    errors.base.emit_message = emitMessage;
    errors.base.output_message = outputMessage;
}

double dotsPerInch(int unit, unsigned density)
{
    if (density == 0)
        return 72;
    if (unit == 1)
        return density;
    if (unit == 2)
        return density * 2.54;
    return 72;
}

} // namespace

JPEGDecoder::JPEGDecoder(bool strict)
{
    errors.strict = strict;
    installErrorManager(errors);
    info.err = &errors.base;
}

JPEGDecoder::~JPEGDecoder()
{
    if (created)
        jpeg_destroy_decompress(&info);
}

bool readJPEGHeader(JPEGDecoder* decoder, Bytes bytes, BitmapLayout* layout, jpeg_source_mgr* source)
{
    jpeg_decompress_struct* info = &decoder->info;
    if (setjmp(decoder->errors.jump))
        return false;
    jpeg_create_decompress(info);
    decoder->created = true;
    info->mem->max_memory_to_use = static_cast<long>(kMaxBitmapBytes);
    if (source)
        info->src = source;
    else
        jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK)
        return false;
    layout->pixelsWide = static_cast<int>(info->image_width);
    layout->pixelsHigh = static_cast<int>(info->image_height);
    if (info->image_width == 0 || info->image_height == 0)
        return false;
    if (std::uint64_t(info->image_width) * info->image_height > kMaxBitmapPixels)
        return refuseSize(info->image_width, info->image_height);
    switch (info->jpeg_color_space) {
    case JCS_GRAYSCALE:
        info->out_color_space = JCS_GRAYSCALE;
        layout->samplesPerPixel = 1;
        layout->colorSpaceName = NSCalibratedWhiteColorSpace;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        info->out_color_space = JCS_CMYK;
        layout->samplesPerPixel = 4;
        layout->colorSpaceName = NSDeviceCMYKColorSpace;
        break;
    default:
        info->out_color_space = JCS_RGB;
        layout->samplesPerPixel = 3;
        layout->colorSpaceName = NSCalibratedRGBColorSpace;
        break;
    }
    layout->bitsPerSample = 8;
    layout->horizontalDPI = dotsPerInch(info->density_unit, info->X_density);
    layout->verticalDPI = dotsPerInch(info->density_unit, info->Y_density);
    return true;
}

bool decodeJPEGRows(JPEGDecoder* decoder, std::uint8_t* data, std::ptrdiff_t rowBytes, int wide, int high, int samples)
{
    jpeg_decompress_struct* info = &decoder->info;
    if (setjmp(decoder->errors.jump))
        return false;
    jpeg_start_decompress(info);
    if (info->output_width != unsigned(wide) || info->output_height != unsigned(high) || info->output_components != samples)
        return false;
    JSAMPROW rows[16];
    while (info->output_scanline < info->output_height) {
        const unsigned first = info->output_scanline;
        const unsigned count = std::min<unsigned>(16, info->output_height - first);
        for (unsigned i = 0; i < count; ++i)
            rows[i] = data + std::ptrdiff_t(first + i) * rowBytes;
        if (jpeg_read_scanlines(info, rows, count) == 0)
            break;
    }
    if (info->out_color_space == JCS_CMYK && info->saw_Adobe_marker)
        for (int y = 0; y < high; ++y) {
            std::uint8_t* row = data + std::ptrdiff_t(y) * rowBytes;
            for (std::size_t i = 0; i < std::size_t(wide) * 4; ++i)
                row[i] = static_cast<std::uint8_t>(255 - row[i]);
        }
    jpeg_abort_decompress(info);
    return true;
}

bool scaleJPEGOutput(JPEGDecoder* decoder, int denominator, int* wide, int* high)
{
    jpeg_decompress_struct* info = &decoder->info;
    if (setjmp(decoder->errors.jump))
        return false;
    info->scale_num = 1;
    info->scale_denom = static_cast<unsigned>(denominator);
    jpeg_calc_output_dimensions(info);
    *wide = static_cast<int>(info->output_width);
    *high = static_cast<int>(info->output_height);
    return true;
}

ColourModel jpegModelOf(const BitmapLayout& layout)
{
    return layout.samplesPerPixel == 1 ? ColourModel::Grey
        : layout.samplesPerPixel == 4  ? ColourModel::CMYK
                                       : ColourModel::RGB;
}

namespace {

bool readRows(JPEGDecoder* decoder, NSBitmapImageRep* bitmap)
{
    return decodeJPEGRows(decoder, bitmap->bitmapData(), bitmap->bytesPerRow(), bitmap->pixelsWide(),
                          bitmap->pixelsHigh(), bitmap->samplesPerPixel());
}

} // namespace

NSData iccProfileOfJPEG(Bytes bytes)
{
    // APP2 segments "ICC_PROFILE\0", sequence number (from 1), count, then a
    // part of the profile; the parts join in sequence order.
    constexpr std::string_view kSignature { "ICC_PROFILE\0", 12 };
    constexpr int kNoCount = 0;
    std::vector<std::uint8_t> parts[256];
    int count = kNoCount;
    std::size_t total = 0;
    std::size_t at = 2;
    if (!sniffJPEG(bytes))
        return nullptr;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF)
            return nullptr;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2 || at + 2 + length > bytes.size())
            break;
        const Bytes body = bytes.subspan(at + 4, length - 2);
        if (marker == 0xE2 && body.size() > kSignature.size() + 2
            && std::memcmp(body.data(), kSignature.data(), kSignature.size()) == 0) {
            const int sequence = body[12], partCount = body[13];
            if (sequence == 0 || partCount == 0 || sequence > partCount || (count != kNoCount && count != partCount)
                || !parts[sequence].empty())
                return nullptr;
            count = partCount;
            const Bytes part = body.subspan(14);
            total += part.size();
            if (part.empty() || total > kMaxProfileBytes)
                return nullptr;
            parts[sequence].assign(part.begin(), part.end());
        }
        at += 2 + length;
    }
    if (count == kNoCount)
        return nullptr;
    std::vector<std::uint8_t> profile;
    profile.reserve(total);
    for (int sequence = 1; sequence <= count; ++sequence) {
        if (parts[sequence].empty())
            return nullptr;
        profile.insert(profile.end(), parts[sequence].begin(), parts[sequence].end());
    }
    return NSData(profile.data(), profile.size());
}

bool sniffJPEG(Bytes bytes) { return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF; }

BitmapList readJPEG(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !sniffJPEG(bytes))
        return {};
    JPEGDecoder decoder;
    BitmapLayout layout;
    if (!readJPEGHeader(&decoder, bytes, &layout))
        return {};
    const int orientation = orientationOfJPEG(bytes);
    const NSData profile = usableProfile(iccProfileOfJPEG(bytes).span(), jpegModelOf(layout));
    if (mode == ReadMode::HeaderOnly) {
        orientLayout(layout, orientation);
        auto bitmap = BitmapAccess::make(layout, false);
        if (bitmap)
            BitmapAccess::setProfile(*bitmap, profile);
        return bitmap ? BitmapList { bitmap } : BitmapList {};
    }
    auto bitmap = BitmapAccess::make(layout, true);
    if (!bitmap || !readRows(&decoder, bitmap.get()))
        return {};
    BitmapAccess::setProfile(*bitmap, profile);
    bitmap = orientedBitmap(std::move(bitmap), orientation);
    return bitmap ? BitmapList { bitmap } : BitmapList {};
}

std::optional<bool> jpegHoldsPicture(Bytes, int) { return true; }

// Writing.

namespace {

struct Encoder {
    jpeg_compress_struct info {};
    JPEGErrorManager errors;
    bool created = false;
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    std::uint8_t* scratch = nullptr; // one row
    NSData profile;                  // written in APP2 segments when not nil
    ~Encoder()
    {
        if (created)
            jpeg_destroy_compress(&info);
        std::free(output);
    }
};

bool encode(Encoder* encoder, const NSBitmapImageRep* bitmap, RowSource* source, ColourModel model, int quality)
{
    jpeg_compress_struct* info = &encoder->info;
    if (setjmp(encoder->errors.jump))
        return false;
    jpeg_create_compress(info);
    encoder->created = true;
    jpeg_mem_dest(info, &encoder->output, &encoder->outputSize);
    info->image_width = static_cast<JDIMENSION>(bitmap->pixelsWide());
    info->image_height = static_cast<JDIMENSION>(bitmap->pixelsHigh());
    info->input_components = colourSamplesOf(model);
    info->in_color_space = model == ColourModel::Grey ? JCS_GRAYSCALE : model == ColourModel::CMYK ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality, TRUE);
    const NSSize size = bitmap->size();
    if (size.width > 0 && size.height > 0) {
        info->density_unit = 1;
        info->X_density = static_cast<UINT16>(std::clamp(std::lround(bitmap->pixelsWide() * 72.0 / size.width), 1L, 65535L));
        info->Y_density = static_cast<UINT16>(std::clamp(std::lround(bitmap->pixelsHigh() * 72.0 / size.height), 1L, 65535L));
    }
    jpeg_start_compress(info, TRUE);
    if (encoder->profile)
        jpeg_write_icc_profile(info, encoder->profile.bytes(), static_cast<unsigned>(encoder->profile.length()));
    // CMYK goes out inverted, as Adobe writes it and as readers expect of a
    // file with an Adobe marker (which libjpeg writes for CMYK).
    std::uint8_t* inverted = model == ColourModel::CMYK ? encoder->scratch : nullptr;
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(source->row(static_cast<int>(info->next_scanline)));
        if (inverted) {
            for (std::size_t i = 0; i < source->rowBytes(); ++i)
                inverted[i] = static_cast<std::uint8_t>(255 - row[i]);
            row = inverted;
        }
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

} // namespace

NSData writeJPEG(const NSBitmapImageRep& bitmap, float quality)
{
    if (!bitmap.bitmapData())
        return nullptr;
    // JPEG has no alpha: colour is written as stored, premultiplied, which is
    // the picture over black.
    RowFormat format = naturalFormat(bitmap, false, false);
    if (colourModelOf(bitmap.colorSpaceName().view()) == ColourModel::CMYK)
        format.model = ColourModel::CMYK;
    format.alpha = false;
    RowSource source(bitmap, format);
    std::vector<std::uint8_t> scratch(source.rowBytes());
    Encoder encoder;
    encoder.scratch = scratch.data();
    encoder.profile = profileForWriting(bitmap, format.model);
    installErrorManager(encoder.errors);
    encoder.info.err = &encoder.errors.base;
    const int scale = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    if (!encode(&encoder, &bitmap, &source, format.model, scale) || !encoder.output)
        return nullptr;
    return NSData(encoder.output, encoder.outputSize);
}

} // namespace welmo::detail
