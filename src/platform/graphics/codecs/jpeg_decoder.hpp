#pragma once
// Inside the graphics platform: a libjpeg-turbo decoder as the JPEG reader
// drives it, shared by the whole read (jpeg_codec.cpp) and the reduced ones
// (jpeg_reduced.cpp). Every step that calls libjpeg holds no C++ objects:
// libjpeg leaves it by longjmp on an error.

#include "codecs.hpp"
#include "../pixels.hpp"

#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>

namespace welmo::detail {

struct JPEGErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int warnings = 0;
    // Any warning (a damaged spot, data cut short) fails the decode: for the
    // ways beside the plain decode, which then falls back to it.
    bool strict = false;
};

struct JPEGDecoder {
    jpeg_decompress_struct info {};
    JPEGErrorManager errors;
    bool created = false;
    explicit JPEGDecoder(bool strict = false);
    ~JPEGDecoder();
    JPEGDecoder(const JPEGDecoder&) = delete;
    JPEGDecoder& operator=(const JPEGDecoder&) = delete;
};

// Reads the header of the bytes (which must outlive the decoder), or of
// what the source gives when there is one, and fills the layout: grey, RGB
// or CMYK samples of 8 bits, the picture as stored.
bool readJPEGHeader(JPEGDecoder* decoder, Bytes bytes, BitmapLayout* layout, jpeg_source_mgr* source = nullptr);

// Asks the decoder for 1/denominator (1, 2, 4 or 8) of the picture and
// answers the size it will give.
bool scaleJPEGOutput(JPEGDecoder* decoder, int denominator, int* wide, int* high);

// Decodes every row into pixels of the given size and samples (the size the
// decoder answers, or false), rows of rowBytes apart. CMYK stored inverted
// (Adobe) is turned back.
bool decodeJPEGRows(JPEGDecoder* decoder, std::uint8_t* data, std::ptrdiff_t rowBytes, int wide, int high, int samples);

// The model the decoder gives samples in, for the profile that describes them.
ColourModel jpegModelOf(const BitmapLayout& layout);

} // namespace welmo::detail
