#pragma once
// Comparing drawings in tests: a photo-like picture to draw, an image drawn
// small with high interpolation, and how far two sample runs lie apart.

#include "welmo/platform/graphics/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace welmo::testing {

// A photo-like picture over a frame of 2400 × 1600, whatever the pixels it
// is sampled at: smooth gradients and waves, with hard-edged shapes (a dark
// bar, a bright disc, a diagonal edge) that show any shift.
inline double photoAt(double x, double y, int s)
{
    const double wave = std::sin(x / 37.0) * std::cos(y / 53.0);
    double value = s == 0 ? x * 255.0 / 2400 : s == 1 ? y * 255.0 / 1600 : 128 + 100 * wave;
    if (x > 300 && x < 420 && y > 200 && y < 1400)
        value = 20;
    const double dx = x - 1600, dy = y - 500;
    if (dx * dx + dy * dy < 250.0 * 250.0)
        value = 240 - 40 * s;
    if (x + 2 * y > 3600 && x < 2000)
        value = 255 - value;
    return std::clamp(value, 0.0, 255.0);
}

// The RGBA pixels of the image drawn into a new image of the size with high
// interpolation.
inline std::vector<std::uint8_t> drawnSmall(const NSImage& source, NSSize size)
{
    NSImage target = NSImage::initWithSize(size);
    target.lockFocus();
    NSGraphicsContext::currentContext()->setImageInterpolation(NSImageInterpolationHigh);
    source.drawInRect(NSMakeRect(0, 0, size.width, size.height), NSZeroRect, NSCompositeCopy, 1);
    target.unlockFocus();
    const auto cache = std::dynamic_pointer_cast<NSCachedImageRep>(target.representations().back());
    if (!cache)
        return {};
    const std::uint8_t* pixels = cache->bitmapData();
    return { pixels, pixels + std::size_t(cache->pixelsWide()) * std::size_t(cache->pixelsHigh()) * 4 };
}

struct Difference {
    double mean = 0;
    int most = 0;
};

// The mean and largest difference of two runs of samples; 255 for both when
// they differ in length or are empty.
//   { 0, 10 } ~ { 2, 10 } => mean 1, most 2
inline Difference differenceOf(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return { 255, 255 };
    Difference difference;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        sum += d;
        difference.most = std::max(difference.most, d);
    }
    difference.mean = sum / double(a.size());
    return difference;
}

} // namespace welmo::testing
