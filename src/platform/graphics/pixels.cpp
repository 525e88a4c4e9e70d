#include "pixels.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace welmo::detail {

namespace {

// Sample s of pixel x in a row, for samples narrower than a byte.
unsigned readPacked(const std::uint8_t* row, std::size_t bitOffset, int bits)
{
    const unsigned shift = 8 - bits - (bitOffset & 7);
    return (row[bitOffset >> 3] >> shift) & ((1u << bits) - 1);
}

void writePacked(std::uint8_t* row, std::size_t bitOffset, int bits, unsigned value)
{
    const unsigned shift = 8 - bits - (bitOffset & 7);
    const unsigned mask = ((1u << bits) - 1) << shift;
    std::uint8_t& byte = row[bitOffset >> 3];
    byte = static_cast<std::uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

// Where sample s of pixel x lies: the plane, and the bit offset in its row.
struct SampleAddress {
    int plane;
    std::size_t bitOffset;
};

SampleAddress addressOf(const NSBitmapImageRep& bitmap, int x, int s)
{
    if (bitmap.isPlanar())
        return { s, std::size_t(x) * bitmap.bitsPerSample() };
    return { 0, std::size_t(x) * bitmap.bitsPerPixel() + std::size_t(s) * bitmap.bitsPerSample() };
}

unsigned readSample(const std::uint8_t* row, std::size_t bitOffset, int bits)
{
    if (bits == 8)
        return row[bitOffset >> 3];
    if (bits == 16) {
        std::uint16_t value;
        std::memcpy(&value, row + (bitOffset >> 3), 2);
        return value;
    }
    return readPacked(row, bitOffset, bits);
}

void writeSample(std::uint8_t* row, std::size_t bitOffset, int bits, unsigned value)
{
    if (bits == 8) {
        row[bitOffset >> 3] = static_cast<std::uint8_t>(value);
    } else if (bits == 16) {
        const auto narrow = static_cast<std::uint16_t>(value);
        std::memcpy(row + (bitOffset >> 3), &narrow, 2);
    } else {
        writePacked(row, bitOffset, bits, value);
    }
}

std::uint8_t to8(unsigned wide) { return static_cast<std::uint8_t>((wide * 255u + 32767u) / 65535u); }

} // namespace

ColourModel colourModelOf(std::u16string_view name)
{
    if (name == NSCalibratedRGBColorSpace || name == NSDeviceRGBColorSpace)
        return ColourModel::RGB;
    if (name == NSDeviceCMYKColorSpace)
        return ColourModel::CMYK;
    return ColourModel::Grey;
}

bool isInvertedGrey(std::u16string_view name)
{
    return name == NSCalibratedBlackColorSpace || name == NSDeviceBlackColorSpace;
}

int colourSamplesOf(ColourModel model)
{
    switch (model) {
    case ColourModel::Grey:
        return 1;
    case ColourModel::RGB:
        return 3;
    case ColourModel::CMYK:
        return 4;
    }
    return 0;
}

void premultiplyRow8(std::uint8_t* row, std::size_t count, int samples)
{
#if defined(__SSE2__)
    // RGBA four pixels at a time, with the same rounding as below: each
    // sample times its alpha (alpha itself times 255) in 16-bit lanes.
    if (samples == 4) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
        const __m128i full = _mm_set1_epi16(255);
        const __m128i half = _mm_set1_epi16(128);
        const auto premultiply = [&](__m128i pixels) {
            __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xFF), 0xFF);
            alpha = _mm_or_si128(_mm_andnot_si128(alphaLanes, alpha), _mm_and_si128(alphaLanes, full));
            const __m128i product = _mm_add_epi16(_mm_mullo_epi16(pixels, alpha), half);
            return _mm_srli_epi16(_mm_add_epi16(product, _mm_srli_epi16(product, 8)), 8);
        };
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4, row += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
            const __m128i low = premultiply(_mm_unpacklo_epi8(bytes, zero));
            const __m128i high = premultiply(_mm_unpackhi_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(low, high));
        }
        count -= i;
    }
#endif
    for (std::size_t i = 0; i < count; ++i, row += samples) {
        const unsigned alpha = row[samples - 1];
        if (alpha == 255)
            continue;
        for (int c = 0; c < samples - 1; ++c) {
            const unsigned product = row[c] * alpha + 128;
            row[c] = static_cast<std::uint8_t>((product + (product >> 8)) >> 8);
        }
    }
}

void unpremultiplyRow8(std::uint8_t* row, std::size_t count, int samples)
{
    for (std::size_t i = 0; i < count; ++i, row += samples) {
        const unsigned alpha = row[samples - 1];
        if (alpha == 255)
            continue;
        for (int c = 0; c < samples - 1; ++c)
            row[c] = alpha ? static_cast<std::uint8_t>(std::min(255u, (row[c] * 255u + alpha / 2) / alpha)) : 0;
    }
}

void premultiplyRow16(std::uint16_t* row, std::size_t count, int samples)
{
    for (std::size_t i = 0; i < count; ++i, row += samples) {
        const std::uint32_t alpha = row[samples - 1];
        if (alpha == 65535)
            continue;
        for (int c = 0; c < samples - 1; ++c)
            row[c] = static_cast<std::uint16_t>((row[c] * alpha + 32767) / 65535);
    }
}

void unpremultiplyRow16(std::uint16_t* row, std::size_t count, int samples)
{
    for (std::size_t i = 0; i < count; ++i, row += samples) {
        const std::uint32_t alpha = row[samples - 1];
        if (alpha == 65535)
            continue;
        for (int c = 0; c < samples - 1; ++c)
            row[c] = alpha ? static_cast<std::uint16_t>(std::min<std::uint32_t>(65535, (row[c] * 65535u + alpha / 2) / alpha)) : 0;
    }
}

void premultiply(NSBitmapImageRep& bitmap)
{
    if (!bitmap.hasAlpha())
        return;
    const int width = bitmap.pixelsWide();
    const int samples = bitmap.samplesPerPixel();
    const int bits = bitmap.bitsPerSample();
    std::uint8_t* planes[NSBitmapImageRep::kMaxPlanes];
    bitmap.getBitmapDataPlanes(planes);
    if (!planes[0])
        return;
    const bool tight = !bitmap.isPlanar() && bitmap.bitsPerPixel() == bits * samples;
    for (int y = 0; y < bitmap.pixelsHigh(); ++y) {
        const std::ptrdiff_t offset = y * bitmap.bytesPerRow();
        if (tight && bits == 8) {
            premultiplyRow8(planes[0] + offset, std::size_t(width), samples);
            continue;
        }
        if (tight && bits == 16) {
            premultiplyRow16(reinterpret_cast<std::uint16_t*>(planes[0] + offset), std::size_t(width), samples);
            continue;
        }
        const unsigned maximum = (1u << bits) - 1;
        for (int x = 0; x < width; ++x) {
            const SampleAddress a = addressOf(bitmap, x, samples - 1);
            const unsigned alpha = readSample(planes[a.plane] + offset, a.bitOffset, bits);
            if (alpha == maximum)
                continue;
            for (int s = 0; s < samples - 1; ++s) {
                const SampleAddress c = addressOf(bitmap, x, s);
                std::uint8_t* row = planes[c.plane] + offset;
                const unsigned value = readSample(row, c.bitOffset, bits);
                writeSample(row, c.bitOffset, bits, (value * alpha + maximum / 2) / maximum);
            }
        }
    }
}

RowFormat naturalFormat(const NSBitmapImageRep& bitmap, bool sixteenBits, bool unpremultiplied)
{
    RowFormat format;
    const ColourModel model = colourModelOf(bitmap.colorSpaceName().view());
    format.model = model == ColourModel::CMYK ? ColourModel::RGB : model;
    format.alpha = bitmap.hasAlpha();
    format.bitsPerSample = sixteenBits && bitmap.bitsPerSample() == 16 ? 16 : 8;
    format.unpremultiplied = unpremultiplied;
    return format;
}

RowSource::RowSource(const NSBitmapImageRep& bitmap, RowFormat format, Path path)
    : m_bitmap(bitmap), m_format(format), m_sourceModel(colourModelOf(bitmap.colorSpaceName().view())),
      m_sourceInverted(isInvertedGrey(bitmap.colorSpaceName().view()))
{
    bitmap.getBitmapDataPlanes(m_planes);
    const int samples = format.samples();
    m_rowBytes = std::size_t(bitmap.pixelsWide()) * samples * (format.bitsPerSample / 8);
    const bool sameLayout = bitmap.numberOfPlanes() == 1 && bitmap.bitsPerSample() == format.bitsPerSample
        && bitmap.samplesPerPixel() == samples && bitmap.hasAlpha() == format.alpha
        && bitmap.bitsPerPixel() == samples * format.bitsPerSample && m_sourceModel == format.model
        && !m_sourceInverted;
    m_direct = sameLayout && !(format.alpha && format.unpremultiplied);
    m_copyAndUnpremultiply = sameLayout && format.alpha && format.unpremultiplied;
    if (!m_direct)
        m_out.resize(m_rowBytes);
    // 8-bit grey or RGB, meshed without padding, to 8-bit grey or RGB with
    // the same colours: every byte is moved as it is, or alpha made opaque.
    const bool colourKept = m_sourceModel == format.model
        || (m_sourceModel == ColourModel::Grey && format.model == ColourModel::RGB);
    m_moveBytes8 = path == Path::Fast && !m_direct && !m_copyAndUnpremultiply && bitmap.numberOfPlanes() == 1
        && bitmap.bitsPerSample() == 8 && bitmap.bitsPerPixel() == bitmap.samplesPerPixel() * 8 && !m_sourceInverted
        && m_sourceModel != ColourModel::CMYK && colourKept && format.bitsPerSample == 8
        && bitmap.samplesPerPixel() == colourSamplesOf(m_sourceModel) + (bitmap.hasAlpha() ? 1 : 0)
        && !(format.alpha && format.unpremultiplied && bitmap.hasAlpha());
}

const std::uint8_t* RowSource::row(int y)
{
    const std::uint8_t* source = m_planes[0] + y * m_bitmap.bytesPerRow();
    if (m_direct)
        return source;
    if (m_copyAndUnpremultiply) {
        std::memcpy(m_out.data(), source, m_rowBytes);
        const auto count = std::size_t(m_bitmap.pixelsWide());
        if (m_format.bitsPerSample == 8)
            unpremultiplyRow8(m_out.data(), count, m_format.samples());
        else
            unpremultiplyRow16(reinterpret_cast<std::uint16_t*>(m_out.data()), count, m_format.samples());
        return m_out.data();
    }
    if (m_moveBytes8)
        moveBytes8(y);
    else
        widen(y);
    return m_out.data();
}

namespace {

// One row of 8-bit pixels from In samples to Out samples: grey spread over
// red, green and blue, alpha copied or opaque, or dropped.
template <int In, int Out, bool InAlpha, bool OutAlpha>
void moveRow8(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    constexpr int inColours = In - (InAlpha ? 1 : 0);
    constexpr int outColours = Out - (OutAlpha ? 1 : 0);
    for (std::size_t x = 0; x < count; ++x, in += In, out += Out) {
        for (int c = 0; c < outColours; ++c)
            out[c] = in[inColours == 1 ? 0 : c];
        if constexpr (OutAlpha)
            out[outColours] = InAlpha ? in[inColours] : 255;
    }
}

} // namespace

void RowSource::moveBytes8(int y)
{
    using Move = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);
    // By source and target layout: grey, grey + alpha, RGB, RGB + alpha.
    static constexpr Move moves[4][4] = {
        { nullptr, moveRow8<1, 2, false, true>, moveRow8<1, 3, false, false>, moveRow8<1, 4, false, true> },
        { moveRow8<2, 1, true, false>, nullptr, moveRow8<2, 3, true, false>, moveRow8<2, 4, true, true> },
        { nullptr, nullptr, nullptr, moveRow8<3, 4, false, true> },
        { nullptr, nullptr, moveRow8<4, 3, true, false>, nullptr },
    };
    const Move move = moves[m_bitmap.samplesPerPixel() - 1][m_format.samples() - 1];
    if (!move)
        return widen(y);
    move(m_planes[0] + y * m_bitmap.bytesPerRow(), m_out.data(), std::size_t(m_bitmap.pixelsWide()));
}

void RowSource::widen(int y)
{
    const int width = m_bitmap.pixelsWide();
    const int bits = m_bitmap.bitsPerSample();
    const int sourceSamples = m_bitmap.samplesPerPixel();
    const int sourceColours = colourSamplesOf(m_sourceModel);
    const unsigned maximum = (1u << bits) - 1;
    const std::ptrdiff_t offset = y * m_bitmap.bytesPerRow();
    const int targetSamples = m_format.samples();
    const int targetColours = colourSamplesOf(m_format.model);

    for (int x = 0; x < width; ++x) {
        std::uint32_t in[5] = { 0, 0, 0, 0, 65535 };
        for (int s = 0; s < sourceSamples; ++s) {
            const SampleAddress a = addressOf(m_bitmap, x, s);
            in[s] = readSample(m_planes[a.plane] + offset, a.bitOffset, bits) * 65535u / maximum;
        }
        const std::uint32_t alpha = m_bitmap.hasAlpha() ? in[sourceSamples - 1] : 65535;
        if (m_sourceInverted)
            in[0] = alpha - std::min(alpha, in[0]);

        // To RGB first (or grey), premultiplied as stored.
        std::uint32_t rgb[3] = {};
        switch (m_sourceModel) {
        case ColourModel::Grey:
            rgb[0] = rgb[1] = rgb[2] = in[0];
            break;
        case ColourModel::RGB:
            rgb[0] = in[0], rgb[1] = in[1], rgb[2] = in[2];
            break;
        case ColourModel::CMYK:
            for (int c = 0; c < 3; ++c)
                rgb[c] = alpha - std::min(alpha, in[c] + in[3]);
            break;
        }
        std::uint32_t out[5];
        switch (m_format.model) {
        case ColourModel::Grey:
            out[0] = sourceColours == 1 ? in[0] : (rgb[0] * 19595u + rgb[1] * 38470u + rgb[2] * 7471u + 32768u) >> 16;
            break;
        case ColourModel::RGB:
            out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2];
            break;
        case ColourModel::CMYK: {
            if (m_sourceModel == ColourModel::CMYK) {
                std::copy(in, in + 4, out);
                break;
            }
            const std::uint32_t k = alpha - std::max({ rgb[0], rgb[1], rgb[2] });
            for (int c = 0; c < 3; ++c)
                out[c] = alpha - std::min(alpha, rgb[c] + k);
            out[3] = k;
            break;
        }
        }
        if (m_format.alpha) {
            out[targetColours] = alpha;
            if (m_format.unpremultiplied && alpha != 65535)
                for (int c = 0; c < targetColours; ++c)
                    out[c] = alpha ? std::min<std::uint32_t>(65535, (out[c] * 65535u + alpha / 2) / alpha) : 0;
        }
        if (m_format.bitsPerSample == 8) {
            std::uint8_t* target = m_out.data() + std::size_t(x) * targetSamples;
            for (int s = 0; s < targetSamples; ++s)
                target[s] = to8(out[s]);
        } else {
            auto* target = reinterpret_cast<std::uint16_t*>(m_out.data()) + std::size_t(x) * targetSamples;
            for (int s = 0; s < targetSamples; ++s)
                target[s] = static_cast<std::uint16_t>(out[s]);
        }
    }
}

} // namespace welmo::detail
