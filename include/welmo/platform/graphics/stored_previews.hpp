#pragma once
// The previews an image file stores of its picture for quick display, as
// the reduced decoding weighs them: a JPEG's Multi-Picture Format images
// (after the first) and its EXIF thumbnail. No other format's are read.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace welmo {

struct StoredPreview {
    std::string kind;                   // "MPF large thumbnail", "MPF image", "EXIF thumbnail"
    std::uint32_t multiPictureType = 0; // the MP type code (0x010002, ...); 0 for the EXIF thumbnail
    int pixelsWide = 0, pixelsHigh = 0; // as seen
    // A large thumbnail (or the EXIF one) of the picture's proportions
    // within 1 % as seen: a drawing may take it for the picture.
    bool samePicture = false;
};

// The previews of a file's bytes whose headers read, in the file's order.
//   a camera JPEG => { MPF large thumbnail 0x010002 1620 × 1080, EXIF thumbnail 160 × 107 }
//   a PNG         => {}
std::vector<StoredPreview> storedPreviewsOfData(std::span<const std::uint8_t> bytes);

// The preview a drawing of the whole picture into the box (pixels across
// and down, as a thumbnail is) decodes instead of the picture, as an index
// into storedPreviewsOfData; -1 when the picture is decoded: no preview of
// the same picture fills the box (MPF's largest large thumbnail, else the
// EXIF one, its longer side at least the box's), or the box is less than
// four times smaller than the picture, which is then decoded whole.
//   6000 × 4000 with MPF 1620 × 1080 and EXIF 160 × 107, box 256 × 170 => 0
//   the same, box 1024 × 682 => 0;   box 2000 × 1333 => -1
int storedPreviewForBox(std::span<const std::uint8_t> bytes, int boxWide, int boxHigh);

} // namespace welmo
