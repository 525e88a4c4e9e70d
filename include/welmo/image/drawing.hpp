#pragma once
// Image drawing (NSImageWelmoExtensions): an image, or a part of it, drawn
// into the current graphics context centred, stretched, tiled, mirrored top
// to bottom or scaled. Without a current context nothing is drawn.
//
// Every operation but drawBestRepresentationInRect ends in one step, drawing
// a piece (a destination D and a source part S): an opaque image drawn whole
// with source-over at full opacity to the screen has its best representation
// drawn into D directly; anything else goes through NSImage::drawInRect. No
// context here draws to the screen, so here it is always the latter.
//
// Mirroring a piece draws it upside down over the same area of the page: the
// context's state is saved, its y axis turned about D's top edge, D drawn at
// y 0, and the state restored. Where an operation compensates for flipped
// images, a flipped image without alpha (the platform draws a flipped image
// upside down) is mirrored piece by piece, so that it lands the right way up;
// a flipped image with alpha, or an unflipped one, is drawn directly.
//
// A source rect equal to NSZeroRect means the whole image.

#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/graphics/drawing.hpp"
#include "welmo/platform/graphics/image.hpp"

#include <cstddef>
#include <vector>

namespace welmo {

// Draws the source part at its own size (the image's size when fromRect's
// size is zero) centred in rect, unscaled and unsnapped, with the flip
// compensation; a part larger than rect reaches outside it.
//   rect (0, 0, 100, 100), NSZeroRect, image 40 × 20  => drawn into (30, 40, 40, 20)
//   rect (0, 0, 100, 100), NSZeroRect, image 200 × 50 => drawn into (-50, 25, 200, 50)
void drawCenteredInRect(const NSImage& image, NSRect rect, NSRect fromRect, NSCompositingOperation operation,
                        float fraction);

// Draws the source part stretched into rect when neither tile flag is set
// (centre then has no effect); else tiles it over rect, each tile the source
// part's size (the image's when fromRect's size is zero) in a tiled direction
// and rect's whole extent in an untiled one, with the flip compensation per
// tile. The tiles start at rect's origin, or, with centre, so that an odd
// number of them is centred on rect in each tiled direction. Nothing is
// clipped: tiles of the first and last column and row may reach outside rect.
// A tiled direction whose tile size is not above 0, tiles that no longer
// advance in single precision, or more than kMaxTilePieces tiles draw
// nothing (see detail::tileLayout).
//   rect (0, 0, 100, 100), tile 30 × 30, both => 16 tiles at x and y 0, 30, 60, 90
//   the same, centred => 25 tiles at x and y -25, 5, 35, 65, 95
//   rect (0, 0, 100, 100), tile 30 × 30, horizontally => (0, 0, 30, 100) ... (90, 0, 30, 100)
void drawInRect(const NSImage& image, NSRect rect, NSRect fromRect, NSCompositingOperation operation, float fraction,
                bool tileHorizontally, bool tileVertically, bool centre);

// Draws the image's best representation into rect (NSImage::drawRepresentation);
// false when there is none or it did not draw.
//   image without representations => false
bool drawBestRepresentationInRect(const NSImage& image, NSRect rect);

// Draws the whole image mirrored top to bottom into rect, flipped or not.
void drawFlippedInRect(const NSImage& image, NSRect rect, NSCompositingOperation operation, float fraction);
// The same at fraction 1.
void drawFlippedInRect(const NSImage& image, NSRect rect, NSCompositingOperation operation);

// Draws the whole image into rect, mirrored when flip is true, with the image
// scaling when resized for the length of the call; the flag is left as found.
void drawScaledInRect(NSImage& image, NSRect rect, bool flip, NSCompositingOperation operation, float fraction);
// The same at fraction 1.
void drawScaledInRect(NSImage& image, NSRect rect, bool flip, NSCompositingOperation operation);

// The most tiles drawInRect draws; a tiling of more draws nothing. A million
// pieces already take seconds to draw.
inline constexpr std::size_t kMaxTilePieces = 1'000'000;

namespace detail {

// Where the tiles of drawInRect go: tile (column i, row j) is
// (columns[i], rows[j], step.width, step.height). Columns are drawn left to
// right, and within each column the rows bottom to top. Empty when nothing is
// to be drawn: no tile flag set (one piece, rect itself, is drawn then), a
// tiled direction whose tile size is not above 0 (or NaN), a position that
// stops advancing when the step is added in single precision, or more than
// kMaxTilePieces tiles.
//   (0, 0, 100, 100), 30 × 30, both        => columns 0, 30, 60, 90; rows the same
//   the same, centred                      => columns -25, 5, 35, 65, 95; rows the same
//   (0, 0, 60, 100), 30 × 30, both, centred => columns -15, 15, 45
//   (0, 0, 100, 100), 30 × 30, horizontally => step (30, 100), rows 0
struct TileLayout {
    NSSize step;
    std::vector<float> columns;
    std::vector<float> rows;

    bool isEmpty() const { return columns.empty() || rows.empty(); }
};
TileLayout tileLayout(NSRect rect, NSSize tileSize, bool tileHorizontally, bool tileVertically, bool centre);

// Whether a piece takes the direct path: the operation is source-over, the
// fraction at least 1, the source NSZeroRect, the image without alpha and
// the context drawing to the screen, asked in this order up to the first
// that fails (drawingToScreen is called only when every other test holds).
//   NSCompositeSourceOver, 1, NSZeroRect, opaque image, screen => true
//   the same with NSCompositeCopy, 0.5, a source part, alpha or off-screen => false
bool drawsRepresentationDirectly(NSCompositingOperation operation, float fraction, NSRect fromRect,
                                 const NSImage& image,
                                 bool (*drawingToScreen)() = &NSGraphicsContext::currentContextDrawingToScreen);

// Whether drawInRect paints whole, unturned copies of an image as one
// pattern (NSImage::drawRepeatedInRect) where the platform can; on unless
// turned off, for this thread, by tests that hold the pattern to the copies
// drawn one by one.
bool& repeatedDrawingEnabled();

} // namespace detail

} // namespace welmo
