#include "welmo/bitmap/entropy.hpp"

#include "bitmap_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace welmo {

namespace {

// A rectangle edge truncated toward zero; NaN counts as 0.
std::int64_t edgeOf(float value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<std::int64_t>(std::clamp(double(value), -4.0e9, 4.0e9));
}

} // namespace

bool entropy(const NSBitmapImageRep& bitmap, float* entropyOut, float* entropySquareOut, float* brightnessOut,
             NSRect rect)
{
    const auto view = detail::meshedView(bitmap);
    if (!view || view->colourBytes == 0)
        return false;
    const std::int64_t left = edgeOf(rect.origin.x), top = edgeOf(rect.origin.y);
    const std::int64_t x0 = std::max<std::int64_t>(left, 0);
    const std::int64_t y0 = std::max<std::int64_t>(top, 0);
    const std::int64_t x1 = std::min<std::int64_t>(left + edgeOf(rect.size.width), view->width);
    const std::int64_t y1 = std::min<std::int64_t>(top + edgeOf(rect.size.height), view->height);
    if (x1 <= x0 || y1 <= y0)
        return false;
    const std::int64_t W = x1 - x0, H = y1 - y0;
    const int C = view->colourBytes;
    const std::size_t P = std::size_t(view->bytesPerPixel);
    const auto pixelAt = [&](std::int64_t y, std::int64_t x) {
        return view->row(int(y)) + std::size_t(x) * P;
    };
    // Brightness of one pixel. Three colour bytes: weighted and rounded to
    // the nearest (ties to even); one: the byte; any other number: the mean.
    const auto brightnessOf = [&](const std::uint8_t* p) -> std::int64_t {
        if (C == 3)
            return static_cast<std::int64_t>(std::rint(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
        if (C == 1)
            return p[0];
        std::int64_t sum = 0;
        for (int c = 0; c < C; ++c)
            sum += p[c];
        return sum / C;
    };

    // Pass 1: the sum over the rows of each row's mean brightness. Pixels of
    // other than one or three colour bytes sum the row's bytes and divide once.
    std::int64_t rowMeans = 0;
    for (std::int64_t y = y0; y < y1; ++y) {
        std::int64_t sum = 0;
        if (C == 1 || C == 3) {
            for (std::int64_t x = x0; x < x1; ++x)
                sum += brightnessOf(pixelAt(y, x));
        } else {
            for (std::int64_t x = x0; x < x1; ++x) {
                const std::uint8_t* p = pixelAt(y, x);
                for (int c = 0; c < C; ++c)
                    sum += p[c];
            }
            sum /= C;
        }
        rowMeans += sum / W;
    }
    if (brightnessOut)
        *brightnessOut = static_cast<float>(rowMeans) / static_cast<float>(H) * (1.0f / 255.0f);
    const std::int64_t mean = (rowMeans + H / 2) / H;

    // Pass 2: mean absolute and mean squared deviation of each row.
    std::int64_t absolute = 0, squared = 0;
    for (std::int64_t y = y0; y < y1; ++y) {
        std::int64_t rowAbsolute = 0, rowSquared = 0;
        for (std::int64_t x = x0; x < x1; ++x) {
            const std::int64_t d = brightnessOf(pixelAt(y, x)) - mean;
            rowAbsolute += d < 0 ? -d : d;
            rowSquared += d * d;
        }
        absolute += rowAbsolute / W;
        squared += rowSquared / W;
    }
    if (entropyOut)
        *entropyOut = static_cast<float>(double(absolute) / double(H) * (1.0 / 255.0));
    if (entropySquareOut) {
        const double root = squared > 0 ? std::sqrt(double(squared)) : 0.0;
        *entropySquareOut = static_cast<float>(root / double(H) * (1.0 / 255.0));
    }
    return true;
}

} // namespace welmo
