// OpenDocument text (.odt): a zip package with content.xml, styles.xml and
// meta.xml. Read: paragraphs and headings, spans with bold, italic,
// underline, strike-through and size from their styles (with the styles they
// inherit), spaces, tabs and line breaks, list markers from the list styles,
// tables as tab-separated cells, pictures as attachments, and the meta
// data as document attributes.

#include "welmo/platform/richtext/office_documents.hpp"

#include "document_text.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace welmo {

using namespace detail; // the package readers' shared pieces

namespace {

constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
constexpr std::string_view kFormatting = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kDrawing = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
constexpr std::string_view kSVG = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
constexpr std::string_view kXLink = "http://www.w3.org/1999/xlink";
constexpr std::string_view kDublinCore = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kMeta = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0";

constexpr long kMaxRepeatedSpaces = 1000;
constexpr long kMaxRepeatedCells = 64;
constexpr int kMaxListLevels = 10;

// A length such as "2.5cm", "1in", "12pt" or "96px" in points; 0 when it is
// none of these.
double lengthInPoints(const std::optional<std::string>& text)
{
    if (!text)
        return 0;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    if (end == text->c_str() || !(value > 0 && value < 1e7))
        return 0;
    const std::string_view unit(end);
    constexpr std::pair<std::string_view, double> kUnits[] = { { "pt", 1 },       { "in", 72 },  { "cm", 72 / 2.54 },
                                                               { "mm", 72 / 25.4 }, { "pc", 12 }, { "px", 0.75 } };
    for (const auto& [name, points] : kUnits)
        if (unit == name)
            return value * points;
    return 0;
}

// What a style's text-properties and paragraph-properties state.
StyleProperties styleProperties(const xmlNode* style)
{
    StyleProperties stated;
    if (const xmlNode* text = firstChildElement(style, kStyle, "text-properties")) {
        if (const auto weight = attributeValue(text, kFormatting, "font-weight"))
            stated.bold = *weight == "bold" || std::strtol(weight->c_str(), nullptr, 10) >= 600;
        if (const auto slant = attributeValue(text, kFormatting, "font-style"))
            stated.italic = *slant == "italic" || *slant == "oblique";
        if (const auto line = attributeValue(text, kStyle, "text-underline-style"))
            stated.underline = *line != "none";
        if (const auto line = attributeValue(text, kStyle, "text-line-through-style"))
            stated.strikethrough = *line != "none";
        if (const auto display = attributeValue(text, kText, "display"))
            stated.hidden = *display == "none";
        const double points = lengthInPoints(attributeValue(text, kFormatting, "font-size"));
        if (points > 0 && points < 1640)
            stated.size = static_cast<float>(points);
    }
    const auto align = attributeValue(firstChildElement(style, kStyle, "paragraph-properties"), kFormatting, "text-align");
    if (align && *align == "center")
        stated.alignment = TextAlignment::Center;
    else if (align && (*align == "end" || *align == "right"))
        stated.alignment = TextAlignment::Right;
    else if (align && *align == "justify")
        stated.alignment = TextAlignment::Justified;
    else if (align && (*align == "start" || *align == "left"))
        stated.alignment = TextAlignment::Left;
    return stated;
}

// One level of a list style: its bullet, or its number's form.
struct ListLevel {
    bool numbered = false;
    std::string bullet = "\xE2\x80\xA2"; // •
    std::string format = "1", prefix, suffix;
    long start = 1;
};

// ODF's num-format: "1", "a", "A", "i" or "I"; empty writes no number.
std::string formattedNumber(long value, std::string_view format)
{
    if (format.empty())
        return {};
    constexpr std::pair<std::string_view, ListNumbering> kFormats[]
        = { { "a", ListNumbering::LowerLetter }, { "A", ListNumbering::UpperLetter },
            { "i", ListNumbering::LowerRoman },  { "I", ListNumbering::UpperRoman } };
    for (const auto& [name, numbering] : kFormats)
        if (format == name)
            return listNumber(value, numbering);
    return listNumber(value, ListNumbering::Decimal);
}

class Styles {
public:
    // The styles of styles.xml and of the content's automatic styles.
    void readFrom(const xmlNode* root)
    {
        for (const xmlNode* group : elementChildren(root)) {
            if (!isElement(group, kOffice, "styles") && !isElement(group, kOffice, "automatic-styles"))
                continue;
            for (const xmlNode* node : elementChildren(group)) {
                if (isElement(node, kStyle, "default-style")) {
                    if (attributeValue(node, kStyle, "family").value_or("") == "paragraph")
                        m_defaults = styleProperties(node);
                } else if (isElement(node, kStyle, "style")) {
                    const auto name = attributeValue(node, kStyle, "name");
                    if (!name)
                        continue;
                    NamedStyles::Style& style = m_styles[*name];
                    style.properties = styleProperties(node);
                    style.parent = attributeValue(node, kStyle, "parent-style-name").value_or("");
                } else if (isElement(node, kText, "list-style")) {
                    readListStyle(node);
                }
            }
        }
    }

    StyleProperties resolved(const std::optional<std::string>& name) const { return m_styles.resolved(name); }
    const StyleProperties& defaults() const { return m_defaults; }

    const ListLevel* listLevel(const std::string& listStyle, int level) const
    {
        const auto style = m_lists.find(listStyle);
        if (style == m_lists.end() || level < 1 || level > kMaxListLevels)
            return nullptr;
        return &style->second[static_cast<std::size_t>(level - 1)];
    }

private:
    void readListStyle(const xmlNode* node)
    {
        const auto name = attributeValue(node, kStyle, "name");
        if (!name)
            return;
        auto& levels = m_lists[*name];
        for (const xmlNode* levelStyle : elementChildren(node)) {
            const long level = std::strtol(attributeValue(levelStyle, kText, "level").value_or("0").c_str(), nullptr, 10);
            if (level < 1 || level > kMaxListLevels)
                continue;
            ListLevel& entry = levels[static_cast<std::size_t>(level - 1)];
            if (isElement(levelStyle, kText, "list-level-style-bullet")) {
                entry.numbered = false;
                entry.bullet = attributeValue(levelStyle, kText, "bullet-char").value_or(entry.bullet);
            } else if (isElement(levelStyle, kText, "list-level-style-number")) {
                entry.numbered = true;
                entry.format = attributeValue(levelStyle, kStyle, "num-format").value_or("1");
                entry.prefix = attributeValue(levelStyle, kStyle, "num-prefix").value_or("");
                entry.suffix = attributeValue(levelStyle, kStyle, "num-suffix").value_or("");
                entry.start = std::clamp(
                    std::strtol(attributeValue(levelStyle, kText, "start-value").value_or("1").c_str(), nullptr, 10), 0L,
                    1000000L);
            }
        }
    }

    NamedStyles m_styles;
    std::unordered_map<std::string, std::array<ListLevel, kMaxListLevels>> m_lists;
    StyleProperties m_defaults;
};

class OpenDocumentReader {
public:
    explicit OpenDocumentReader(ZipArchive& archive) : m_archive(archive) {}

    // The document, or only the start of its content when that is longer
    // than firstBytes (0: all of it).
    std::optional<RichTextDocument> read(std::size_t firstBytes = 0)
    {
        const auto xml = m_archive.read("content.xml", kMaxPartSize);
        if (!xml)
            return std::nullopt;
        const XMLDocument content = firstBytes > 0 && xml->size() > firstBytes
            ? parsePackageXMLStart(std::span(*xml).first(firstBytes))
            : parsePackageXML(*xml);
        if (!content)
            return std::nullopt;
        const xmlNode* root = xmlDocGetRootElement(content.get());
        const xmlNode* text = firstChildElement(firstChildElement(root, kOffice, "body"), kOffice, "text");
        if (!isElement(root, kOffice, "document-content") || !text)
            return std::nullopt;
        const XMLDocument styles = readPackagePart(m_archive, "styles.xml");
        if (styles)
            m_styles.readFrom(xmlDocGetRootElement(styles.get()));
        m_styles.readFrom(root);
        readBlocks(text);
        RichTextDocument document;
        document.text = m_text.take();
        document.documentAttributes = readMeta(styles ? xmlDocGetRootElement(styles.get()) : nullptr);
        return document;
    }

private:
    struct List {
        std::string style;
        int level = 0;
        std::array<long, kMaxListLevels> counters {};
    };

    void readBlocks(const xmlNode* container)
    {
        for (const xmlNode* node : elementChildren(container)) {
            if (isElement(node, kText, "p") || isElement(node, kText, "h"))
                readParagraph(node, {});
            else if (isElement(node, kText, "list"))
                readList(node);
            else if (isElement(node, kTable, "table"))
                readTable(node);
            else if (isElement(node, kText, "section") || isElement(node, kText, "index-body"))
                readBlocks(node);
            else if (namespaceOf(node) == kText && firstChildElement(node, kText, "index-body"))
                readBlocks(firstChildElement(node, kText, "index-body")); // tables of contents and other indexes
        }
    }

    void readList(const xmlNode* list)
    {
        List* outer = m_lists.empty() ? nullptr : &m_lists.back();
        if (outer && outer->level >= kMaxListLevels)
            return;
        List nested;
        nested.level = outer ? outer->level + 1 : 1;
        nested.style = attributeValue(list, kText, "style-name").value_or(outer ? outer->style : "");
        if (outer) {
            // A nested list counts on from its enclosing list's counters.
            nested.counters = outer->counters;
            if (nested.style.empty())
                nested.style = outer->style;
        }
        m_lists.push_back(nested);
        for (const xmlNode* item : elementChildren(list)) {
            const bool header = isElement(item, kText, "list-header");
            if (!header && !isElement(item, kText, "list-item"))
                continue;
            bool marked = header;
            for (const xmlNode* node : elementChildren(item)) {
                if (isElement(node, kText, "p") || isElement(node, kText, "h")) {
                    readParagraph(node, marked ? std::u16string() : nextMarker());
                    marked = true;
                } else if (isElement(node, kText, "list")) {
                    readList(node);
                    marked = true;
                }
            }
        }
        const std::array<long, kMaxListLevels> counters = m_lists.back().counters;
        m_lists.pop_back();
        if (!m_lists.empty())
            m_lists.back().counters = counters;
    }

    std::u16string nextMarker()
    {
        List& list = m_lists.back();
        const auto at = static_cast<std::size_t>(list.level - 1);
        const ListLevel* level = m_styles.listLevel(list.style, list.level);
        const ListLevel plain;
        if (!level)
            level = &plain;
        list.counters[at] = list.counters[at] ? list.counters[at] + 1 : level->start;
        for (std::size_t deeper = at + 1; deeper < list.counters.size(); ++deeper)
            list.counters[deeper] = 0;
        const std::string marker
            = level->numbered ? level->prefix + formattedNumber(list.counters[at], level->format) + level->suffix : level->bullet;
        const NSString text = NSString::fromUTF8(marker + "\t");
        return text.isNil() ? std::u16string(u"\t") : text.u16string();
    }

    void readTable(const xmlNode* table)
    {
        for (const xmlNode* node : elementChildren(table)) {
            if (isElement(node, kTable, "table-header-rows") || isElement(node, kTable, "table-rows")
                || isElement(node, kTable, "table-row-group")) {
                readTable(node);
                continue;
            }
            if (!isElement(node, kTable, "table-row"))
                continue;
            m_text.startParagraph();
            bool first = true;
            for (const xmlNode* cell : elementChildren(node)) {
                if (!isElement(cell, kTable, "table-cell") && !isElement(cell, kTable, "covered-table-cell"))
                    continue;
                const long repeated = std::clamp(
                    std::strtol(attributeValue(cell, kTable, "number-columns-repeated").value_or("1").c_str(), nullptr, 10),
                    1L, kMaxRepeatedCells);
                for (long copy = 0; copy < repeated; ++copy) {
                    m_text.startCell(first);
                    first = false;
                    readBlocks(cell);
                    m_text.endCell();
                }
            }
        }
    }

    void readParagraph(const xmlNode* paragraph, const std::u16string& marker)
    {
        m_text.startParagraph();
        StyleProperties properties = m_styles.resolved(attributeValue(paragraph, kText, "style-name"));
        properties.over(m_styles.defaults());
        TextAttributes attributes;
        properties.applyTo(attributes);
        if (!m_lists.empty())
            attributes.leftIndentInPoints = 36 * static_cast<float>(m_lists.back().level);
        if (!marker.empty())
            m_text.append(marker, attributes);
        m_lineStart = true;
        m_afterSpace = false;
        readInline(paragraph, attributes, 0);
    }

    // Spaces, tabs, line breaks, spans and links; runs of white space in text
    // are one space, none at the start of a line.
    void readInline(const xmlNode* container, const TextAttributes& attributes, int depth)
    {
        for (const xmlNode* node = container->children; node; node = node->next) {
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                appendCollapsed(xmlText(node->content), attributes);
                continue;
            }
            if (node->type != XML_ELEMENT_NODE)
                continue;
            if (isElement(node, kText, "s")) {
                const long count = std::clamp(
                    std::strtol(attributeValue(node, kText, "c").value_or("1").c_str(), nullptr, 10), 1L, kMaxRepeatedSpaces);
                m_text.append(std::u16string(static_cast<std::size_t>(count), u' '), attributes);
                m_lineStart = false;
            } else if (isElement(node, kText, "tab")) {
                m_text.append(u"\t", attributes);
                m_lineStart = false;
            } else if (isElement(node, kText, "line-break")) {
                m_text.append(u"\u2028", attributes);
                m_lineStart = true;
            } else if (isElement(node, kText, "span")) {
                TextAttributes span = attributes;
                if (const auto style = attributeValue(node, kText, "style-name")) {
                    const StyleProperties properties = m_styles.resolved(style);
                    if (properties.hidden.value_or(false))
                        continue;
                    properties.applyTo(span);
                }
                if (depth < 64)
                    readInline(node, span, depth + 1);
            } else if ((isElement(node, kText, "a") || isElement(node, kText, "meta") || isElement(node, kText, "ruby")
                        || isElement(node, kText, "ruby-base"))
                       && depth < 64) {
                readInline(node, attributes, depth + 1);
            } else if (isElement(node, kDrawing, "frame")) {
                readFrame(node, attributes);
            } else if (isElement(node, kDrawing, "a") && depth < 64) {
                readInline(node, attributes, depth + 1);
            }
            // Notes, annotations, bookmarks, reference marks and changes are not text.
        }
    }

    void appendCollapsed(std::string_view text, const TextAttributes& attributes)
    {
        std::string collapsed;
        collapsed.reserve(text.size());
        for (const char c : text) {
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (!space) {
                collapsed += c;
                m_lineStart = false;
                m_afterSpace = false;
            } else if (!m_lineStart && !m_afterSpace) {
                collapsed += ' ';
                m_afterSpace = true;
            }
        }
        m_text.appendUTF8(collapsed, attributes);
    }

    void readFrame(const xmlNode* frame, const TextAttributes& attributes)
    {
        const xmlNode* image = firstChildElement(frame, kDrawing, "image");
        const auto reference = attributeValue(image, kXLink, "href");
        const auto name = reference ? resolvePackagePath("", *reference) : std::nullopt;
        auto bytes = name ? m_archive.read(*name) : std::nullopt;
        if (!bytes)
            return;
        TextAttachment attachment;
        attachment.fileName = NSString::fromUTF8(name->substr(name->rfind('/') + 1));
        attachment.contents = NSData(std::span<const std::uint8_t>(*bytes));
        const double width = lengthInPoints(attributeValue(frame, kSVG, "width"));
        const double height = lengthInPoints(attributeValue(frame, kSVG, "height"));
        if (width > 0 && height > 0)
            attachment.sizeInPoints = NSSize { static_cast<float>(width), static_cast<float>(height) };
        m_text.appendAttachment(std::move(attachment), attributes);
        m_lineStart = false;
        m_afterSpace = false;
    }

    // PaperSize and the four margins, in points, of the page layout that the
    // first master page (the one the text starts on) names.
    static void readPage(const xmlNode* styles, NSMutableDictionary& attributes)
    {
        const xmlNode* master = firstChildElement(firstChildElement(styles, kOffice, "master-styles"), kStyle, "master-page");
        const auto layoutName = master ? attributeValue(master, kStyle, "page-layout-name") : std::nullopt;
        if (!layoutName)
            return;
        const xmlNode* properties = nullptr;
        for (const xmlNode* layout : elementChildren(firstChildElement(styles, kOffice, "automatic-styles")))
            if (isElement(layout, kStyle, "page-layout") && attributeValue(layout, kStyle, "name") == layoutName)
                properties = firstChildElement(layout, kStyle, "page-layout-properties");
        if (!properties)
            return;
        const double wide = lengthInPoints(attributeValue(properties, kFormatting, "page-width"));
        const double high = lengthInPoints(attributeValue(properties, kFormatting, "page-height"));
        if (wide > 0 && high > 0)
            attributes.setObject(NSValue::valueWithSize(NSMakeSize(float(wide), float(high))), u"PaperSize");
        const std::pair<std::string_view, const char16_t*> kMargins[] = {
            { "margin-left", u"LeftMargin" }, { "margin-right", u"RightMargin" },
            { "margin-top", u"TopMargin" },   { "margin-bottom", u"BottomMargin" },
        };
        for (const auto& [name, key] : kMargins)
            if (const auto value = attributeValue(properties, kFormatting, name))
                attributes.setObject(NSNumber::numberWithDouble(lengthInPoints(value)), key);
    }

    // Title, Subject, Comment, Keywords, Author (the initial creator), Editor
    // (the last one), CreationTime and ModificationTime; then the page.
    NSDictionary readMeta(const xmlNode* styles)
    {
        NSMutableDictionary attributes;
        const XMLDocument meta = readPackagePart(m_archive, "meta.xml");
        const xmlNode* fields = meta ? firstChildElement(xmlDocGetRootElement(meta.get()), kOffice, "meta") : nullptr;
        static constexpr MetadataField kFields[] = {
            { kDublinCore, "title", u"Title" },
            { kDublinCore, "subject", u"Subject" },
            { kDublinCore, "description", u"Comment" },
            { kMeta, "initial-creator", u"Author" },
            { kMeta, "creation-date", u"CreationTime", true },
            { kDublinCore, "date", u"ModificationTime", true },
        };
        readMetadataFields(fields, kFields, attributes);
        // Keywords come one to an element; the creator is the last author, who
        // is the author when no first one is named.
        std::string keywords, creator;
        for (const xmlNode* node : elementChildren(fields)) {
            if (isElement(node, kMeta, "keyword"))
                keywords += (keywords.empty() ? "" : ", ") + textContent(node);
            else if (isElement(node, kDublinCore, "creator"))
                creator = textContent(node);
        }
        const bool hasInitialCreator = !attributes.objectForKey(u"Author").isNil();
        setTextAttribute(attributes, u"Keywords", keywords);
        setTextAttribute(attributes, hasInitialCreator ? u"Editor" : u"Author", creator);
        readPage(styles, attributes);
        return attributes.copy();
    }

    ZipArchive& m_archive;
    Styles m_styles;
    DocumentTextBuilder m_text;
    std::vector<List> m_lists;
    bool m_lineStart = true;
    bool m_afterSpace = false;
};

} // namespace

std::optional<RichTextDocument> readOpenDocument(std::span<const std::uint8_t> bytes)
{
    auto archive = ZipArchive::open(bytes);
    if (!archive)
        return std::nullopt;
    return OpenDocumentReader(*archive).read();
}

std::optional<RichTextDocument> readOpenDocumentStart(std::span<const std::uint8_t> bytes, std::size_t firstBytes)
{
    auto archive = ZipArchive::open(bytes);
    if (!archive)
        return std::nullopt;
    return OpenDocumentReader(*archive).read(firstBytes);
}

} // namespace welmo
