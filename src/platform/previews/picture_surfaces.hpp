#pragma once
// Between the graphics platform's bitmaps and cairo's image surfaces, for
// the previews that draw with cairo.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include <cairo.h>

#include <memory>

namespace welmo {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfaceRef = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The bitmap as a premultiplied ARGB32 surface: 8- and 16-bit meshed or
// planar grey, RGB and CMYK, with or without alpha. Null for the layouts it
// does not take (fewer than 8 bits a sample) or when it cannot be made.
SurfaceRef surfaceOfBitmap(const NSBitmapImageRep& bitmap);

// The picture in data, decoded by the codecs, as a surface, with its size in
// points; null for data that is no picture the codecs read.
SurfaceRef pictureSurfaceOfData(const NSData& data, NSSize* sizeInPoints = nullptr);

// The surface (RGB24 or ARGB32, drawn over white) as an 8-bit RGB bitmap.
std::shared_ptr<NSBitmapImageRep> bitmapOfSurface(cairo_surface_t* surface);

} // namespace welmo
