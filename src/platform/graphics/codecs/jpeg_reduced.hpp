#pragma once
// Inside the graphics platform: the ways the JPEG reader decodes a picture
// smaller (readReducedJPEG takes them in this order), each held by the tests
// to the plain one:
// - a preview the file stores, when it is the same picture as seen (a
//   Multi-Picture Format large thumbnail, else the EXIF thumbnail, of the
//   picture's proportions within 1 %) and fills the drawing's box;
// - for a reduction of 8 of a progressive file, its DC scans: the decoder
//   is given the file without the AC scans of the components whose eighth
//   is the DC coefficient alone (chroma halved across and down, which
//   libjpeg scales up from 2 × 2 of a block's coefficients, keeps them),
//   and smooths no block: sample for sample the plain decode;
// - for a reduction of 8 of a baseline file of the layouts it takes, the
//   entropy decoder of jpeg_eighth.hpp, its parts side by side;
// - for a baseline file with restart markers, bands of restart intervals
//   decoded side by side, each by a decoder of its own given the file's
//   header with the band's height and the band's intervals renumbered from
//   RST0: sample for sample the plain decode;
// - the plain decode, libjpeg-turbo's DCT scaling of the whole file.
// A way that does not apply, or meets any damage (a warning from the
// decoder, a marker out of place, data cut short), gives nil, and the next
// one is taken.

#include "codecs.hpp"
#include "jpeg_structure.hpp"

#include <memory>
#include <vector>

namespace welmo::detail {

enum class JPEGReduction {
    Plain,
    DCScans,
    Eighth,
    RestartBands,
};

// The picture as stored (not turned) at 1/denominator (2, 4 or 8) by one
// way, in at most `bands` bands for RestartBands (parts for Eighth); nil
// when the way does not apply or fails.
std::shared_ptr<NSBitmapImageRep> decodeReducedJPEG(Bytes bytes, int denominator, JPEGReduction way, int bands = 1);

// A stored preview as the reduced read weighs it.
struct JPEGPreviewFacts {
    ReducedSource source = ReducedSource::MultiPicturePreview;
    std::uint32_t type = 0; // the MP type code; 0 for the EXIF thumbnail
    int wide = 0, high = 0; // as seen
    bool samePicture = false;
    Bytes bytes;
    int orientation = 1;
};

// The previews of a JPEG whose headers read, in the file's order (MPF
// images, then the EXIF thumbnail).
std::vector<JPEGPreviewFacts> previewFactsOfJPEG(Bytes bytes);

// The preview a drawing into the box (pixels as seen) decodes instead of
// the picture: the largest MPF large thumbnail, else the EXIF thumbnail,
// when it is the same picture and its longer side is at least the box's;
// -1 when the picture is decoded.
//   6000×4000 with MPF 1616×1080 and EXIF 160×120: box 256×170 => the MPF one
//   box 1700×1133 => -1
int previewForBox(const std::vector<JPEGPreviewFacts>& previews, int boxWide, int boxHigh);

} // namespace welmo::detail
