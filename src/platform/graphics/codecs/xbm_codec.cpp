// XBM, our own: the X bitmap as C text, X11's bytes (`char` arrays) and
// X10's 16-bit words (`short` arrays).
//
//   #define face_width 16
//   #define face_height 2
//   static unsigned char face_bits[] = { 0x01, 0x80, 0xff, 0xff };
//   => 16 × 2, the top row black at both ends, the bottom row black
//
// Facts of the format: the first pixel of a row is the lowest bit of its
// first byte (word); rows are padded to a whole byte (word); a set bit is
// black. The numbers are C literals, hexadecimal or decimal. A hot spot
// (_x_hot, _y_hot) is a cursor's, not the picture's.
//
// Bitmaps: 1-bit grey. Numbers that stop before the last row keep the rows
// they fill.

#include "codecs.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace welmo::detail {

namespace {

constexpr std::uint64_t kLargestSide = 0x7FFFFFFF;

struct Header {
    std::uint64_t width = 0, height = 0;
    bool words = false;       // X10: 16-bit words
    std::size_t valuesAt = 0; // after the array's '{'
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

class Text {
public:
    explicit Text(Bytes bytes) : m_text(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

    // Past white space and C comments.
    void skipSpace()
    {
        for (;;) {
            while (m_at < m_text.size() && isSpace(m_text[m_at]))
                ++m_at;
            if (m_text.substr(m_at, 2) != "/*")
                return;
            const std::size_t end = m_text.find("*/", m_at + 2);
            m_at = end == std::string_view::npos ? m_text.size() : end + 2;
        }
    }
    bool take(std::string_view word)
    {
        skipSpace();
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }
    std::string_view name()
    {
        skipSpace();
        const std::size_t start = m_at;
        while (m_at < m_text.size() && isNameCharacter(m_text[m_at]))
            ++m_at;
        return m_text.substr(start, m_at - start);
    }
    // A C integer literal (0x.. or decimal) up to limit.
    std::optional<std::uint64_t> number(std::uint64_t limit)
    {
        skipSpace();
        int base = 10;
        if (m_text.substr(m_at, 2) == "0x" || m_text.substr(m_at, 2) == "0X")
            base = 16, m_at += 2;
        std::uint64_t value = 0;
        const std::size_t start = m_at;
        for (; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
            if (digit >= base)
                break;
            value = value * std::uint64_t(base) + std::uint64_t(digit);
            if (value > limit)
                return std::nullopt;
        }
        if (m_at == start)
            return std::nullopt;
        return value;
    }
    // Up to and past a character; false when it is not there.
    bool skipPast(char c)
    {
        const std::size_t found = m_text.find(c, m_at);
        if (found == std::string_view::npos)
            return false;
        m_at = found + 1;
        return true;
    }
    std::string_view between(std::size_t from) const { return m_text.substr(from, m_at - from); }
    std::size_t at() const { return m_at; }
    void moveTo(std::size_t at) { m_at = at; }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

bool endsWith(std::string_view name, std::string_view suffix) { return name == suffix.substr(1) || name.ends_with(suffix); }

std::optional<Header> readHeader(Bytes bytes)
{
    Text text(bytes);
    Header header;
    bool width = false, height = false;
    // The #define lines before the array.
    while (text.take("#define")) {
        const std::string_view name = text.name();
        const std::optional<std::uint64_t> value = text.number(kLargestSide);
        if (!value)
            return std::nullopt;
        if (endsWith(name, "_width"))
            header.width = *value, width = true;
        else if (endsWith(name, "_height"))
            header.height = *value, height = true;
        else if (!endsWith(name, "_x_hot") && !endsWith(name, "_y_hot"))
            return std::nullopt;
    }
    if (!width || !height || header.width == 0 || header.height == 0)
        return std::nullopt;
    // static [unsigned] char|short NAME_bits[] = {
    const std::size_t declaration = text.at();
    if (!text.skipPast('{'))
        return std::nullopt;
    const std::string_view words = text.between(declaration);
    if (words.find("_bits") == std::string_view::npos || words.find('=') == std::string_view::npos)
        return std::nullopt;
    header.words = words.find("short") != std::string_view::npos;
    header.valuesAt = text.at();
    if (header.width * header.height > kMaxBitmapPixels)
        return refuseSize(header.width, header.height), std::nullopt;
    return header;
}

std::uint8_t reversed(std::uint8_t b)
{
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The rows complete.
int decode(Bytes bytes, const Header& header, NSBitmapImageRep& bitmap)
{
    const int height = bitmap.pixelsHigh();
    const std::size_t rowBytes = (std::size_t(bitmap.pixelsWide()) + 7) / 8;
    const int unit = header.words ? 2 : 1;
    const std::size_t units = (rowBytes + std::size_t(unit) - 1) / std::size_t(unit);
    Text text(bytes);
    text.moveTo(header.valuesAt);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = bitmap.bitmapData() + std::ptrdiff_t(y) * bitmap.bytesPerRow();
        for (std::size_t i = 0; i < units; ++i) {
            const std::optional<std::uint64_t> value = (y == 0 && i == 0) || text.take(",")
                ? text.number(header.words ? 0xFFFF : 0xFF)
                : std::nullopt;
            if (!value) {
                std::memset(out, 0, rowBytes);
                return y;
            }
            for (int b = 0; b < unit && i * std::size_t(unit) + std::size_t(b) < rowBytes; ++b)
                out[i * std::size_t(unit) + std::size_t(b)] = static_cast<std::uint8_t>(~reversed(static_cast<std::uint8_t>(*value >> (8 * b))));
        }
    }
    return height;
}

} // namespace

bool sniffXBM(Bytes bytes)
{
    Text text(bytes.first(std::min<std::size_t>(bytes.size(), 4096)));
    if (!text.take("#define"))
        return false;
    const std::string_view name = text.name();
    return endsWith(name, "_width") && text.number(kLargestSide).has_value();
}

BitmapList readXBM(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0)
        return {};
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return {};
    BitmapLayout layout;
    layout.pixelsWide = static_cast<int>(header->width);
    layout.pixelsHigh = static_cast<int>(header->height);
    layout.bitsPerSample = 1;
    layout.samplesPerPixel = 1;
    layout.colorSpaceName = NSCalibratedWhiteColorSpace;
    auto bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
    if (!bitmap)
        return {};
    if (mode == ReadMode::HeaderOnly)
        return { bitmap };
    const int rows = decode(bytes, *header, *bitmap);
    if (rows == 0)
        return {};
    if (rows < bitmap->pixelsHigh())
        BitmapAccess::setRowsDecoded(*bitmap, rows);
    return { bitmap };
}

} // namespace welmo::detail
