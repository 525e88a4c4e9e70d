/*
 * Checks the helpers that depend on how a bitmap's bytes are laid out: naming a file type, testing
 * the sample layout, comparing, clearing and copying with an alpha channel. The bitmaps are built
 * with padding, unused bytes or unused bits, and the tests then tell apart the bytes that carry
 * pixels from those that do not. Comparison ignores unused row ends, clearing keeps alpha and row
 * ends, and the copy fills in an alpha of 255 where the source has none. Bitmaps from
 * refusedBitmaps() must come back unchanged or yield a null copy.
 */
#include "welmo/bitmap/layout.hpp"

#include "bitmap_fixtures.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::bitmapWith;
using testing::bytesOf;

TEST(BitmapLayout, FileExtensions)
{
    const std::pair<std::uint32_t, const char16_t*> cases[] = {
        { 0, u"tiff" }, { 1, u"bmp" }, { 2, u"gif" }, { 3, u"jpg" }, { 4, u"png" }, { 5, u"jp2" },
    };
    for (const auto& [type, extension] : cases)
        EXPECT_EQ(fileExtensionForBitmapImageFileType(type), extension) << type;
    // 5 is the last known type; the next value and the largest 32-bit one check that a lookup past
    // the end answers nil.
    EXPECT_TRUE(fileExtensionForBitmapImageFileType(6).isNil());
    EXPECT_TRUE(fileExtensionForBitmapImageFileType(std::uint32_t(-1)).isNil());
}

TEST(BitmapLayout, NotPlanarWithBitsPerSample)
{
    struct Case {
        int bits, samples;
        bool alpha, planar;
        std::u16string_view space;
        int pixelBits;
        std::uint32_t asked;
        bool expected;
    };
    // The answer needs both a matching sample size and a single plane. A planar bitmap with one
    // sample still has one plane and passes, while the same flag with three samples fails.
    const Case cases[] = {
        { 8, 4, true, false, NSCalibratedRGBColorSpace, 0, 8, true },
        { 8, 3, false, false, NSCalibratedRGBColorSpace, 32, 8, true },   // unused byte
        { 8, 1, false, true, NSCalibratedWhiteColorSpace, 0, 8, true },   // planar, one plane
        { 8, 3, false, true, NSCalibratedRGBColorSpace, 0, 8, false },    // three planes
        { 16, 3, false, false, NSCalibratedRGBColorSpace, 0, 8, false },
        { 16, 3, false, false, NSCalibratedRGBColorSpace, 0, 16, true },
        { 4, 2, true, false, NSCalibratedWhiteColorSpace, 0, 8, false },
        { 8, 1, false, false, NSCalibratedWhiteColorSpace, 0, 0, false },
    };
    for (const Case& c : cases) {
        const auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 3, 2, c.bits, c.samples, c.alpha,
                                                                       c.planar, c.space, 0, c.pixelBits);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(isNotPlanarWithBitsPerSample(*bitmap, c.asked), c.expected)
            << c.bits << " bits, " << c.samples << " samples, asked " << c.asked;
    }
}

TEST(BitmapLayout, Identity)
{
    // Builds 3 x 2 RGB pixels holding 0 to 17 in order, 9 bytes a row. Rows are addressed through
    // bytesPerRow(), so bitmaps with different row lengths hold the same pixel bytes.
    const auto rgb = [](std::u16string_view space, std::ptrdiff_t rowBytes) {
        auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 3, 2, 8, 3, false, false, space, rowBytes, 0);
        for (int y = 0; y < 2; ++y)
            for (int i = 0; i < 9; ++i)
                bitmap->bitmapData()[y * bitmap->bytesPerRow() + i] = static_cast<std::uint8_t>(y * 9 + i);
        return bitmap;
    };
    const auto a = rgb(NSCalibratedRGBColorSpace, 12);
    EXPECT_TRUE(isIdentical(*a, rgb(NSDeviceRGBColorSpace, 12).get())); // colour space not compared
    EXPECT_FALSE(isIdentical(*a, nullptr));
    // The pixels match, but the planes take 2 * 10 = 20 and 2 * 12 = 24 bytes, and that alone
    // makes the bitmaps differ.
    EXPECT_FALSE(isIdentical(*a, rgb(NSCalibratedRGBColorSpace, 10).get())); // bytesPerPlane differs

    auto padded = rgb(NSCalibratedRGBColorSpace, 12);
    padded->bitmapData()[10] = 0xEE; // unused end of row 0
    EXPECT_TRUE(isIdentical(*a, padded.get()));
    padded->bitmapData()[8] ^= 1; // last pixel byte of row 0
    EXPECT_FALSE(isIdentical(*a, padded.get()));
    auto secondRow = rgb(NSCalibratedRGBColorSpace, 12);
    // With 12 bytes a row, offset 12 is the first byte of row 1, so a comparison that stopped
    // after one row would miss this change.
    secondRow->bitmapData()[12] ^= 0x80;
    EXPECT_FALSE(isIdentical(*a, secondRow.get()));

    // RGBA and a grey bitmap of four times the width are different sizes.
    const auto grey = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 12, 2, 8, 1, false, false,
                                                                 NSCalibratedWhiteColorSpace, 12, 0);
    // Both have 12-byte rows and 24-byte planes, so the plane size cannot tell them apart; the
    // widths are 3 and 12.
    EXPECT_FALSE(isIdentical(*a, grey.get()));

    // 1-bit pixels: the 5 pixels of a row use the top 5 bits of its byte.
    const auto oneBit = [] {
        return NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 5, 1, 1, 1, false, false,
                                                          NSCalibratedWhiteColorSpace, 0, 0);
    };
    const auto p = oneBit(), q = oneBit();
    // The five pixels occupy the mask 0xF8. 0xA8 and 0xAF differ by 0x07, outside the mask; 0xA8
    // and 0xA0 differ by 0x08, its lowest bit.
    p->bitmapData()[0] = 0b10101'000;
    q->bitmapData()[0] = 0b10101'111; // only unused bits differ
    EXPECT_TRUE(isIdentical(*p, q.get()));
    q->bitmapData()[0] = 0b10100'000; // the fifth pixel differs
    EXPECT_FALSE(isIdentical(*p, q.get()));
}

TEST(BitmapLayout, Clear)
{
    auto rgba = bitmapWith(2, 1, 4, true, { 1, 2, 3, 4, 5, 6, 7, 8 });
    // The value does not fit a byte and is stored as 255, while the alpha bytes 4 and 8 stay.
    clear(*rgba, 0x1FF);
    EXPECT_EQ(bytesOf(*rgba), (std::vector<std::uint8_t> { 255, 255, 255, 4, 255, 255, 255, 8 }));

    // Without alpha, the fourth byte of a 32-bit pixel is cleared along with the colour.
    auto rgb32 = bitmapWith(2, 1, 3, false, { 1, 2, 3, 4, 5, 6, 7, 8 }, 32);
    clear(*rgb32, 9);
    EXPECT_EQ(bytesOf(*rgb32), std::vector<std::uint8_t>(8, 9));

    auto padded = testing::makeBitmap(testing::kLayouts[5], 2, 2); // RGB, 7 unused bytes a row
    // A fill that differs from the clearing value makes any write into the row ends show up.
    std::memset(padded->bitmapData(), 0xAA, testing::bufferSize(*padded));
    clear(*padded, 0);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(padded->bitmapData()[y * 13 + i], i < 6 ? 0 : 0xAA) << y << ", " << i;

    for (const auto& refused : testing::refusedBitmaps()) {
        const auto before = bytesOf(*refused);
        clear(*refused, 0);
        EXPECT_EQ(bytesOf(*refused), before);
    }
}

TEST(BitmapLayout, CopyWithAlpha)
{
    auto grey = bitmapWith(3, 1, 1, false, { 10, 20, 30 });
    // A size unlike the 3 x 1 pixels shows that the copy takes over the size that was set instead
    // of deriving it from the pixel counts.
    grey->setSize({ 7, 2 });
    const auto greyAlpha = bitmapImageRepWithAlpha(*grey);
    ASSERT_NE(greyAlpha, nullptr);
    EXPECT_EQ(greyAlpha->samplesPerPixel(), 2);
    EXPECT_TRUE(greyAlpha->hasAlpha());
    EXPECT_EQ(greyAlpha->size(), (NSSize { 7, 2 }));
    EXPECT_EQ(bytesOf(*greyAlpha), (std::vector<std::uint8_t> { 10, 255, 20, 255, 30, 255 }));
    EXPECT_EQ(bytesOf(*grey), (std::vector<std::uint8_t> { 10, 20, 30 }));

    const auto rgba = bitmapWith(2, 1, 4, true, { 1, 2, 3, 4, 5, 6, 7, 8 });
    const auto same = bitmapImageRepWithAlpha(*rgba);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(bytesOf(*same), bytesOf(*rgba));
    // A source that already has alpha still gets a buffer of its own, so changing the copy leaves
    // the source alone.
    EXPECT_NE(same->bitmapData(), rgba->bitmapData());

    // The unused byte 99 must not pass for alpha; the copy gets 255 in its place.
    const auto rgb32 = bitmapWith(2, 1, 3, false, { 1, 2, 3, 99, 5, 6, 7, 99 }, 32);
    const auto fromRGB32 = bitmapImageRepWithAlpha(*rgb32);
    ASSERT_NE(fromRGB32, nullptr);
    EXPECT_EQ(fromRGB32->samplesPerPixel(), 4);
    EXPECT_EQ(bytesOf(*fromRGB32), (std::vector<std::uint8_t> { 1, 2, 3, 255, 5, 6, 7, 255 }));

    const auto rgb = bitmapWith(2, 1, 3, false, { 1, 2, 3, 4, 5, 6 });
    EXPECT_EQ(bytesOf(*bitmapImageRepWithAlpha(*rgb)), (std::vector<std::uint8_t> { 1, 2, 3, 255, 4, 5, 6, 255 }));

    // Wider pixels than the copy's: RGBA in 40 bits keeps colour and alpha.
    const auto wide = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 1, 1, 8, 4, true, false,
                                                                 NSCalibratedRGBColorSpace, 0, 40);
    // Alpha is taken from the last byte of the five-byte pixel, so 9 is kept and 77 is dropped.
    const std::uint8_t pixel[] = { 1, 2, 3, 77, 9 };
    std::memcpy(wide->bitmapData(), pixel, 5);
    EXPECT_EQ(bytesOf(*bitmapImageRepWithAlpha(*wide)), (std::vector<std::uint8_t> { 1, 2, 3, 9 }));

    for (const auto& refused : testing::refusedBitmaps())
        EXPECT_EQ(bitmapImageRepWithAlpha(*refused), nullptr);
}

} // namespace
} // namespace welmo
