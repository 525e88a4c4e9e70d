#pragma once
// Inside the graphics platform: the orientation a photo records (EXIF in a
// JPEG, the Orientation tag in a TIFF) and the turning of pixels into the
// picture as seen.
//
// Orientation values (TIFF/EXIF tag 274), where stored row 0 and column 0
// lie in the picture as seen:
//   1 top, left (as stored)      5 left, top (transposed)
//   2 top, right (mirrored)      6 right, top (turned 90° clockwise to see)
//   3 bottom, right (turned 180°) 7 right, bottom (transversed)
//   4 bottom, left (flipped)     8 left, bottom (turned 90° anticlockwise to see)

#include "codecs.hpp"

#include "welmo/platform/foundation/exif_orientation.hpp"

#include <memory>

namespace welmo::detail {

// The reading of the orientation is the foundation's (exif_orientation.hpp).
using welmo::orientationOfJPEG;
using welmo::orientationOfTIFFStructure;
using welmo::swapsSides;

// A layout as seen: sides and resolutions swapped for orientations 5 to 8.
void orientLayout(BitmapLayout& layout, int orientation);

// A new bitmap of the picture as seen (any layout; rows without padding),
// with the size in points of the oriented layout. The bitmap itself when the
// orientation is 1 or unknown; nil when it has no pixels or memory fails.
//   3×2 with orientation 6 => 2×3, the stored bottom-left pixel at top-left
std::shared_ptr<NSBitmapImageRep> orientedBitmap(std::shared_ptr<NSBitmapImageRep> bitmap, int orientation);

} // namespace welmo::detail
