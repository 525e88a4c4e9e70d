// Rows of bitmaps in a wanted form: the fast byte moves agree with the plain
// sample-by-sample conversion, and opaque bitmaps reach cairo's pixels as
// they would through alpha.
#include "platform/graphics/codecs/codecs.hpp"
#include "platform/graphics/codecs/colour.hpp"
#include "platform/graphics/drawing/drawing_internal.hpp"
#include "platform/graphics/row_reduction.hpp"
#include "platform/graphics/pixels.hpp"

#include <cstring>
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

// Each of the six source layouts is converted into eight row formats (grey or RGB, with or without
// alpha, premultiplied or not), once on the path RowSource picks for itself and once on the forced
// Reference path. The two results must match byte for byte, so a new fast path is covered as soon
// as one of these pairs selects it.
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
    // The fixed seed makes the same samples come up on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const Layout& source : sources) {
        // Odd width and padded rows, premultiplied samples.
        const int wide = 37, high = 3;
        // The row length is 5 bytes more than the samples need, for example 37 × 3 + 5 = 116 for
        // RGB. Code that walks from one row to the next without bytesPerRow would therefore read
        // shifted pixels.
        auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, source.samples, source.alpha,
                                                                 false, source.colorSpace, wide * source.samples + 5, 0);
        ASSERT_NE(bitmap, nullptr) << source.name;
        for (int y = 0; y < high; ++y) {
            std::uint8_t* row = bitmap->bitmapData() + y * bitmap->bytesPerRow();
            for (int x = 0; x < wide; ++x) {
                // The first two pixels of a row pin alpha to 0 and 255, so both extremes occur in
                // each row whatever the generator yields.
                const std::uint8_t alpha = source.alpha ? std::uint8_t(x == 0 ? 0 : x == 1 ? 255 : random()) : 255;
                // The remainder keeps each sample at or below its alpha, as premultiplied data
                // requires: alpha 0 allows only 0, and alpha 255 allows 0 to 255. The sum alpha +
                // 1 is computed as an int, so 255 gives 256 and does not wrap to a division by
                // zero. The last sample is filled here too and then replaced by alpha itself.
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
                        // The two calls to row(y) mark the ends of one range, so asking for the
                        // same row again must give the same address. The bytes are copied out
                        // before they are compared.
                        const std::vector<std::uint8_t> expected(plain.row(y), plain.row(y) + plain.rowBytes());
                        const std::vector<std::uint8_t> actual(fast.row(y), fast.row(y) + fast.rowBytes());
                        EXPECT_EQ(actual, expected) << "row " << y;
                    }
                }
    }
}

// Opaque bitmaps that need no colour conversion are read as RGB on their
// way into a cairo surface; the surface is what the RGBA rows give.
TEST(SurfaceOfPixels, OpaqueRowsAsThroughAlpha)
{
    struct Case {
        const char* name;
        int bits, samples;
        bool planar;
        std::u16string_view colorSpace;
        int bitsPerPixel;
        int rowsDecoded; // of 5; fewer for a damaged file
    };
    // Where bitsPerPixel is 32 for three 8-bit samples, only 24 bits carry colour and the fourth
    // byte is padding. None of these layouts has alpha.
    const Case cases[] = {
        { "grey", 8, 1, false, NSCalibratedWhiteColorSpace, 0, 5 },
        { "inverted grey", 8, 1, false, NSCalibratedBlackColorSpace, 0, 5 },
        { "grey, 16 bits", 16, 1, false, NSCalibratedWhiteColorSpace, 0, 5 },
        { "RGB", 8, 3, false, NSCalibratedRGBColorSpace, 0, 5 },
        { "RGB, a byte of padding a pixel", 8, 3, false, NSDeviceRGBColorSpace, 32, 5 },
        { "RGB, 16 bits", 16, 3, false, NSCalibratedRGBColorSpace, 0, 5 },
        { "planar RGB", 8, 3, true, NSCalibratedRGBColorSpace, 0, 5 },
        { "CMYK", 8, 4, false, NSDeviceCMYKColorSpace, 0, 5 },
        { "RGB, 3 rows decoded", 8, 3, false, NSCalibratedRGBColorSpace, 0, 3 },
    };
    std::mt19937 random(11);
    const int wide = 37, high = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row length is passed as 0, leaving it to the bitmap; the code below therefore asks
        // for bytesPerRow instead of working it out from the width.
        auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, c.bits, c.samples, false, c.planar,
                                                                 c.colorSpace, 0, c.bitsPerPixel);
        ASSERT_NE(bitmap, nullptr);
        std::uint8_t* planes[NSBitmapImageRep::kMaxPlanes] {};
        bitmap->getBitmapDataPlanes(planes);
        // A meshed bitmap has all its samples in plane 0, a planar one has a plane for each
        // sample. Whole rows are filled, padding included, so unused bytes hold noise and not
        // convenient zeros.
        for (int p = 0; p < (c.planar ? c.samples : 1); ++p)
            for (std::ptrdiff_t i = 0; i < bitmap->bytesPerRow() * high; ++i)
                planes[p][i] = std::uint8_t(random());
        // This comes after the fill on purpose: rows 3 and 4 then hold noise, and the zeros
        // expected of them below can't come from the bitmap's own bytes.
        if (c.rowsDecoded < high)
            BitmapAccess::setRowsDecoded(*bitmap, c.rowsDecoded);
        const CairoSurface surface = surfaceOfPixels(*bitmap);
        ASSERT_TRUE(surface);
        const std::uint8_t* pixels = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        DeviceRowSource rows(*bitmap);
        std::vector<std::uint32_t> expected(wide);
        for (int y = 0; y < high; ++y) {
            // Rows past the decoded count must come out as 0, which is fully transparent in
            // ARGB32, even though the bitmap itself is opaque.
            if (y < c.rowsDecoded)
                rgbaToARGB32(rows.row(y), expected.data(), expected.size());
            else
                std::fill(expected.begin(), expected.end(), 0u);
            // Rows are found by cairo's stride, which may exceed 4 × 37 bytes; only the 37 pixels
            // are compared, not what follows them.
            const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + std::ptrdiff_t(y) * stride);
            EXPECT_EQ(std::vector<std::uint32_t>(row, row + wide), expected) << "row " << y;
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

// The colour space follows from the samples left once alpha is taken off: 2 with alpha is grey, 4
// with alpha is RGB, while 4 without alpha and 5 with alpha are CMYK.
std::shared_ptr<NSBitmapImageRep> bitmapOf(int wide, int high, int samples, int bits, bool alpha)
{
    BitmapLayout layout;
    layout.pixelsWide = wide;
    layout.pixelsHigh = high;
    layout.samplesPerPixel = samples;
    layout.bitsPerSample = bits;
    layout.hasAlpha = alpha;
    const int colours = samples - (alpha ? 1 : 0);
    layout.colorSpaceName = colours == 1 ? NSCalibratedWhiteColorSpace
        : colours == 4                   ? NSDeviceCMYKColorSpace
                                         : NSCalibratedRGBColorSpace;
    return BitmapAccess::make(layout, true);
}

TEST(RowReduction, AveragesWholeBlocksAndWhatTheEdgesHold)
{
    // 3 × 3 by 2: a whole block, a column of two, a row of two, one pixel.
    const auto shrunk = bitmapOf(2, 2, 4, 8, true);
    ASSERT_TRUE(shrunk && RowReduction::takes(*shrunk));
    // The target has the shrunk size, while the reduction is told the size of the source and the
    // factor: 3 pixels by 2 need 2 blocks, the second one partial. Source rows are then added from
    // top to bottom.
    RowReduction reduction(*shrunk, 3, 3, 2);
    // The row is a temporary that dies at the end of this statement, so addRow must be done with
    // the bytes when it returns.
    reduction.addRow(redRow({ 10, 20, 30 }).data());
    reduction.addRow(redRow({ 30, 41, 50 }).data());
    // Two rows complete the first line of blocks, so it is already written before the third row
    // arrives.
    EXPECT_EQ(reduction.rowsWritten(), 1);
    reduction.addRow(redRow({ 60, 70, 80 }).data());
    EXPECT_EQ(reduction.finish(), 2);
    const std::uint8_t* out = shrunk->bitmapData();
    EXPECT_EQ(out[0], 25); // 101 / 4 rounds to 25
    // Partial blocks are divided by the pixels they hold, not by 4: (30 + 50) / 2 = 40 here, (60 +
    // 70) / 2 = 65 below it, and the corner pixel 80 stands alone.
    EXPECT_EQ(out[4], 40);
    EXPECT_EQ(out[shrunk->bytesPerRow()], 65);
    EXPECT_EQ(out[shrunk->bytesPerRow() + 4], 80);
    EXPECT_EQ(out[3], 255);

    // Half-covered: alpha and colour average alike and stay premultiplied.
    const auto half = bitmapOf(1, 1, 4, 8, true);
    RowReduction halfReduction(*half, 2, 2, 2);
    // Despite the name, this is one opaque white pixel followed by a clear one. Over two rows each
    // channel sums to 510, and 510 / 4 = 127.5 rounds up to 128.
    const std::vector<std::uint8_t> opaque { 255, 255, 255, 255, 0, 0, 0, 0 };
    halfReduction.addRow(opaque.data());
    halfReduction.addRow(opaque.data());
    EXPECT_EQ(std::vector<std::uint8_t>(half->bitmapData(), half->bitmapData() + 4),
              (std::vector<std::uint8_t> { 128, 128, 128, 128 }));

    // Opaque RGB rows: the edge block holds one pixel.
    const auto rgb = bitmapOf(2, 1, 3, 8, false);
    RowReduction rgbReduction(*rgb, 3, 1, 2);
    const std::uint8_t row[] = { 10, 20, 30, 11, 21, 31, 200, 100, 50 };
    // The picture is one row high, so this row closes its blocks although the factor is 2, and the
    // result is read without calling finish.
    rgbReduction.addRow(row);
    EXPECT_EQ(std::vector<std::uint8_t>(rgb->bitmapData(), rgb->bitmapData() + 6),
              (std::vector<std::uint8_t> { 11, 21, 31, 200, 100, 50 })); // 10.5 rounds up to 11
}

// Against a plain average of random rows, for each sample count and depth,
// with the partial blocks at either end.
TEST(RowReduction, MatchesAPlainAverage)
{
    std::mt19937 random(5);
    struct Case { int samples, bits; BlockAlignment alignment; };
    const Case cases[] = {
        { 1, 8, {} }, { 2, 8, { true, false } }, { 3, 8, { false, true } }, { 4, 8, {} }, { 4, 8, { true, true } },
        { 5, 8, {} }, { 1, 16, { true, true } }, { 3, 16, {} }, { 4, 16, { false, true } },
    };
    for (const Case& c : cases) {
        // Neither 23 nor 17 is a multiple of any of these factors, so partial blocks occur both
        // ways each time. Factor 7 gives 4 × 3 blocks; 300 exceeds both sides and leaves a single
        // block over the whole picture.
        for (const int factor : { 2, 3, 7, 300 }) {
            const int wide = 23, high = 17;
            const int shrunkWide = (wide + factor - 1) / factor, shrunkHigh = (high + factor - 1) / factor;
            const auto shrunk = bitmapOf(shrunkWide, shrunkHigh, c.samples, c.bits, c.samples == 2 || c.samples >= 4);
            ASSERT_TRUE(shrunk && RowReduction::takes(*shrunk)) << c.samples;
            // Samples are drawn independently, so a colour may exceed its alpha. That does no harm
            // here, since each channel is averaged on its own.
            std::vector<std::vector<unsigned>> source(std::size_t(high), std::vector<unsigned>(std::size_t(wide * c.samples)));
            for (auto& sourceRow : source)
                for (unsigned& sample : sourceRow)
                    sample = random() % (1u << c.bits);
            RowReduction reduction(*shrunk, wide, high, factor, c.alignment);
            for (const auto& sourceRow : source) {
                std::vector<std::uint8_t> bytes(sourceRow.size() * std::size_t(c.bits / 8));
                for (std::size_t i = 0; i < sourceRow.size(); ++i) {
                    if (c.bits == 16) {
                        const auto value = std::uint16_t(sourceRow[i]);
                        // 16-bit samples are handed over in the machine's own byte order and read
                        // back the same way below; memcpy avoids reaching into a byte buffer
                        // through a wider type.
                        std::memcpy(bytes.data() + i * 2, &value, 2);
                    } else {
                        bytes[i] = std::uint8_t(sourceRow[i]);
                    }
                }
                reduction.addRow(bytes.data());
            }
            ASSERT_EQ(reduction.finish(), shrunkHigh);
            // Blocks start at 0, or where the partial one at the start ends.
            const auto starts = [factor](int side, bool partialFirst) {
                // Returns the block edges, one more than there are blocks. For side 23 and factor
                // 7 they are 0, 7, 14, 21, 23, or with the partial block first 0, 2, 9, 16, 23.
                // When the side divides evenly the flag changes nothing.
                std::vector<int> edges { 0 };
                for (int at = partialFirst && side % factor ? side % factor : factor; at < side; at += factor)
                    edges.push_back(at);
                edges.push_back(side);
                return edges;
            };
            const std::vector<int> columns = starts(wide, c.alignment.partialAtLeft);
            const std::vector<int> rows = starts(high, c.alignment.partialAtTop);
            for (int by = 0; by < shrunkHigh; ++by)
                for (int bx = 0; bx < shrunkWide; ++bx)
                    for (int s = 0; s < c.samples; ++s) {
                        std::uint64_t sum = 0, count = 0;
                        for (int y = rows[by]; y < rows[by + 1]; ++y)
                            for (int x = columns[bx]; x < columns[bx + 1]; ++x)
                                sum += source[y][std::size_t(x * c.samples + s)], ++count;
                        const std::uint8_t* out = shrunk->bitmapData() + std::ptrdiff_t(by) * shrunk->bytesPerRow();
                        unsigned got = out[bx * c.samples + s];
                        if (c.bits == 16) {
                            std::uint16_t value;
                            std::memcpy(&value, out + (bx * c.samples + s) * 2, 2);
                            got = value;
                        }
                        // Adding half the count before dividing rounds to nearest, with halves
                        // going up: a sum of 21 over 2 pixels gives 22 / 2 = 11.
                        ASSERT_EQ(got, (sum + count / 2) / count)
                            << c.samples << " samples, " << c.bits << " bits, 1/" << factor << " at " << bx << "," << by;
                    }
        }
    }
}

// Every colour sample under every alpha, in RGBA rows (whose fast path takes
// four pixels at a time) and in grey and alpha rows, against the plain
// rounding of sample × alpha / 255; alpha stays as it is.
TEST(Premultiplying, EverySampleUnderEveryAlpha)
{
    // Adding 127 rounds to nearest, and as 255 is odd there is never an exact half. Under alpha 1,
    // sample 127 gives 254 / 255 = 0 and sample 128 gives 255 / 255 = 1.
    const auto expected = [](unsigned sample, unsigned alpha) {
        return (sample * alpha + 127) / 255;
    };
    for (const int samples : { 4, 2 }) {
        // 256 alphas × 256 samples, a pixel each, and three pixels more so
        // that the row does not end on a whole group of four.
        std::vector<std::uint8_t> row;
        // Colours within a pixel are 85 apart, so sample 0 gives 0, 85 and 170: a mix-up between
        // channels shows, yet each channel still passes through all 256 values under each alpha.
        for (unsigned alpha = 0; alpha < 256; ++alpha)
            for (unsigned sample = 0; sample < 256; ++sample)
                for (int s = 0; s < samples; ++s)
                    row.push_back(std::uint8_t(s == samples - 1 ? alpha : (sample + unsigned(s) * 85) % 256));
        for (int extra = 0; extra < 3 * samples; ++extra)
            row.push_back(std::uint8_t(200 + extra));
        // premultiplyRow8 works in place, so the inputs are kept to compute the expected values
        // from.
        const std::vector<std::uint8_t> original = row;
        const std::size_t pixels = row.size() / std::size_t(samples);
        premultiplyRow8(row.data(), pixels, samples);
        for (std::size_t p = 0; p < pixels; ++p) {
            const unsigned alpha = original[p * samples + samples - 1];
            ASSERT_EQ(row[p * samples + samples - 1], alpha) << samples << " samples, pixel " << p;
            for (int s = 0; s < samples - 1; ++s)
                ASSERT_EQ(row[p * samples + s], expected(original[p * samples + s], alpha))
                    << samples << " samples, pixel " << p << ", sample " << s;
        }
    }
}

// Whole blocks of white at the largest factors on either side of the one
// where 8-bit columns stop being summed in 16 bits first: no sum wraps.
TEST(RowReduction, WhiteStaysWhiteAtTheLargestFactors)
{
    // A column of 257 white samples sums to 257 × 255 = 65535, the most 16 bits can hold; 258 rows
    // make 65790, which would wrap.
    for (const int factor : { 256, 257, 258 }) {
        // Two whole blocks and a partial one of five columns, hence the target three pixels wide.
        const int wide = 2 * factor + 5;
        const auto shrunk = bitmapOf(3, 1, 3, 8, false);
        ASSERT_TRUE(shrunk);
        RowReduction reduction(*shrunk, wide, factor, factor);
        const std::vector<std::uint8_t> white(std::size_t(wide) * 3, 255);
        for (int y = 0; y < factor; ++y)
            reduction.addRow(white.data());
        ASSERT_EQ(reduction.finish(), 1);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(shrunk->bitmapData()[i], 255) << "1/" << factor << ", sample " << i;
    }
}

} // namespace
} // namespace welmo::detail

namespace welmo::detail {
namespace {

// A reduction's sums stay within their limit: a picture too wide for them
// (within the whole bitmap's limits) gets no target, not gigabytes of sums.
TEST(RowReduction, SumsOfAbsurdlyWidePicturesAreRefused)
{
    struct Case {
        const char* name;
        int wide, samples, bits, factor;
        bool made;
    };
    // At one sum for each shrunk sample, the refused cases need about 184.5 million and 37.5
    // million sums, the accepted ones 120000 and 45000. All are one row high, so the width
    // decides.
    const Case cases[] = {
        { "16-bit grey+alpha, 184549396 × 1, factor 2", 184549396, 2, 16, 2, false },
        { "8-bit RGB, 100000000 × 1, factor 8", 100000000, 3, 8, 8, false },
        { "16-bit RGBA, 60000 × 1, factor 2", 60000, 4, 16, 2, true },
        { "8-bit RGB, 30000 × 1, factor 2", 30000, 3, 8, 2, true },
    };
    for (const Case& c : cases) {
        BitmapLayout layout;
        layout.pixelsWide = c.wide;
        layout.pixelsHigh = 1;
        layout.samplesPerPixel = c.samples;
        layout.bitsPerSample = c.bits;
        layout.hasAlpha = c.samples == 2 || c.samples == 4;
        layout.colorSpaceName = c.samples <= 2 ? NSCalibratedWhiteColorSpace : NSCalibratedRGBColorSpace;
        // Unlike bitmapOf above, which is given the shrunk size, makeTarget takes the layout of
        // the full picture along with the factor. A refusal comes back as an empty result, to be
        // tested before use.
        EXPECT_EQ(bool(RowReduction::makeTarget(layout, c.factor)), c.made) << c.name;
    }
}

} // namespace
} // namespace welmo::detail
