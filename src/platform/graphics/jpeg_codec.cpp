// JPEG on libjpeg-turbo: grey, RGB (from YCbCr) and CMYK (from CMYK or
// YCCK), baseline or progressive. Adobe writes CMYK inverted (0 is full
// ink); such files are turned back so that 255 is full ink.

#include "codecs.hpp"
#include "orientation.hpp"
#include "pixels.hpp"

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace welmo::detail {

namespace {

// More warnings than this (each is one damaged spot) and the file is refused
// rather than decoded on and on.
constexpr int kMaxWarnings = 1000;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int warnings = 0;
};

[[noreturn]] void errorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

void emitMessage(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (level < 0 && ++errors->warnings > kMaxWarnings)
        std::longjmp(errors->jump, 1);
}

void outputMessage(j_common_ptr) {}

void installErrorManager(ErrorManager& errors)
{
    jpeg_std_error(&errors.base);
    errors.base.error_exit = errorExit;
    errors.base.emit_message = emitMessage;
    errors.base.output_message = outputMessage;
}

struct Decoder {
    jpeg_decompress_struct info {};
    ErrorManager errors;
    bool created = false;
    ~Decoder()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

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

// Reads the header and fills the layout. Holds no C++ objects: libjpeg
// leaves it by longjmp.
bool readHeader(Decoder* decoder, Bytes bytes, BitmapLayout* layout)
{
    jpeg_decompress_struct* info = &decoder->info;
    if (setjmp(decoder->errors.jump))
        return false;
    jpeg_create_decompress(info);
    decoder->created = true;
    info->mem->max_memory_to_use = static_cast<long>(kMaxBitmapBytes);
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

bool readRows(Decoder* decoder, NSBitmapImageRep* bitmap)
{
    jpeg_decompress_struct* info = &decoder->info;
    if (setjmp(decoder->errors.jump))
        return false;
    jpeg_start_decompress(info);
    if (info->output_width != unsigned(bitmap->pixelsWide()) || info->output_height != unsigned(bitmap->pixelsHigh())
        || info->output_components != bitmap->samplesPerPixel())
        return false;
    std::uint8_t* data = bitmap->bitmapData();
    const std::ptrdiff_t rowBytes = bitmap->bytesPerRow();
    JSAMPROW rows[16];
    while (info->output_scanline < info->output_height) {
        const unsigned first = info->output_scanline;
        const unsigned count = std::min<unsigned>(16, info->output_height - first);
        for (unsigned i = 0; i < count; ++i)
            rows[i] = data + std::ptrdiff_t(first + i) * rowBytes;
        if (jpeg_read_scanlines(info, rows, count) == 0)
            break;
    }
    if (info->out_color_space == JCS_CMYK && info->saw_Adobe_marker) {
        const std::size_t length = std::size_t(rowBytes) * std::size_t(bitmap->pixelsHigh());
        for (std::size_t i = 0; i < length; ++i)
            data[i] = static_cast<std::uint8_t>(255 - data[i]);
    }
    jpeg_abort_decompress(info);
    return true;
}

// Asks the decoder for 1/denominator of the picture and answers the size it
// will give. Holds no C++ objects: libjpeg leaves it by longjmp.
bool scaleOutput(Decoder* decoder, int denominator, int* wide, int* high)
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

} // namespace

bool sniffJPEG(Bytes bytes) { return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF; }

BitmapList readJPEG(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !sniffJPEG(bytes))
        return {};
    Decoder decoder;
    installErrorManager(decoder.errors);
    decoder.info.err = &decoder.errors.base;
    BitmapLayout layout;
    if (!readHeader(&decoder, bytes, &layout))
        return {};
    const int orientation = orientationOfJPEG(bytes);
    if (mode == ReadMode::HeaderOnly) {
        orientLayout(layout, orientation);
        auto bitmap = BitmapAccess::make(layout, false);
        return bitmap ? BitmapList { bitmap } : BitmapList {};
    }
    auto bitmap = BitmapAccess::make(layout, true);
    if (!bitmap || !readRows(&decoder, bitmap.get()))
        return {};
    bitmap = orientedBitmap(std::move(bitmap), orientation);
    return bitmap ? BitmapList { bitmap } : BitmapList {};
}

ReducedBitmap readReducedJPEG(Bytes bytes, int page, int largest)
{
    if (page > 0 || largest < 2 || !sniffJPEG(bytes))
        return {};
    // libjpeg reduces in its inverse DCT: 1/8 keeps only each block's
    // average, 1/2 and 1/4 a smaller transform of each block.
    const int denominator = largest >= 8 ? 8 : largest >= 4 ? 4 : 2;
    Decoder decoder;
    installErrorManager(decoder.errors);
    decoder.info.err = &decoder.errors.base;
    BitmapLayout layout;
    if (!readHeader(&decoder, bytes, &layout)
        || !scaleOutput(&decoder, denominator, &layout.pixelsWide, &layout.pixelsHigh))
        return {};
    auto bitmap = BitmapAccess::make(layout, true);
    if (!bitmap || !readRows(&decoder, bitmap.get()))
        return {};
    bitmap = orientedBitmap(std::move(bitmap), orientationOfJPEG(bytes));
    if (!bitmap)
        return {};
    return { std::move(bitmap), denominator };
}

// Writing.

namespace {

struct Encoder {
    jpeg_compress_struct info {};
    ErrorManager errors;
    bool created = false;
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    std::uint8_t* scratch = nullptr; // one row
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
    installErrorManager(encoder.errors);
    encoder.info.err = &encoder.errors.base;
    const int scale = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    if (!encode(&encoder, &bitmap, &source, format.model, scale) || !encoder.output)
        return nullptr;
    return NSData(encoder.output, encoder.outputSize);
}

} // namespace welmo::detail
