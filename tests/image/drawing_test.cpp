/*
 * Checks tiled, centred, mirrored and scaled drawing by painting small pages off the screen and
 * comparing their pixels. drawnPage runs a drawing callback on a clear image and reads the result
 * back as rows of letters, so an expected page can be written as text; tileImage supplies a
 * picture that looks different under every turn or mirror. drawnBytes keeps the raw bytes instead,
 * to compare two ways of drawing. Tile positions and the choice of direct drawing are checked
 * without pixels. Drawing counts y upward, while pages list their rows from the top.
 */
#include "welmo/image/drawing.hpp"

#include "welmo/image/inspection.hpp"

#include "image_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {
namespace {

using testing::imageHolding;
using testing::solidBitmap;
using Pixel = std::array<int, 4>; // premultiplied R, G, B, A

// Pixels written as letters, rows from the top of the page.
Pixel pixelOf(char letter)
{
    switch (letter) {
    case 'R':
        return { 255, 0, 0, 255 };
    case 'G':
        return { 0, 255, 0, 255 };
    case 'B':
        return { 0, 0, 255, 255 };
    case '.':
        return { 0, 0, 0, 0 };
    }
    // Samples read from a bitmap lie between 0 and 255, so the colour of an unknown letter equals
    // no real pixel.
    return { -1, -1, -1, -1 };
}

char letterOf(const Pixel& pixel)
{
    // Colours must match exactly. A blended or half covered pixel reads as a question mark and so
    // fails the comparison of pages. The string_view leaves out the literal's terminating null.
    for (const char letter : std::string_view("RGB."))
        if (pixelOf(letter) == pixel)
            return letter;
    return '?';
}

// A tile of 3 × 2 pixels and points, its top row red, green, green and its
// bottom row blue: every turn or mirror of it shows.
//   RGG
//   BBB
NSImage tileImage(bool flipped = false, bool alpha = false)
{
    // The whole bitmap starts blue and the top row is painted over below.
    auto bitmap = solidBitmap(3, 2, { 0, 0, 255, 255 }, alpha);
    // An alpha channel adds a fourth sample, but the loop writes only the first three. Such a tile
    // has alpha and is still opaque in every pixel.
    const int samples = alpha ? 4 : 3;
    const std::uint8_t top[3][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 255, 0 } };
    for (int x = 0; x < 3; ++x)
        for (int s = 0; s < 3; ++s)
            bitmap->bitmapData()[x * samples + s] = top[x][s];
    NSImage image = imageHolding(NSMakeSize(3, 2), { bitmap });
    // Only the flag changes; the pixels stay in the same order.
    image.setFlipped(flipped);
    return image;
}

// A clear image of the size with the drawing done into it (y upward, nearest
// pixel resampling), read back as letters, top row first.
std::vector<std::string> drawnPage(int wide, int high, const std::function<void()>& draw)
{
    NSImage page = NSImage::initWithSize(NSMakeSize(float(wide), float(high)));
    // Between lockFocus and unlockFocus the page is what the current context draws on.
    page.lockFocus();
    // Set once the page's context is current. Interpolated edges would mix colours and read as
    // question marks.
    NSGraphicsContext::currentContext()->setImageInterpolation(NSImageInterpolationNone);
    draw();
    page.unlockFocus();
    std::vector<std::string> rows;
    const auto cache = cachedImageRep(page);
    // Without a bitmap the answer has no rows, which differs from any expected page.
    if (!cache)
        return rows;
    for (int y = 0; y < high; ++y) {
        std::string row;
        for (int x = 0; x < wide; ++x) {
            const std::uint8_t* p = cache->bitmapData() + y * cache->bytesPerRow() + x * 4;
            row += letterOf({ p[0], p[1], p[2], p[3] });
        }
        rows.push_back(row);
    }
    return rows;
}

using Page = std::vector<std::string>;

TEST(ImageDrawing, TileLayout)
{
    using Positions = std::vector<float>;
    const NSRect square = NSMakeRect(0, 0, 100, 100);
    const NSSize tile = NSMakeSize(30, 30);
    struct Case {
        const char* name;
        NSRect rect;
        NSSize tile;
        bool horizontally, vertically, centre;
        // The distance between tiles. In a direction that is not tiled it is the extent of the
        // rect: 30 × 30 tiles repeated only horizontally over 100 × 100 step by 30 × 100.
        NSSize step;
        // The x of each column and the y of each row. Tiles start as long as they lie below the
        // far edge, so 90 is the last in 100.
        Positions columns, rows;
    };
    // Centring puts one tile in the middle of the rect and adds others on both sides until the
    // rect is covered. In 100 points a tile of 30 lies at 35; going back gives 5 and -25, going on
    // gives 65 and 95. Some tiles may therefore start before the rect.
    const Case cases[] = {
        { "both", square, tile, true, true, false, tile, { 0, 30, 60, 90 }, { 0, 30, 60, 90 } },
        { "both, centred", square, tile, true, true, true, tile, { -25, 5, 35, 65, 95 }, { -25, 5, 35, 65, 95 } },
        { "centred, three fit", NSMakeRect(10, 0, 90, 30), tile, true, false, true, { 30, 30 }, { 10, 40, 70 }, { 0 } },
        { "centred, two fit", NSMakeRect(10, 0, 60, 30), tile, true, false, true, { 30, 30 }, { -5, 25, 55 }, { 0 } },
        { "horizontally", square, tile, true, false, false, { 30, 100 }, { 0, 30, 60, 90 }, { 0 } },
        { "vertically, centred", NSMakeRect(5, 7, 100, 100), tile, false, true, true, { 100, 30 }, { 5 },
          { -18, 12, 42, 72, 102 } },
        { "a tile larger than the rect", NSMakeRect(0, 0, 10, 10), tile, true, true, false, tile, { 0 }, { 0 } },
        { "centred, one tile", NSMakeRect(0, 0, 10, 10), tile, true, true, true, tile, { -10 }, { -10 } },
        { "a tile wider than high", square, NSMakeSize(60, 10), true, true, false, { 60, 10 }, { 0, 60 },
          { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90 } },
        { "a fractional tile", NSMakeRect(0, 0, 1, 1), NSMakeSize(0.25f, 0.5f), true, true, false, { 0.25f, 0.5f },
          { 0, 0.25f, 0.5f, 0.75f }, { 0, 0.5f } },
        // The untiled direction spans the rect whatever the tile's size there.
        { "an empty tile height, untiled", square, NSMakeSize(30, 0), true, false, false, { 30, 100 },
          { 0, 30, 60, 90 }, { 0 } },
        { "exactly as many tiles as allowed", NSMakeRect(0, 0, 1000, 1000), NSMakeSize(1, 1), true, true, false,
          { 1, 1 }, {}, {} },
    };
    for (const Case& c : cases) {
        const auto layout = detail::tileLayout(c.rect, c.tile, c.horizontally, c.vertically, c.centre);
        EXPECT_EQ(layout.step, c.step) << c.name;
        // A row without expected columns checks only the number of pieces: 1000 columns times 1000
        // rows is just what kMaxTilePieces allows.
        if (c.columns.empty()) {
            EXPECT_EQ(layout.columns.size() * layout.rows.size(), kMaxTilePieces) << c.name;
            continue;
        }
        EXPECT_EQ(layout.columns, c.columns) << c.name;
        EXPECT_EQ(layout.rows, c.rows) << c.name;
    }
}

TEST(ImageDrawing, TileLayoutThatDrawsNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const NSRect square = NSMakeRect(0, 0, 100, 100);
    struct Case {
        const char* name;
        NSRect rect;
        NSSize tile;
        bool horizontally, vertically, centre;
    };
    // Each row must give an empty layout, centred or not. A tile needs a positive size in a
    // direction that is tiled, and the rect needs one in both. 1001 × 1000 tiles exceed the limit
    // of a million, and so do two million in a single row. Single-precision numbers near 1e9 lie
    // 64 apart, so adding 1 would never reach the far edge.
    const Case cases[] = {
        { "no tiling (one piece is drawn instead)", square, NSMakeSize(30, 30), false, false, true },
        { "an empty tile", square, NSZeroSize, true, true, false },
        { "an empty tile width", square, NSMakeSize(0, 30), true, false, true },
        { "an empty tile height", square, NSMakeSize(30, 0), true, true, false },
        { "a negative tile", square, NSMakeSize(-30, 30), true, true, false },
        { "a NaN tile", square, NSMakeSize(nan, 30), true, true, true },
        { "an empty rect", NSMakeRect(0, 0, 0, 100), NSMakeSize(30, 30), true, true, false },
        { "an empty rect, untiled direction", NSMakeRect(0, 0, 100, 0), NSMakeSize(30, 30), true, false, false },
        { "a negative rect", NSMakeRect(0, 0, -100, 100), NSMakeSize(30, 30), true, true, true },
        { "a NaN rect", NSMakeRect(0, 0, nan, 100), NSMakeSize(30, 30), true, true, true },
        { "an infinite rect", NSMakeRect(0, 0, infinity, 100), NSMakeSize(30, 30), true, true, false },
        { "far too many tiles", NSMakeRect(0, 0, 4000, 3000), NSMakeSize(0.001f, 0.001f), true, true, false },
        { "one tile more than allowed", NSMakeRect(0, 0, 1001, 1000), NSMakeSize(1, 1), true, true, false },
        { "too many in one direction", NSMakeRect(0, 0, 2e6f, 1), NSMakeSize(1, 1), true, false, false },
        // At 1e9 a single-precision step of 1 adds nothing.
        { "a step lost in rounding", NSMakeRect(1e9f, 0, 1000, 10), NSMakeSize(1, 10), true, true, false },
    };
    for (const Case& c : cases)
        EXPECT_TRUE(detail::tileLayout(c.rect, c.tile, c.horizontally, c.vertically, c.centre).isEmpty()) << c.name;
}

// Kept outside the test because countedScreen is passed as a plain function, which cannot carry a
// counter with it.
int screenQuestions = 0;
bool countedScreen()
{
    ++screenQuestions;
    return true;
}

TEST(ImageDrawing, DirectDrawingOnlyForOpaqueWholeImagesOnScreen)
{
    const NSImage opaque = tileImage();
    const NSImage withAlpha = tileImage(false, true);
    ASSERT_FALSE(hasAlpha(opaque));
    ASSERT_TRUE(hasAlpha(withAlpha));
    struct Case {
        const char* name;
        NSCompositingOperation operation;
        float fraction;
        // Only an all-zero rect stands for the whole image. The rect { 0, 0, 3, 2 } covers the
        // same pixels but counts as a part, and so does an empty rect at x 1.
        NSRect fromRect;
        const NSImage& image;
        bool direct;
    };
    const Case cases[] = {
        { "opaque, whole, source-over, full", NSCompositeSourceOver, 1.0f, NSZeroRect, opaque, true },
        { "a fraction above 1", NSCompositeSourceOver, 2.0f, NSZeroRect, opaque, true },
        { "copy", NSCompositeCopy, 1.0f, NSZeroRect, opaque, false },
        { "a fraction below 1", NSCompositeSourceOver, 0.99f, NSZeroRect, opaque, false },
        { "a part", NSCompositeSourceOver, 1.0f, NSMakeRect(0, 0, 3, 2), opaque, false },
        { "a zero-sized part elsewhere", NSCompositeSourceOver, 1.0f, NSMakeRect(1, 0, 0, 0), opaque, false },
        { "alpha", NSCompositeSourceOver, 1.0f, NSZeroRect, withAlpha, false },
    };
    for (const Case& c : cases) {
        // Cleared for every row, so that the count belongs to this one call.
        screenQuestions = 0;
        EXPECT_EQ(detail::drawsRepresentationDirectly(c.operation, c.fraction, c.fromRect, c.image, countedScreen),
                  c.direct)
            << c.name;
        // The screen is asked last, once every other test holds.
        EXPECT_EQ(screenQuestions, c.direct ? 1 : 0) << c.name;
    }
    // Off the screen, which is where every context here draws.
    EXPECT_FALSE(detail::drawsRepresentationDirectly(NSCompositeSourceOver, 1.0f, NSZeroRect, opaque));
    // The plus turns the lambda into a function pointer. With the screen denied, the row that is
    // drawn directly above is refused.
    EXPECT_FALSE(detail::drawsRepresentationDirectly(NSCompositeSourceOver, 1.0f, NSZeroRect, opaque,
                                                     +[] { return false; }));
}

TEST(ImageDrawing, TilesDoNotDivideThePage)
{
    const NSImage tile = tileImage();
    // Centred, the middle tile covers x 2 to 5 and y 1 to 3. The tile at x -1 shows only its two
    // green columns, and the tiles at y 3 only their blue bottom row, so the page's top line is
    // blue.
    const NSRect page = NSMakeRect(0, 0, 7, 4);
    // Tiles at x 0, 3, 6 and y 0, 2: the last column is cut by the page.
    EXPECT_EQ(drawnPage(7, 4, [&] { drawInRect(tile, page, NSZeroRect, NSCompositeSourceOver, 1, true, true, false); }),
              (Page { "RGGRGGR", "BBBBBBB", "RGGRGGR", "BBBBBBB" }));
    // Centred: three tiles each way, at x -1, 2, 5 and y -1, 1, 3.
    EXPECT_EQ(drawnPage(7, 4, [&] { drawInRect(tile, page, NSZeroRect, NSCompositeSourceOver, 1, true, true, true); }),
              (Page { "BBBBBBB", "GGRGGRG", "BBBBBBB", "GGRGGRG" }));
}

TEST(ImageDrawing, TilesInOneDirectionStretchInTheOther)
{
    const NSImage tile = tileImage();
    const NSRect page = NSMakeRect(0, 0, 7, 4);
    // The tiles keep their width of 3 and are stretched to the rect's height of 4, so each row of
    // the image fills two lines of the page.
    EXPECT_EQ(drawnPage(7, 4, [&] { drawInRect(tile, page, NSZeroRect, NSCompositeSourceOver, 1, true, false, false); }),
              (Page { "RGGRGGR", "RGGRGGR", "BBBBBBB", "BBBBBBB" }));
    EXPECT_EQ(drawnPage(6, 4, [&] {
                  // Now the width is stretched, two columns to a pixel, and the height of 2
                  // repeats.
                  drawInRect(tile, NSMakeRect(0, 0, 6, 4), NSZeroRect, NSCompositeSourceOver, 1, false, true, false);
              }),
              (Page { "RRGGGG", "BBBBBB", "RRGGGG", "BBBBBB" }));
    // Neither: one piece stretched over the rect, centre or not.
    for (const bool centre : { false, true })
        EXPECT_EQ(drawnPage(6, 4, [&] {
                      drawInRect(tile, NSMakeRect(0, 0, 6, 4), NSZeroRect, NSCompositeSourceOver, 1, false, false,
                                 centre);
                  }),
                  (Page { "RRGGGG", "RRGGGG", "BBBBBB", "BBBBBB" }))
            << centre;
}

TEST(ImageDrawing, TilesOfAPart)
{
    const NSImage tile = tileImage();
    // The top row of the image (its y counts upward): tiles of 2 × 1 from
    // its first two pixels, red and green.
    EXPECT_EQ(drawnPage(5, 2, [&] {
                  // The part's size, 2 × 1, is the size of the tile. Five points hold two and a
                  // half of them, so each line ends in red.
                  drawInRect(tile, NSMakeRect(0, 0, 5, 2), NSMakeRect(0, 1, 2, 1), NSCompositeSourceOver, 1, true,
                             true, false);
              }),
              (Page { "RGRGR", "RGRGR" }));
}

TEST(ImageDrawing, TilesLandInTheirPlaces)
{
    const NSImage tile = tileImage();
    // A rect away from the origin, its tiles reaching past it to the right
    // and top, where nothing clips them.
    EXPECT_EQ(drawnPage(8, 5, [&] {
                  // The tiles start at x 1 and x 4. The second one ends at 7, two columns past the
                  // rect's edge at 5, and is drawn whole.
                  drawInRect(tile, NSMakeRect(1, 1, 4, 2), NSZeroRect, NSCompositeSourceOver, 1, true, true, false);
              }),
              (Page { "........", "........", ".RGGRGG.", ".BBBBBB.", "........" }));
}

TEST(ImageDrawing, FlippedOpaqueTilesAreTurnedBackOneByOne)
{
    const NSImage flipped = tileImage(true);
    // The same page that an unflipped tile gives in TilesDoNotDivideThePage.
    const Page upright { "RGGRGGR", "BBBBBBB", "RGGRGGR", "BBBBBBB" };
    // The platform alone shows a flipped image upside down.
    EXPECT_EQ(drawnPage(3, 2, [&] { flipped.drawInRect(NSMakeRect(0, 0, 3, 2), NSZeroRect, NSCompositeSourceOver, 1); }),
              (Page { "BBB", "RGG" }));
    EXPECT_EQ(drawnPage(7, 4, [&] {
                  // Each tile is mirrored within its own cell and keeps its place in the layout.
                  drawInRect(flipped, NSMakeRect(0, 0, 7, 4), NSZeroRect, NSCompositeSourceOver, 1, true, true, false);
              }),
              upright);
    // Mirrored as one piece when not tiled.
    EXPECT_EQ(drawnPage(3, 2, [&] {
                  // Without tiling there is one cell, the rect itself.
                  drawInRect(flipped, NSMakeRect(0, 0, 3, 2), NSZeroRect, NSCompositeSourceOver, 1, false, false, false);
              }),
              (Page { "RGG", "BBB" }));
}

TEST(ImageDrawing, FlippedTilesWithAlphaAreDrawnAsTheyAre)
{
    // Every pixel of this tile is opaque, so what matters is that the bitmap has an alpha channel.
    // Such tiles are not turned back and show their blue row on top.
    const NSImage flipped = tileImage(true, true);
    EXPECT_EQ(drawnPage(7, 4, [&] {
                  drawInRect(flipped, NSMakeRect(0, 0, 7, 4), NSZeroRect, NSCompositeSourceOver, 1, true, true, false);
              }),
              (Page { "BBBBBBB", "RGGRGGR", "BBBBBBB", "RGGRGGR" }));
}

// The page's premultiplied RGBA bytes after the drawing, resampled by the
// context's default interpolation.
std::vector<std::uint8_t> drawnBytes(int wide, int high, const std::function<void()>& draw)
{
    NSImage page = NSImage::initWithSize(NSMakeSize(float(wide), float(high)));
    page.lockFocus();
    draw();
    page.unlockFocus();
    const auto cache = cachedImageRep(page);
    // A missing bitmap gives an empty result. Two of these would compare equal, so the caller also
    // checks that something was drawn.
    if (!cache)
        return {};
    return std::vector<std::uint8_t>(cache->bitmapData(), cache->bitmapData() + cache->bytesPerRow() * high);
}

TEST(ImageDrawing, TilingDrawsWhatEachPieceDrawnAloneDraws)
{
    // Tiling converts the image's pixels once for all its tiles; drawing the
    // same pieces one by one, each converting afresh, gives the same page.
    auto bitmap = solidBitmap(5, 3, { 0, 0, 0, 0 }, true);
    // Fifteen pixels are 5 × 3, addressed as one run; this relies on rows of 20 bytes without
    // padding.
    for (int i = 0; i < 15; ++i) {
        std::uint8_t* p = bitmap->bitmapData() + i * 4;
        // Every third pixel is opaque. The others rise with i to 60 + 14 × 9 = 186, which still
        // fits a byte.
        p[3] = std::uint8_t(i % 3 == 0 ? 255 : 60 + i * 9);
        // Each colour is the alpha times a fraction of at most 1, because a premultiplied sample
        // must not exceed its alpha.
        p[0] = std::uint8_t(p[3] * (i % 5) / 4), p[1] = std::uint8_t(p[3] * (i % 2)), p[2] = std::uint8_t(p[3] / 3);
    }
    NSImage image = imageHolding(NSMakeSize(5, 3), { bitmap });
    struct Case {
        NSRect rect, fromRect;
        bool horizontally, vertically, centre;
        float fraction;
    };
    // Whole copies on whole pixels paint as one pattern; the others one by one.
    const Case cases[] = {
        { NSMakeRect(0, 0, 40, 30), NSZeroRect, true, true, false, 1 },
        { NSMakeRect(-3, 2, 37, 25), NSZeroRect, true, true, false, 0.6f },
        { NSMakeRect(0, 0, 36, 30), NSZeroRect, true, true, true, 1 },
        { NSMakeRect(1.5f, 2.25f, 37, 25), NSZeroRect, true, true, true, 0.7f },
        { NSMakeRect(0, 0, 40, 30), NSMakeRect(0.5f, 0.5f, 3.5f, 2), true, false, true, 1 },
        { NSMakeRect(3, 0, 30, 29), NSMakeRect(1, 0, 7, 6), false, true, false, 0.4f },
    };
    for (const bool flipped : { false, true })
    for (const Case& c : cases) {
        // The image has alpha, so flipped tiles are not turned back. Plain drawing of the pieces,
        // which never turns them, can therefore serve as the reference in both states.
        image.setFlipped(flipped);
        const auto tiled = drawnBytes(40, 30, [&] {
            drawInRect(image, c.rect, c.fromRect, NSCompositeSourceOver, c.fraction, c.horizontally, c.vertically,
                       c.centre);
        });
        const auto pieceByPiece = drawnBytes(40, 30, [&] {
            // The same rule as in tiling: a part of zero size means the whole image.
            const NSSize tile = NSEqualSizes(c.fromRect.size, NSZeroSize) ? image.size() : c.fromRect.size;
            const auto layout = detail::tileLayout(c.rect, tile, c.horizontally, c.vertically, c.centre);
            // One platform call for each position in the layout, with the step as the size of the
            // piece.
            for (const float x : layout.columns)
                for (const float y : layout.rows)
                    image.drawInRect(NSMakeRect(x, y, layout.step.width, layout.step.height), c.fromRect,
                                     NSCompositeSourceOver, c.fraction);
        });
        // Two blank pages would be equal too, so the tiled page must hold some ink.
        EXPECT_TRUE(std::any_of(tiled.begin(), tiled.end(), [](std::uint8_t v) { return v != 0; }));
        EXPECT_EQ(tiled, pieceByPiece) << c.rect.origin.x << ", " << c.rect.origin.y << (flipped ? ", flipped" : "");
    }
}

TEST(ImageDrawing, TilesAtAFraction)
{
    const NSImage tile = tileImage();
    NSImage page = NSImage::initWithSize(NSMakeSize(6, 2));
    page.lockFocus();
    // Half of 255 is 127.5, so alpha and colour should both be near 128: the samples are
    // premultiplied. One step either way is left for rounding.
    drawInRect(tile, NSMakeRect(0, 0, 6, 2), NSZeroRect, NSCompositeSourceOver, 0.5f, true, true, false);
    page.unlockFocus();
    const auto cache = cachedImageRep(page);
    ASSERT_TRUE(cache);
    for (int x = 0; x < 6; ++x) {
        const std::uint8_t* top = cache->bitmapData() + x * 4;
        const std::uint8_t* bottom = cache->bitmapData() + cache->bytesPerRow() + x * 4;
        EXPECT_NEAR(top[3], 128, 1) << x;
        // The top row repeats red, green, green, so columns 0 and 3 are read from the red sample
        // and the others from the green one.
        EXPECT_NEAR(top[x % 3 == 0 ? 0 : 1], 128, 1) << x;
        EXPECT_NEAR(bottom[2], 128, 1) << x;
    }
}

TEST(ImageDrawing, NothingToTileDrawsNothing)
{
    NSImage empty = imageHolding(NSZeroSize, { solidBitmap(3, 2, { 255, 0, 0, 255 }) });
    // The bitmap still has its 3 × 2 pixels; only the size of the image is zero.
    empty.setSize(NSZeroSize);
    const NSImage tile = tileImage();
    struct Case {
        const char* name;
        const NSImage& image;
        // A part with one side of zero is not a zero size, so it does not stand for the whole
        // image. It gives a tile without width or height, and nothing is drawn.
        NSRect fromRect;
    };
    const Case cases[] = {
        { "an image of size 0", empty, NSZeroRect },
        { "a part 0 wide", tile, NSMakeRect(0, 0, 0, 2) },
        { "a part 0 high", tile, NSMakeRect(0, 0, 3, 0) },
    };
    for (const Case& c : cases)
        for (const bool centre : { false, true })
            EXPECT_EQ(drawnPage(4, 2, [&] {
                          drawInRect(c.image, NSMakeRect(0, 0, 4, 2), c.fromRect, NSCompositeSourceOver, 1, true, true,
                                     centre);
                      }),
                      (Page { "....", "...." }))
                << c.name << ", centre " << centre;
    // Without a context nothing happens either.
    drawInRect(tile, NSMakeRect(0, 0, 7, 4), NSZeroRect, NSCompositeSourceOver, 1, true, true, false);
    drawFlippedInRect(tile, NSMakeRect(0, 0, 7, 4), NSCompositeSourceOver);
}

TEST(ImageDrawing, CenteredAtNaturalSize)
{
    struct Case {
        NSSize size;
        // Half of the space left over on each side: (100 - 40) / 2 = 30 and (100 - 20) / 2 = 40.
        // For an image 200 wide this is -50, so it sticks out equally on both sides.
        NSRect drawnInto;
    };
    const Case cases[] = {
        { { 40, 20 }, { { 30, 40 }, { 40, 20 } } },
        { { 200, 50 }, { { -50, 25 }, { 200, 50 } } },
        { { 100, 100 }, { { 0, 0 }, { 100, 100 } } },
    };
    for (const Case& c : cases) {
        // One pixel to a point, so drawing at natural size needs no resampling.
        const NSImage image = imageHolding(c.size, { solidBitmap(int(c.size.width), int(c.size.height), { 255, 0, 0, 255 }) });
        const Page centred = drawnPage(100, 100, [&] {
            drawCenteredInRect(image, NSMakeRect(0, 0, 100, 100), NSZeroRect, NSCompositeSourceOver, 1);
        });
        // The platform's own drawing into the rect worked out by hand serves as the reference.
        const Page reference = drawnPage(100, 100, [&] {
            image.drawInRect(c.drawnInto, NSZeroRect, NSCompositeSourceOver, 1);
        });
        EXPECT_EQ(centred, reference) << c.size.width << " × " << c.size.height;
    }
    // 40 × 20 in (0, 0, 100, 100): columns 30 to 69, rows 40 to 59 from the top.
    const NSImage small = imageHolding(NSMakeSize(40, 20), { solidBitmap(40, 20, { 255, 0, 0, 255 }) });
    const Page page = drawnPage(100, 100, [&] {
        drawCenteredInRect(small, NSMakeRect(0, 0, 100, 100), NSZeroRect, NSCompositeSourceOver, 1);
    });
    // The 42 columns from 29 are one clear pixel, the 40 of the image and one more clear pixel, so
    // both edges are checked.
    EXPECT_EQ(page[40].substr(29, 42), "." + std::string(40, 'R') + ".");
    EXPECT_EQ(page[59].substr(29, 42), "." + std::string(40, 'R') + ".");
    EXPECT_EQ(page[39], std::string(100, '.'));
    EXPECT_EQ(page[60], std::string(100, '.'));
    // 200 × 50: the whole width, rows 25 to 74 from the top.
    const NSImage wide = imageHolding(NSMakeSize(200, 50), { solidBitmap(200, 50, { 0, 0, 255, 255 }) });
    const Page widePage = drawnPage(100, 100, [&] {
        drawCenteredInRect(wide, NSMakeRect(0, 0, 100, 100), NSZeroRect, NSCompositeSourceOver, 1);
    });
    // The image is 50 high, which leaves 25 clear rows above and below it.
    EXPECT_EQ(widePage[24], std::string(100, '.'));
    EXPECT_EQ(widePage[25], std::string(100, 'B'));
    EXPECT_EQ(widePage[74], std::string(100, 'B'));
    EXPECT_EQ(widePage[75], std::string(100, '.'));
}

TEST(ImageDrawing, CenteredPartKeepsItsOrigin)
{
    const NSImage tile = tileImage();
    // The part (1, 0, 2, 2): the two right columns, centred in 4 × 4.
    EXPECT_EQ(drawnPage(4, 4, [&] {
                  // The part keeps its size of 2 × 2 and lands at (1, 1), because (4 - 2) / 2 = 1.
                  drawCenteredInRect(tile, NSMakeRect(0, 0, 4, 4), NSMakeRect(1, 0, 2, 2), NSCompositeSourceOver, 1);
              }),
              (Page { "....", ".GG.", ".BB.", "...." }));
    // The whole image.
    EXPECT_EQ(drawnPage(5, 4, [&] {
                  drawCenteredInRect(tile, NSMakeRect(0, 0, 5, 4), NSZeroRect, NSCompositeSourceOver, 1);
              }),
              (Page { ".....", ".RGG.", ".BBB.", "....." }));
    // A flipped opaque image is turned the right way up.
    EXPECT_EQ(drawnPage(5, 4, [&] {
                  // As in tiling without alpha, the platform's upside-down result is made good
                  // here.
                  drawCenteredInRect(tileImage(true), NSMakeRect(0, 0, 5, 4), NSZeroRect, NSCompositeSourceOver, 1);
              }),
              (Page { ".....", ".RGG.", ".BBB.", "....." }));
}

TEST(ImageDrawing, FlippedInRectMirrorsEveryImage)
{
    struct Case {
        const char* name;
        NSImage image;
        Page expected;
    };
    // The rect lies at y 0 and is 2 high, so it fills the last two lines of the page.
    const Page upsideDown { ".......", ".......", "..BBB..", "..RGG.." };
    const Page upright { ".......", ".......", "..RGG..", "..BBB.." };
    const Case cases[] = {
        { "unflipped", tileImage(), upsideDown },
        { "unflipped with alpha", tileImage(false, true), upsideDown },
        // The platform shows a flipped image upside down; mirrored, it is upright.
        { "flipped", tileImage(true), upright },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drawnPage(7, 4, [&] { drawFlippedInRect(c.image, NSMakeRect(2, 0, 3, 2), NSCompositeSourceOver); }),
                  c.expected)
            << c.name;
        // Leaving out the fraction must draw the same as giving 1.
        EXPECT_EQ(
            drawnPage(7, 4, [&] { drawFlippedInRect(c.image, NSMakeRect(2, 0, 3, 2), NSCompositeSourceOver, 1); }),
            c.expected)
            << c.name;
    }
    // The state is restored: what is drawn next lands the right way up.
    const NSImage tile = tileImage();
    // The mirrored tile goes into the upper half and a plain one below it. A mirror still in force
    // would turn or move the second tile.
    EXPECT_EQ(drawnPage(3, 4, [&] {
                  drawFlippedInRect(tile, NSMakeRect(0, 2, 3, 2), NSCompositeSourceOver);
                  tile.drawInRect(NSMakeRect(0, 0, 3, 2), NSZeroRect, NSCompositeSourceOver, 1);
              }),
              (Page { "BBB", "RGG", "RGG", "BBB" }));
}

TEST(ImageDrawing, ScaledInRectLeavesScalingAsFound)
{
    // Both starting values are tried, since a call that put back a fixed value would pass with
    // only one of them.
    for (const bool scales : { false, true }) {
        for (const bool flip : { false, true }) {
            NSImage image = tileImage();
            image.setScalesWhenResized(scales);
            const Page page
                = drawnPage(6, 4, [&] { drawScaledInRect(image, NSMakeRect(0, 0, 6, 4), flip, NSCompositeSourceOver); });
            EXPECT_EQ(image.scalesWhenResized(), scales);
            // Scaling 3 × 2 to 6 × 4 turns each pixel into a block of 2 × 2. The flip only swaps
            // the upper and lower halves.
            const Page expected = flip ? Page { "BBBBBB", "BBBBBB", "RRGGGG", "RRGGGG" }
                                       : Page { "RRGGGG", "RRGGGG", "BBBBBB", "BBBBBB" };
            EXPECT_EQ(page, expected)
                << scales << flip;
            // The page is not looked at here; the call checks that the setting also survives
            // drawing at a fraction.
            drawnPage(6, 4, [&] { drawScaledInRect(image, NSMakeRect(0, 0, 6, 4), flip, NSCompositeSourceOver, 0.5f); });
            EXPECT_EQ(image.scalesWhenResized(), scales);
        }
    }
    // A flipped opaque image is not compensated here: only flip mirrors.
    NSImage flipped = tileImage(true);
    // With flip off, the platform's upside-down picture of a flipped image is left as it is.
    EXPECT_EQ(drawnPage(3, 2, [&] { drawScaledInRect(flipped, NSMakeRect(0, 0, 3, 2), false, NSCompositeSourceOver); }),
              (Page { "BBB", "RGG" }));
}

TEST(ImageDrawing, BestRepresentationInRect)
{
    const NSImage tile = tileImage();
    // The drawing callback returns nothing, so the result is passed out through this variable.
    bool drew = false;
    // The rect starts one point in from the left and from the bottom, which leaves the first
    // column and the last line clear.
    EXPECT_EQ(drawnPage(4, 3, [&] { drew = drawBestRepresentationInRect(tile, NSMakeRect(1, 1, 3, 2)); }),
              (Page { ".RGG", ".BBB", "...." }));
    EXPECT_TRUE(drew);

    // An image with a size but no representation has nothing to draw, and the answer is false.
    const NSImage none = NSImage::initWithSize(NSMakeSize(3, 2));
    drawnPage(4, 3, [&] { drew = drawBestRepresentationInRect(none, NSMakeRect(0, 0, 3, 2)); });
    EXPECT_FALSE(drew);
    drawnPage(4, 3, [&] { drew = drawBestRepresentationInRect(tile, NSMakeRect(0, 0, 0, 2)); });
    EXPECT_FALSE(drew) << "an empty rect";
    EXPECT_FALSE(drawBestRepresentationInRect(tile, NSMakeRect(0, 0, 3, 2))) << "no context";
    EXPECT_FALSE(drawBestRepresentationInRect(NSImage(), NSMakeRect(0, 0, 3, 2))) << "nil";
}

} // namespace
} // namespace welmo
