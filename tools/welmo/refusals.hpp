#pragma once
// The words for why a file gives no image: the library says why with a
// value (ImageFileRefusal); the verbs print this line.

#include "welmo/platform/graphics/image.hpp"

#include <string>

namespace welmo::cli {

// One line, without the file's name:
//   CannotOpen, ENOENT          => "cannot open: No such file or directory"
//   NotAnImage (and None)       => "not an image this program reads"
//   TooLarge, 100000 × 100000   => "too large: 100000 x 100000 pixels (the limit is 268435456 pixels)"
//   TooLarge within the pixels  => "too large: 16000 x 16000 pixels (the limit is 1073741824 bytes of pixels)"
//   Damaged, Empty              => "damaged: the file is empty"
//   Damaged, Header             => "damaged: its header cannot be read"
//   Damaged, Pixels             => "damaged: none of its pixels decode"
std::string refusalText(const ImageFileRefusal& refusal);

} // namespace welmo::cli
