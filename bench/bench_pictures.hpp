#pragma once
// Inputs for the image benchmarks: photograph-like bitmaps, made here so that
// every run measures the same pixels.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

namespace welmo::bench {

// A picture with smooth regions, edges and some noise, as photographs have;
// premultiplied when it has alpha.
inline std::shared_ptr<NSBitmapImageRep> makePicture(int wide, int high, bool alpha)
{
    const int samples = alpha ? 4 : 3;
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, samples, alpha, false,
                                                             NSCalibratedRGBColorSpace, 0, 0);
    if (!bitmap)
        return nullptr;
    std::mt19937 random(42);
    for (int y = 0; y < high; ++y) {
        std::uint8_t* row = bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow();
        for (int x = 0; x < wide; ++x) {
            const unsigned noise = random() % 6;
            const unsigned band = ((x / 300) + (y / 200)) % 2 ? 60 : 0;
            const unsigned a = alpha ? 160 + (x + y) % 96 : 255;
            const unsigned colour[3] = { (x * 255u / wide + noise + band) % 256, (y * 255u / high + noise) % 256,
                                         ((x + y) / 16 * 3 + noise) % 256 };
            for (int c = 0; c < 3; ++c)
                row[x * samples + c] = static_cast<std::uint8_t>(colour[c] * a / 255);
            if (alpha)
                row[x * samples + 3] = static_cast<std::uint8_t>(a);
        }
    }
    return bitmap;
}

inline bool writeFile(const std::filesystem::path& path, const NSData& data)
{
    if (data.isNil())
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.bytes()), static_cast<std::streamsize>(data.length()));
    return static_cast<bool>(out);
}

} // namespace welmo::bench
