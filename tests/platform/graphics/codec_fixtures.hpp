#pragma once
// Image files for tests, written straight through the codec libraries (not
// through our writers), so that readers are checked against an independent
// encoder. Samples come from a function of (x, y, sample).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct heif_context;

namespace welmo::testing {

using Bytes = std::vector<std::uint8_t>;
using SampleFunction = std::function<unsigned(int x, int y, int sample)>;

// A deterministic pattern of values below 2^bits.
SampleFunction pattern(int bits);
// Deterministic noise below 2^bits (a hash of the place and sample), which
// no predictor or transform makes small.
SampleFunction noise(int bits);

struct TIFFOptions {
    int width = 8, height = 6;
    int bitsPerSample = 8;
    int samplesPerPixel = 3;
    int photometric = 2;       // PHOTOMETRIC_RGB
    bool planar = false;
    int extraSample = -1;      // EXTRASAMPLE_* for the last sample, or -1
    int compression = 1;       // COMPRESSION_*
    bool tiled = false;
    int pages = 1;
    float dpi = 0;             // 0: no resolution tags
    float verticalDPI = 0;     // 0: dpi
    std::vector<int> orientations; // the Orientation tag of page i, when given
    int rowsPerStrip = 2;
    bool colourMap = false;    // entry i is (16i, 255 - 16i, 8i) in 8 bits
    Bytes iccProfile;          // tag 34675 when given
    SampleFunction samples = pattern(8);
};
Bytes makeTIFF(const TIFFOptions& options);

struct PNGOptions {
    int width = 7, height = 5;
    int colourType = 2; // PNG_COLOR_TYPE_*
    int depth = 8;
    bool transparency = false; // a tRNS chunk (palette: entry 0 half clear; grey/RGB: value 0 clear)
    bool interlaced = false;
    unsigned pixelsPerMetre = 0;
    Bytes iccProfile;        // iCCP when given
    double fileGamma = 0;    // gAMA when above 0
    std::vector<double> chromaticities; // cHRM when 8 values: white x y, red, green, blue
    SampleFunction samples = pattern(8);
};
Bytes makePNG(const PNGOptions& options);

struct JPEGOptions {
    int width = 16, height = 16;
    int components = 3; // 1 grey, 3 RGB, 4 CMYK
    bool adobeInverted = false; // CMYK stored inverted, as Adobe writes it
    bool progressive = false;
    int quality = 95;
    int densityUnit = 0, density = 1;
    int verticalDensity = 0; // 0: density
    Bytes app1; // the payload of an APP1 segment placed right after SOI, when given
    Bytes iccProfile; // APP2 ICC_PROFILE segments, as libjpeg splits them, when given
    SampleFunction samples = pattern(8);
    bool chromaWhole = false; // YCbCr with chroma at every pixel (4:4:4), else halved across and down (4:2:0)
    int restartInterval = 0;  // a restart marker every so many MCUs, when above 0
    int restartRows = 0;      // a restart marker every so many MCU rows, when above 0
    // A progressive scan script, when given: each scan's components (indexes),
    // spectral selection Ss to Se and successive approximation Ah, Al.
    struct Scan {
        std::vector<int> components;
        int Ss, Se, Ah, Al;
    };
    std::vector<Scan> scans;
};
Bytes makeJPEG(const JPEGOptions& options);
// An EXIF block (the APP1 payload, from "Exif\0\0"): IFD0 with the
// orientation when it is not 0, and IFD1 with the JPEG thumbnail when given.
Bytes exifBlock(int orientation, const Bytes& thumbnail);
// A Multi-Picture Format file: the JPEG with an APP2 "MPF" segment right
// after SOI whose MP Index IFD lists it and then the images, each with its
// MP type code (0x010002 a large thumbnail, ...), which follow it.
struct MultiPictureImage {
    std::uint32_t type;
    Bytes bytes;
};
Bytes withMultiPicture(const Bytes& jpeg, const std::vector<MultiPictureImage>& images);

struct GIFFrame {
    int left = 0, top = 0, width = 0, height = 0;
    int transparentIndex = -1;
    int disposal = 0;
    std::vector<std::uint8_t> indexes; // width × height
};
// A GIF with a global palette of `colours` entries (entry i is (i*8, 255-i*8, i)).
Bytes makeGIF(int width, int height, int colours, const std::vector<GIFFrame>& frames);
std::uint32_t gifPaletteColour(int index);

// Lossless WebP of RGBA (straight alpha) or RGB pixels.
Bytes makeWebP(int width, int height, bool alpha, const SampleFunction& samples);
// The same, lossy at a quality from 0 to 100.
Bytes makeLossyWebP(int width, int height, bool alpha, float quality, const SampleFunction& samples);

struct JP2Options {
    int width = 8, height = 6;
    int components = 3; // 1 grey, 3 RGB
    Bytes iccProfile;   // the colr box's profile (method 2, set in by hand) when given, else the enumerated space
    SampleFunction samples = pattern(8);
    // RGB samples stored as sYCC's Y, Cb and Cr, the chroma kept at every
    // chromaAcross-th column and chromaDown-th row.
    bool yCbCr = false;
    int chromaAcross = 1, chromaDown = 1;
    bool codeStream = false; // a bare code stream, which names no colour space
    std::uint32_t enumeratedSpace = 0; // set into the colr box when given: 12 CMYK, 24 e-sYCC, ...
    Bytes palette;                     // RGB entries that the one component's samples index
};
// A lossless 8-bit JP2 file (or code stream).
Bytes makeJP2(const JP2Options& options);

// Runs a tool on a file it reads and one it writes ("IN" and "OUT" in the
// arguments, named inName and outName in a fresh folder); the bytes written,
// or empty when the tool failed.
Bytes madeByTool(std::vector<std::string> arguments, const Bytes& input, const std::string& inName,
                 const std::string& outName);

// The file a libheif context holds, as libheif writes it; empty when writing
// fails.
Bytes bytesOfHEIFContext(heif_context* context);

} // namespace welmo::testing
