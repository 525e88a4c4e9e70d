#pragma once
// Bitmap layout, identity and clearing: the part of the
// NSBitmapImageRepWelmoExtensions group on which every bitmap filter rests.
//
// How the filters address a bitmap (include/welmo/bitmap/*.hpp):
// - row y starts at bitmapData() + y × bytesPerRow(), top row first; the
//   bytes of a row after its last pixel are never read or written;
// - a pixel is P = bitsPerPixel / 8 bytes; pixel x of a row starts at x × P;
// - with alpha, alpha is the last byte of each pixel and the first P − 1 are
//   colour bytes; without alpha all P are colour bytes, an unused fourth byte
//   of 32-bit RGB included. C is the number of colour bytes;
// - channel c of a pixel is its byte c; three colour bytes are read as red,
//   green, blue. The colour space is never looked at;
// - samples are taken as stored (premultiplied by alpha);
// - the filters demand an 8-bit meshed bitmap (isNotPlanarWithBitsPerSample
//   with 8) and leave any other unchanged, or answer nil or false;
// - no operation draws, keeps state between calls or takes a lock. When
//   memory for a working copy or a new bitmap cannot be had, the bitmap is
//   left as it was (and nil or false is answered).

#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include <cstdint>
#include <memory>

namespace welmo {

// The file extension of a bitmap file type; nil outside 0 to 5.
//   NSJPEGFileType => u"jpg"   NSJPEG2000FileType => u"jp2"   6 => nil
NSString fileExtensionForBitmapImageFileType(std::uint32_t type);

// Whether the bitmap has one plane, bitsPerSample bits a sample and pixels of
// a whole number of samples. A planar bitmap of one sample passes.
//   RGBA 8-bit, 8 => true   RGB 16-bit, 8 => false   planar RGB, 8 => false
bool isNotPlanarWithBitsPerSample(const NSBitmapImageRep& bitmap, std::uint32_t bitsPerSample);

// Whether other (may be null) has the same width, height, number of planes
// and bytes per plane, and the first plane's rows agree in the bytes that
// hold pixels (bitsPerPixel × width bits, counted by the receiver). Samples,
// alpha and colour space are not compared; unused bytes at row ends are not.
// Where pixels of 1, 2 or 4 bits end inside a byte, the bits they use in that
// byte are compared too and the rest are not.
//   equal pixels, different colour spaces => true   other null => false
bool isIdentical(const NSBitmapImageRep& bitmap, const NSBitmapImageRep* other);

// Sets every colour byte of an 8-bit meshed bitmap to value mod 256; alpha keeps its value.
//   RGBA, 0x1FF => red, green, blue 255, alpha as it was
//   32-bit RGB without alpha => all four bytes of each pixel set
void clear(NSBitmapImageRep& bitmap, std::uint32_t value);

// A new bitmap with the pixels of an 8-bit meshed one and an alpha channel:
// samplesPerPixel plus one (unchanged when it has alpha), rows and pixels
// chosen by the platform, the same colour space and size in points. Each
// pixel keeps its first colour samples and gets the receiver's alpha, or 255
// without one. Pixels wider than the new ones (unused bytes beside alpha)
// give their colour samples and alpha and drop the rest. nil for any other
// layout.
//   grey => grey and alpha, all alpha 255   RGBA => the same bytes
//   32-bit RGB without alpha => RGBA, the unused byte now alpha 255
std::shared_ptr<NSBitmapImageRep> bitmapImageRepWithAlpha(const NSBitmapImageRep& bitmap);

} // namespace welmo
