// Radiance HDR (.hdr, .pic), our own: RGBE and XYZE pictures, flat or
// run-length encoded (the new form, channel by channel, and the old form of
// repeat markers), in any of the eight scanline orders the resolution line
// names. Shown as viewers show HDR by default: the linear values divided by
// the exposure (the product of the header's EXPOSURE lines), clipped to 0…1
// and encoded with sRGB's transfer curve, as 16-bit RGB without a profile.
// RGBE is taken in sRGB's primaries, as viewers take it (PRIMARIES and
// COLORCORR are not applied); XYZE goes to sRGB's primaries with its
// equal-energy white adapted to D65 (Bradford), so that equal X, Y and Z
// stay grey.
//
// Facts of the format: a header of text lines ("#?RADIANCE" first, then
// NAME=value lines and the commands that made the picture) ends with an
// empty line; then comes the resolution line, "-Y N +X M" for N scanlines of
// M pixels from the top left. Each axis is signed by the way it runs (X to
// the right, Y up), and the first one steps between scanlines, so "+X M +Y N"
// holds columns from the left, each from the bottom up. A pixel is three
// mantissas and a shared exponent, a byte each: mantissa × 2^(exponent − 136),
// zero when the exponent is (Radiance's own tools add half a step to the
// mantissa, which lifts a pure colour's other channels; viewers do not, nor
// do we). A scanline of 8 to 32767
// pixels may begin 2, 2, then its length in two bytes (the high one below
// 128): the four channels follow one after the other, each in runs (a count
// above 128, less 128, then the byte repeated) and literals (a count of 1 to
// 128, then as many bytes). Other scanlines hold whole pixels, where a pixel
// 1, 1, 1, n repeats the one before it n times, n × 256 for a second such
// marker in a row, n × 65536 for a third.

#include "codecs.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace welmo::detail {

namespace {

constexpr std::size_t kPixelBytes = 4;
constexpr int kShortestEncodedScanline = 8, kLongestEncodedScanline = 0x7FFF;

enum class Primaries { RGB, XYZ };

struct Header {
    Primaries primaries = Primaries::RGB;
    double exposure = 1;
    int wide = 0, high = 0;
    // The resolution line: which axis steps between scanlines, and the way
    // each axis runs through the file.
    bool columns = false; // X first: each scanline a column
    bool leftward = false, downward = false;
    std::size_t pixelsStart = 0;

    int scanlines() const { return columns ? wide : high; }
    int scanlineLength() const { return columns ? high : wide; }
    // Whether the scanlines are the rows from the top, so that those read
    // from a damaged file are rows of the picture.
    bool rowsFromTop() const { return !columns && downward; }
};

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The next line (without its newline), moving past it; nothing at the end
// of the bytes without a newline.
std::optional<std::string_view> nextLine(Bytes bytes, std::size_t& offset)
{
    const char* start = reinterpret_cast<const char*>(bytes.data()) + offset;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', bytes.size() - offset));
    if (!newline)
        return std::nullopt;
    offset += std::size_t(newline - start) + 1;
    return std::string_view(start, std::size_t(newline - start));
}

// One axis of the resolution line, "-Y 480": its letter, way and count.
bool readAxis(std::string_view& text, char& axis, bool& decreasing, int& count)
{
    text = trimmed(text);
    if (text.size() < 2 || (text[0] != '-' && text[0] != '+') || (text[1] != 'X' && text[1] != 'Y'))
        return false;
    decreasing = text[0] == '-';
    axis = text[1];
    text.remove_prefix(2);
    text = trimmed(text);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || count <= 0)
        return false;
    text.remove_prefix(std::size_t(end - text.data()));
    return true;
}

std::optional<Header> readHeader(Bytes bytes)
{
    Header header;
    // Past the identifier line, which sniffing has seen.
    std::size_t offset = 0;
    if (!nextLine(bytes, offset))
        return std::nullopt;
    for (;;) {
        const std::optional<std::string_view> line = nextLine(bytes, offset);
        if (!line)
            return std::nullopt;
        if (trimmed(*line).empty())
            break;
        if (line->starts_with("FORMAT=")) {
            const std::string_view format = trimmed(line->substr(7));
            if (format == "32-bit_rle_xyze")
                header.primaries = Primaries::XYZ;
            else if (format != "32-bit_rle_rgbe")
                return std::nullopt;
        } else if (line->starts_with("EXPOSURE=")) {
            // Each EXPOSURE line multiplies what the values were scaled by;
            // one that is no positive number is left out.
            const std::string_view text = trimmed(line->substr(9));
            double exposure = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), exposure);
            if (error == std::errc() && end == text.data() + text.size() && std::isfinite(exposure) && exposure > 0)
                header.exposure *= exposure;
        }
    }
    const std::optional<std::string_view> resolution = nextLine(bytes, offset);
    if (!resolution)
        return std::nullopt;
    std::string_view text = *resolution;
    char firstAxis = 0, secondAxis = 0;
    bool firstDecreasing = false, secondDecreasing = false;
    int firstCount = 0, secondCount = 0;
    if (!readAxis(text, firstAxis, firstDecreasing, firstCount)
        || !readAxis(text, secondAxis, secondDecreasing, secondCount) || !trimmed(text).empty()
        || firstAxis == secondAxis)
        return std::nullopt;
    header.columns = firstAxis == 'X';
    header.wide = header.columns ? firstCount : secondCount;
    header.high = header.columns ? secondCount : firstCount;
    header.leftward = header.columns ? firstDecreasing : secondDecreasing;
    header.downward = header.columns ? secondDecreasing : firstDecreasing;
    if (!std::isfinite(header.exposure) || header.exposure <= 0)
        header.exposure = 1;
    header.pixelsStart = offset;
    return header;
}

// Reads one scanline of pixels (four bytes each) from [p, end); answers
// where it ends, or null when it is cut short or its runs pass its end.
const std::uint8_t* readScanline(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* pixels, int length)
{
    const std::size_t count = std::size_t(length);
    if (length >= kShortestEncodedScanline && length <= kLongestEncodedScanline && end - p >= 4 && p[0] == 2
        && p[1] == 2 && !(p[2] & 0x80)) {
        if ((p[2] << 8 | p[3]) != length)
            return nullptr;
        p += 4;
        for (std::size_t channel = 0; channel < kPixelBytes; ++channel) {
            for (std::size_t x = 0; x < count;) {
                if (p == end)
                    return nullptr;
                const unsigned code = *p++;
                if (code > 128) {
                    const std::size_t run = code - 128;
                    if (p == end || run > count - x)
                        return nullptr;
                    const std::uint8_t value = *p++;
                    for (std::size_t i = 0; i < run; ++i)
                        pixels[(x + i) * kPixelBytes + channel] = value;
                    x += run;
                } else {
                    const std::size_t literal = code;
                    if (literal == 0 || literal > count - x || std::size_t(end - p) < literal)
                        return nullptr;
                    for (std::size_t i = 0; i < literal; ++i)
                        pixels[(x + i) * kPixelBytes + channel] = p[i];
                    p += literal;
                    x += literal;
                }
            }
        }
        return p;
    }
    // Whole pixels, with repeat markers.
    unsigned shift = 0;
    for (std::size_t x = 0; x < count;) {
        if (end - p < 4)
            return nullptr;
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
            const std::uint64_t repeats = std::uint64_t(p[3]) << shift;
            if (x == 0 || shift > 24 || repeats > count - x)
                return nullptr;
            for (std::uint64_t i = 0; i < repeats; ++i, ++x)
                std::memcpy(pixels + x * kPixelBytes, pixels + (x - 1) * kPixelBytes, kPixelBytes);
            shift += 8;
        } else {
            std::memcpy(pixels + x * kPixelBytes, p, kPixelBytes);
            ++x;
            shift = 0;
        }
        p += 4;
    }
    return p;
}

// sRGB's encoding of a linear value, clipped to 0…1, in 16 bits.
//   0 => 0;  0.25 => 35199;  1 and above => 65535
std::uint16_t encodedSample(double linear)
{
    if (!(linear > 0))
        return 0;
    if (linear >= 1)
        return 65535;
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return std::uint16_t(std::lround(encoded * 65535));
}

// The value of a mantissa under an exponent byte, before the exposure.
double linearValue(std::uint8_t mantissa, std::uint8_t exponent)
{
    return exponent == 0 ? 0 : std::ldexp(double(mantissa), int(exponent) - 136);
}

// XYZ with an equal-energy white to linear sRGB: sRGB's matrix after
// Bradford's adaptation of that white to D65, so that (1, 1, 1) stays white.
constexpr double kXYZToRGB[3][3] = {
    { 3.1462510, -1.6661239, -0.4801271 },
    { -0.9955350, 1.9557634, 0.0397715 },
    { 0.0635978, -0.2145965, 1.1509987 },
};

// Pixels to 16-bit sRGB. RGBE samples go through a table of every mantissa
// under each exponent met, filled as the exponents come (a picture uses a
// few dozen of the 256); XYZE pixels mix their channels first.
class PixelConverter {
public:
    PixelConverter(Primaries primaries, double exposure)
        : m_primaries(primaries), m_scale(1 / exposure), m_table(std::size_t(256) * 256)
    {
    }

    void convert(const std::uint8_t* pixel, std::uint16_t* out)
    {
        if (m_primaries == Primaries::RGB) {
            const std::uint16_t* row = samplesUnder(pixel[3]);
            out[0] = row[pixel[0]], out[1] = row[pixel[1]], out[2] = row[pixel[2]];
            return;
        }
        const double xyz[3] = { linearValue(pixel[0], pixel[3]) * m_scale, linearValue(pixel[1], pixel[3]) * m_scale,
                                linearValue(pixel[2], pixel[3]) * m_scale };
        for (int c = 0; c < 3; ++c)
            out[c] = encodedSample(kXYZToRGB[c][0] * xyz[0] + kXYZToRGB[c][1] * xyz[1] + kXYZToRGB[c][2] * xyz[2]);
    }

private:
    const std::uint16_t* samplesUnder(std::uint8_t exponent)
    {
        std::uint16_t* row = m_table.data() + std::size_t(exponent) * 256;
        if (!m_filled[exponent]) {
            for (int mantissa = 0; mantissa < 256; ++mantissa)
                row[mantissa] = encodedSample(linearValue(std::uint8_t(mantissa), exponent) * m_scale);
            m_filled[exponent] = true;
        }
        return row;
    }

    Primaries m_primaries;
    double m_scale;
    std::vector<std::uint16_t> m_table;
    std::array<bool, 256> m_filled {};
};

// Decodes the scanlines into the bitmap; answers how many rows from the top
// are whole (every row once every scanline is read).
int decodePixels(Bytes bytes, const Header& header, NSBitmapImageRep& bitmap)
{
    // Left uninitialised, and so untouched past what a scanline fills: a
    // header may promise a scanline that its bytes never give.
    const int length = header.scanlineLength();
    const BulkBuffer scanline = BulkBuffer::allocate(std::size_t(length) * kPixelBytes);
    if (!scanline)
        return 0;
    PixelConverter converter(header.primaries, header.exposure);
    const std::uint8_t* p = bytes.data() + header.pixelsStart;
    const std::uint8_t* const end = bytes.data() + bytes.size();
    std::uint8_t* const data = bitmap.bitmapData();
    const std::ptrdiff_t bytesPerRow = bitmap.bytesPerRow();
    const int wide = header.wide, high = header.high;
    for (int s = 0; s < header.scanlines(); ++s) {
        p = readScanline(p, end, scanline.data(), length);
        if (!p)
            return header.rowsFromTop() ? s : 0;
        for (int i = 0; i < length; ++i) {
            int x, y;
            if (header.columns)
                x = header.leftward ? wide - 1 - s : s, y = header.downward ? i : high - 1 - i;
            else
                x = header.leftward ? wide - 1 - i : i, y = header.downward ? s : high - 1 - s;
            auto* row = reinterpret_cast<std::uint16_t*>(data + std::ptrdiff_t(y) * bytesPerRow);
            converter.convert(scanline.data() + std::size_t(i) * kPixelBytes, row + std::ptrdiff_t(x) * 3);
        }
    }
    return high;
}

} // namespace

bool sniffHDR(Bytes bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 12));
    for (std::string_view magic : { std::string_view("#?RADIANCE"), std::string_view("#?RGBE") }) {
        const char after = text.size() > magic.size() ? text[magic.size()] : '\0';
        if (text.starts_with(magic) && (after == '\n' || after == '\r'))
            return true;
    }
    return false;
}

BitmapList readHDR(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0 || !sniffHDR(bytes))
        return {};
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return {};
    const std::uint64_t wide = std::uint64_t(header->wide), high = std::uint64_t(header->high);
    if (wide * high > kMaxBitmapPixels || wide * high * 3 * sizeof(std::uint16_t) > kMaxBitmapBytes)
        return refuseSize(wide, high), BitmapList {};
    BitmapLayout layout;
    layout.pixelsWide = header->wide;
    layout.pixelsHigh = header->high;
    layout.bitsPerSample = 16;
    layout.samplesPerPixel = 3;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    auto bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
    if (!bitmap)
        return {};
    if (mode == ReadMode::HeaderOnly)
        return { bitmap };
    const int rows = decodePixels(bytes, *header, *bitmap);
    if (rows == 0)
        return {};
    if (rows < header->high)
        BitmapAccess::setRowsDecoded(*bitmap, rows);
    return { bitmap };
}

} // namespace welmo::detail
