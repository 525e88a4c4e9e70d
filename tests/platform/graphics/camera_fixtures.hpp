#pragma once
// Camera RAW and OpenEXR files for tests. DNG files are written here from
// the DNG format's description: a TIFF/EP file whose IFD0 holds the colour tags
// and, when asked, a reduced preview, and whose SubIFD is the raw picture
// (a Bayer CFA of 16-bit samples, uncompressed). OpenEXR files are written
// through the OpenEXR library's own C++ API.

#include <cstdint>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace welmo::testing {

using Bytes = std::vector<std::uint8_t>;

// The scene the files picture: linear RGB in 0…1 at (x, y) of the picture
// as stored.
using SceneFunction = std::function<std::array<double, 3>(int x, int y)>;
// Four flat quadrants: red, green, blue, grey (each of the scene's wide × high).
SceneFunction quadrantScene(int wide, int high);

struct DNGOptions {
    int width = 64, height = 48;      // the raw picture, even sides
    enum class Preview { None, Bitmap, JPEG } preview = Preview::Bitmap;
    int previewWidth = 32, previewHeight = 24;
    int orientation = 1;              // IFD0's Orientation tag
    bool bigEndian = false;
    std::uint32_t stripOffsetShift = 0; // added to the raw strip's offset (past the end: a damaged file)
    int claimedWidth = 0, claimedHeight = 0; // the raw IFD's ImageWidth and ImageLength when given (absurd sizes)
    SceneFunction scene;              // quadrantScene when empty
};
Bytes makeDNG(const DNGOptions& options);

struct EXROptions {
    int width = 40, height = 30;      // the display window, from (0, 0)
    std::string channels = "RGBA";    // "RGB", "RGBA", "Y", "YA"
    enum class Type { Half, Float, Uint } type = Type::Half;
    int compression = 0;              // Imf::Compression
    bool tiled = false;
    bool multiPart = false;           // a second part after the picture
    int dataLeft = 0, dataTop = 0, dataWidth = 0, dataHeight = 0; // the data window; 0: the display window
    SceneFunction scene;              // quadrantScene when empty; alpha 1 left, 0.5 right
};
Bytes makeEXR(const EXROptions& options);

} // namespace welmo::testing
