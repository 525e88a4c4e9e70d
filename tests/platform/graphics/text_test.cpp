/*
 * Checks the system font's properties, the size measured for a title, and the pixels that a drawn
 * title leaves in an image. Measuring and drawing take the same kind of attributes, so the drawing
 * test uses the measured size as the rectangle outside which no ink may fall. Widths are compared
 * with one another and not with fixed numbers, since they depend on the font that is installed.
 */
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/text.hpp"

#include <cmath>
#include <vector>
#include <gtest/gtest.h>

namespace welmo {
namespace {

TEST(Text, SystemFont)
{
    const NSFont font = NSFont::systemFontOfSize(12);
    ASSERT_FALSE(font.isNil());
    EXPECT_EQ(font.pointSize(), 12);
    EXPECT_FALSE(font.familyName().isNil());
    EXPECT_FALSE(font.familyName().isEmpty());
    // A size of zero or less falls back to the default of 12 points.
    EXPECT_EQ(NSFont::systemFontOfSize(0).pointSize(), 12);
    EXPECT_EQ(NSFont::systemFontOfSize(-3).pointSize(), 12);
    EXPECT_TRUE(NSFont().isNil());
}

TEST(Text, SizeGrowsWithTheTitle)
{
    const TextAttributes attributes { NSFont::systemFontOfSize(12), NSColor::textColor() };
    EXPECT_EQ(sizeWithAttributes(NSString(), attributes), NSSize());
    EXPECT_EQ(sizeWithAttributes(NSString(u""), attributes), NSSize());
    // Starting from zero makes the first title prove that it has a width, and holds back the
    // equal-height check until one height is known.
    NSSize last {};
    for (std::u16string_view title : { u"T", u"Ti", u"Tit", u"Titl", u"Title", u"Title and more" }) {
        const NSSize size = sizeWithAttributes(NSString(title), attributes);
        EXPECT_GT(size.width, last.width) << toUTF8(title);
        // One line of a 12-point font.
        EXPECT_GE(size.height, 12);
        EXPECT_LE(size.height, 20);
        if (last.height > 0) {
            EXPECT_EQ(size.height, last.height);
        }
        last = size;
    }
    // A larger font, a larger title; a second line, a taller one.
    const NSSize big = sizeWithAttributes(NSString(u"Title"), { NSFont::systemFontOfSize(24), std::nullopt });
    const NSSize small = sizeWithAttributes(NSString(u"Title"), attributes);
    // Twice the point size need not measure exactly twice as wide, so a factor of 1.8 leaves room
    // for rounding.
    EXPECT_GT(big.width, small.width * 1.8);
    EXPECT_EQ(sizeWithAttributes(NSString(u"Title"), {}), small); // the defaults
    EXPECT_GT(sizeWithAttributes(NSString(u"Title\nTitle"), attributes).height, small.height * 1.8);
}

TEST(Text, DrawsUprightInItsRectangle)
{
    const TextAttributes red { NSFont::systemFontOfSize(12), NSColor::colorWithDeviceRed(1, 0, 0, 1) };
    // A T's bar is at its top: upright text has more ink in its first row
    // of ink than in its last.
    const NSString title(u"TTTT");
    const NSSize size = sizeWithAttributes(title, red);
    for (bool flipped : { false, true }) {
        NSImage image = NSImage::initWithSize(NSMakeSize(100, 60));
        image.setFlipped(flipped);
        image.lockFocus();
        drawAtPoint(title, NSMakePoint(10, 20), red);
        image.unlockFocus();
        const auto cache = std::dynamic_pointer_cast<NSCachedImageRep>(image.representations().back());
        ASSERT_NE(cache, nullptr);
        // The text's rectangle in rows from the top.
        const int top = flipped ? 20 : int(60 - 20 - size.height);
        // In a flipped image y = 20 is counted from the top. Otherwise it is counted from the
        // bottom, and a title 15 high starts at row 60 - 20 - 15 = 25.
        const int bottom = top + int(std::ceil(size.height));
        int inside = 0, outside = 0, redder = 0;
        // Rows without ink are not recorded, so the front is the row of the bars and the back the
        // foot of the stems, wherever the title lies.
        std::vector<int> inkPerRow;
        for (int y = 0; y < 60; ++y) {
            int ink = 0;
            for (int x = 0; x < 100; ++x) {
                const std::uint8_t* p = cache->bitmapData() + y * cache->bytesPerRow() + x * 4;
                // Pixels less than half covered are ignored, so the faint edges of smoothed glyphs
                // count neither as ink nor as strays.
                if (p[3] < 128)
                    continue;
                const bool within = x >= 10 && x <= 11 + size.width && y >= top && y < bottom;
                (within ? inside : outside)++;
                // Compared with the inside count below; together with no ink outside, equality
                // means that all the counted ink is red.
                redder += p[0] > p[1] && p[0] > p[2];
                ++ink;
            }
            if (ink > 0)
                inkPerRow.push_back(ink);
        }
        EXPECT_GT(inside, 20) << flipped;
        EXPECT_EQ(outside, 0) << flipped;
        EXPECT_EQ(redder, inside) << flipped;
        ASSERT_GE(inkPerRow.size(), 4u);
        EXPECT_GT(inkPerRow.front(), 2 * inkPerRow.back()) << flipped;
    }
    drawAtPoint(title, NSMakePoint(0, 0), red); // no context: nothing happens
}

} // namespace
} // namespace welmo
