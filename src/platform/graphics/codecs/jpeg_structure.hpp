#pragma once
// Inside the graphics platform: a JPEG file read from its markers, without
// decoding, for the reduced reads: the frame, each scan and where its
// entropy-coded data ends (restart markers found on the way), and the
// previews the file stores of its picture (the Multi-Picture Format's
// images, the EXIF thumbnail of IFD1). Pure reading of bytes: every offset
// and length is checked against the bytes given, and a file whose markers
// are out of place or whose last scan is cut short has no structure.

#include "codecs.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace welmo::detail {

struct JPEGComponent {
    int id = 0;
    int across = 1, down = 1; // sampling factors, 1 to 4
};

struct JPEGScan {
    std::size_t start = 0; // at its SOS marker
    std::size_t data = 0;  // its first byte of entropy-coded data
    std::size_t end = 0;   // at the marker that ends the data
    int components = 0;
    std::uint8_t componentIds[4] = {};
    int spectralStart = 0, spectralEnd = 63; // Ss, Se
    int restartInterval = 0;                 // in MCUs, as the last DRI before the scan set it; 0 none
};

struct JPEGStructure {
    std::uint8_t frameMarker = 0; // 0xC0 baseline, 0xC1 extended, 0xC2 progressive, ...
    std::size_t frame = 0;        // at the SOF marker
    int wide = 0, high = 0;
    std::vector<JPEGComponent> components;
    std::vector<JPEGScan> scans;
    // The restart markers of the first scan, in order, each where its 0xFF
    // is; they count 0xD0 to 0xD7 and round again.
    std::vector<std::size_t> firstScanRestarts;
    std::size_t end = 0; // at EOI
};

// The structure of a whole JPEG file, from SOI to EOI; nothing when a marker
// is out of place (a restart marker outside a scan, a second frame, DNL), a
// segment or the data runs past the end, a restart marker is out of turn,
// or the file ends before EOI.
//   SOI, APP0, DQT, SOF0 600×400, DHT, SOS, data with RST0 RST1, EOI
//     => frame 0xC0 600×400, one scan, two restarts
//   the same cut after the first scan's data => nothing
std::optional<JPEGStructure> structureOfJPEG(Bytes bytes);

// The MCUs of a scan of all the frame's components (interleaved, or the one
// component of a grey frame): across × down. 0 when the frame has none.
//   600×400, Y 2×2, Cb and Cr 1×1 => 38 × 25
//   600×400, one component 1×1    => 75 × 50
int mcusAcrossOf(const JPEGStructure& structure);
int mcusDownOf(const JPEGStructure& structure);
// The rows of pixels of one MCU row: 8 × the largest vertical factor.
int mcuHighOf(const JPEGStructure& structure);

// A picture the file stores beside its main one.
struct JPEGPreview {
    bool multiPicture = false;   // an image of the Multi-Picture Format, else the EXIF thumbnail
    std::uint32_t type = 0;      // the MP type code (0x010001, 0x010002 large thumbnails, ...)
    Bytes bytes;                 // its JPEG stream, from SOI
};

// The Multi-Picture Format type codes of large thumbnails (VGA, full HD).
constexpr std::uint32_t kLargeThumbnailVGA = 0x010001, kLargeThumbnailFullHD = 0x010002;

// The pictures a JPEG stores beside its main one, from its segments before
// the first scan: the images after the first of the MP Index IFD in the
// APP2 "MPF" segment (JPEG data only, whose offsets, counted from the MP
// header, fall inside the file and which begin with SOI), then the IFD1
// thumbnail of the APP1 "Exif" segment (JPEG-compressed, inside the
// segment). Damaged tables give none of their pictures.
//   a camera file with an MPF preview and an EXIF thumbnail
//     => { MPF 0x010002 1616×1080 JPEG, EXIF 160×120 JPEG }
std::vector<JPEGPreview> previewsOfJPEG(Bytes bytes);

} // namespace welmo::detail
