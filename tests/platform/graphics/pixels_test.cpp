// Rows of bitmaps in a wanted form: the fast byte moves agree with the plain
// sample-by-sample conversion.
#include "platform/graphics/pixels.hpp"

#include <gtest/gtest.h>
#include <random>

namespace welmo::detail {
namespace {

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
    std::mt19937 random(7);
    for (const Layout& source : sources) {
        // Odd width and padded rows, premultiplied samples.
        const int wide = 37, high = 3;
        auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, source.samples, source.alpha,
                                                                 false, source.colorSpace, wide * source.samples + 5, 0);
        ASSERT_NE(bitmap, nullptr) << source.name;
        for (int y = 0; y < high; ++y) {
            std::uint8_t* row = bitmap->bitmapData() + y * bitmap->bytesPerRow();
            for (int x = 0; x < wide; ++x) {
                const std::uint8_t alpha = source.alpha ? std::uint8_t(x == 0 ? 0 : x == 1 ? 255 : random()) : 255;
                for (int s = 0; s < source.samples; ++s)
                    row[x * source.samples + s] = std::uint8_t(random() % (alpha + 1));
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
                    RowSource fast(*bitmap, format);
                    RowSource plain(*bitmap, format, RowSource::Path::Reference);
                    ASSERT_EQ(fast.rowBytes(), plain.rowBytes());
                    for (int y = 0; y < high; ++y) {
                        const std::vector<std::uint8_t> expected(plain.row(y), plain.row(y) + plain.rowBytes());
                        const std::vector<std::uint8_t> actual(fast.row(y), fast.row(y) + fast.rowBytes());
                        EXPECT_EQ(actual, expected) << "row " << y;
                    }
                }
    }
}

} // namespace
} // namespace welmo::detail
