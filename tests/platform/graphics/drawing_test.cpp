/*
 * Checks drawing into images: compositing, clipping, graphics state, interpolation, flipped
 * targets, the choice of representation and the reuse of converted pictures. A test builds small
 * bitmaps with known pixels, wraps them in images and draws between lockFocus and unlockFocus,
 * which push and pop the current graphics context and leave the result in a cached representation.
 * The helpers read that cache back as premultiplied bytes, so results can be compared with
 * formulas or with a second way of drawing the same thing. Rectangles count y from the bottom
 * unless the image is flipped, pixel rows from the top.
 */
#include "welmo/platform/graphics/drawing.hpp"
#include "welmo/platform/graphics/image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace welmo {
namespace {

using Pixel = std::array<int, 4>; // premultiplied R, G, B, A bytes

// Takes the last cache in the list, where drawing appends it. Null means the image has none, as
// when it was never drawn in.
std::shared_ptr<NSCachedImageRep> cacheOf(const NSImage& image)
{
    const auto list = image.representations();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (auto cache = std::dynamic_pointer_cast<NSCachedImageRep>(*it))
            return cache;
    return nullptr;
}

// Pixel (x, y) of the image's drawing, row 0 at the top.
Pixel pixelAt(const NSImage& image, int x, int y)
{
    const auto cache = cacheOf(image);
    // The value -1 cannot occur in a bitmap, so a missing cache shows up as a failed comparison.
    if (!cache)
        return { -1, -1, -1, -1 };
    const std::uint8_t* p = cache->bitmapData() + y * cache->bytesPerRow() + x * 4;
    return { p[0], p[1], p[2], p[3] };
}

// An RGBA bitmap of premultiplied pixels, rows from the top.
std::shared_ptr<NSBitmapImageRep> bitmapOf(int wide, int high, const std::vector<Pixel>& pixels)
{
    // With no planes passed in, the representation provides its own storage, which is filled
    // below. The list must hold at least wide × high pixels, and they are written as one run
    // without padding between rows.
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, 4, true, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    for (int i = 0; i < wide * high; ++i)
        for (int c = 0; c < 4; ++c)
            bitmap->bitmapData()[i * 4 + c] = std::uint8_t(pixels[std::size_t(i)][std::size_t(c)]);
    return bitmap;
}

NSImage imageOf(std::shared_ptr<NSBitmapImageRep> bitmap)
{
    // The size is read in a statement of its own, before the pointer is moved away on the next
    // line.
    NSImage image = NSImage::initWithSize(bitmap->size());
    image.addRepresentation(std::move(bitmap));
    return image;
}

// Makes premultiplied pixels from a seed. The same seed gives the same pixels in each run, so a
// failure can be repeated.
std::vector<Pixel> randomPixels(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<Pixel> pixels;
    for (int i = 0; i < count; ++i) {
        // Every fourth pixel opaque or clear, so the ends of the range are hit.
        const int alpha = i % 4 == 0 ? 255 : i % 4 == 1 ? 0 : int(random() % 256);
        Pixel p {};
        // No colour may exceed alpha in premultiplied form, so each is drawn from 0 to alpha: with
        // alpha 100 the remainder is taken by 101. A clear pixel gets 0 in all three.
        for (int c = 0; c < 3; ++c)
            p[std::size_t(c)] = alpha == 0 ? 0 : int(random() % unsigned(alpha + 1));
        p[3] = alpha;
        pixels.push_back(p);
    }
    return pixels;
}

// The operations' formulas on premultiplied fractions, one channel at a time
// (alpha is channel 3).
double reference(NSCompositingOperation operation, const Pixel& s, const Pixel& d, int c)
{
    // Alpha goes through the same formula as the colours when c is 3. For source-over, 128 at
    // alpha 128 over an opaque 153 gives 0.502 + 0.6 × 0.498 = 0.801, or about 204 as a byte.
    const double sc = s[std::size_t(c)] / 255.0, dc = d[std::size_t(c)] / 255.0;
    const double sa = s[3] / 255.0, da = d[3] / 255.0;
    switch (operation) {
    case NSCompositeCopy:
        return sc;
    case NSCompositeSourceOver:
        return sc + dc * (1 - sa);
    case NSCompositeSourceIn:
        return sc * da;
    case NSCompositeSourceAtop:
        return sc * da + dc * (1 - sa);
    case NSCompositePlusDarker:
        return std::max(0.0, sc + dc - 1);
    case NSCompositePlusLighter:
        return std::min(1.0, sc + dc);
    // No formula above can give -1, so an operation added to a test without a formula here fails
    // its comparison.
    default:
        return -1;
    }
}

// Draws random pixels over random pixels with each listed operation and compares the four channels
// of each result with the formula.
TEST(Drawing, EachOperationAgainstItsFormulaPerPixel)
{
    constexpr int kSide = 16;
    const auto source = bitmapOf(kSide, kSide, randomPixels(kSide * kSide, 1));
    const auto destination = bitmapOf(kSide, kSide, randomPixels(kSide * kSide, 2));
    const NSImage sourceImage = imageOf(source);
    const NSImage destinationImage = imageOf(destination);
    const NSRect whole = NSMakeRect(0, 0, kSide, kSide);
    struct Case {
        NSCompositingOperation operation;
        int tolerance; // cairo rounds its 8-bit products; the sums are exact
    };
    for (const Case c : { Case { NSCompositeCopy, 0 }, Case { NSCompositeSourceOver, 1 },
                          Case { NSCompositeSourceIn, 1 }, Case { NSCompositeSourceAtop, 1 },
                          Case { NSCompositePlusDarker, 0 }, Case { NSCompositePlusLighter, 0 } }) {
        // A fresh target for each operation, first filled with the destination pixels, so no
        // operation sees the result of the one before.
        NSImage target = NSImage::initWithSize(NSMakeSize(kSide, kSide));
        target.lockFocus();
        destinationImage.drawInRect(whole, NSZeroRect, NSCompositeCopy, 1);
        target.unlockFocus();
        // The destination has to be saved now, because the second focus draws over it in the same
        // cache.
        std::vector<Pixel> before;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                before.push_back(pixelAt(target, x, y));
        // An unscaled copy of a bitmap is exact.
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                ASSERT_EQ(before[std::size_t(y * kSide + x)],
                          (Pixel { destination->bitmapData()[(y * kSide + x) * 4],
                                   destination->bitmapData()[(y * kSide + x) * 4 + 1],
                                   destination->bitmapData()[(y * kSide + x) * 4 + 2],
                                   destination->bitmapData()[(y * kSide + x) * 4 + 3] }));

        target.lockFocus();
        sourceImage.drawInRect(whole, NSZeroRect, c.operation, 1);
        target.unlockFocus();
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const std::size_t i = std::size_t(y * kSide + x);
                const Pixel s { source->bitmapData()[i * 4], source->bitmapData()[i * 4 + 1],
                                source->bitmapData()[i * 4 + 2], source->bitmapData()[i * 4 + 3] };
                const Pixel got = pixelAt(target, x, y);
                for (int ch = 0; ch < 4; ++ch) {
                    // The formula is fed what was really in the target, not what was meant to be
                    // there, and its result is brought back to the range of a byte.
                    const double want = reference(c.operation, s, before[i], ch) * 255;
                    // The extra 0.5 covers rounding the exact value to a whole byte, so a
                    // tolerance of 0 still demands the nearest byte.
                    EXPECT_LE(std::abs(got[std::size_t(ch)] - want), c.tolerance + 0.5)
                        << "operation " << c.operation << " pixel " << x << "," << y << " channel " << ch;
                }
            }
        }
    }
}

// Pixels outside the filled rectangle must keep their value for bounded and unbounded operations
// alike. Cairo's own IN operator, for one, also clears what lies outside the shape unless the
// drawing is clipped.
TEST(Drawing, OperationsLeaveTheDestinationOutsideTheShapeAlone)
{
    for (NSCompositingOperation operation : { NSCompositeCopy, NSCompositeSourceOver, NSCompositeSourceIn,
                                              NSCompositeSourceAtop, NSCompositePlusDarker, NSCompositePlusLighter }) {
        NSImage image = NSImage::initWithSize(NSMakeSize(4, 4));
        image.lockFocus();
        // The three fractions times 255 are 51, 102 and 153, the bytes expected below.
        NSColor::colorWithDeviceRed(0.2f, 0.4f, 0.6f, 1).set();
        NSRectFill(NSMakeRect(0, 0, 4, 4));
        NSColor::colorWithDeviceRed(1, 1, 1, 0.5f).set();
        // Fills the middle 2 × 2 of the 4 × 4 pixels, so (0, 0) and (3, 3) lie outside and (1, 1)
        // inside.
        NSRectFillUsingOperation(NSMakeRect(1, 1, 2, 2), operation);
        image.unlockFocus();
        const Pixel outside = pixelAt(image, 0, 0);
        EXPECT_EQ(outside, (Pixel { 51, 102, 153, 255 })) << operation;
        EXPECT_EQ(pixelAt(image, 3, 3), outside) << operation;
        // Guards against passing because the operation drew nothing at all.
        EXPECT_NE(pixelAt(image, 1, 1), outside) << operation;
    }
}

// Expected bytes worked out by hand, independent of the formulas in reference.
TEST(Drawing, KnownColoursByHand)
{
    // Opaque grey 0.6 under white at alpha 0.5 (premultiplied 128):
    //   plus-darker  max(0, 128 + 153 − 255) = 26, alpha max(0, 128 + 255 − 255) = 128
    //   plus-lighter min(255, 128 + 153) = 255, alpha 255
    //   source-in    128 × 255 / 255 = 128, alpha 128
    struct Case {
        NSCompositingOperation operation;
        Pixel expected;
    };
    for (const Case c : { Case { NSCompositePlusDarker, { 26, 26, 26, 128 } },
                          Case { NSCompositePlusLighter, { 255, 255, 255, 255 } },
                          Case { NSCompositeSourceIn, { 128, 128, 128, 128 } } }) {
        NSImage image = NSImage::initWithSize(NSMakeSize(2, 2));
        image.lockFocus();
        NSColor::colorWithDeviceWhite(0.6f, 1).set();
        NSRectFill(NSMakeRect(0, 0, 2, 2));
        // Alpha 0.5 becomes the byte 128, and since white is premultiplied by it, the colour bytes
        // are 128 too.
        NSColor::whiteColor().colorWithAlphaComponent(0.5f).set();
        NSRectFillUsingOperation(NSMakeRect(0, 0, 2, 2), c.operation);
        image.unlockFocus();
        EXPECT_EQ(pixelAt(image, 0, 0), c.expected) << c.operation;
    }
}

// The same fill is drawn twice, first under a clip and then without one, to see where it stops and
// what happens to a half-covered column.
TEST(Drawing, PlusDarkerHonoursTheClipAndPartialCoverage)
{
    NSImage image = NSImage::initWithSize(NSMakeSize(8, 8));
    image.lockFocus();
    NSColor::whiteColor().set();
    NSRectFill(NSMakeRect(0, 0, 8, 8));
    // Lets drawing through only for x 0 to 4, while the fill reaches from 2 to 7.5.
    NSBezierPath::bezierPathWithRect(NSMakeRect(0, 0, 4, 8)).addClip();
    NSColor::blackColor().set();
    // Black plus-darker over white is black; the fill's right column covers
    // half of each pixel, and the clip stops it at x = 4.
    NSRectFillUsingOperation(NSMakeRect(2, 0, 5.5f, 8), NSCompositePlusDarker);
    image.unlockFocus();
    // Column 1 lies left of the fill, column 3 in both fill and clip, and column 5 in the fill but
    // outside the clip.
    EXPECT_EQ(pixelAt(image, 1, 4), (Pixel { 255, 255, 255, 255 }));
    EXPECT_EQ(pixelAt(image, 3, 4), (Pixel { 0, 0, 0, 255 }));
    EXPECT_EQ(pixelAt(image, 5, 4), (Pixel { 255, 255, 255, 255 }));

    NSImage half = NSImage::initWithSize(NSMakeSize(8, 8));
    half.lockFocus();
    NSColor::whiteColor().set();
    NSRectFill(NSMakeRect(0, 0, 8, 8));
    NSColor::blackColor().set();
    NSRectFillUsingOperation(NSMakeRect(2, 0, 5.5f, 8), NSCompositePlusDarker);
    half.unlockFocus();
    // Column 7 is covered from 7 to 7.5. Coverage mixes the finished result with what was there,
    // 0.5 × 0 + 0.5 × 255, or about 128, and alpha stays 255. Scaling the black source by the
    // coverage before the operation would give colour 0 and alpha 128 instead.
    const Pixel edge = pixelAt(half, 7, 4);
    EXPECT_NEAR(edge[0], 128, 2);
    EXPECT_EQ(edge[3], 255);
}

TEST(Drawing, FractionScalesTheSource)
{
    NSImage white = NSImage::initWithSize(NSMakeSize(2, 2));
    white.lockFocus();
    NSColor::whiteColor().set();
    NSRectFill(NSMakeRect(0, 0, 2, 2));
    white.unlockFocus();
    NSImage image = NSImage::initWithSize(NSMakeSize(2, 2));
    image.lockFocus();
    NSColor::blackColor().set();
    NSRectFill(NSMakeRect(0, 0, 2, 2));
    // The fraction scales colour and alpha of the source together: white becomes 0.5 at alpha 0.5,
    // and over black that gives 0.5 + 0 × 0.5, about 128. The opaque ground keeps alpha at 255.
    white.drawInRect(NSMakeRect(0, 0, 2, 2), NSZeroRect, NSCompositeSourceOver, 0.5f);
    image.unlockFocus();
    EXPECT_NEAR(pixelAt(image, 0, 0)[0], 128, 1);
    EXPECT_EQ(pixelAt(image, 0, 0)[3], 255);
}

// Each focus pushes a context with settings of its own, and only the image that has the current
// focus can pop it.
TEST(Drawing, ContextsStackPerFocus)
{
    EXPECT_EQ(NSGraphicsContext::currentContext(), nullptr);
    EXPECT_FALSE(NSGraphicsContext::currentContextDrawingToScreen());
    NSRectFill(NSMakeRect(0, 0, 1, 1)); // no context: nothing happens
    // Setting a colour without a context must be harmless too.
    NSColor::whiteColor().set();

    NSImage outer = NSImage::initWithSize(NSMakeSize(2, 2));
    NSImage inner = NSImage::initWithSize(NSMakeSize(2, 2));
    outer.lockFocus();
    NSGraphicsContext* outerContext = NSGraphicsContext::currentContext();
    ASSERT_NE(outerContext, nullptr);
    EXPECT_FALSE(outerContext->isDrawingToScreen());
    EXPECT_TRUE(outerContext->shouldAntialias());
    EXPECT_EQ(outerContext->imageInterpolation(), NSImageInterpolationDefault);
    inner.lockFocus();
    NSGraphicsContext* innerContext = NSGraphicsContext::currentContext();
    EXPECT_NE(innerContext, outerContext);
    // Changed from the defaults so that the checks after unlocking can tell whether the settings
    // leaked into the outer context.
    innerContext->setShouldAntialias(false);
    innerContext->setImageInterpolation(NSImageInterpolationHigh);
    NSColor::blackColor().set();
    NSRectFill(NSMakeRect(0, 0, 2, 2));
    outer.unlockFocus(); // not the current focus: ignored
    EXPECT_EQ(NSGraphicsContext::currentContext(), innerContext);
    inner.unlockFocus();
    EXPECT_EQ(NSGraphicsContext::currentContext(), outerContext);
    EXPECT_TRUE(outerContext->shouldAntialias());
    EXPECT_EQ(outerContext->imageInterpolation(), NSImageInterpolationDefault);
    outer.unlockFocus();
    EXPECT_EQ(NSGraphicsContext::currentContext(), nullptr);
    EXPECT_EQ(pixelAt(inner, 0, 0), (Pixel { 0, 0, 0, 255 }));
    // All the drawing happened while the inner image had the focus, so the outer one must still be
    // clear.
    EXPECT_EQ(pixelAt(outer, 0, 0), (Pixel { 0, 0, 0, 0 }));
}

// A nil image, one with zero size and one with a width that is not a number have no pixels to draw
// in, yet lockFocus must still push a context. Otherwise the matching unlockFocus would have
// nothing of its own to pop.
TEST(Drawing, ImagesWithoutSizeStillBalanceTheFocus)
{
    for (NSImage image : { NSImage(), NSImage::initWithSize(NSSize()), NSImage::initWithSize(NSMakeSize(NAN, 3)) }) {
        image.lockFocus();
        ASSERT_NE(NSGraphicsContext::currentContext(), nullptr);
        NSRectFill(NSMakeRect(0, 0, 5, 5));
        NSBezierPath::bezierPathWithOvalInRect(NSMakeRect(0, 0, 5, 5)).fill();
        image.unlockFocus();
        EXPECT_EQ(NSGraphicsContext::currentContext(), nullptr);
        // Such a focus leaves no cache behind.
        EXPECT_TRUE(image.representations().empty());
    }
}

// Changes antialiasing, colour, transform and clip between a save and a restore, and then draws
// again to see that all four came back.
TEST(Drawing, GraphicsStateSavesAntialiasColourTransformAndClip)
{
    NSImage image = NSImage::initWithSize(NSMakeSize(8, 8));
    image.lockFocus();
    NSGraphicsContext* context = NSGraphicsContext::currentContext();
    CGContextRef port = context->graphicsPort();
    NSColor::blackColor().set();
    CGContextSaveGState(port);
    context->setShouldAntialias(false);
    NSColor::whiteColor().set();
    // Moved by 4 and then doubled, the user's unit square covers device x and y from 4 to 6. In an
    // image 8 high that is rows 8 - 6 = 2 and 3.
    CGContextTranslateCTM(port, 4, 4);
    CGContextScaleCTM(port, 2, 2);
    CGContextScaleCTM(port, 0, 1); // singular: ignored
    NSBezierPath::bezierPathWithRect(NSMakeRect(0, 0, 1, 1)).addClip();
    NSRectFill(NSMakeRect(0, 0, 4, 4)); // clipped to user (0, 0)–(1, 1): device x 4–6, rows 2–3
    CGContextRestoreGState(port);
    CGContextRestoreGState(port); // unbalanced: ignored
    EXPECT_TRUE(context->shouldAntialias());
    // If the clip or the transform had survived the restore, this square would not reach the
    // lower-left pixel, and with the inner colour it would be white.
    NSRectFill(NSMakeRect(0, 0, 1, 1)); // black again, at the origin, unclipped
    image.unlockFocus();
    EXPECT_EQ(pixelAt(image, 4, 2), (Pixel { 255, 255, 255, 255 }));
    EXPECT_EQ(pixelAt(image, 5, 3), (Pixel { 255, 255, 255, 255 }));
    // Column 6 and, on the next line, row 1 lie just outside the clip, so the larger fill must not
    // have touched them.
    EXPECT_EQ(pixelAt(image, 6, 3), (Pixel { 0, 0, 0, 0 }));
    EXPECT_EQ(pixelAt(image, 4, 1), (Pixel { 0, 0, 0, 0 }));
    EXPECT_EQ(pixelAt(image, 0, 7), (Pixel { 0, 0, 0, 255 }));
}

TEST(Drawing, AntialiasSetsPartialCoverage)
{
    for (bool antialias : { true, false }) {
        NSImage image = NSImage::initWithSize(NSMakeSize(4, 4));
        image.lockFocus();
        NSGraphicsContext::currentContext()->setShouldAntialias(antialias);
        NSColor::blackColor().set();
        // The square runs from 0.5 to 2.5 on both axes, so its border covers pixels only by half,
        // or by a quarter at the corners.
        NSBezierPath::bezierPathWithRect(NSMakeRect(0.5f, 0.5f, 2, 2)).fill();
        image.unlockFocus();
        int partial = 0;
        // Counts pixels that are neither clear nor opaque. Without antialiasing there may be none.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                partial += pixelAt(image, x, y)[3] != 0 && pixelAt(image, x, y)[3] != 255;
        EXPECT_EQ(partial > 0, antialias);
    }
}

// Adds up the coverage of the pixels and compares it with the circle's area, so edge pixels count
// by their share.
TEST(Drawing, OvalFillCoversItsArea)
{
    NSImage image = NSImage::initWithSize(NSMakeSize(100, 100));
    image.lockFocus();
    NSColor::blackColor().set();
    NSBezierPath::bezierPathWithOvalInRect(NSMakeRect(10, 10, 80, 80)).fill();
    image.unlockFocus();
    double covered = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            covered += pixelAt(image, x, y)[3] / 255.0;
    // The radius is 40, so the area is about 5026.5 pixels; being 10 off is about 0.2 percent.
    EXPECT_NEAR(covered, M_PI * 40 * 40, 10);
    EXPECT_EQ(pixelAt(image, 50, 50)[3], 255);
    // Inside the bounding square but outside the circle: the pixel's centre is 37.5 from the
    // middle on both axes, about 53 in a straight line.
    EXPECT_EQ(pixelAt(image, 12, 12)[3], 0);
}

TEST(Drawing, FlippedDestinations)
{
    // Row 0 red, row 1 blue.
    const auto bitmap = bitmapOf(1, 2, { { 255, 0, 0, 255 }, { 0, 0, 255, 255 } });
    const NSImage picture = imageOf(bitmap);
    const Pixel red { 255, 0, 0, 255 }, blue { 0, 0, 255, 255 }, clear { 0, 0, 0, 0 };
    struct Case {
        bool flippedTarget;
        bool composite;
        // Either 0 or 2, as the picture's two rows fill the upper or the lower half of the
        // target's four.
        int firstRow; // of the two rows drawn, counted from the top
        Pixel first;
    };
    // drawInRect into (0, 0, 1, 2): unflipped, the bottom rows, upright;
    // flipped, the top rows, upside down. compositeToPoint at (0, 2): the
    // top rows, upright, either way.
    for (const Case c : { Case { false, false, 2, red }, Case { true, false, 0, blue }, Case { false, true, 0, red },
                          Case { true, true, 0, red } }) {
        NSImage target = NSImage::initWithSize(NSMakeSize(1, 4));
        target.setFlipped(c.flippedTarget);
        target.lockFocus();
        EXPECT_EQ(NSGraphicsContext::currentContext()->isFlipped(), c.flippedTarget);
        // The point marks the picture's lower edge. At 2 in a target 4 high, the picture stands on
        // the middle line and fills the rows above it, whichever way y runs.
        if (c.composite)
            picture.compositeToPoint(NSMakePoint(0, 2), NSCompositeSourceOver);
        else
            picture.drawInRect(NSMakeRect(0, 0, 1, 2), NSZeroRect, NSCompositeCopy, 1);
        target.unlockFocus();
        EXPECT_EQ(pixelAt(target, 0, c.firstRow), c.first) << c.flippedTarget << c.composite;
        // The second row has to be the other colour, which tells an upright picture from one drawn
        // upside down.
        EXPECT_EQ(pixelAt(target, 0, c.firstRow + 1), c.first == red ? blue : red) << c.flippedTarget << c.composite;
        // Maps 0 to 2 and 2 to 0, a row in the half that was not drawn.
        EXPECT_EQ(pixelAt(target, 0, 2 - c.firstRow), clear) << c.flippedTarget << c.composite;
    }
}

TEST(Drawing, HighInterpolationAveragesWhatItReduces)
{
    // A one-pixel checkerboard reduced by 64 / 7: its mean is mid grey. Point
    // samplers (nearest, bilinear) land on its pixels and alias.
    constexpr int kSide = 64, kSmall = 7;
    // Neighbouring pixels differ in both directions, so a sampler that reads one pixel gets 0 or
    // 255 and never the mean of 127.5.
    std::vector<Pixel> pixels;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            pixels.push_back((x + y) % 2 ? Pixel { 255, 255, 255, 255 } : Pixel { 0, 0, 0, 255 });
    const NSImage board = imageOf(bitmapOf(kSide, kSide, pixels));
    for (NSImageInterpolation interpolation :
         { NSImageInterpolationHigh, NSImageInterpolationLow, NSImageInterpolationNone }) {
        NSImage small = NSImage::initWithSize(NSMakeSize(kSmall, kSmall));
        small.lockFocus();
        NSGraphicsContext::currentContext()->setImageInterpolation(interpolation);
        board.drawInRect(NSMakeRect(0, 0, kSmall, kSmall), NSZeroRect, NSCompositeCopy, 1);
        small.unlockFocus();
        // The largest distance from mid grey over the 49 pixels. High interpolation must keep all
        // of them within 12, while for the other two one pixel that is 40 off is enough.
        int worst = 0;
        for (int y = 0; y < kSmall; ++y)
            for (int x = 0; x < kSmall; ++x)
                worst = std::max(worst, std::abs(pixelAt(small, x, y)[0] - 128));
        if (interpolation == NSImageInterpolationHigh)
            EXPECT_LE(worst, 12);
        else
            EXPECT_GE(worst, 40) << interpolation;
    }
}

// An image with a bitmap gets a separate cache on its first focus, filled with what the image
// showed, and drawing then changes that cache and not the bitmap.
TEST(Drawing, FocusStartsFromWhatTheImageShows)
{
    NSImage image = imageOf(bitmapOf(2, 2, std::vector<Pixel>(4, Pixel { 255, 0, 0, 255 })));
    const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations().front());
    image.lockFocus();
    NSColor::colorWithDeviceRed(0, 0, 1, 1).set();
    // The unit square at the origin is the lower-left pixel, which is column 0, row 1.
    NSRectFill(NSMakeRect(0, 0, 1, 1));
    image.unlockFocus();
    auto list = image.representations();
    // The bitmap and one new cache.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front(), bitmap); // the bitmap is not changed
    EXPECT_EQ(bitmap->bitmapData()[2], 0);
    EXPECT_TRUE(list.back()->isKindOfClass<NSCachedImageRep>());
    // Once drawn in, the image shows its cache, otherwise the drawing would not be seen.
    EXPECT_EQ(image.bestRepresentationForDevice(), list.back());
    EXPECT_EQ(pixelAt(image, 0, 1), (Pixel { 0, 0, 255, 255 }));
    EXPECT_EQ(pixelAt(image, 1, 0), (Pixel { 255, 0, 0, 255 }));

    // A second focus draws into the same cache, over the first drawing.
    image.lockFocus();
    NSColor::blackColor().set();
    NSRectFill(NSMakeRect(1, 1, 1, 1));
    image.unlockFocus();
    // Still two: the second focus reused the cache instead of adding another.
    EXPECT_EQ(image.representations().size(), 2u);
    // The blue pixel from the first focus is still there, so the cache was not filled from the
    // bitmap again.
    EXPECT_EQ(pixelAt(image, 0, 1), (Pixel { 0, 0, 255, 255 }));
    EXPECT_EQ(pixelAt(image, 1, 0), (Pixel { 0, 0, 0, 255 }));
}

// Without representations the answer is null; among bitmaps the one with more pixels is chosen.
TEST(Drawing, BestRepresentation)
{
    NSImage image = NSImage::initWithSize(NSMakeSize(10, 10));
    EXPECT_EQ(image.bestRepresentationForDevice(), nullptr);
    const auto small = bitmapOf(1, 1, { { 0, 0, 0, 255 } });
    const auto large = bitmapOf(2, 1, { { 0, 0, 0, 255 }, { 0, 0, 0, 255 } });
    const auto equal = bitmapOf(1, 2, { { 0, 0, 0, 255 }, { 0, 0, 0, 255 } });
    image.addRepresentation(small);
    image.addRepresentation(large);
    image.addRepresentation(equal);
    // The last bitmap also has two pixels, so the tie goes to the one added first.
    EXPECT_EQ(image.bestRepresentationForDevice(), large);
    const auto cache = NSCachedImageRep::initWithSize(NSMakeSize(10, 10));
    image.addRepresentation(cache);
    // The cache was added last and is still chosen over the bitmaps.
    EXPECT_EQ(image.bestRepresentationForDevice(), cache);
}

// The background belongs to the image whose method is called, here the picture, not to the image
// that has the focus.
TEST(Drawing, DrawRepresentationFillsTheBackgroundFirst)
{
    // A clear pixel beside a red one, drawn over black on a white background.
    NSImage picture = imageOf(bitmapOf(2, 1, { { 0, 0, 0, 0 }, { 255, 0, 0, 255 } }));
    picture.setBackgroundColor(NSColor::whiteColor());
    NSImage target = NSImage::initWithSize(NSMakeSize(2, 1));
    target.lockFocus();
    NSColor::blackColor().set();
    NSRectFill(NSMakeRect(0, 0, 2, 1));
    // The rectangle is first painted white, which hides the black, and the picture goes over it:
    // its clear pixel shows white and its red one stays red.
    EXPECT_TRUE(picture.drawRepresentation(picture.representations().front(), NSMakeRect(0, 0, 2, 1)));
    // A missing representation and a rectangle without width are refused with false.
    EXPECT_FALSE(picture.drawRepresentation(nullptr, NSMakeRect(0, 0, 2, 1)));
    EXPECT_FALSE(picture.drawRepresentation(picture.representations().front(), NSMakeRect(0, 0, 0, 1)));
    target.unlockFocus();
    EXPECT_EQ(pixelAt(target, 0, 0), (Pixel { 255, 255, 255, 255 }));
    EXPECT_EQ(pixelAt(target, 1, 0), (Pixel { 255, 0, 0, 255 }));
    EXPECT_FALSE(picture.representations().front()->draw()); // no context
}

// Draws part of a bitmap that has one sample per pixel and no alpha.
TEST(Drawing, PartsOfAnImageAndBitmapLayouts)
{
    // A grey bitmap without alpha: the right half of its 4 × 1 pixels, drawn
    // stretched into 4 × 2.
    auto grey = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 4, 1, 8, 1, false, false,
                                                           NSCalibratedWhiteColorSpace, 0, 0);
    const std::uint8_t values[] = { 10, 20, 30, 40 };
    std::copy(std::begin(values), std::end(values), grey->bitmapData());
    const NSImage picture = imageOf(grey);
    NSImage target = NSImage::initWithSize(NSMakeSize(4, 2));
    target.lockFocus();
    // Without interpolation each target pixel takes one source value unmixed, so exact bytes can
    // be expected.
    NSGraphicsContext::currentContext()->setImageInterpolation(NSImageInterpolationNone);
    // The source rectangle picks the pixels 30 and 40, and each is stretched over two columns and
    // both rows.
    picture.drawInRect(NSMakeRect(0, 0, 4, 2), NSMakeRect(2, 0, 2, 1), NSCompositeCopy, 1);
    target.unlockFocus();
    // The single grey sample is spread to red, green and blue, and the missing alpha counts as
    // opaque.
    EXPECT_EQ(pixelAt(target, 0, 0), (Pixel { 30, 30, 30, 255 }));
    EXPECT_EQ(pixelAt(target, 1, 1), (Pixel { 30, 30, 30, 255 }));
    EXPECT_EQ(pixelAt(target, 3, 1), (Pixel { 40, 40, 40, 255 }));
}

// The same drawings of bitmaps and caches, each converted once in a
// repeated-drawing scope or once per drawing without one.
std::vector<std::uint8_t> pageOfManyDrawings(bool repeated)
{
    // Fixed seeds make the pictures the same in both runs, so a difference between the pages can
    // come only from the scope.
    const NSImage random = imageOf(bitmapOf(5, 4, randomPixels(20, 7)));
    NSImage flipped = imageOf(bitmapOf(5, 4, randomPixels(20, 8)));
    flipped.setFlipped(true);
    auto grey = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 40, 40, 8, 1, false, false,
                                                           NSCalibratedWhiteColorSpace, 0, 0);
    // Steps of 7, wrapped at 256 by the conversion to a byte, so that neighbouring pixels differ.
    for (int i = 0; i < 40 * 40; ++i)
        grey->bitmapData()[i] = std::uint8_t(i * 7);
    const NSImage large = imageOf(grey);
    auto rgb = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 4, 3, 8, 3, false, false, NSDeviceRGBColorSpace,
                                                          0, 0);
    for (int i = 0; i < 4 * 3 * 3; ++i)
        rgb->bitmapData()[i] = std::uint8_t(i * 23 + 5);
    const NSImage opaque = imageOf(rgb);
    // An image whose best representation is a cache of its own drawing.
    NSImage cached = NSImage::initWithSize(NSMakeSize(6, 3));
    cached.lockFocus();
    random.drawInRect(NSMakeRect(0, 0, 6, 3), NSZeroRect, NSCompositeCopy, 1);
    cached.unlockFocus();

    NSImage page = NSImage::initWithSize(NSMakeSize(40, 30));
    page.lockFocus();
    // Optional, so that the scope can be opened in one of the two runs and closed by hand before
    // the focus ends.
    std::optional<RepeatedDrawingScope> scope;
    if (repeated)
        scope.emplace();
    NSGraphicsContext* context = NSGraphicsContext::currentContext();
    // The pictures are drawn in three rounds, so conversions kept from the first can be used again
    // in the next two, at positions shifted by 0, 0.5 and 1.
    for (int round = 0; round < 3; ++round) {
        const float shift = round * 0.5f;
        // The middle round uses another interpolation, so a kept conversion must not carry over a
        // result that depends on it.
        context->setImageInterpolation(round == 1 ? NSImageInterpolationHigh : NSImageInterpolationLow);
        random.drawInRect(NSMakeRect(1 + shift, 2, 10, 8), NSZeroRect, NSCompositeSourceOver, 1);
        random.drawInRect(NSMakeRect(12, 1 + shift, 5, 4), NSMakeRect(1, 1, 3, 2), NSCompositeCopy, 0.5f);
        flipped.drawInRect(NSMakeRect(20, 2, 7.5f, 6), NSZeroRect, NSCompositeSourceAtop, 1);
        {
            // Nested scopes keep the outer one's conversions.
            const RepeatedDrawingScope inner;
            cached.drawInRect(NSMakeRect(3, 12 + shift, 12, 6), NSZeroRect, NSCompositePlusDarker, 1);
            large.drawInRect(NSMakeRect(30, 20, 4, 4), NSZeroRect, NSCompositeSourceOver, 1);
        }
        // Draws the large picture again after the inner scope has closed, while an outer one may
        // still be open.
        large.drawInRect(NSMakeRect(20, 12, 15, 7), NSMakeRect(5, 5, 20, 10), NSCompositePlusLighter, 0.75f);
        // Opaque pixels through every operation, over what is already
        // drawn, with antialiased edges and stretched.
        for (int operation = NSCompositeClear; operation <= NSCompositePlusLighter; ++operation) {
            const float at = float(operation) * 2.3f + shift;
            opaque.drawInRect(NSMakeRect(at, 0.4f + at / 2, 3.7f, 2.6f), NSZeroRect,
                              NSCompositingOperation(operation), operation % 3 == 0 ? 0.6f : 1);
            opaque.drawInRect(NSMakeRect(at + 0.5f, 5.25f, 2, 3), NSMakeRect(1, 0.5f, 2, 1.5f),
                              NSCompositingOperation(operation), 1);
        }
        random.drawRepresentation(random.bestRepresentationForDevice(), NSMakeRect(30, 2 + shift, 5, 4));
        cached.compositeToPoint(NSMakePoint(2, 22 + shift), NSCompositeSourceOver);
    }
    scope.reset();
    page.unlockFocus();
    const auto cache = cacheOf(page);
    // Copies the 30 rows whole, since the cache goes away with the page when the function returns.
    return std::vector<std::uint8_t>(cache->bitmapData(), cache->bitmapData() + cache->bytesPerRow() * 30);
}

TEST(Drawing, RepeatedDrawingDrawsTheSame)
{
    const auto plain = pageOfManyDrawings(false);
    const auto repeated = pageOfManyDrawings(true);
    // Two blank pages would be equal as well, so this makes sure that something was drawn.
    EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [](std::uint8_t v) { return v != 0; }));
    EXPECT_EQ(plain, repeated);
}

// Both pictures have the same size and layout, so a conversion looked up by those alone would
// paint the second one red.
TEST(Drawing, RepeatedDrawingTellsPicturesApartAndLetsGo)
{
    const NSImage red = imageOf(bitmapOf(1, 1, { { 255, 0, 0, 255 } }));
    const NSImage blue = imageOf(bitmapOf(1, 1, { { 0, 0, 255, 255 } }));
    NSImage page = NSImage::initWithSize(NSMakeSize(3, 1));
    page.lockFocus();
    {
        // Both drawings share one scope, which ends before the pixels are changed below.
        const RepeatedDrawingScope scope;
        red.drawInRect(NSMakeRect(0, 0, 1, 1), NSZeroRect, NSCompositeCopy, 1);
        blue.drawInRect(NSMakeRect(1, 0, 1, 1), NSZeroRect, NSCompositeCopy, 1);
    }
    // Pixels changed after the scope are drawn as they are now.
    const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(red.representations().front());
    // Sets the green byte of the red pixel. The representation is shared with the image, so the
    // image itself turns yellow.
    bitmap->bitmapData()[1] = 255;
    {
        const RepeatedDrawingScope scope;
        // A new scope must convert the picture afresh; a conversion left over from the first would
        // still be red.
        red.drawInRect(NSMakeRect(2, 0, 1, 1), NSZeroRect, NSCompositeCopy, 1);
    }
    page.unlockFocus();
    EXPECT_EQ(pixelAt(page, 0, 0), (Pixel { 255, 0, 0, 255 }));
    EXPECT_EQ(pixelAt(page, 1, 0), (Pixel { 0, 0, 255, 255 }));
    EXPECT_EQ(pixelAt(page, 2, 0), (Pixel { 255, 255, 0, 255 }));
}

// The fast path may paint only when the result equals drawing the cells one by one. Otherwise it
// answers false and leaves the page untouched, so a caller can draw in another way.
TEST(Drawing, RepeatedInRectPaintsWholeCopiesOnWholePixelsOnly)
{
    const NSImage random = imageOf(bitmapOf(5, 4, randomPixels(20, 9)));
    struct Case {
        const char* name;
        // The tile is one cell of the grid and sets where the others fall. In these cases it lies
        // whole cells away from the area's origin, as with 10 / 5 = 2 and 8 / 4 = 2.
        NSRect area, tile;
        NSCompositingOperation operation;
        float fraction;
        float scale; // of the page's user space
        bool paints;
    };
    // The aligned area holds 40 / 5 = 8 by 28 / 4 = 7 cells. The second starts at x = -5, so its
    // first column falls off the page and has to be clipped. The last cases each break one
    // condition; on the scaled page a cell of 5 × 4 would cover 10 × 8 pixels.
    const Case cases[] = {
        { "aligned", NSMakeRect(0, 0, 40, 28), NSMakeRect(10, 8, 5, 4), NSCompositeSourceOver, 1, 1, true },
        { "a cell off the area", NSMakeRect(-5, 4, 30, 20), NSMakeRect(5, 8, 5, 4), NSCompositeCopy, 0.5f, 1, true },
        { "half a pixel off", NSMakeRect(0.5f, 0, 40, 28), NSMakeRect(10.5f, 8, 5, 4), NSCompositeSourceOver, 1, 1, false },
        { "area not whole cells", NSMakeRect(0, 0, 41, 28), NSMakeRect(10, 8, 5, 4), NSCompositeSourceOver, 1, 1, false },
        { "tile not the image's size", NSMakeRect(0, 0, 40, 28), NSMakeRect(10, 8, 10, 8), NSCompositeSourceOver, 1, 1, false },
        { "scaled page", NSMakeRect(0, 0, 20, 12), NSMakeRect(5, 4, 5, 4), NSCompositeSourceOver, 1, 2, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Draws a case on a new page, by the repeated call or cell by cell, and answers what the
        // call returned together with the page's bytes.
        const auto draw = [&](bool repeated) {
            NSImage page = NSImage::initWithSize(NSMakeSize(40, 30));
            bool painted = false;
            page.lockFocus();
            // Set after the focus, because the scale belongs to the context that the focus
            // creates.
            CGContextScaleCTM(NSGraphicsContext::currentContext()->graphicsPort(), c.scale, c.scale);
            if (repeated) {
                painted = random.drawRepeatedInRect(c.area, c.tile, c.operation, c.fraction);
            } else {
                // Every cell of the grid inside the area, one by one.
                for (float x = c.area.origin.x; x < c.area.origin.x + c.area.size.width; x += 5)
                    for (float y = c.area.origin.y; y < c.area.origin.y + c.area.size.height; y += 4)
                        random.drawInRect(NSMakeRect(x, y, 5, 4), NSZeroRect, c.operation, c.fraction);
            }
            page.unlockFocus();
            const auto cache = cacheOf(page);
            return std::make_pair(painted, std::vector<std::uint8_t>(cache->bitmapData(),
                                                                     cache->bitmapData() + cache->bytesPerRow() * 30));
        };
        const auto [painted, repeated] = draw(true);
        EXPECT_EQ(painted, c.paints);
        if (c.paints) {
            // Byte for byte the same as the single drawings, including cells at a fraction of 0.5.
            EXPECT_EQ(repeated, draw(false).second);
        } else {
            // A refusal must come before anything is painted: the page is still clear all over.
            EXPECT_TRUE(std::all_of(repeated.begin(), repeated.end(), [](std::uint8_t v) { return v == 0; }));
        }
    }
}

TEST(Drawing, NamedColours)
{
    EXPECT_EQ(NSColor::whiteColor(), NSColor::colorWithDeviceWhite(1, 1));
    EXPECT_EQ(NSColor::blackColor(), NSColor::colorWithDeviceWhite(0, 1));
    EXPECT_EQ(NSColor::textColor(), NSColor::blackColor());
    EXPECT_EQ(NSColor::clearColor().alpha, 0);
    // Changing the alpha must leave the colour alone, which the blue channel stands for here.
    const NSColor half = NSColor::selectedTextBackgroundColor().colorWithAlphaComponent(0.5f);
    EXPECT_EQ(half.alpha, 0.5f);
    EXPECT_EQ(half.blue, NSColor::selectedTextBackgroundColor().blue);
    // A path without points answers a zero rectangle.
    EXPECT_EQ(NSBezierPath().controlPointBounds(), NSZeroRect);
    // The oval's control points do not reach beyond the rectangle it was made from, so their
    // bounds equal it.
    EXPECT_EQ(NSBezierPath::bezierPathWithOvalInRect(NSMakeRect(1, 2, 3, 4)).controlPointBounds(),
              NSMakeRect(1, 2, 3, 4));
}

} // namespace
} // namespace welmo
