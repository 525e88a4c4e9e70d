#pragma once
// Thumbnails and resized copies (NSImageWelmoExtensions): the size rules for
// thumbnails and scaled copies, the operations that redraw an image at a new
// size into a new image, a new single-bitmap image or TIFF data, and makers
// that set an image's cached-separately flag as they make it.
//
// The size rules are pure single-precision arithmetic on NSSize values; the
// image operations measure an image by its pixelSize (inspection.hpp), not by
// its logical size.
//
// Redrawing draws the source stretched over the whole new image, through the
// source's best representation: a bitmap or cached representation without
// alpha is drawn as it is; one with alpha is composited (source-over) over
// the source's background colour, clear unless the caller set one; any other
// representation (PDF, EPS, PICT) is drawn on white. The source is left as it
// was. The variants with antialias and interpolation set both on the new
// image's drawing context for the drawing and put back what they changed.
// A source without representations gives a new image with nothing drawn in it.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/graphics/drawing.hpp"
#include "welmo/platform/graphics/image.hpp"

namespace welmo {

class NSPasteboard;

// The size that fits size into box keeping its proportions: size itself when
// it fits; else the box's width or height with the other side scaled by the
// same ratio, each side rounded down and at least 1.
//   (256, 256), (1000, 500) => (256, 128)   (256, 256), (300, 1200) => (64, 256)
//   (256, 256), (3000, 2000) => (256, 170)  (256, 256), (0, 500) => (1, 256)
//   (256, 256), (100.5, 80.25) => (100.5, 80.25)
NSSize thumb(NSSize box, NSSize size);

// The size times factor, each side rounded down (it may become 0); the size
// itself when factor is not above 0.
//   0.5, (101, 51) => (50, 25)   0.001, (100, 100) => (0, 0)   -1, (7, 9) => (7, 9)
NSSize scale(float factor, NSSize size);

// thumb of the box and the image's pixelSize.
//   2000 × 1000 pixels, (256, 256) => (256, 128)
NSSize thumbSize(const NSImage& image, NSSize box);
// scale of the factor and the image's pixelSize.
NSSize scaledSize(const NSImage& image, float factor);
// Makes the image scale when resized and sets its size to thumbSize of the box.
void scaleToThumbSize(NSImage& image, NSSize box);

// A new image of thumbSize(box) with the image redrawn into it.
NSImage thumbForSize(const NSImage& image, NSSize box, bool cachedSeparately);
NSImage thumbForSize(const NSImage& image, NSSize box, bool shouldAntialias, NSImageInterpolation interpolation,
                     bool cachedSeparately);

// A new image of the size with the image redrawn into it; its drawing is its
// one cached representation.
NSImage imageWithSize(const NSImage& image, NSSize size, bool cachedSeparately);
NSImage imageWithSize(const NSImage& image, NSSize size, bool shouldAntialias, NSImageInterpolation interpolation,
                      bool cachedSeparately);

// The same redrawn image holding exactly one representation, a bitmap of its
// pixels read back from its TIFF data. When nothing could be drawn (no size),
// the image is answered as drawn.
//   2000 × 1000 photograph, (40, 20) => one 40 × 20 RGBA bitmap
NSImage bitmapImageWithSize(const NSImage& image, NSSize size, bool cachedSeparately);
NSImage bitmapImageWithSize(const NSImage& image, NSSize size, bool shouldAntialias,
                            NSImageInterpolation interpolation, bool cachedSeparately);

// The TIFF data of the image redrawn at the size (uncompressed); nil when
// nothing could be drawn. The flag is not used: either value gives the same data.
NSData TIFFRepresentationWithSize(const NSImage& image, NSSize size, bool cachedSeparately);
NSData TIFFRepresentationWithSize(const NSImage& image, NSSize size, bool shouldAntialias,
                                  NSImageInterpolation interpolation, bool cachedSeparately);

// A new image read from the image's TIFF data, with the flag set; nil when
// the image has no TIFF data.
NSImage bitmapImageCachedSeparately(const NSImage& image, bool cachedSeparately);
// The same; the name says that the caller owns the answer.
NSImage copyOfBitmapImageCachedSeparately(const NSImage& image, bool cachedSeparately);

// The platform makers of image.hpp, which then set the cached-separately flag
// of the image they make; nil where they answer nil.
NSImage initWithSize(NSSize size, bool cachedSeparately);
NSImage initWithData(const NSData& data, bool cachedSeparately);
NSImage initWithContentsOfFile(const NSString& path, bool cachedSeparately);
NSImage initWithContentsOfURL(const NSString& url, bool cachedSeparately);
NSImage initByReferencingFile(const NSString& path, bool cachedSeparately);
NSImage initWithPasteboard(NSPasteboard& pasteboard, bool cachedSeparately);

} // namespace welmo
