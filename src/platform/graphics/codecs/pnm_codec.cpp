// netpbm, our own: PBM, PGM and PPM, plain (P1, P2, P3) and raw (P4, P5,
// P6), and PAM (P7) with the tuple types BLACKANDWHITE, GRAYSCALE and RGB
// and their _ALPHA forms (a PAM without TUPLTYPE is known by its depth).
// Only the first picture of a file is read.
//
// Facts of the format: the header is text, its fields separated by white
// space, a '#' starting a comment to the end of its line; one white-space
// byte ends the header of a raw file. In PBM a 1 is black; in PAM's
// BLACKANDWHITE 1 is white, as in the other types, where maxval is white.
// Samples of more than one byte (maxval above 255) are big-endian. PAM's
// alpha is straight.
//
// Bitmaps: PBM becomes 1-bit grey; other files 8-bit samples for maxval up
// to 255 and 16-bit ones above it, scaled from 0..maxval to the full range.
// A file cut short, or plain text whose numbers stop, keeps the rows read.

#include "codecs.hpp"
#include "../pixels.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace welmo::detail {

namespace {

struct Header {
    char magic = 0; // '1' to '7'
    std::uint64_t width = 0, height = 0;
    std::uint32_t maxval = 1;
    int depth = 1;  // samples per pixel, alpha included
    bool alpha = false;
    bool bits = false;  // PBM: packed bits, 1 black
    bool plain = false; // samples as decimal text
    std::size_t rasterStart = 0;
};

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The header's text: tokens past white space and comments.
class Tokens {
public:
    Tokens(Bytes bytes, std::size_t at) : m_bytes(bytes), m_at(at) {}

    void skipSpaceAndComments()
    {
        while (m_at < m_bytes.size()) {
            if (m_bytes[m_at] == '#') {
                while (m_at < m_bytes.size() && m_bytes[m_at] != '\n' && m_bytes[m_at] != '\r')
                    ++m_at;
            } else if (isSpace(m_bytes[m_at])) {
                ++m_at;
            } else {
                break;
            }
        }
    }
    // A decimal number up to limit; nothing when there is none or it is larger.
    std::optional<std::uint64_t> number(std::uint64_t limit)
    {
        skipSpaceAndComments();
        std::uint64_t value = 0;
        const std::size_t start = m_at;
        while (m_at < m_bytes.size() && m_bytes[m_at] >= '0' && m_bytes[m_at] <= '9') {
            value = value * 10 + (m_bytes[m_at] - '0');
            if (value > limit)
                return std::nullopt;
            ++m_at;
        }
        if (m_at == start)
            return std::nullopt;
        return value;
    }
    // One PBM digit of plain text, which needs no space between digits.
    std::optional<int> bit()
    {
        skipSpaceAndComments();
        if (m_at >= m_bytes.size() || (m_bytes[m_at] != '0' && m_bytes[m_at] != '1'))
            return std::nullopt;
        return m_bytes[m_at++] - '0';
    }
    // The rest of a PAM header line, without leading or trailing blanks.
    std::string_view line()
    {
        while (m_at < m_bytes.size() && (m_bytes[m_at] == ' ' || m_bytes[m_at] == '\t'))
            ++m_at;
        const std::size_t start = m_at;
        while (m_at < m_bytes.size() && m_bytes[m_at] != '\n')
            ++m_at;
        std::size_t end = m_at;
        while (end > start && isSpace(m_bytes[end - 1]))
            --end;
        if (m_at < m_bytes.size())
            ++m_at;
        return { reinterpret_cast<const char*>(m_bytes.data()) + start, end - start };
    }
    // A PAM keyword: the letters before the first blank of a line.
    std::string_view word()
    {
        skipSpaceAndComments();
        const std::size_t start = m_at;
        while (m_at < m_bytes.size() && !isSpace(m_bytes[m_at]))
            ++m_at;
        return { reinterpret_cast<const char*>(m_bytes.data()) + start, m_at - start };
    }
    std::size_t at() const { return m_at; }
    bool atSpace() const { return m_at < m_bytes.size() && isSpace(m_bytes[m_at]); }
    void advance() { ++m_at; }

private:
    Bytes m_bytes;
    std::size_t m_at;
};

constexpr std::uint64_t kLargestSide = 0x7FFFFFFF;

std::optional<Header> readPAMHeader(Bytes bytes, Header header)
{
    Tokens tokens(bytes, 2);
    std::string_view type;
    bool width = false, height = false, depth = false, maxval = false;
    for (;;) {
        const std::string_view word = tokens.word();
        if (word.empty())
            return std::nullopt;
        if (word == "ENDHDR") {
            // The raster starts after the line's end.
            tokens.line();
            break;
        }
        if (word == "TUPLTYPE") {
            type = tokens.line();
            continue;
        }
        std::optional<std::uint64_t> value;
        if (word == "WIDTH" || word == "HEIGHT")
            value = tokens.number(kLargestSide);
        else if (word == "DEPTH")
            value = tokens.number(4);
        else if (word == "MAXVAL")
            value = tokens.number(65535);
        else
            return std::nullopt;
        if (!value || *value == 0)
            return std::nullopt;
        if (word == "WIDTH")
            header.width = *value, width = true;
        else if (word == "HEIGHT")
            header.height = *value, height = true;
        else if (word == "DEPTH")
            header.depth = static_cast<int>(*value), depth = true;
        else
            header.maxval = static_cast<std::uint32_t>(*value), maxval = true;
        tokens.line();
    }
    if (!width || !height || !depth || !maxval)
        return std::nullopt;
    struct Tuple {
        std::string_view name;
        int depth;
        bool alpha;
    };
    constexpr Tuple kTuples[] = {
        { "BLACKANDWHITE", 1, false }, { "GRAYSCALE", 1, false }, { "RGB", 3, false },
        { "BLACKANDWHITE_ALPHA", 2, true }, { "GRAYSCALE_ALPHA", 2, true }, { "RGB_ALPHA", 4, true },
    };
    if (type.empty()) {
        header.alpha = header.depth == 2 || header.depth == 4;
    } else {
        const auto* tuple = std::ranges::find(kTuples, type, &Tuple::name);
        if (tuple == std::end(kTuples) || tuple->depth != header.depth)
            return std::nullopt;
        if (type.starts_with("BLACKANDWHITE") && header.maxval != 1)
            return std::nullopt;
        header.alpha = tuple->alpha;
    }
    header.rasterStart = tokens.at();
    return header;
}

std::optional<Header> readHeader(Bytes bytes)
{
    if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7' || !isSpace(bytes[2]))
        return std::nullopt;
    Header header;
    header.magic = static_cast<char>(bytes[1]);
    const int kind = (header.magic - '1') % 3; // 0 PBM, 1 PGM, 2 PPM
    header.plain = header.magic <= '3';
    if (header.magic == '7') {
        const std::optional<Header> pam = readPAMHeader(bytes, header);
        if (!pam)
            return std::nullopt;
        header = *pam;
    } else {
        Tokens tokens(bytes, 2);
        const auto width = tokens.number(kLargestSide);
        const auto height = width ? tokens.number(kLargestSide) : std::nullopt;
        if (!width || !height || *width == 0 || *height == 0)
            return std::nullopt;
        header.width = *width, header.height = *height;
        header.bits = kind == 0;
        header.depth = kind == 2 ? 3 : 1;
        if (!header.bits) {
            const auto maxval = tokens.number(65535);
            if (!maxval || *maxval == 0)
                return std::nullopt;
            header.maxval = static_cast<std::uint32_t>(*maxval);
        }
        // One white-space byte ends the header of a raw file; plain samples
        // may follow after any space.
        if (!header.plain && !tokens.atSpace())
            return std::nullopt;
        if (!header.plain)
            tokens.advance();
        header.rasterStart = tokens.at();
    }
    if (header.width * header.height > kMaxBitmapPixels)
        return refuseSize(header.width, header.height), std::nullopt;
    return header;
}

BitmapLayout layoutOf(const Header& header)
{
    BitmapLayout layout;
    layout.pixelsWide = static_cast<int>(header.width);
    layout.pixelsHigh = static_cast<int>(header.height);
    const int colour = header.depth - (header.alpha ? 1 : 0);
    layout.colorSpaceName = colour == 3 ? NSCalibratedRGBColorSpace : NSCalibratedWhiteColorSpace;
    layout.samplesPerPixel = header.depth;
    layout.hasAlpha = header.alpha;
    layout.bitsPerSample = header.bits ? 1 : header.maxval > 255 ? 16 : 8;
    return layout;
}

// Sample v of 0..maxval at the bitmap's depth.
struct Scale {
    std::uint32_t maxval;
    std::uint32_t full;
    std::uint32_t operator()(std::uint32_t v) const
    {
        v = std::min(v, maxval);
        return maxval == full ? v : (v * full + maxval / 2) / maxval;
    }
};

// Rows of PBM: P4's bytes inverted (1 white in the bitmap), P1's digits
// packed. Answers the rows complete.
int decodeBits(Bytes bytes, const Header& header, NSBitmapImageRep& bitmap)
{
    const int width = bitmap.pixelsWide(), height = bitmap.pixelsHigh();
    const std::size_t rowBytes = (std::size_t(width) + 7) / 8;
    if (!header.plain) {
        const std::size_t available = bytes.size() - std::min(bytes.size(), header.rasterStart);
        const int rows = static_cast<int>(std::min<std::uint64_t>(height, available / rowBytes));
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t* in = bytes.data() + header.rasterStart + std::size_t(y) * rowBytes;
            std::uint8_t* out = bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow();
            for (std::size_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(~in[i]);
        }
        return rows;
    }
    Tokens tokens(bytes, header.rasterStart);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow();
        std::memset(out, 0xFF, rowBytes);
        for (int x = 0; x < width; ++x) {
            const std::optional<int> bit = tokens.bit();
            if (!bit) {
                std::memset(out, 0, rowBytes);
                return y;
            }
            if (*bit)
                out[x >> 3] = static_cast<std::uint8_t>(out[x >> 3] & ~(0x80 >> (x & 7)));
        }
    }
    return height;
}

// Rows of samples, raw or plain. Answers the rows complete.
int decodeSamples(Bytes bytes, const Header& header, NSBitmapImageRep& bitmap)
{
    const int width = bitmap.pixelsWide(), height = bitmap.pixelsHigh();
    const bool sixteen = bitmap.bitsPerSample() == 16;
    const std::size_t samples = std::size_t(width) * std::size_t(header.depth);
    const Scale scale { header.maxval, sixteen ? 65535u : 255u };
    const bool inputWide = header.maxval > 255;
    Tokens tokens(bytes, header.rasterStart);
    const std::size_t rowBytes = samples * (inputWide ? 2 : 1);
    const std::size_t available = bytes.size() - std::min(bytes.size(), header.rasterStart);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow();
        auto* out16 = reinterpret_cast<std::uint16_t*>(out);
        if (!header.plain) {
            if (available / rowBytes <= std::size_t(y))
                return y;
            const std::uint8_t* in = bytes.data() + header.rasterStart + std::size_t(y) * rowBytes;
            if (!inputWide && header.maxval == 255)
                std::memcpy(out, in, samples);
            else if (!inputWide)
                for (std::size_t i = 0; i < samples; ++i)
                    out[i] = static_cast<std::uint8_t>(scale(in[i]));
            else
                for (std::size_t i = 0; i < samples; ++i)
                    out16[i] = static_cast<std::uint16_t>(scale(std::uint32_t(in[2 * i]) << 8 | in[2 * i + 1]));
            continue;
        }
        for (std::size_t i = 0; i < samples; ++i) {
            const std::optional<std::uint64_t> value = tokens.number(65535);
            if (!value) {
                std::memset(out, 0, std::size_t(bitmap.bytesPerRow()));
                return y;
            }
            const std::uint32_t v = scale(static_cast<std::uint32_t>(*value));
            if (sixteen)
                out16[i] = static_cast<std::uint16_t>(v);
            else
                out[i] = static_cast<std::uint8_t>(v);
        }
    }
    return height;
}

} // namespace

bool sniffPNM(Bytes bytes)
{
    if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7' || !isSpace(bytes[2]))
        return false;
    // The next field: a number (a comment first, maybe), or PAM's keyword.
    Tokens tokens(bytes, 2);
    tokens.skipSpaceAndComments();
    if (tokens.at() >= bytes.size())
        return false;
    const std::uint8_t next = bytes[tokens.at()];
    return bytes[1] == '7' ? next >= 'A' && next <= 'Z' : next >= '1' && next <= '9';
}

BitmapList readPNM(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0)
        return {};
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return {};
    auto bitmap = BitmapAccess::make(layoutOf(*header), mode == ReadMode::Pixels);
    if (!bitmap)
        return {};
    if (mode == ReadMode::HeaderOnly)
        return { bitmap };
    const int rows = header->bits ? decodeBits(bytes, *header, *bitmap) : decodeSamples(bytes, *header, *bitmap);
    if (rows == 0)
        return {};
    if (rows < bitmap->pixelsHigh())
        BitmapAccess::setRowsDecoded(*bitmap, rows);
    if (header->alpha)
        premultiply(*bitmap);
    return { bitmap };
}

} // namespace welmo::detail
