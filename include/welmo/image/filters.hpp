#pragma once
// Image-level filters and transforms (NSImageWelmoExtensions, TintedImage,
// Cropping, Difference, Negative).
//
// The filters change the image's bitmap representations in place (class
// NSBitmapImageRep, subclasses included) and nothing else: PDF, EPS, PICT,
// cached and other representations stay as they are. Each walks the list
// backwards, the last representation first, and sends every bitmap the
// bitmap operation of the same name with the caller's arguments unchanged
// (bitmap/*.hpp): statistics are taken per bitmap, a callback is called for
// each bitmap in turn, and bitmaps of a layout the filter does not accept
// stay unchanged. A nil image, or one without bitmaps, is left alone.
//
// The transforms draw: tintWithColor draws into the image itself (its
// drawing becomes the image's cached representation, see NSImage::lockFocus);
// the others make a new image of the receiver's size, leave the receiver
// unchanged, and answer nil for a nil receiver. Every whole image is drawn
// with compositeToPoint at the origin.

#include "welmo/bitmap/convolution.hpp"
#include "welmo/bitmap/point_filters.hpp"
#include "welmo/bitmap/statistical_filters.hpp"

#include "welmo/platform/graphics/drawing.hpp"
#include "welmo/platform/graphics/image.hpp"

#include <cstdint>

namespace welmo {

// Identity: the same number of representations, both bitmap images
// (isBitmapImage, inspection.hpp), and every pair of bitmaps at the same
// index identical (bitmap isIdentical), the last pair first; pairs in which
// either representation is not a bitmap are not compared.
//   bitmap + cached vs an equal bitmap + another cached => true
//   bitmap + PDF vs the same => false (not bitmap images)
//   one bitmap vs two => false          a nil image => false
bool isIdentical(const NSImage& image, const NSImage& other);

// The bitmap filters applied to each bitmap, the last representation first.
//   image of [PDF, RGB bitmap], scaleWithDivisor(2, 0) => the bitmap halved, the PDF kept
void scaleWithDivisor(NSImage& image, float divisor, float offset);
void applyMatrixFilter(NSImage& image, const std::int32_t (&matrix)[3][3], std::int32_t divisor, std::int32_t offset,
                       MatrixFilterCallback callback = nullptr);
void applyMatrixesFilter(NSImage& image, const std::int32_t* matrices, std::uint32_t count, std::uint32_t size,
                         std::int32_t divisor, std::int32_t offset, MatrixFilterCallback callback = nullptr);
void edgeDetect(NSImage& image, bool add);
void applyStatisticalFilter(NSImage& image, StatisticalFilterCallback callback, bool mono);
void applyNormalizeFilter(NSImage& image, NormalizeFilterCallback callback, bool mono);
void medianFilter(NSImage& image, std::uint32_t size);
void applySampleFilter(NSImage& image, SampleFilterCallback callback);
void applyPixelFilter(NSImage& image, PixelFilterCallback callback);
void applyInterlaceFilter(NSImage& image, std::uint32_t shift);
void grayScale(NSImage& image, bool threshold, std::uint32_t level);
void tintSample1(NSImage& image, float sample1, float sample2, float sample3, float sample4);
// tintSample1 with the fourth component 0; with red, green and blue all gray.
void tintRed(NSImage& image, float red, float green, float blue);
void tintGray(NSImage& image, float gray);

// Transparency by key colour on each bitmap, the last representation first.
// A bitmap without alpha is first replaced by its copy with alpha
// (bitmapImageRepWithAlpha): the old one is removed from the image and the
// copy added at the end of the list, then made transparent; a bitmap that
// cannot be given alpha is skipped. Every representation in the list when
// the walk begins is visited once, and none added during it.
//   image of one RGB bitmap, key its colour => one RGBA bitmap, all clear
void makeTransparentSample1(NSImage& image, float sample1, float sample2, float sample3, float sample4,
                            float threshold);
// makeTransparentSample1 with the fourth component 0; with red, green and
// blue all gray.
void makeTransparentRed(NSImage& image, float red, float green, float blue, float threshold);
void makeTransparentGray(NSImage& image, float gray, float threshold);

// Fills the image's whole size with the colour, composited by operation,
// between lockFocus and unlockFocus on the image. With source-atop (the
// default) the colour covers the opaque parts in proportion to their
// opacity and transparent parts stay transparent.
//   opaque red, tintWithColor(blue at alpha 0.5) => (128, 0, 128, 255), ±1
//   a clear pixel => still clear
void tintWithColor(NSImage& image, NSColor color, NSCompositingOperation operation = NSCompositeSourceAtop);
// A new image: the receiver drawn with source-over, then the colour filled
// over its size by operation. The receiver is unchanged.
NSImage tintedImageWithColor(const NSImage& image, NSColor color,
                             NSCompositingOperation operation = NSCompositeSourceAtop);

// A new image showing the receiver only inside path (in the image's points):
// the path is filled black with the context's antialiasing set to
// shouldAntialias, then the receiver is drawn over it with source-in, so it
// shows weighted by the path's coverage and is clear elsewhere.
//   path over the left half => the right half all clear
NSImage croppedImage(const NSImage& image, const NSBezierPath& path, bool shouldAntialias);

// A new image holding |receiver − other| per colour channel, for opaque
// images: max(0, other − receiver) and max(0, receiver − other) are each
// made with plus-darker from the negatives, then added with plus-lighter.
// Translucent images give what that compositing gives. A nil other answers
// the receiver itself. The negatives come from negativeImage: when either
// image has none (its first representation is not a bitmap of a layout the
// negative takes), the steps could not compute the difference, so the
// answer is nil rather than a wrong picture.
//   opaque image vs itself => black    differenceFromImage(a, b) == differenceFromImage(b, a)
//   differenceFromImage(a, nil) => a (the same object)
NSImage differenceFromImage(const NSImage& image, const NSImage& other);

// A new image of the receiver's size whose only representation is the
// negative copy of the receiver's first representation (negativeImageRep);
// the other representations are not carried over. nil for an image without
// representations, and when the first representation is not a bitmap or its
// negative is nil (a layout it does not take).
//   [RGB bitmap, PDF] => [inverted RGB bitmap]     [] => nil    [PDF, bitmap] => nil
NSImage negativeImage(const NSImage& image);

} // namespace welmo
