#pragma once
// Inside the graphics platform: sample arithmetic shared by the codecs.

#include "welmo/platform/graphics/image_rep.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace welmo::detail {

enum class ColourModel { Grey, RGB, CMYK };

// The colour model of a colour space name; Grey also for the black spaces
// (whose samples run the other way: see isInvertedGrey).
ColourModel colourModelOf(std::u16string_view colorSpaceName);
bool isInvertedGrey(std::u16string_view colorSpaceName);
int colourSamplesOf(ColourModel model);

// Premultiplies colour by alpha (the last sample of each pixel) in place, for
// any layout (meshed or planar, 1 to 16 bits).
void premultiply(NSBitmapImageRep& bitmap);
// The same for 8-bit meshed rows: count pixels of `samples` bytes each.
void premultiplyRow8(std::uint8_t* row, std::size_t count, int samples);
void unpremultiplyRow8(std::uint8_t* row, std::size_t count, int samples);
void premultiplyRow16(std::uint16_t* row, std::size_t count, int samples);
// The one of the two for the samples' depth (8 or 16 bits).
inline void premultiplyRow(std::uint8_t* row, std::size_t count, int samples, int bitsPerSample)
{
    if (bitsPerSample == 16)
        premultiplyRow16(reinterpret_cast<std::uint16_t*>(row), count, samples);
    else
        premultiplyRow8(row, count, samples);
}
void unpremultiplyRow16(std::uint16_t* row, std::size_t count, int samples);

// The rows of a bitmap in a wanted form: meshed, samples of 8 or 16 bits
// without padding, the wanted colour model, with or without alpha, alpha
// premultiplied or not. Rows that already have that form are answered in
// place; others are converted into a scratch row (valid until the next call).
struct RowFormat {
    ColourModel model = ColourModel::RGB;
    bool alpha = false;
    int bitsPerSample = 8;
    bool unpremultiplied = false;

    int samples() const { return colourSamplesOf(model) + (alpha ? 1 : 0); }
};

class RowSource {
public:
    // Reference converts every sample through 16 bits, one at a time; Fast
    // moves 8-bit grey and RGB bytes straight across where it can, with the
    // same result.
    enum class Path { Fast, Reference };
    RowSource(const NSBitmapImageRep& bitmap, RowFormat format, Path path = Path::Fast);

    const std::uint8_t* row(int y);
    std::size_t rowBytes() const { return m_rowBytes; }
    // Rows are answered in place, without conversion.
    bool isDirect() const { return m_direct; }

private:
    void widen(int y);
    void moveBytes8(int y);

    const NSBitmapImageRep& m_bitmap;
    RowFormat m_format;
    ColourModel m_sourceModel;
    bool m_sourceInverted;
    std::size_t m_rowBytes;
    bool m_direct = false;
    bool m_copyAndUnpremultiply = false;
    bool m_moveBytes8 = false;
    std::uint8_t* m_planes[NSBitmapImageRep::kMaxPlanes] {};
    std::vector<std::uint8_t> m_out;
};

// The form a writer that takes grey, RGB, with or without alpha, would choose
// for a bitmap: the bitmap's own model (CMYK becomes RGB), its alpha, and 16
// bits when it has 16 and the writer takes them.
RowFormat naturalFormat(const NSBitmapImageRep& bitmap, bool sixteenBits, bool unpremultiplied);

} // namespace welmo::detail
