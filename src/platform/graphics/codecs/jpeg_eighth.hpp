#pragma once
// Inside the graphics platform: a baseline JPEG at an eighth of its size by
// an entropy decoder of our own, which keeps of each block only what an
// eighth needs (the DC coefficient; for chroma halved across and down, the
// coefficients libjpeg's 2 × 2 inverse DCT reads) and skips the rest, and
// which decodes the picture's parts side by side. Its samples are libjpeg-
// turbo's at scale 1/8 on x86-64 (its 1 × 1 inverse DCT, its 2 × 2 one as
// its SSE2 code runs it, its YCbCr tables and range limits), which the
// tests and a fuzz target hold it to sample for sample.
//
// It takes 8-bit Huffman baseline or extended frames of one interleaved
// scan: grey, or YCbCr with every component whole (4:4:4) or chroma halved
// across and down (4:2:0). The parts are its restart intervals when it has
// them; otherwise equal stretches of its data, each decoded from its first
// byte as if an MCU began there until the decoder of the stretch before
// catches it up at an MCU that began at the same bit (the code
// resynchronises within a few MCUs), its DC values then moved by what that
// decoder knows; a stretch that is never caught up is decoded again by the
// one before. Anything else, and any damage (a code that is none, data
// that ends early or leaves bytes over, a marker out of place), gives nil:
// the caller decodes the plain way.

#include "codecs.hpp"
#include "jpeg_structure.hpp"

#include <memory>

namespace welmo::detail {

// The picture as stored (not turned) at 1/8 in at most `parts` parts side
// by side, each of at least `leastStretch` bytes of data (restart
// intervals, or stretches where it has no restart markers); nil when the
// file is not one this decoder takes or is damaged.
constexpr std::size_t kLeastJPEGStretch = 64 << 10;
std::shared_ptr<NSBitmapImageRep> decodeEighthJPEG(Bytes bytes, const JPEGStructure& structure, int parts,
                                                   std::size_t leastStretch = kLeastJPEGStretch);

} // namespace welmo::detail
