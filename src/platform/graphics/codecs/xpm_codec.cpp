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
// a comment that never closes), so it is given a text of our own making:
// the file's strings, read here, checked (at most kMaxFileBytes, every
// pixel and colour present, at most kMaxColours colours of at most
// kMaxCharactersPerPixel characters) and written again as plain XPM 3. A
// hot spot and extensions are not read. Colour names are read from a short
// list of X's basic names and its grey levels (the worker reads no system
// files); others draw black.
//
// Bitmaps: 8-bit RGB, or RGBA when a colour is None.

#include "codecs.hpp"
#include "../libraries/libraries.hpp"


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

// The strings of the file: XPM 3's quoted C strings (past comments and the
// C around them), XPM 2's lines (past its "!" comments). Nothing when a
// comment or a string does not close.
//   "/* XPM */ static char *a[] = { \"1 1 1 1\", /* c */ \"x c red\", \"x\" };" => 1 1 1 1, x c red, x
std::optional<std::vector<std::string_view>> stringsOf(std::string_view text)
{
    std::vector<std::string_view> strings;
    text = skipSpace(text);
    if (text.starts_with("! XPM2")) {
        text.remove_prefix(text.find('\n') == std::string_view::npos ? text.size() : text.find('\n') + 1);
        while (!text.empty()) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            std::string_view line = text.substr(0, end);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (!line.starts_with('!'))
                strings.push_back(line);
            text.remove_prefix(std::min(end + 1, text.size()));
        }
        return strings;
    }
    if (!text.starts_with("/* XPM */"))
        return std::nullopt;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, 2) == "/*") {
            const std::size_t end = text.find("*/", at + 2);
            if (end == std::string_view::npos)
                return std::nullopt;
            at = end + 2;
        } else if (text[at] == '"') {
            const std::size_t end = text.find('"', at + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            strings.push_back(text.substr(at + 1, end - at - 1));
            at = end + 1;
        } else if (text[at] == '}') {
            break;
        } else {
            ++at;
        }
    }
    return strings;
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

// What libXpm is given: the values, colours and pixels of the file as a
// plain XPM 3 text of our own making (no comments, no hot spot, no
// extensions), so that it parses what was checked here and nothing else.
struct Checked {
    Values values;
    std::string text;
};

std::optional<Checked> check(Bytes bytes)
{
    if (bytes.size() > kMaxFileBytes || std::ranges::find(bytes, 0) != bytes.end())
        return std::nullopt;
    const std::optional<std::vector<std::string_view>> strings = stringsOf(textOf(bytes));
    if (!strings || strings->empty())
        return std::nullopt;
    std::string_view rest = strings->front();
    Checked checked;
    Values& values = checked.values;
    for (std::uint64_t* field : { &values.width, &values.height, &values.colours, &values.charactersPerPixel }) {
        const std::optional<std::uint64_t> value = number(rest);
        if (!value || *value == 0)
            return std::nullopt;
        *field = *value;
    }
    if (values.width * values.height > kMaxBitmapPixels)
        return refuseSize(values.width, values.height), std::nullopt;
    if (values.colours > kMaxColours || values.charactersPerPixel > kMaxCharactersPerPixel)
        return std::nullopt;
    // Every colour and every pixel takes its characters in the text.
    const std::uint64_t needed = (values.width * values.height + values.colours) * values.charactersPerPixel;
    if (needed > bytes.size() || strings->size() < 1 + values.colours + values.height)
        return std::nullopt;
    checked.text = "/* XPM */\nstatic char *picture[] = {\n\"" + std::to_string(values.width) + " " + std::to_string(values.height)
        + " " + std::to_string(values.colours) + " " + std::to_string(values.charactersPerPixel) + "\"";
    for (std::size_t i = 1; i < 1 + values.colours + values.height; ++i) {
        const std::string_view line = (*strings)[i];
        // A pixel line holds its pixels, no more.
        if (i > values.colours && line.size() < values.width * values.charactersPerPixel)
            return std::nullopt;
        checked.text += ",\n\"";
        checked.text += i > values.colours ? line.substr(0, values.width * values.charactersPerPixel) : line;
        checked.text += '"';
    }
    checked.text += "\n};\n";
    return checked;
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
    // gray0 to gray100 (grey too), as X's list rounds them.
    const std::string_view level = std::string_view(name).substr(std::min<std::size_t>(name.size(), 4));
    if (name.size() > 4 && level.size() <= 3 && (equalIgnoringCase(name.substr(0, 4), "gray") || equalIgnoringCase(name.substr(0, 4), "grey"))
        && std::ranges::all_of(level, [](char c) { return c >= '0' && c <= '9'; })) {
        const int percent = std::stoi(std::string(level));
        if (percent <= 100) {
            const auto v = static_cast<std::uint8_t>(percent * 2.55 + 0.5);
            return std::array<std::uint8_t, 3> { v, v, v };
        }
    }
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
            libraries::libxpm()->XpmFreeXpmImage(&image);
            libraries::libxpm()->XpmFreeXpmInfo(&info);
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
    std::optional<Checked> checked = check(bytes);
    if (!checked)
        return {};
    const Values& values = checked->values;
    const libraries::Libxpm* libxpm = libraries::libxpm();
    if (!libxpm)
        return {};
    ParsedImage parsed;
    if (libxpm->XpmCreateXpmImageFromBuffer(checked->text.data(), &parsed.image, &parsed.info) != XpmSuccess)
        return {};
    parsed.parsed = true;
    const XpmImage& image = parsed.image;
    if (image.width != values.width || image.height != values.height || image.ncolors == 0 || !image.data)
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
