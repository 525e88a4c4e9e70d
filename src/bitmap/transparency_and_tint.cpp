/*
 * Two in-place colour changes driven by float components, which amountOf first brings to the byte
 * scale: fading pixels near a key colour into transparency, and adding a fixed amount to each
 * channel. The red and gray forms only fill in components and pass them on; the sample1 forms do
 * the work.
 */
#include "welmo/bitmap/transparency_and_tint.hpp"

#include "bitmap_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace welmo {

namespace {

// trunc(s × 255.0 + 0.5) in double precision; NaN counts as 0 and values far
// outside 0 to 255 are held where they act like any larger one.
std::int64_t amountOf(float component)
{
    // 0.5 becomes 128, and −0.5 becomes −127, since the cast truncates towards zero.
    const double value = double(component) * 255.0 + 0.5;
    if (std::isnan(value))
        return 0;
    // The clamp must come before the cast, which is undefined for a double that does not fit. It
    // also keeps d * d in makeTransparentSample1 within 64 bits.
    return static_cast<std::int64_t>(std::clamp(value, -1.0e9, 1.0e9));
}

} // namespace

// The distance d from the key is the largest difference in a colour channel, and d² / T becomes
// the new alpha where it is below the old one. With T = 100 and d = 50, an alpha of 255 drops to
// 25.
void makeTransparentSample1(NSBitmapImageRep& bitmap, float sample1, float sample2, float sample3, float sample4,
                            float threshold)
{
    const auto view = detail::meshedView(bitmap);
    if (!view || !view->hasAlpha)
        return;
    const int P = view->bytesPerPixel;
    if (P != 2 && P != 4 && P != 5)
        return;
    const std::int64_t keys[4] = { amountOf(sample1), amountOf(sample2), amountOf(sample3), amountOf(sample4) };
    const std::int64_t T = amountOf(threshold);
    for (int y = 0; y < view->height; ++y) {
        std::uint8_t* p = view->row(y);
        for (int x = 0; x < view->width; ++x, p += P) {
            std::int64_t d = 0;
            for (int c = 0; c < P - 1; ++c)
                d = std::max<std::int64_t>(d, std::llabs(p[c] - keys[c]));
            const std::int64_t alpha = p[P - 1];
            // With T of 0 or below, only the key colour itself (d = 0) gives way.
            const std::int64_t quotient = T > 0 ? d * d / T : (d == 0 ? 0 : alpha);
            if (quotient >= alpha)
                continue;
            // The quotient is at least 0 and below alpha, so alpha is not 0 here. Colours shrink
            // in step with alpha, as premultiplied samples must: 200 at alpha 255 becomes 200 × 25
            // / 255 = 19.
            for (int c = 0; c < P - 1; ++c)
                p[c] = static_cast<std::uint8_t>(p[c] * quotient / alpha);
            p[P - 1] = static_cast<std::uint8_t>(quotient);
        }
    }
}

void makeTransparentRed(NSBitmapImageRep& bitmap, float red, float green, float blue, float threshold)
{
    // The fourth key counts only for pixels with four colour bytes, where it is compared as 0.
    makeTransparentSample1(bitmap, red, green, blue, 0.0f, threshold);
}

void makeTransparentGray(NSBitmapImageRep& bitmap, float gray, float threshold)
{
    makeTransparentRed(bitmap, gray, gray, gray, threshold);
}

void tintSample1(NSBitmapImageRep& bitmap, float sample1, float sample2, float sample3, float sample4)
{
    const auto view = detail::meshedView(bitmap);
    if (!view)
        return;
    const std::int64_t components[4] = { amountOf(sample1), amountOf(sample2), amountOf(sample3), amountOf(sample4) };
    const std::size_t P = std::size_t(view->bytesPerPixel);
    for (int c = 0; c < view->colourBytes; ++c) {
        // Channels past the fourth have no component and stay unchanged.
        const std::int64_t amount = c < 4 ? components[c] : 0;
        if (amount == 0)
            continue;
        for (int y = view->height - 1; y >= 0; --y) {
            std::uint8_t* p = view->row(y) + c;
            for (int x = 0; x < view->width; ++x, p += P)
                *p = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*p + amount, 0, 255));
        }
    }
}

void tintRed(NSBitmapImageRep& bitmap, float red, float green, float blue)
{
    // A component of 0 gives an amount of 0, so a fourth channel is skipped.
    tintSample1(bitmap, red, green, blue, 0.0f);
}

void tintGray(NSBitmapImageRep& bitmap, float gray) { tintRed(bitmap, gray, gray, gray); }

} // namespace welmo
