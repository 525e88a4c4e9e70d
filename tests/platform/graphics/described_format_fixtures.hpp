#pragma once
// Files of the formats that have no library (Photoshop, Targa, SGI,
// MacPaint), written here from the formats' descriptions, for tests and fuzz
// seeds; and the decodings of independent tools (ImageMagick, Pillow,
// netpbm) to hold our readers to. Samples come from a function of
// (x, y, sample) in the file's own terms, the top row first.

#include "codec_fixtures.hpp"

#include <string>
#include <vector>

namespace welmo::testing {

struct PSDOptions {
    int width = 7, height = 5;
    int depth = 8; // 1, 8, 16 or 32 (32: 16-bit samples written as floats of value / 65535)
    int mode = 3;  // 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK, 8 duotone, 9 Lab
    int channels = 0; // 0: the mode's colours, and one more with transparency
    bool packBits = false;
    bool big = false;          // PSB
    bool transparency = false; // a layer count of -1: the channel past the colours is alpha
    Bytes iccProfile;          // resource 1039 when given
    double dpi = 0;            // resource 1005 when above 0
    int transparentIndex = -1; // resource 1047 when given
    bool noComposite = false;  // resource 1057 says the composite holds no picture
    // Stored samples of each channel (CMYK inverted, as Photoshop keeps it;
    // bitmap mode 1 for black; indexed an index into psdPaletteColour).
    SampleFunction samples = pattern(8);
};
Bytes makePSD(const PSDOptions& options);
// Entry i of the fixtures' indexed palette: (i, 255 - i, 7i mod 256).
unsigned psdPaletteColour(unsigned index, int sample);

struct TGAOptions {
    int width = 7, height = 5;
    int type = 2; // 1 colour-mapped, 2 true-colour, 3 grey
    bool runLength = false;
    int depth = 24;         // bits a pixel (an index for type 1)
    int mapEntryBits = 24;  // type 1: 256 entries of tgaMapColour
    int attributeBits = -1; // -1: 8 for 32 bits, 1 for 16, 0 otherwise
    bool topDown = false, rightToLeft = false;
    int attributesType = -1; // a TGA 2.0 footer and extension area with this alpha type when 0 or more
    std::string id;
    // 8-bit red, green, blue, alpha (grey, alpha for type 3; an index, sample 0, for type 1).
    SampleFunction samples = pattern(8);
};
Bytes makeTGA(const TGAOptions& options);
// Entry i of the fixtures' colour map: (255 - i, i, 3i mod 256, 255 - i / 2).
unsigned tgaMapColour(unsigned index, int sample);

struct SGIOptions {
    int width = 7, height = 5;
    int channels = 3;
    int sampleBytes = 1;
    bool runLength = false;
    SampleFunction samples = pattern(8);
};
Bytes makeSGI(const SGIOptions& options);

// A MacPaint file of the picture (black pixels where black answers true),
// each row packed alone, with a MacBinary header when asked.
Bytes makeMacPaint(const std::function<bool(int x, int y)>& black, bool macBinary);

// An image as a tool decodes it: samples of each pixel, row by row, alpha
// last, straight (not premultiplied).
struct Decoded {
    int width = 0, height = 0, channels = 0;
    unsigned maxValue = 0;
    std::vector<unsigned> samples;
    unsigned at(int x, int y, int s) const { return samples[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(channels) + std::size_t(s)]; }
};
// Parses a netpbm file (P4, P5, P6, P7); empty on failure.
Decoded decodedNetpbm(const Bytes& bytes);
// Decodings by ImageMagick (convert IN out.pam, with extra arguments before
// the output), by Pillow (its modes as they are; 1-bit as 0 and 255, palette
// images as RGB(A)) and by a netpbm converter (tool IN > out); empty when
// the tool fails.
Decoded decodedByImageMagick(const Bytes& file, const std::string& name, std::vector<std::string> options = {});
Decoded decodedByPillow(const Bytes& file, const std::string& name);
Decoded decodedByNetpbm(const std::string& tool, const Bytes& file, const std::string& name);

} // namespace welmo::testing
