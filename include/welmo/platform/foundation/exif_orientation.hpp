#pragma once
// The orientation a photo records: the Orientation tag (274) of IFD0 in a
// TIFF structure, as a TIFF file or a JPEG's EXIF block holds one. Pure
// reading of bytes: nothing is allocated, nothing outside the bytes is read.
//
// Orientation values, where stored row 0 and column 0 lie in the picture as
// seen:
//   1 top, left (as stored)      5 left, top (transposed)
//   2 top, right (mirrored)      6 right, top (turned 90° clockwise to see)
//   3 bottom, right (turned 180°) 7 right, bottom (transversed)
//   4 bottom, left (flipped)     8 left, bottom (turned 90° anticlockwise to see)

#include <cstdint>
#include <span>

namespace welmo {

// The orientation tag in IFD0 of a TIFF structure, 1 when absent, damaged or
// not 1 to 8. Reads only IFD0.
//   "II*\0", IFD0 holding tag 274 = 6 => 6;   "MM" ... tag 274 = 9 => 1
int orientationOfTIFFStructure(std::span<const std::uint8_t> tiff);

// The orientation of a JPEG from its EXIF block (APP1 "Exif\0\0" before the
// first scan), 1 when there is none or it is damaged or not 1 to 8.
//   JPEG with EXIF orientation 6 => 6; no APP1 => 1; IFD0 offset past the end => 1
int orientationOfJPEG(std::span<const std::uint8_t> jpeg);

// Whether the orientation turns the picture a quarter (5 to 8), so that its
// sides swap.
//   6 => true   3 => false   0 => false
constexpr bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

} // namespace welmo
