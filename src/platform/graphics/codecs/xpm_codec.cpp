// XPM, with libXpm: XPM 3 (C text) and XPM 2.
//
//   /* XPM */
//   static char *dot[] = { "2 1 2 1", "a c #FF0000", ". c None", "a." };
//   => 2 × 1 RGBA, a red pixel and a clear one
//
// Facts of the format: a values line ("width height colours
// characters-per-pixel", then maybe a hot spot and XPMEXT), one line per
// colour (its characters, then keys and colours: c for colour, g and g4 for
// grey, m for mono), then the pixel lines. A colour is "#" and 1 to 4 hex
// digits a channel, "None" (transparent), or a name of X's colour list.
//
// libXpm parses text without bounds of its own (and reads past the end of
// a comment that never closes), so it is handed only files whose values
// line we read first: at most kMaxFileBytes, every pixel and colour present
// in the text's length, at most kMaxColours colours of at most
// kMaxCharactersPerPixel characters, every comment closed. Colour names are
// read from a short list of X's basic names (the worker reads no system
// files); others draw black.
//
// Bitmaps: 8-bit RGB, or RGBA when a colour is None.

#include "codecs.hpp"

#include <X11/xpm.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::detail {

namespace {

constexpr std::size_t kMaxFileBytes = std::size_t(64) << 20;
constexpr std::uint64_t kMaxColours = 1 << 16;
constexpr std::uint64_t kMaxCharactersPerPixel = 8;

struct Values {
    std::uint64_t width = 0, height = 0, colours = 0, charactersPerPixel = 0;
};

std::string_view textOf(Bytes bytes) { return { reinterpret_cast<const char*>(bytes.data()), bytes.size() }; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view skipSpace(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

// The values line: XPM 3's first quoted string, XPM 2's second line.
std::optional<std::string_view> valuesLine(std::string_view text)
{
    text = skipSpace(text);
    if (text.starts_with("! XPM2")) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        text.remove_prefix(end + 1);
        return text.substr(0, text.find('\n'));
    }
    if (!text.starts_with("/* XPM */"))
        return std::nullopt;
    const std::size_t open = text.find('"');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return text.substr(open + 1, close - open - 1);
}

std::optional<std::uint64_t> number(std::string_view& text)
{
    text = skipSpace(text);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 12)
        value = value * 10 + std::uint64_t(text[digits++] - '0');
    if (digits == 0 || digits == 12)
        return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

// Whether every comment of the text ends: libXpm reads on past the end of
// its string for one that does not.
bool commentsEnd(std::string_view text)
{
    for (std::size_t at = text.find("/*"); at != std::string_view::npos; at = text.find("/*", at)) {
        const std::size_t end = text.find("*/", at + 2);
        if (end == std::string_view::npos)
            return false;
        at = end + 2;
    }
    return true;
}

std::optional<Values> readValues(Bytes bytes)
{
    const std::optional<std::string_view> line = valuesLine(textOf(bytes.first(std::min<std::size_t>(bytes.size(), 65536))));
    if (!line)
        return std::nullopt;
    std::string_view rest = *line;
    Values values;
    for (std::uint64_t* field : { &values.width, &values.height, &values.colours, &values.charactersPerPixel }) {
        const std::optional<std::uint64_t> value = number(rest);
        if (!value || *value == 0)
            return std::nullopt;
        *field = *value;
    }
    if (values.width * values.height > kMaxBitmapPixels)
        return refuseSize(values.width, values.height), std::nullopt;
    if (values.colours > kMaxColours || values.charactersPerPixel > kMaxCharactersPerPixel || bytes.size() > kMaxFileBytes)
        return std::nullopt;
    // Every pixel and every colour takes its characters in the text.
    const std::uint64_t needed = (values.width * values.height + values.colours) * values.charactersPerPixel;
    if (needed > bytes.size() || !commentsEnd(textOf(bytes)))
        return std::nullopt;
    return values;
}

struct NamedColour {
    std::string_view name;
    std::uint8_t red, green, blue;
};

// X's values for its most used names.
constexpr NamedColour kNamedColours[] = {
    { "black", 0, 0, 0 },         { "white", 255, 255, 255 },   { "red", 255, 0, 0 },
    { "green", 0, 255, 0 },       { "blue", 0, 0, 255 },        { "yellow", 255, 255, 0 },
    { "cyan", 0, 255, 255 },      { "magenta", 255, 0, 255 },   { "gray", 190, 190, 190 },
    { "grey", 190, 190, 190 },    { "orange", 255, 165, 0 },    { "purple", 160, 32, 240 },
    { "brown", 165, 42, 42 },     { "pink", 255, 192, 203 },    { "navy", 0, 0, 128 },
    { "darkgray", 169, 169, 169 }, { "darkgrey", 169, 169, 169 }, { "lightgray", 211, 211, 211 },
    { "lightgrey", 211, 211, 211 },
};

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

int hexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// RGBA of a colour's text; nothing for None.
//   "#F00" => 255, 0, 0;  "#ffff00000000" => 255, 0, 0;  "None" => nothing
std::optional<std::array<std::uint8_t, 3>> colourOf(std::string_view text)
{
    if (equalIgnoringCase(text, "None"))
        return std::nullopt;
    if (text.starts_with('#') && text.size() > 1 && (text.size() - 1) % 3 == 0 && text.size() <= 13) {
        const std::size_t digits = (text.size() - 1) / 3;
        std::array<std::uint8_t, 3> rgb {};
        for (std::size_t c = 0; c < 3; ++c) {
            unsigned value = 0;
            for (std::size_t i = 0; i < digits; ++i) {
                const int digit = hexDigit(text[1 + c * digits + i]);
                if (digit < 0)
                    return std::array<std::uint8_t, 3> {};
                value = value * 16 + unsigned(digit);
            }
            const unsigned largest = (1u << (4 * digits)) - 1;
            rgb[c] = static_cast<std::uint8_t>((value * 255 + largest / 2) / largest);
        }
        return rgb;
    }
    std::string name;
    for (char c : text)
        if (c != ' ')
            name += c;
    for (const NamedColour& colour : kNamedColours)
        if (equalIgnoringCase(name, colour.name))
            return std::array<std::uint8_t, 3> { colour.red, colour.green, colour.blue };
    return std::array<std::uint8_t, 3> {};
}

// The colour of an entry: colour, else grey, else mono.
const char* textOf(const XpmColor& colour)
{
    for (const char* text : { colour.c_color, colour.g_color, colour.g4_color, colour.m_color })
        if (text)
            return text;
    return "black";
}

struct ParsedImage {
    XpmImage image {};
    XpmInfo info {};
    bool parsed = false;
    ~ParsedImage()
    {
        if (parsed) {
            XpmFreeXpmImage(&image);
            XpmFreeXpmInfo(&info);
        }
    }
};

} // namespace

bool sniffXPM(Bytes bytes)
{
    const std::string_view text = skipSpace(textOf(bytes.first(std::min<std::size_t>(bytes.size(), 256))));
    return text.starts_with("/* XPM */") || text.starts_with("! XPM2");
}

BitmapList readXPM(Bytes bytes, ReadMode mode, int page)
{
    if (page > 0)
        return {};
    const std::optional<Values> values = readValues(bytes);
    if (!values)
        return {};
    // libXpm reads a string: the file with a NUL after it.
    std::string text(textOf(bytes));
    if (text.find('\0') != std::string::npos)
        return {};
    ParsedImage parsed;
    if (XpmCreateXpmImageFromBuffer(text.data(), &parsed.image, &parsed.info) != XpmSuccess)
        return {};
    parsed.parsed = true;
    const XpmImage& image = parsed.image;
    if (image.width != values->width || image.height != values->height || image.ncolors == 0 || !image.data)
        return {};
    bool clear = false;
    std::vector<std::array<std::uint8_t, 4>> palette(image.ncolors);
    for (unsigned i = 0; i < image.ncolors; ++i) {
        const auto colour = colourOf(textOf(image.colorTable[i]));
        palette[i] = colour ? std::array<std::uint8_t, 4> { (*colour)[0], (*colour)[1], (*colour)[2], 255 }
                            : std::array<std::uint8_t, 4> {};
        clear = clear || !colour;
    }
    BitmapLayout layout;
    layout.pixelsWide = static_cast<int>(image.width);
    layout.pixelsHigh = static_cast<int>(image.height);
    layout.samplesPerPixel = clear ? 4 : 3;
    layout.hasAlpha = clear;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    auto bitmap = BitmapAccess::make(layout, mode == ReadMode::Pixels);
    if (!bitmap)
        return {};
    if (mode == ReadMode::HeaderOnly)
        return { bitmap };
    const std::size_t samples = std::size_t(layout.samplesPerPixel);
    for (unsigned y = 0; y < image.height; ++y) {
        std::uint8_t* out = bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow();
        const unsigned* in = image.data + std::size_t(y) * image.width;
        for (unsigned x = 0; x < image.width; ++x) {
            // Premultiplied already: None is all zero.
            const auto& colour = palette[std::min(in[x], image.ncolors - 1)];
            std::memcpy(out + x * samples, colour.data(), samples);
        }
    }
    return { bitmap };
}

} // namespace welmo::detail
