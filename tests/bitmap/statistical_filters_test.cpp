/*
 * Runs the histogram-driven filters and the median filter over small bitmaps and compares the
 * bytes afterwards, alpha included. The callbacks at the top act as table builders: the filter
 * hands them a histogram, they fill a 256-entry table, and the returned bool decides whether that
 * table is applied. They report through globals, so a test clears the vectors before the call it
 * wants to observe. Inputs that must leave a bitmap untouched are covered as well.
 */
#include "welmo/bitmap/statistical_filters.hpp"

#include "bitmap_fixtures.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::bitmapWith;
using testing::bytesOf;

std::vector<int> g_channels;
std::uint32_t g_counted;

// Totals the histogram and fills the table with 255 − i, so 10 becomes 245. The total restarts on
// each call, which leaves g_counted with the figure for the last channel alone.
bool invert(NSBitmapImageRep&, std::int32_t channel, const std::uint32_t* histogram, std::uint8_t* table)
{
    g_channels.push_back(channel);
    g_counted = 0;
    for (int i = 0; i < 256; ++i) {
        g_counted += histogram[i];
        table[i] = static_cast<std::uint8_t>(255 - i);
    }
    return true;
}
// Writes to the table before refusing; applying it regardless would turn the test's colour samples
// into zeros.
bool refuse(NSBitmapImageRep&, std::int32_t, const std::uint32_t*, std::uint8_t* table)
{
    table[7] = 1;
    return false;
}
// Accepts without writing, which exposes the table's initial contents: the colour bytes are
// expected to come out as 0.
bool leaveEmpty(NSBitmapImageRep&, std::int32_t, const std::uint32_t*, std::uint8_t*) { return true; }

TEST(StatisticalFilters, Statistical)
{
    struct Case {
        int samples;
        bool alpha;
        std::vector<int> monoChannels, channels;
    };
    // A mono run makes one call whose channel number is the sample count, 4 for RGBA; otherwise
    // the colour channels come one at a time from the highest index down to 0.
    const Case cases[] = {
        { 4, true, { 4 }, { 2, 1, 0 } },
        { 3, false, { 3 }, { 2, 1, 0 } },
        { 1, false, { 1 }, { 0 } },
    };
    for (const Case& c : cases) {
        for (bool mono : { true, false }) {
            auto bitmap = bitmapWith(2, 1, c.samples, c.alpha, { 10, 20, 30, 40, 50, 60, 70, 80 });
            std::vector<std::uint8_t> expected = bytesOf(*bitmap);
            const int C = c.alpha ? c.samples - 1 : c.samples;
            for (std::size_t i = 0; i < expected.size(); ++i)
                if (int(i) % c.samples < C)
                    expected[i] = static_cast<std::uint8_t>(255 - expected[i]);
            g_channels.clear();
            applyStatisticalFilter(*bitmap, invert, mono);
            EXPECT_EQ(bytesOf(*bitmap), expected) << c.samples << (mono ? " mono" : "");
            EXPECT_EQ(g_channels, mono ? c.monoChannels : c.channels);
            // The bitmap has two pixels: a mono histogram gathers all their colour samples, 2 × 3
            // = 6 for RGBA, a single channel's just 2.
            EXPECT_EQ(g_counted, mono ? std::uint32_t(2 * C) : 2u);
        }
    }
    auto bitmap = bitmapWith(2, 1, 4, true, { 10, 20, 30, 40, 50, 60, 70, 80 });
    const auto before = bytesOf(*bitmap);
    applyStatisticalFilter(*bitmap, refuse, false);
    applyStatisticalFilter(*bitmap, refuse, true);
    applyStatisticalFilter(*bitmap, nullptr, true);
    EXPECT_EQ(bytesOf(*bitmap), before);
    applyStatisticalFilter(*bitmap, leaveEmpty, false);
    EXPECT_EQ(bytesOf(*bitmap), (std::vector<std::uint8_t> { 0, 0, 0, 40, 0, 0, 0, 80 }));
}

std::uint8_t at(const std::vector<std::uint8_t>& bytes, std::size_t i) { return bytes[i]; }

std::vector<int> g_normalizeCalls;
// 512 is twice 256, so entry i of the table ends up as i and the bitmap keeps its values.
std::int32_t recordRange(std::int32_t i, std::int32_t lowest, std::int32_t highest)
{
    g_normalizeCalls.push_back(i);
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 255);
    return i + 512; // only the low 8 bits count
}

TEST(StatisticalFilters, Normalize)
{
    // The range 50 to 150 is stretched to 0 to 255: 100 gives 50 × 255 / 100 = 127.5, cut to 127.
    auto grey = bitmapWith(3, 1, 1, false, { 50, 100, 150 });
    applyNormalizeFilter(*grey, nullptr, false);
    EXPECT_EQ(bytesOf(*grey), (std::vector<std::uint8_t> { 0, 127, 255 }));

    auto full = bitmapWith(3, 1, 1, false, { 0, 100, 255 });
    applyNormalizeFilter(*full, nullptr, false);
    EXPECT_EQ(bytesOf(*full), (std::vector<std::uint8_t> { 0, 100, 255 }));
    g_normalizeCalls.clear();
    applyNormalizeFilter(*full, recordRange, false);
    ASSERT_EQ(g_normalizeCalls.size(), 256u);
    EXPECT_EQ(g_normalizeCalls.front(), 255);
    EXPECT_EQ(g_normalizeCalls.back(), 0);
    EXPECT_EQ(bytesOf(*full), (std::vector<std::uint8_t> { 0, 100, 255 }));

    // Alpha runs from 1 to 4 but takes no part in the range; the colours are all 9, and a range of
    // zero width means no callback.
    auto flat = bitmapWith(2, 2, 4, true, { 9, 9, 9, 1, 9, 9, 9, 2, 9, 9, 9, 3, 9, 9, 9, 4 });
    g_normalizeCalls.clear();
    applyNormalizeFilter(*flat, recordRange, false);
    EXPECT_TRUE(g_normalizeCalls.empty());
    EXPECT_EQ(at(bytesOf(*flat), 0), 9);

    // Mono: the range of the per-pixel means (85 for pure red, 0 for black).
    auto rgb = bitmapWith(2, 1, 3, false, { 255, 0, 0, 0, 0, 0 });
    // Red 255 would stretch to 255 × 255 / 85 = 765 and is held at 255.
    applyNormalizeFilter(*rgb, nullptr, true);
    EXPECT_EQ(bytesOf(*rgb), (std::vector<std::uint8_t> { 255, 0, 0, 0, 0, 0 }));
    auto rgba = bitmapWith(2, 1, 4, true, { 30, 60, 90, 7, 60, 90, 120, 8 });
    applyNormalizeFilter(*rgba, nullptr, true); // means 60 and 90
    EXPECT_EQ(bytesOf(*rgba), (std::vector<std::uint8_t> { 0, 0, 255, 7, 0, 255, 255, 8 }));
}

TEST(StatisticalFilters, Median)
{
    // Index 2 * wide + 1 is column 1 of row 2, which has a complete 3 × 3 window even at width 3;
    // eight 100s outvote the single 255.
    for (int wide : { 3, 5, 80 }) {
        auto flat = testing::makeBitmap(testing::kLayouts[0], wide, 5);
        std::memset(flat->bitmapData(), 100, testing::bufferSize(*flat));
        flat->bitmapData()[2 * wide + 1] = 255;
        medianFilter(*flat, 3);
        EXPECT_EQ(flat->bitmapData()[2 * wide + 1], 100) << wide;
    }
    auto ramp = bitmapWith(3, 3, 1, false, { 8, 0, 7, 1, 6, 2, 5, 3, 4 });
    medianFilter(*ramp, 3);
    EXPECT_EQ(ramp->bitmapData()[4], 4);

    std::mt19937 random(9);
    for (std::uint32_t size : { 0u, 1u, 2u, 4u }) {
        const auto bitmap = testing::randomBitmap(testing::kLayouts[3], 40, 9, random);
        const auto before = bytesOf(*bitmap);
        medianFilter(*bitmap, size);
        EXPECT_EQ(bytesOf(*bitmap), before) << size;
    }
    // A window of 5 does not fit a bitmap 4 pixels wide, so nothing is filtered.
    const auto small = testing::randomBitmap(testing::kLayouts[0], 4, 9, random);
    const auto before = bytesOf(*small);
    medianFilter(*small, 5);
    EXPECT_EQ(bytesOf(*small), before);
    for (const auto& refused : testing::refusedBitmaps()) {
        const auto refusedBefore = bytesOf(*refused);
        medianFilter(*refused, 3);
        applyNormalizeFilter(*refused, nullptr, false);
        applyStatisticalFilter(*refused, invert, true);
        EXPECT_EQ(bytesOf(*refused), refusedBefore);
    }
}

} // namespace
} // namespace welmo
