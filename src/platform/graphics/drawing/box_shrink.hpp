#pragma once
// Inside the drawing code: reducing a bitmap by a whole factor before cairo
// resamples it. A large reduction through cairo's good filter visits every
// source pixel in a slow convolution and needs the whole bitmap as an ARGB32
// surface first; averaging blocks of factor × factor pixels on the way in
// leaves cairo a picture at most a few times the destination, which it then
// reduces as before, and the bitmap is never copied whole. The averaging is
// the one readers reduce with while rows decode (row_reduction.hpp).

#include "drawing_internal.hpp"

namespace welmo::detail {

// Whether drawing reduces by boxes where it can: on, unless a test turns it
// off for this thread to compare with cairo's filter alone.
bool& boxShrinkEnabled();

// The representation's pixels reduced by the factor (2 or more) into a new
// ARGB32 surface of ceil(pixels / factor) each way; null for other kinds or
// without pixels.
CairoSurface shrunkSurfaceOfPixels(const NSImageRep& representation, int factor);

} // namespace welmo::detail
