#include "welmo/platform/richtext/html_reader.hpp"

#include "url_escapes.hpp"

#include "welmo/platform/foundation/encodings.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/platform/richtext/attachment_formats.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/encoding.h>
#include <libxml/globals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

using detail::percentDecoded;

namespace {

using Bytes = std::span<const std::uint8_t>;

// Elements nested deeper than this add no attributes of their own: their text
// is read with the attributes of the last level.
constexpr std::size_t kMaxDepth = 256;
// Images larger than this, and reading more than the total, make no attachment.
constexpr std::size_t kMaxImageSize = std::size_t(64) << 20;
constexpr std::size_t kMaxImageTotal = std::size_t(256) << 20;
// The number of bytes searched for a <meta> that declares the character set.
constexpr std::size_t kPrescanLength = 1024;
constexpr float kListIndentInPoints = 36;

char lowered(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowered(x) == lowered(y);
           });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isHTMLSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isHTMLSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string loweredString(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lowered(c);
    return out;
}

// ---------------------------------------------------------------------------
// Character sets

bool isValidUTF8(Bytes bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t count;
        std::uint8_t low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            count = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            count = 2;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F; // no encoded surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            count = 3;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else
            return false;
        if (bytes.size() - i <= count)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k <= count; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
                return false;
        i += count + 1;
    }
    return true;
}

// The charset=... value of a Content-Type, or empty.
//   "text/html; charset=\"koi8-r\"" => "koi8-r"
std::string_view charsetOfContentType(std::string_view content)
{
    for (std::size_t at = 0; at + 7 <= content.size(); ++at) {
        if (!startsWithNoCase(content.substr(at), "charset"))
            continue;
        std::size_t i = at + 7;
        while (i < content.size() && isHTMLSpace(content[i]))
            ++i;
        if (i >= content.size() || content[i] != '=')
            continue;
        ++i;
        while (i < content.size() && isHTMLSpace(content[i]))
            ++i;
        if (i < content.size() && (content[i] == '"' || content[i] == '\'')) {
            const char quote = content[i++];
            const std::size_t end = content.find(quote, i);
            return end == std::string_view::npos ? std::string_view() : content.substr(i, end - i);
        }
        std::size_t end = i;
        while (end < content.size() && !isHTMLSpace(content[end]) && content[end] != ';')
            ++end;
        return content.substr(i, end - i);
    }
    return {};
}

// The character set a <meta> in the first bytes declares, as a browser's
// prescan finds it: a charset attribute, or a Content-Type in http-equiv's
// content; empty when none.
std::string prescanCharset(Bytes bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kPrescanLength));
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('<', i);
        if (open == std::string_view::npos)
            break;
        i = open + 1;
        if (text.substr(open).starts_with("<!--")) {
            const std::size_t close = text.find("-->", open + 4);
            if (close == std::string_view::npos)
                break;
            i = close + 3;
            continue;
        }
        if (!startsWithNoCase(text.substr(open), "<meta") || open + 5 >= text.size()
            || !(isHTMLSpace(text[open + 5]) || text[open + 5] == '/'))
            continue;
        std::string charset, content;
        bool contentType = false;
        i = open + 5;
        while (i < text.size() && text[i] != '>') {
            while (i < text.size() && (isHTMLSpace(text[i]) || text[i] == '/'))
                ++i;
            const std::size_t nameStart = i;
            while (i < text.size() && !isHTMLSpace(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/')
                ++i;
            const std::string_view name = text.substr(nameStart, i - nameStart);
            while (i < text.size() && isHTMLSpace(text[i]))
                ++i;
            std::string_view value;
            if (i < text.size() && text[i] == '=') {
                ++i;
                while (i < text.size() && isHTMLSpace(text[i]))
                    ++i;
                if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                    const char quote = text[i++];
                    const std::size_t end = std::min(text.find(quote, i), text.size());
                    value = text.substr(i, end - i);
                    i = end + 1;
                } else {
                    const std::size_t valueStart = i;
                    while (i < text.size() && !isHTMLSpace(text[i]) && text[i] != '>')
                        ++i;
                    value = text.substr(valueStart, i - valueStart);
                }
            }
            if (name.empty() && value.empty()) {
                if (i < text.size() && text[i] != '>')
                    ++i;
                continue;
            }
            if (equalsNoCase(name, "charset") && charset.empty())
                charset = trimmed(value);
            else if (equalsNoCase(name, "http-equiv"))
                contentType = equalsNoCase(trimmed(value), "content-type");
            else if (equalsNoCase(name, "content") && content.empty())
                content = value;
        }
        if (!charset.empty())
            return charset;
        if (contentType) {
            const std::string_view declared = charsetOfContentType(content);
            if (!declared.empty())
                return std::string(declared);
        }
    }
    return {};
}

// Whether libxml2 (through iconv or its own tables) converts from the charset.
bool isKnownCharset(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
    if (!handler)
        return false;
    xmlCharEncCloseFunc(handler);
    return true;
}

// The name a declared charset is read by: browsers read the Latin-1 and ASCII
// labels as windows-1252, and a <meta> that claims UTF-16 as UTF-8 (bytes
// that reached the prescan as ASCII are no UTF-16).
//   "ISO-8859-1" => "windows-1252";   "utf-16le" => "UTF-8";   "koi8-r" => "koi8-r"
std::string readingCharset(std::string_view declared)
{
    const std::string name = loweredString(trimmed(declared));
    constexpr std::string_view kLatin1[] = { "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1", "cp819",
                                             "ibm819", "us-ascii", "ascii", "iso-ir-100", "csisolatin1", "x-cp1252" };
    for (std::string_view label : kLatin1)
        if (name == label)
            return "windows-1252";
    if (name.starts_with("utf-16") || name == "utf8" || name == "unicode-1-1-utf-8")
        return "UTF-8";
    return name;
}

// The bytes without a byte order mark, and the charset to read them in.
std::pair<Bytes, std::string> charsetOf(Bytes bytes)
{
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return { bytes.subspan(3), "UTF-8" };
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        return { bytes.subspan(2), "UTF-16BE" };
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return { bytes.subspan(2), "UTF-16LE" };
    const std::string declared = readingCharset(prescanCharset(bytes));
    if (isKnownCharset(declared))
        return { bytes, declared };
    return { bytes, isValidUTF8(bytes) ? "UTF-8" : "windows-1252" };
}

// ---------------------------------------------------------------------------
// Elements

enum class Tag : std::uint8_t {
    Other,
    Block,
    Heading,
    Paragraph,
    List,
    OrderedList,
    ListItem,
    Table,
    Row,
    Cell,
    HeaderCell,
    Preformatted,
    Break,
    Rule,
    Image,
    Bold,
    Italic,
    Underline,
    Strike,
    Center,
    Head,
    Title,
    Meta,
    Dropped,
};

struct TagName {
    std::string_view name;
    Tag tag;
};

// Sorted by name for the binary search.
constexpr TagName kTags[] = {
    { "address", Tag::Block },      { "article", Tag::Block },      { "aside", Tag::Block },
    { "b", Tag::Bold },             { "blockquote", Tag::Block },   { "body", Tag::Block },
    { "br", Tag::Break },           { "caption", Tag::Block },      { "center", Tag::Center },
    { "cite", Tag::Italic },        { "dd", Tag::Block },           { "del", Tag::Strike },
    { "details", Tag::Block },      { "dfn", Tag::Italic },         { "dialog", Tag::Block },
    { "dir", Tag::List },           { "div", Tag::Block },          { "dl", Tag::Block },
    { "dt", Tag::Block },           { "em", Tag::Italic },          { "embed", Tag::Dropped },
    { "fieldset", Tag::Block },     { "figcaption", Tag::Block },   { "figure", Tag::Block },
    { "footer", Tag::Block },       { "form", Tag::Block },         { "frameset", Tag::Dropped },
    { "h1", Tag::Heading },         { "h2", Tag::Heading },         { "h3", Tag::Heading },
    { "h4", Tag::Heading },         { "h5", Tag::Heading },         { "h6", Tag::Heading },
    { "head", Tag::Head },          { "header", Tag::Block },       { "hgroup", Tag::Block },
    { "hr", Tag::Rule },            { "html", Tag::Block },         { "i", Tag::Italic },
    { "iframe", Tag::Dropped },     { "img", Tag::Image },          { "ins", Tag::Underline },
    { "legend", Tag::Block },       { "li", Tag::ListItem },        { "listing", Tag::Preformatted },
    { "main", Tag::Block },         { "menu", Tag::List },          { "meta", Tag::Meta },
    { "nav", Tag::Block },          { "noembed", Tag::Dropped },    { "noframes", Tag::Dropped },
    { "noscript", Tag::Dropped },   { "object", Tag::Dropped },     { "ol", Tag::OrderedList },
    { "p", Tag::Paragraph },        { "plaintext", Tag::Preformatted }, { "pre", Tag::Preformatted },
    { "s", Tag::Strike },           { "script", Tag::Dropped },     { "section", Tag::Block },
    { "strike", Tag::Strike },      { "strong", Tag::Bold },        { "style", Tag::Dropped },
    { "summary", Tag::Block },      { "table", Tag::Table },        { "td", Tag::Cell },
    { "template", Tag::Dropped },   { "textarea", Tag::Preformatted }, { "th", Tag::HeaderCell },
    { "title", Tag::Title },        { "tr", Tag::Row },             { "u", Tag::Underline },
    { "ul", Tag::List },            { "var", Tag::Italic },         { "xmp", Tag::Preformatted },
};

Tag tagOf(const xmlNode* node)
{
    if (!node->name)
        return Tag::Other;
    // libxml2's HTML parser names elements in lower case.
    const std::string_view name(reinterpret_cast<const char*>(node->name));
    const auto found = std::lower_bound(std::begin(kTags), std::end(kTags), name,
                                        [](const TagName& entry, std::string_view key) { return entry.name < key; });
    return found != std::end(kTags) && found->name == name ? found->tag : Tag::Other;
}

bool isBlock(Tag tag)
{
    switch (tag) {
    case Tag::Block:
    case Tag::Heading:
    case Tag::Paragraph:
    case Tag::List:
    case Tag::OrderedList:
    case Tag::ListItem:
    case Tag::Table:
    case Tag::Row:
    case Tag::Preformatted:
    case Tag::Rule:
    case Tag::Center:
        return true;
    default:
        return false;
    }
}

// The value of an attribute, owned by libxml2's allocator.
struct XMLFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XMLString = std::unique_ptr<xmlChar, XMLFree>;

std::string attribute(const xmlNode* node, const char* name)
{
    // Attribute names are lower case too.
    for (const xmlAttr* property = node->properties; property; property = property->next) {
        if (!property->name || std::strcmp(reinterpret_cast<const char*>(property->name), name) != 0)
            continue;
        const XMLString value(xmlNodeListGetString(node->doc, property->children, 1));
        return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
    }
    return {};
}

bool hasAttribute(const xmlNode* node, const char* name)
{
    for (const xmlAttr* property = node->properties; property; property = property->next)
        if (property->name && std::strcmp(reinterpret_cast<const char*>(property->name), name) == 0)
            return true;
    return false;
}

// A whole number at the start of the text, clamped; nullopt without digits.
//   "12px" => 12;   " -3" => -3;   "x" => nullopt
std::optional<long> leadingNumber(std::string_view text)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = std::min(value * 10 + (c - '0'), 1000000000L);
    }
    return negative ? -value : value;
}

std::optional<TextAlignment> alignmentNamed(std::string_view name)
{
    name = trimmed(name);
    if (equalsNoCase(name, "center") || equalsNoCase(name, "middle"))
        return TextAlignment::Center;
    if (equalsNoCase(name, "right"))
        return TextAlignment::Right;
    if (equalsNoCase(name, "justify"))
        return TextAlignment::Justified;
    if (equalsNoCase(name, "left"))
        return TextAlignment::Left;
    return std::nullopt;
}

// The few declarations of a style attribute that the attributes can hold:
// font-weight, font-style, text-decoration and text-align.
void applyStyle(std::string_view style, TextAttributes& attributes, bool block)
{
    while (!style.empty()) {
        const std::size_t end = std::min(style.find(';'), style.size());
        const std::string_view declaration = style.substr(0, end);
        style.remove_prefix(std::min(end + 1, style.size()));
        const std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string name = loweredString(trimmed(declaration.substr(0, colon)));
        std::string value = loweredString(trimmed(declaration.substr(colon + 1)));
        if (const std::size_t important = value.find("!important"); important != std::string::npos)
            value = std::string(trimmed(std::string_view(value).substr(0, important)));
        if (name == "font-weight") {
            if (value == "bold" || value == "bolder")
                attributes.bold = true;
            else if (value == "normal" || value == "lighter")
                attributes.bold = false;
            else if (const auto weight = leadingNumber(value))
                attributes.bold = *weight >= 600;
        } else if (name == "font-style") {
            attributes.italic = value == "italic" || value == "oblique";
        } else if (name == "text-decoration" || name == "text-decoration-line") {
            if (value.find("none") != std::string::npos) {
                attributes.underline = false;
                attributes.strikethrough = false;
            }
            if (value.find("underline") != std::string::npos)
                attributes.underline = true;
            if (value.find("line-through") != std::string::npos)
                attributes.strikethrough = true;
        } else if (name == "text-align" && block) {
            if (const auto alignment = alignmentNamed(value))
                attributes.alignment = *alignment;
        }
    }
}

// ---------------------------------------------------------------------------
// Images

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

// Base64 without white space; stops at '=' or the first byte that is not of
// the alphabet.
std::vector<std::uint8_t> base64Decoded(std::string_view text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (isHTMLSpace(c))
            continue;
        const int value = base64Value(c);
        if (value < 0)
            break;
        bits = (bits << 6) | std::uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(std::uint8_t(bits >> count));
        }
    }
    return out;
}

// The bytes of a data: URL.
//   "data:image/png;base64,iVBO..." => the PNG;   "data:,a%20b" => "a b"
std::vector<std::uint8_t> dataURLBytes(std::string_view url)
{
    const std::size_t comma = url.find(',');
    if (comma == std::string_view::npos)
        return {};
    const std::string_view header = url.substr(5, comma - 5);
    const std::string_view payload = url.substr(comma + 1);
    const bool base64 = header.size() >= 7 && equalsNoCase(trimmed(header.substr(header.size() - 7)), ";base64");
    if (base64)
        return base64Decoded(percentDecoded(payload));
    const std::string decoded = percentDecoded(payload);
    return { decoded.begin(), decoded.end() };
}

// Whether the text is a name a file can have in a folder.
bool isPlainFileName(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || std::uint8_t(c) < 0x20; });
}

// Whether the URL starts with a scheme ("http:", "file:"), rather than being a
// relative path.
bool hasScheme(std::string_view url)
{
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':')
            return i > 1; // "C:" is a drive letter rather than a scheme
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
            return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16

void appendUTF16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(char16_t(c));
        return;
    }
    c -= 0x10000;
    out.push_back(char16_t(0xD800 + (c >> 10)));
    out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
}

// The next character of UTF-8 text that libxml2 made, U+FFFD for a broken
// sequence.
char32_t nextCharacter(std::string_view text, std::size_t& i)
{
    const std::uint8_t b = std::uint8_t(text[i++]);
    if (b < 0x80)
        return b;
    const int length = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (length < 0 || b > 0xF4)
        return 0xFFFD;
    char32_t c = b & (0x3F >> length);
    for (int count = length; count > 0; --count) {
        if (i >= text.size() || (std::uint8_t(text[i]) & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (std::uint8_t(text[i++]) & 0x3F);
    }
    // An overlong form ("\xC0\x8A" for a line feed) is no character: taken
    // as one, it would bring markup's own characters past their checks.
    constexpr char32_t kLeast[] = { 0, 0x80, 0x800, 0x10000 };
    return c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c;
}

// White space collapsed, without spaces at either end.
//   "  a \n b  " => "a b"
std::u16string collapsedText(std::string_view text)
{
    std::u16string out;
    bool space = false;
    for (std::size_t i = 0; i < text.size();) {
        if (isHTMLSpace(text[i])) {
            space = !out.empty();
            ++i;
            continue;
        }
        if (space)
            out.push_back(u' ');
        space = false;
        appendUTF16(out, nextCharacter(text, i));
    }
    return out;
}

std::string_view contentOf(const xmlNode* node)
{
    return node->content ? std::string_view(reinterpret_cast<const char*>(node->content)) : std::string_view();
}

// ---------------------------------------------------------------------------
// The walk over the tree

class HTMLConverter {
public:
    explicit HTMLConverter(const NSString& folder) : m_folder(folder) { m_frames.push_back(Frame {}); }

    void convert(xmlDoc* document);
    RichTextDocument finish();

private:
    struct Frame {
        const xmlNode* node = nullptr;
        TextAttributes attributes;
        bool preformatted = false;
        bool dropText = false;
        int listLevel = 0;
        int cellDepth = 0;
        // For lists: whether numbered, and the next number.
        bool ordered = false;
        long nextNumber = 1;
        // For rows: the cells read so far.
        int cells = 0;
        // The frames of the nearest list and row, or -1.
        int listFrame = -1;
        int rowFrame = -1;
    };

    Frame& frame() { return m_frames.back(); }
    bool enter(const xmlNode* node);
    void leave(const xmlNode* node);
    void enterElement(const xmlNode* node, Tag tag, Frame& next);

    void text(std::string_view utf8);
    void preformattedText(std::string_view utf8);
    // Writes the paragraph ends and the space that wait for content.
    void flushPending();
    void content(std::u16string_view units);
    void blockBoundary();
    // A collapsed space, unless at the start of a line.
    void pendSpace();
    void lineBreak();
    void cellSeparator();
    void listMarker(const xmlNode* node);
    void image(const xmlNode* node);
    void meta(const xmlNode* node);
    NSData localFile(std::string_view source, std::string& fileName);

    NSString m_folder;
    std::vector<Frame> m_frames;
    AttributedText m_text;
    TextAttributes m_lastAttributes;
    std::u16string m_buffer;
    // Paragraph ends waiting for the next content: never at the start or end.
    std::size_t m_pendingBreaks = 0;
    bool m_pendingSpace = false;
    // The attributes of the text the pending space came from.
    TextAttributes m_spaceAttributes;
    // Right after a list marker, where a block inside the item starts no new
    // paragraph.
    bool m_afterMarker = false;
    // At the start of a line, where collapsed white space is dropped.
    bool m_lineStart = true;
    // Right after <pre>, whose first line feed is no line.
    bool m_preStart = false;
    NSString m_title, m_author, m_subject, m_keywords, m_comment;
    std::map<std::string, NSData> m_files;
    std::size_t m_imageBytes = 0;
};

void HTMLConverter::convert(xmlDoc* document)
{
    // Iterative, over the parent links: no recursion however deep the tree.
    xmlNode* node = document->children;
    std::size_t depth = 0;
    while (node) {
        const bool entered = enter(node);
        if (entered && node->children) {
            node = node->children;
            ++depth;
            continue;
        }
        if (entered)
            leave(node);
        while (node) {
            if (node->next) {
                node = node->next;
                break;
            }
            if (depth == 0) {
                node = nullptr;
                break;
            }
            node = node->parent;
            --depth;
            leave(node);
        }
    }
}

bool HTMLConverter::enter(const xmlNode* node)
{
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        if (!frame().dropText) {
            if (frame().preformatted)
                preformattedText(contentOf(node));
            else
                text(contentOf(node));
        }
        return false;
    case XML_ELEMENT_NODE:
        break;
    default:
        return false;
    }
    const Tag tag = tagOf(node);
    if (tag == Tag::Dropped)
        return false;
    if (tag == Tag::Title) {
        if (m_title.isNil()) {
            std::string title;
            for (const xmlNode* child = node->children; child; child = child->next)
                if (child->type == XML_TEXT_NODE)
                    title += contentOf(child);
            m_title = NSString(collapsedText(title));
        }
        return false;
    }
    if (tag == Tag::Meta) {
        meta(node);
        return false;
    }
    if (m_frames.size() > kMaxDepth)
        return true; // read as text of the last level
    Frame next = frame();
    next.node = node;
    enterElement(node, tag, next);
    m_frames.push_back(next);
    if (tag == Tag::Image || tag == Tag::Break) {
        leave(node);
        return false;
    }
    return true;
}

void HTMLConverter::enterElement(const xmlNode* node, Tag tag, Frame& next)
{
    TextAttributes& attributes = next.attributes;
    // A list or item inside an item is a paragraph of its own even right
    // after the outer item's marker.
    if (tag == Tag::List || tag == Tag::OrderedList || tag == Tag::ListItem)
        m_afterMarker = false;
    if (isBlock(tag))
        blockBoundary();
    switch (tag) {
    case Tag::Head:
        next.dropText = true;
        break;
    case Tag::Heading: {
        constexpr float kSizes[] = { 24, 18, 14, 12, 10, 9 };
        attributes.bold = true;
        attributes.fontSizeInPoints = kSizes[node->name[1] - '1'];
        break;
    }
    case Tag::List:
    case Tag::OrderedList:
        next.listLevel += 1;
        next.listFrame = int(m_frames.size());
        next.ordered = tag == Tag::OrderedList;
        next.nextNumber = next.ordered ? leadingNumber(attribute(node, "start")).value_or(1) : 1;
        attributes.leftIndentInPoints = kListIndentInPoints * float(std::min(next.listLevel, 1000));
        break;
    case Tag::ListItem:
        break;
    case Tag::Row:
        next.rowFrame = int(m_frames.size());
        next.cells = 0;
        break;
    case Tag::Cell:
    case Tag::HeaderCell:
        cellSeparator();
        next.cellDepth += 1;
        if (tag == Tag::HeaderCell)
            attributes.bold = true;
        break;
    case Tag::Preformatted:
        next.preformatted = true;
        m_preStart = true;
        break;
    case Tag::Bold:
        attributes.bold = true;
        break;
    case Tag::Italic:
        attributes.italic = true;
        break;
    case Tag::Underline:
        attributes.underline = true;
        break;
    case Tag::Strike:
        attributes.strikethrough = true;
        break;
    case Tag::Center:
        attributes.alignment = TextAlignment::Center;
        break;
    case Tag::Break:
        lineBreak();
        break;
    default:
        break;
    }
    if (next.node && node->properties) {
        if (isBlock(tag) || tag == Tag::Cell || tag == Tag::HeaderCell)
            if (const auto alignment = alignmentNamed(attribute(node, "align")))
                attributes.alignment = *alignment;
        if (hasAttribute(node, "style"))
            applyStyle(attribute(node, "style"), attributes, isBlock(tag));
    }
    if (tag == Tag::ListItem) {
        // The marker takes the item's attributes.
        m_frames.push_back(next);
        listMarker(node);
        next = m_frames.back();
        m_frames.pop_back();
    } else if (tag == Tag::Image) {
        m_frames.push_back(next);
        image(node);
        m_frames.pop_back();
    }
}

void HTMLConverter::leave(const xmlNode* node)
{
    if (m_frames.size() < 2 || m_frames.back().node != node)
        return;
    const Tag tag = tagOf(node);
    m_frames.pop_back();
    if (isBlock(tag))
        blockBoundary();
    if (tag == Tag::Preformatted)
        m_preStart = false;
}

void HTMLConverter::flushPending()
{
    if (m_pendingBreaks > 0) {
        m_buffer.assign(m_pendingBreaks, u'\n');
        m_text.append(m_buffer, m_lastAttributes);
        m_pendingBreaks = 0;
    }
    if (m_pendingSpace)
        m_text.append(u" ", m_spaceAttributes);
    m_pendingSpace = false;
    m_afterMarker = false;
}

void HTMLConverter::content(std::u16string_view units)
{
    if (units.empty())
        return;
    flushPending();
    m_text.append(units, frame().attributes);
    m_lastAttributes = frame().attributes;
    m_lineStart = false;
    m_preStart = false;
}

void HTMLConverter::text(std::string_view utf8)
{
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
        if (isHTMLSpace(utf8[i])) {
            ++i;
            if (!units.empty()) {
                content(units);
                units.clear();
            }
            pendSpace();
            continue;
        }
        appendUTF16(units, nextCharacter(utf8, i));
    }
    content(units);
}

void HTMLConverter::preformattedText(std::string_view utf8)
{
    const bool inCell = frame().cellDepth > 0;
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = nextCharacter(utf8, i);
        if (c == u'\r') {
            if (i < utf8.size() && utf8[i] == '\n')
                ++i;
            c = u'\n';
        }
        if (c != u'\n') {
            appendUTF16(units, c);
            continue;
        }
        if (m_preStart && units.empty()) {
            m_preStart = false;
            continue;
        }
        if (inCell) {
            units.push_back(u' ');
            continue;
        }
        content(units);
        units.clear();
        m_pendingSpace = false;
        m_lineStart = true;
        if (m_text.length() > 0)
            m_pendingBreaks += 1;
    }
    content(units);
}

void HTMLConverter::pendSpace()
{
    if (m_lineStart || m_pendingSpace)
        return;
    m_pendingSpace = true;
    m_spaceAttributes = frame().attributes;
}

void HTMLConverter::blockBoundary()
{
    if (frame().cellDepth > 0) {
        pendSpace();
        return;
    }
    if (m_afterMarker)
        return;
    m_pendingSpace = false;
    m_lineStart = true;
    if (m_text.length() > 0 && m_pendingBreaks == 0)
        m_pendingBreaks = 1;
}

void HTMLConverter::lineBreak()
{
    if (frame().cellDepth > 0) {
        pendSpace();
        return;
    }
    m_pendingSpace = false;
    content(u"\u2028");
    m_lineStart = true;
}

void HTMLConverter::cellSeparator()
{
    Frame& current = frame();
    if (current.rowFrame < 0 || current.cellDepth > 0) {
        // A table in a cell: its cells are words of the outer cell.
        pendSpace();
        return;
    }
    Frame& row = m_frames[std::size_t(current.rowFrame)];
    if (row.cells++ > 0) {
        m_pendingSpace = false;
        content(u"\t");
        m_lineStart = true;
    }
}

void HTMLConverter::listMarker(const xmlNode* node)
{
    Frame& current = frame();
    std::u16string marker;
    if (current.listFrame >= 0 && m_frames[std::size_t(current.listFrame)].ordered) {
        Frame& list = m_frames[std::size_t(current.listFrame)];
        if (const auto value = leadingNumber(attribute(node, "value")))
            list.nextNumber = *value;
        const std::string number = std::to_string(list.nextNumber);
        marker.assign(number.begin(), number.end());
        marker += u".\t";
        if (list.nextNumber < 1000000000L)
            ++list.nextNumber;
    } else {
        const int level = std::max(current.listLevel, 1);
        marker = level == 1 ? u"\u2022\t" : level == 2 ? u"\u25E6\t" : u"\u25AA\t";
    }
    if (current.cellDepth > 0)
        pendSpace();
    content(marker);
    m_lineStart = true;
    m_afterMarker = current.cellDepth == 0;
}

void HTMLConverter::meta(const xmlNode* node)
{
    const std::string name = loweredString(trimmed(attribute(node, "name")));
    NSString* slot = name == "author"        ? &m_author
                     : name == "keywords"    ? &m_keywords
                     : name == "description" ? &m_comment
                     : name == "subject"     ? &m_subject
                                             : nullptr;
    if (slot && slot->isNil() && hasAttribute(node, "content"))
        *slot = NSString(collapsedText(attribute(node, "content")));
}

NSData HTMLConverter::localFile(std::string_view source, std::string& fileName)
{
    if (m_folder.isNil() || m_folder.isEmpty())
        return {};
    std::string path;
    if (startsWithNoCase(source, "file:")) {
        std::string_view rest = source.substr(5);
        if (rest.starts_with("//")) {
            rest.remove_prefix(2);
            const std::size_t slash = rest.find('/');
            const std::string_view host = rest.substr(0, slash);
            if (!host.empty() && !equalsNoCase(host, "localhost"))
                return {};
            if (slash == std::string_view::npos)
                return {};
            rest.remove_prefix(slash);
        }
        rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
        path = percentDecoded(rest);
        if (!path.starts_with('/'))
            return {};
    } else {
        if (hasScheme(source))
            return {}; // http:, https:, ftp:... : never the network
        source = source.substr(0, std::min(source.find_first_of("?#"), source.size()));
        const std::string relative = percentDecoded(source);
        if (relative.empty())
            return {};
        path = relative.starts_with('/') ? relative : fileSystemRepresentation(m_folder) + "/" + relative;
    }
    if (path.find('\0') != std::string::npos)
        return {};
    const std::size_t slash = path.rfind('/');
    fileName = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (const auto cached = m_files.find(path); cached != m_files.end())
        return cached->second;
    if (m_imageBytes >= kMaxImageTotal)
        return {};
    NSData data = NSData::dataWithContentsOfFile(path.c_str(), std::min(kMaxImageSize, kMaxImageTotal - m_imageBytes));
    if (data)
        m_imageBytes += data.length();
    m_files.emplace(path, data);
    return data;
}

void HTMLConverter::image(const xmlNode* node)
{
    const std::string source(trimmed(attribute(node, "src")));
    std::string fileName;
    NSData contents;
    if (startsWithNoCase(source, "data:")) {
        if (m_imageBytes < kMaxImageTotal) {
            const std::vector<std::uint8_t> bytes = dataURLBytes(source);
            if (!bytes.empty() && bytes.size() <= kMaxImageSize) {
                contents = NSData(bytes);
                m_imageBytes += bytes.size();
            }
        }
    } else if (!source.empty())
        contents = localFile(source, fileName);

    const AttachmentFormat format = contents ? sniffAttachmentFormat(contents.span()) : AttachmentFormat::Unknown;
    if (format == AttachmentFormat::Unknown) {
        if (hasAttribute(node, "alt"))
            text(attribute(node, "alt"));
        return;
    }
    TextAttachment attachment;
    attachment.fileName = isPlainFileName(fileName)
        ? NSString::fromUTF8(fileName)
        : NSString(std::u16string(u"image.") + std::u16string(fileExtensionOfFormat(format)));
    const auto pixels = pixelSizeOfImage(contents.span());
    auto dimension = [&](const char* name, std::uint32_t fallback) {
        const std::string value = attribute(node, name);
        const auto number = leadingNumber(value);
        if (number && *number > 0 && value.find('%') == std::string::npos)
            return float(*number);
        return float(fallback);
    };
    attachment.sizeInPoints = NSMakeSize(dimension("width", pixels ? pixels->width : 0),
                                         dimension("height", pixels ? pixels->height : 0));
    if (attachment.sizeInPoints.width <= 0 || attachment.sizeInPoints.height <= 0)
        attachment.sizeInPoints = NSMakeSize(0, 0);
    attachment.contents = contents;

    flushPending();
    m_text.appendAttachment(std::move(attachment), frame().attributes);
    m_lastAttributes = frame().attributes;
    m_lineStart = false;
    m_preStart = false;
}

RichTextDocument HTMLConverter::finish()
{
    RichTextDocument document;
    document.text = std::move(m_text);
    NSMutableDictionary attributes;
    const std::pair<const NSString*, const char16_t*> entries[] = {
        { &m_title, u"Title" },       { &m_author, u"Author" },   { &m_subject, u"Subject" },
        { &m_keywords, u"Keywords" }, { &m_comment, u"Comment" },
    };
    for (const auto& [value, key] : entries)
        if (!value->isNil())
            attributes.setObject(*value, NSString(key));
    document.documentAttributes = attributes.copy();
    return document;
}

void ignoreError(void*, const char*, ...) {}
void ignoreStructuredError(void*, xmlErrorPtr) {}

// Silences libxml2's messages on this thread while it lives.
class QuietErrors {
public:
    QuietErrors()
        : m_generic(xmlGenericError), m_genericContext(xmlGenericErrorContext), m_structured(xmlStructuredError),
          m_structuredContext(xmlStructuredErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, ignoreError);
        xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
    }
    ~QuietErrors()
    {
        xmlSetGenericErrorFunc(m_genericContext, m_generic);
        xmlSetStructuredErrorFunc(m_structuredContext, m_structured);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    xmlGenericErrorFunc m_generic;
    void* m_genericContext;
    xmlStructuredErrorFunc m_structured;
    void* m_structuredContext;
};

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

} // namespace

bool looksLikeHTML(std::span<const std::uint8_t> bytes)
{
    // UTF-16 with a byte order mark is read one unit at a time; the markup
    // looked for is ASCII.
    std::size_t start = 0, step = 1;
    bool bigEndian = false;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        start = 3;
    else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        start = 2, step = 2, bigEndian = true;
    else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        start = 2, step = 2;
    // The unit at index i (a byte, or a UTF-16 unit), 0x100 for a unit beyond
    // ASCII, -1 past the end.
    auto at = [&](std::size_t i) -> int {
        const std::size_t index = start + i * step;
        if (index + step > bytes.size())
            return -1;
        if (step == 1)
            return bytes[index];
        const std::uint8_t high = bytes[index + (bigEndian ? 0 : 1)], low = bytes[index + (bigEndian ? 1 : 0)];
        return high == 0 ? low : 0x100;
    };
    auto matches = [&](std::size_t i, std::string_view word) {
        for (std::size_t k = 0; k < word.size(); ++k) {
            const int c = at(i + k);
            if (c < 0 || c > 0x7F || lowered(char(c)) != word[k])
                return false;
        }
        return true;
    };
    auto isSpace = [](int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    std::size_t i = 0;
    for (;;) {
        while (isSpace(at(i)))
            ++i;
        if (matches(i, "<!--")) {
            i += 4;
            while (at(i) >= 0 && !matches(i, "-->"))
                ++i;
            if (at(i) < 0)
                return false;
            i += 3;
            continue;
        }
        if (matches(i, "<!doctype")) {
            std::size_t k = i + 9;
            if (!isSpace(at(k)))
                return false;
            while (isSpace(at(k)))
                ++k;
            return matches(k, "html") && (at(k + 4) == '>' || isSpace(at(k + 4)));
        }
        for (std::string_view tag : { "<html", "<head", "<body" }) {
            if (!matches(i, tag))
                continue;
            const int after = at(i + tag.size());
            if (after == '>' || after == '/' || isSpace(after))
                return true;
        }
        return false;
    }
}

std::optional<RichTextDocument> readHTML(std::span<const std::uint8_t> bytes, const NSString& folder)
{
    if (bytes.empty() || bytes.size() > std::size_t(INT_MAX))
        return std::nullopt;
    auto [body, charset] = charsetOf(bytes);
    if (body.empty())
        return std::nullopt;
    // iconv's windows-1252 refuses the five bytes the code page leaves
    // unassigned, and libxml2 stops at the first byte it cannot convert; our
    // decoder reads them as the C1 controls, so that every byte decodes.
    std::string decoded;
    if (charset == "windows-1252") {
        decoded = initWithData(NSData(body), NSWindowsCP1252StringEncoding).UTF8String();
        body = Bytes(reinterpret_cast<const std::uint8_t*>(decoded.data()), decoded.size());
        charset = "UTF-8";
        if (body.size() > std::size_t(INT_MAX))
            return std::nullopt;
    }
    const int options = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC
        | HTML_PARSE_COMPACT;
    std::unique_ptr<xmlDoc, DocumentFree> document;
    {
        // Conversion errors go to libxml2's generic handler, which prints.
        const QuietErrors quiet;
        document.reset(htmlReadMemory(reinterpret_cast<const char*>(body.data()), int(body.size()), nullptr,
                                      charset.c_str(), options));
    }
    if (!document)
        return std::nullopt;
    HTMLConverter converter(folder);
    converter.convert(document.get());
    return converter.finish();
}

} // namespace welmo
