// Every fast loop against the plain version that follows the documented
// steps, on random bitmaps of every 8-bit layout, at every vector level this
// machine has (none, AVX2, AVX-512), with widths on both sides of a vector
// register and rows whose unused end bytes must stay as they were.
#include "welmo/bitmap/convolution.hpp"
#include "welmo/bitmap/point_filters.hpp"
#include "welmo/bitmap/statistical_filters.hpp"
#include "welmo/bitmap/transformation_tables.hpp"

#include "bitmap/bitmap_view.hpp"
#include "bitmap/median_networks.hpp"
#include "bitmap/reference.hpp"
#include "bitmap/vector_kernels.hpp"
#include "bitmap_fixtures.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::kLayouts;
using Filter = std::function<void(NSBitmapImageRep&)>;

struct VectorLevel {
    int level;
    const char* name;
};
const VectorLevel kLevels[] = { { 0, "plain" }, { 1, "AVX2" }, { 2, "AVX-512" } };

// Runs fast and plain on copies of the same random bitmaps and expects the
// same buffer, byte for byte, unused row ends included.
void expectSameAsPlain(const Filter& fast, const Filter& plain, std::initializer_list<int> widths = { 1, 2, 3, 4, 5, 7, 9, 16, 17, 31, 33, 47, 70, 131 },
                       std::initializer_list<int> heights = { 1, 2, 3, 4, 6, 9 })
{
    std::mt19937 random(20261216);
    for (const VectorLevel& level : kLevels) {
        if (!detail::setVectorLevel(level.level))
            continue;
        for (const auto& layout : kLayouts) {
            for (int wide : widths) {
                for (int high : heights) {
                    const auto original = testing::randomBitmap(layout, wide, high, random);
                    ASSERT_NE(original, nullptr);
                    const auto expected = original->copy();
                    const auto actual = original->copy();
                    plain(*expected);
                    fast(*actual);
                    ASSERT_EQ(testing::bytesOf(*actual), testing::bytesOf(*expected))
                        << level.name << ", " << layout.name << ", " << wide << " x " << high;
                }
            }
        }
    }
    detail::setVectorLevel(2);
}

TEST(FastPaths, TableLookup)
{
    std::mt19937 random(5);
    for (int round = 0; round < 3; ++round) {
        std::uint8_t table[256];
        for (auto& entry : table)
            entry = static_cast<std::uint8_t>(random());
        expectSameAsPlain([&](NSBitmapImageRep& b) { applyTransformationTable(b, table); },
                          [&](NSBitmapImageRep& b) { detail::reference::applyTransformationTable(b, table); });
    }
}

TEST(FastPaths, ThreeByThreeMatrices)
{
    struct Case {
        std::int32_t matrix[3][3];
        std::int32_t divisor, offset;
    };
    const Case cases[] = {
        { { { 0, 0, 0 }, { 0, 1, 0 }, { 0, 0, 0 } }, 1, 0 },        // identity
        { { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } }, 9, 0 },        // box
        { { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } }, 9, 10 },       // box, offset held at 255
        { { { 1, 2, 1 }, { 2, 4, 2 }, { 1, 2, 1 } }, 16, 0 },       // Gaussian
        { { { 0, -1, 0 }, { -1, 5, -1 }, { 0, -1, 0 } }, 1, 0 },    // sharpen, saturating both ways
        { { { -1, -1, -1 }, { -1, -1, -1 }, { -1, -1, -1 } }, 1, 0 }, // all negative: 0
        { { { -1, 0, 1 }, { -2, 0, 2 }, { -1, 0, 1 } }, -2, 128 },  // negative divisor
        { { { 3, -7, 2 }, { 5, 9, -4 }, { -6, 1, 8 } }, 7, -20 },   // truncation toward zero both ways
        { { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } }, 100000, 3 },   // every quotient 0
        { { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } }, 9, -40000 },   // offset outside 16 bits: plain loop
        { { { 300, 0, 0 }, { 0, 1, 0 }, { 0, 0, -300 } }, 301, 0 }, // sums outside 16 bits: plain loop
        { { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } }, 0, 0 },        // divisor 0: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "divisor " << c.divisor << " offset " << c.offset);
        expectSameAsPlain(
            [&](NSBitmapImageRep& b) { applyMatrixFilter(b, c.matrix, c.divisor, c.offset); },
            [&](NSBitmapImageRep& b) { detail::reference::applyMatrixFilter(b, c.matrix, c.divisor, c.offset, nullptr); });
    }
}

TEST(FastPaths, LargerAndSeveralMatrices)
{
    std::mt19937 random(11);
    for (std::uint32_t size : { 3u, 5u, 7u }) {
        for (std::uint32_t count : { 1u, 2u }) {
            std::vector<std::int32_t> weights(count * size * size);
            for (auto& w : weights)
                w = int(random() % 5) - 2;
            const std::int32_t divisor = int(random() % 9) + 1;
            SCOPED_TRACE(::testing::Message() << "size " << size << " count " << count);
            expectSameAsPlain(
                [&](NSBitmapImageRep& b) { applyMatrixesFilter(b, weights.data(), count, size, divisor, 7); },
                [&](NSBitmapImageRep& b) {
                    detail::reference::applyMatrixesFilter(b, weights.data(), count, size, divisor, 7, nullptr);
                },
                { 1, 5, 8, 17, 40, 77 }, { 3, 7, 8 });
        }
    }
}

TEST(FastPaths, EdgeDetection)
{
    for (bool add : { false, true })
        expectSameAsPlain([&](NSBitmapImageRep& b) { edgeDetect(b, add); },
                          [&](NSBitmapImageRep& b) { detail::reference::edgeDetect(b, add); });
}

// 1100 pixels make rows of several chunks for the 3 × 3 kernel, the last
// one longer than the rest.
TEST(FastPaths, Median)
{
    for (std::uint32_t size : { 3u, 5u, 7u })
        expectSameAsPlain([&](NSBitmapImageRep& b) { medianFilter(b, size); },
                          [&](NSBitmapImageRep& b) { detail::reference::medianFilter(b, size); },
                          { 1, 3, 5, 7, 12, 17, 33, 70, 131, 1100 }, { 1, 3, 5, 8 });
}

// Windows of few distinct values have many ties, where a faulty network
// differs from a sort most easily.
TEST(FastPaths, MedianWithManyTies)
{
    std::mt19937 random(17);
    for (const VectorLevel& level : kLevels) {
        if (!detail::setVectorLevel(level.level))
            continue;
        for (std::uint32_t size : { 3u, 5u }) {
            auto bitmap = testing::makeBitmap(kLayouts[3], 90, 12);
            std::uint8_t* data = bitmap->bitmapData();
            for (std::size_t i = 0; i < testing::bufferSize(*bitmap); ++i)
                data[i] = static_cast<std::uint8_t>(random() % 3 * 100);
            const auto expected = bitmap->copy();
            detail::reference::medianFilter(*expected, size);
            medianFilter(*bitmap, size);
            EXPECT_EQ(testing::bytesOf(*bitmap), testing::bytesOf(*expected)) << level.name << ", size " << size;
        }
    }
    detail::setVectorLevel(2);
}

// The neighbourhood filters copy the rows they read a band at a time; with
// bands of one row, or of a few with a shorter one last, every band's halo
// must still be the rows as they were before the band above wrote over them.
TEST(FastPaths, NeighbourhoodFiltersInSmallBands)
{
    const std::int32_t sharpen[3][3] = { { 0, -1, 0 }, { -1, 5, -1 }, { 0, -1, 0 } };
    std::vector<std::int32_t> two(2 * 25);
    for (std::size_t i = 0; i < two.size(); ++i)
        two[i] = int(i * 7 % 5) - 2;
    const struct {
        const char* name;
        Filter fast, plain;
    } cases[] = {
        { "median 3", [](NSBitmapImageRep& b) { medianFilter(b, 3); },
          [](NSBitmapImageRep& b) { detail::reference::medianFilter(b, 3); } },
        { "median 5", [](NSBitmapImageRep& b) { medianFilter(b, 5); },
          [](NSBitmapImageRep& b) { detail::reference::medianFilter(b, 5); } },
        { "edges", [](NSBitmapImageRep& b) { edgeDetect(b, true); },
          [](NSBitmapImageRep& b) { detail::reference::edgeDetect(b, true); } },
        { "sharpen", [&](NSBitmapImageRep& b) { applyMatrixFilter(b, sharpen, 1, 0); },
          [&](NSBitmapImageRep& b) { detail::reference::applyMatrixFilter(b, sharpen, 1, 0, nullptr); } },
        { "two 5 x 5 matrices", [&](NSBitmapImageRep& b) { applyMatrixesFilter(b, two.data(), 2, 5, 3, 0); },
          [&](NSBitmapImageRep& b) { detail::reference::applyMatrixesFilter(b, two.data(), 2, 5, 3, 0, nullptr); } },
    };
    const std::size_t kept = detail::RowBands::bandBytes();
    for (std::size_t bandBytes : { std::size_t(1), std::size_t(700) }) {
        detail::RowBands::bandBytes() = bandBytes;
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", bands of " << bandBytes << " bytes");
            expectSameAsPlain(c.fast, c.plain, { 5, 33, 131 }, { 5, 6, 11, 30 });
        }
    }
    detail::RowBands::bandBytes() = kept;
}

TEST(FastPaths, Greyscale)
{
    for (bool threshold : { false, true })
        for (std::uint32_t level : { 0u, 127u, 200u, 255u, 0xFFFFFFFFu })
            expectSameAsPlain([&](NSBitmapImageRep& b) { grayScale(b, threshold, level); },
                              [&](NSBitmapImageRep& b) { detail::reference::grayScale(b, threshold, level); });
}

// The 0-1 principle: a network that selects the median of every input of 0s
// and 1s selects it for every input. Each bit of a word is one input.
template <std::size_t Count>
bool selectsTheMedian(const detail::Exchange (&network)[Count], int inputs)
{
    const std::uint64_t total = std::uint64_t(1) << inputs;
    const int middle = inputs / 2;
    for (std::uint64_t base = 0; base < total; base += 64) {
        std::uint64_t value[32];
        // Bit j of input i is bit i of base + j: a fixed pattern below bit
        // 6, all ones or all zeros above.
        static constexpr std::uint64_t kLowBits[6] = { 0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull,
                                                       0xF0F0F0F0F0F0F0F0ull, 0xFF00FF00FF00FF00ull,
                                                       0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull };
        for (int i = 0; i < inputs; ++i)
            value[i] = i < 6 ? kLowBits[i] : ((base >> i) & 1) ? ~std::uint64_t(0) : 0;
        for (const detail::Exchange& e : network) {
            const std::uint64_t low = value[e.low] & value[e.high], high = value[e.low] | value[e.high];
            value[e.low] = low;
            value[e.high] = high;
        }
        for (int j = 0; j < 64 && base + std::uint64_t(j) < total; ++j) {
            const bool median = __builtin_popcountll(base + std::uint64_t(j)) > middle;
            if (((value[middle] >> j) & 1) != std::uint64_t(median))
                return false;
        }
    }
    return true;
}

TEST(FastPaths, MedianOf25NetworkSelectsTheMedianOfEveryInput)
{
    EXPECT_TRUE(selectsTheMedian(detail::kMedianOf25, 25));
}

} // namespace
} // namespace welmo
