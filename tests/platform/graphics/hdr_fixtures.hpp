#pragma once
// Radiance HDR files for tests, written here from the format's description
// (there is no library to write them with): RGBE or XYZE pixels, flat or in
// either run-length form, in any of the eight scanline orders.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace welmo::testing {

using Bytes = std::vector<std::uint8_t>;
using RGBE = std::array<std::uint8_t, 4>;

// The shared-exponent pixel of three linear values, as Radiance writes it:
// the largest value's mantissa in 128…255.
//   (1, 0.5, 0.25) => {128, 64, 32, 129};  (0, 0, 0) => {0, 0, 0, 0}
RGBE rgbeOf(double red, double green, double blue);

enum class HDRScanlines {
    Flat,             // whole pixels, no runs
    RunLength,        // the new form: 2, 2, the length, then channel by channel
    OldRunLength,     // whole pixels, a repeated one as 1, 1, 1, count markers
};

struct HDROptions {
    int width = 8, height = 6;
    // The resolution line's axes, the one stepping between scanlines first:
    // "-Y" "+X" is the standard order, from the top left.
    std::string first = "-Y", second = "+X";
    HDRScanlines scanlines = HDRScanlines::RunLength;
    std::string identifier = "#?RADIANCE"; // the first line; empty for none
    std::string format = "32-bit_rle_rgbe"; // empty: no FORMAT line
    std::vector<std::string> headerLines;    // more lines, e.g. "EXPOSURE=2"
    // The pixel at (x, y) of the picture as seen, from its top left.
    std::function<RGBE(int x, int y)> pixels = [](int x, int y) {
        return rgbeOf(x / 8.0, y / 6.0, 0.5);
    };
};
Bytes makeHDR(const HDROptions& options);

} // namespace welmo::testing
