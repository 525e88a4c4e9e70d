#include "hdr_fixtures.hpp"

#include <algorithm>
#include <cmath>

namespace welmo::testing {

namespace {

void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// One channel of a scanline in the new form: runs of three or more bytes
// as runs, the rest as literals.
void appendChannel(Bytes& out, const std::vector<std::uint8_t>& values)
{
    std::size_t x = 0;
    while (x < values.size()) {
        std::size_t run = 1;
        while (x + run < values.size() && run < 127 && values[x + run] == values[x])
            ++run;
        if (run >= 3) {
            out.push_back(std::uint8_t(128 + run));
            out.push_back(values[x]);
            x += run;
            continue;
        }
        // A literal up to the next run of three.
        std::size_t length = 0;
        while (x + length < values.size() && length < 128
               && !(x + length + 2 < values.size() && values[x + length] == values[x + length + 1]
                    && values[x + length] == values[x + length + 2]))
            ++length;
        length = std::max<std::size_t>(length, 1);
        out.push_back(std::uint8_t(length));
        out.insert(out.end(), values.begin() + std::ptrdiff_t(x), values.begin() + std::ptrdiff_t(x + length));
        x += length;
    }
}

void appendScanline(Bytes& out, const std::vector<RGBE>& pixels, HDRScanlines form)
{
    if (form == HDRScanlines::RunLength) {
        out.insert(out.end(), { 2, 2, std::uint8_t(pixels.size() >> 8), std::uint8_t(pixels.size()) });
        for (std::size_t channel = 0; channel < 4; ++channel) {
            std::vector<std::uint8_t> values;
            for (const RGBE& pixel : pixels)
                values.push_back(pixel[channel]);
            appendChannel(out, values);
        }
        return;
    }
    for (std::size_t x = 0; x < pixels.size();) {
        out.insert(out.end(), pixels[x].begin(), pixels[x].end());
        std::size_t repeats = 0;
        const auto repeated = [&] { return x + 1 + repeats < pixels.size() && pixels[x + 1 + repeats] == pixels[x]; };
        while (form == HDRScanlines::OldRunLength && repeated())
            ++repeats;
        // The count in base 256, lowest digit first, one marker a digit.
        for (std::size_t left = repeats; left > 0; left >>= 8)
            out.insert(out.end(), { 1, 1, 1, std::uint8_t(left & 0xFF) });
        x += 1 + repeats;
    }
}

} // namespace

RGBE rgbeOf(double red, double green, double blue)
{
    const double largest = std::max({ red, green, blue });
    if (largest < 1e-32)
        return { 0, 0, 0, 0 };
    int exponent = 0;
    const double scale = std::frexp(largest, &exponent) * 256 / largest;
    return { std::uint8_t(red * scale), std::uint8_t(green * scale), std::uint8_t(blue * scale),
             std::uint8_t(exponent + 128) };
}

Bytes makeHDR(const HDROptions& o)
{
    Bytes out;
    if (!o.identifier.empty())
        append(out, o.identifier + "\n");
    if (!o.format.empty())
        append(out, "FORMAT=" + o.format + "\n");
    for (const std::string& line : o.headerLines)
        append(out, line + "\n");
    const auto count = [&](const std::string& axis) { return axis[1] == 'X' ? o.width : o.height; };
    append(out, "\n" + o.first + " " + std::to_string(count(o.first)) + " " + o.second + " "
               + std::to_string(count(o.second)) + "\n");
    // Scanline s, pixel i: each axis counts from its start, X from the left
    // and Y from the bottom, backwards when its sign is '-'.
    const auto place = [&](const std::string& axis, int step) {
        const int n = count(axis);
        return axis[0] == '+' ? step : n - 1 - step;
    };
    for (int s = 0; s < count(o.first); ++s) {
        std::vector<RGBE> scanline;
        for (int i = 0; i < count(o.second); ++i) {
            const int along = place(o.first, s), across = place(o.second, i);
            const int x = o.first[1] == 'X' ? along : across;
            const int fromBottom = o.first[1] == 'Y' ? along : across;
            scanline.push_back(o.pixels(x, o.height - 1 - fromBottom));
        }
        appendScanline(out, scanline, o.scanlines);
    }
    return out;
}

} // namespace welmo::testing
