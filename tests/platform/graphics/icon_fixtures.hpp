#pragma once
// ICO and ICNS files around entries made elsewhere (PNG files, BMP files),
// and ICNS's run coding: for icons no tool writes (cursors, ARGB elements,
// palette bitmaps with their masks, damaged directories).

#include "codec_fixtures.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace welmo::testing {

struct ICOEntry {
    Bytes data;
    int width = 0, height = 0;   // the directory's; 256 is written as 0
    std::uint32_t offset = 0;    // 0: where the entry falls
    std::uint32_t length = 0;    // 0: the data's size
};

// type 1: an icon, 2: a cursor (whose planes and bits say its hot spot, here 1, 2).
inline Bytes makeICO(const std::vector<ICOEntry>& entries, int type = 1)
{
    Bytes out = { 0, 0, std::uint8_t(type), 0, std::uint8_t(entries.size()), std::uint8_t(entries.size() >> 8) };
    const auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(std::uint8_t(v >> (8 * i)));
    };
    std::uint32_t at = 6 + 16 * std::uint32_t(entries.size());
    for (const ICOEntry& entry : entries) {
        out.push_back(std::uint8_t(entry.width & 0xFF));
        out.push_back(std::uint8_t(entry.height & 0xFF));
        out.push_back(0), out.push_back(0);
        put(1, 2);                   // planes, or the hot spot's x
        put(type == 2 ? 2 : 32, 2);  // bits, or the hot spot's y
        put(entry.length ? entry.length : std::uint32_t(entry.data.size()), 4);
        put(entry.offset ? entry.offset : at, 4);
        at += std::uint32_t(entry.data.size());
    }
    for (const ICOEntry& entry : entries)
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    return out;
}

// A BMP file (bottom-up rows, no bit fields) as an ICO entry: without its
// file header, its height doubled, the AND mask after its pixels (rows of
// bits padded to 4 bytes, bottom row first; masked(x, y) true: transparent).
inline Bytes icoBitmapOfBMP(const Bytes& bmp, const std::function<bool(int x, int y)>& masked)
{
    const auto read32 = [&bmp](std::size_t at) {
        return std::uint32_t(bmp[at]) | std::uint32_t(bmp[at + 1]) << 8 | std::uint32_t(bmp[at + 2]) << 16 | std::uint32_t(bmp[at + 3]) << 24;
    };
    const int width = int(read32(18)), height = int(read32(22));
    Bytes entry(bmp.begin() + 14, bmp.end());
    const std::uint32_t doubled = std::uint32_t(height) * 2;
    for (int i = 0; i < 4; ++i)
        entry[8 + std::size_t(i)] = std::uint8_t(doubled >> (8 * i));
    const std::size_t stride = (std::size_t(width) + 31) / 32 * 4;
    for (int row = 0; row < height; ++row) {
        Bytes bits(stride, 0);
        const int y = height - 1 - row;
        for (int x = 0; x < width; ++x)
            if (masked(x, y))
                bits[std::size_t(x) / 8] |= std::uint8_t(0x80 >> (x % 8));
        entry.insert(entry.end(), bits.begin(), bits.end());
    }
    return entry;
}

struct ICNSElement {
    std::string type; // four characters
    Bytes data;
};

inline Bytes makeICNS(const std::vector<ICNSElement>& elements)
{
    Bytes out = { 'i', 'c', 'n', 's', 0, 0, 0, 0 };
    const auto put32 = [](Bytes& to, std::uint32_t v) {
        for (int i = 3; i >= 0; --i)
            to.push_back(std::uint8_t(v >> (8 * i)));
    };
    for (const ICNSElement& element : elements) {
        out.insert(out.end(), element.type.begin(), element.type.end());
        put32(out, std::uint32_t(element.data.size() + 8));
        out.insert(out.end(), element.data.begin(), element.data.end());
    }
    const std::uint32_t length = std::uint32_t(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + std::size_t(i)] = std::uint8_t(length >> (8 * (3 - i)));
    return out;
}

// Planes in ICNS runs, one after another: three or more equal bytes as a
// repeat (up to 130), the rest as literals (up to 128).
inline Bytes icnsRuns(const std::vector<Bytes>& planes)
{
    Bytes out;
    for (const Bytes& plane : planes) {
        std::size_t i = 0;
        while (i < plane.size()) {
            std::size_t same = 1;
            while (i + same < plane.size() && same < 130 && plane[i + same] == plane[i])
                ++same;
            if (same >= 3) {
                out.push_back(std::uint8_t(same + 125));
                out.push_back(plane[i]);
                i += same;
                continue;
            }
            std::size_t literal = 0;
            while (i + literal < plane.size() && literal < 128
                   && !(i + literal + 2 < plane.size() && plane[i + literal] == plane[i + literal + 1]
                        && plane[i + literal] == plane[i + literal + 2]))
                ++literal;
            out.push_back(std::uint8_t(literal - 1));
            out.insert(out.end(), plane.begin() + std::ptrdiff_t(i), plane.begin() + std::ptrdiff_t(i + literal));
            i += literal;
        }
    }
    return out;
}

} // namespace welmo::testing
