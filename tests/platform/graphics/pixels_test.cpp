// Rows of bitmaps in a wanted form: the fast byte moves agree with the plain
// sample-by-sample conversion.
#include "platform/graphics/drawing/box_shrink.hpp"
#include "platform/graphics/pixels.hpp"

#include <gtest/gtest.h>
#include <random>

namespace welmo::detail {
namespace {

// One form of source bitmap. The sample count includes alpha when there is one, so grey with alpha
// has 2 samples and RGBA has 4, and alpha is the last sample of a pixel.
struct Layout {
    const char* name;
    int samples;
    bool alpha;
    std::u16string_view colorSpace;
};

TEST(RowSource, FastRowsAreThePlainRows)
{
    const Layout sources[] = {
        { "grey", 1, false, NSCalibratedWhiteColorSpace },
        { "grey+alpha", 2, true, NSCalibratedWhiteColorSpace },
        { "inverted grey", 1, false, NSCalibratedBlackColorSpace },
        { "RGB", 3, false, NSCalibratedRGBColorSpace },
        { "RGBA", 4, true, NSDeviceRGBColorSpace },
        { "CMYK", 4, false, NSDeviceCMYKColorSpace },
    };
    // The fixed seed gives the same pixels on each run, so a mismatch can be reproduced.
    std::mt19937 random(7);
    for (const Layout& source : sources) {
        // Odd width and padded rows, premultiplied samples.
        const int wide = 37, high = 3;
        // A row takes 5 bytes more than its samples, 116 for RGB (37 * 3 + 5). A conversion that
        // steps by the packed width instead of bytesPerRow() goes wrong from the second row on.
        auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, source.samples, source.alpha,
                                                                 false, source.colorSpace, wide * source.samples + 5, 0);
        ASSERT_NE(bitmap, nullptr) << source.name;
        for (int y = 0; y < high; ++y) {
            std::uint8_t* row = bitmap->bitmapData() + y * bitmap->bytesPerRow();
            for (int x = 0; x < wide; ++x) {
                // The first column is fully transparent and the second fully opaque, the two ends
                // where undoing the premultiplication would divide by zero or change nothing.
                const std::uint8_t alpha = source.alpha ? std::uint8_t(x == 0 ? 0 : x == 1 ? 255 : random()) : 255;
                // A premultiplied sample may not exceed its alpha. With alpha 0 the modulus is 1
                // and the sample is 0; with 255 it is 256, computed as int, so the whole byte
                // range can occur.
                for (int s = 0; s < source.samples; ++s)
                    row[x * source.samples + s] = std::uint8_t(random() % (alpha + 1));
                // The loop above filled the alpha place with a random sample too, so the real
                // alpha has to be written after it.
                if (source.alpha)
                    row[x * source.samples + source.samples - 1] = alpha;
            }
        }
        for (const ColourModel model : { ColourModel::Grey, ColourModel::RGB })
            for (const bool alpha : { false, true })
                for (const bool unpremultiplied : { false, true }) {
                    const RowFormat format { model, alpha, 8, unpremultiplied };
                    SCOPED_TRACE(std::string(source.name) + " to " + (model == ColourModel::Grey ? "grey" : "RGB")
                                 + (alpha ? "+alpha" : "") + (unpremultiplied ? ", unpremultiplied" : ""));
                    // Both read the same bitmap in the same format and differ only in the path
                    // asked for, so unequal bytes point to the conversion and not to the data.
                    RowSource fast(*bitmap, format);
                    RowSource plain(*bitmap, format, RowSource::Path::Reference);
                    ASSERT_EQ(fast.rowBytes(), plain.rowBytes());
                    for (int y = 0; y < high; ++y) {
                        // Copied into vectors so that the comparison is of the bytes and not of
                        // the two row addresses.
                        const std::vector<std::uint8_t> expected(plain.row(y), plain.row(y) + plain.rowBytes());
                        const std::vector<std::uint8_t> actual(fast.row(y), fast.row(y) + fast.rowBytes());
                        EXPECT_EQ(actual, expected) << "row " << y;
                    }
                }
    }
}

} // namespace
} // namespace welmo::detail

namespace welmo::detail {
namespace {

// Premultiplied RGBA pixels of one red value each, opaque.
std::vector<std::uint8_t> redRow(std::initializer_list<int> reds)
{
    std::vector<std::uint8_t> row;
    for (int red : reds)
        row.insert(row.end(), { std::uint8_t(red), 0, 0, 255 });
    return row;
}

TEST(BoxShrink, AveragesWholeBlocksAndWhatTheEdgesHold)
{
    // 3 × 3 by 2: a whole block, a column of two, a row of two, one pixel.
    BoxShrink shrink(3, 2);
    ASSERT_EQ(shrink.wide(), 2);
    // Each result is one 32-bit value with alpha in the top byte, then red, green and blue,
    // whereas the rows added hold bytes in the order R, G, B, A.
    std::uint32_t out[2] = {};
    shrink.addRow(redRow({ 10, 20, 30 }).data());
    shrink.addRow(redRow({ 30, 41, 50 }).data());
    // Taking a row closes the band of rows added so far. The right-hand block is one column wide,
    // so it averages two pixels: (30 + 50) / 2 = 40.
    shrink.takeRow(out);
    EXPECT_EQ(out[0], 0xFF000000u | 25u << 16) << std::hex << out[0]; // 101 / 4 rounds to 25
    EXPECT_EQ(out[1], 0xFF000000u | 40u << 16) << std::hex << out[1];
    // The last band has a single row, and each block divides by the pixels it holds: (60 + 70) / 2
    // = 65, and 80 alone. Dividing by a full block of four would darken the edges.
    shrink.addRow(redRow({ 60, 70, 80 }).data());
    shrink.takeRow(out);
    EXPECT_EQ(out[0], 0xFF000000u | 65u << 16) << std::hex << out[0];
    EXPECT_EQ(out[1], 0xFF000000u | 80u << 16) << std::hex << out[1];

    // Half-covered: alpha and colour average alike and stay premultiplied.
    BoxShrink half(2, 2);
    // One opaque white pixel beside a transparent one, in both rows: 510 / 4 = 127.5 rounds up to
    // 128, which is 0x80 in all four channels.
    const std::vector<std::uint8_t> opaque { 255, 255, 255, 255, 0, 0, 0, 0 };
    half.addRow(opaque.data());
    half.addRow(opaque.data());
    half.takeRow(out);
    EXPECT_EQ(out[0], 0x80808080u) << std::hex << out[0];

    // Opaque RGB rows: alpha is full, the edge block holds one pixel.
    BoxShrink rgb(3, 2);
    // The first two pixels average to 10.5, 20.5 and 30.5, which round up to 0x0B, 0x15 and 0x1F;
    // the third stands alone as 0xC8, 0x64, 0x32.
    const std::uint8_t row[] = { 10, 20, 30, 11, 21, 31, 200, 100, 50 };
    rgb.addRGBRow(row);
    rgb.takeRow(out);
    EXPECT_EQ(out[0], 0xFF0B151Fu) << std::hex << out[0]; // 10.5 rounds up to 11
    EXPECT_EQ(out[1], 0xFFC86432u) << std::hex << out[1];
}

} // namespace
} // namespace welmo::detail
