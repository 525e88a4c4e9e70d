// Word documents (.docx): a zip package whose main part, named by the package
// relationships, holds WordprocessingML. Read: paragraphs, runs with bold,
// italic, underline, strike-through and size (direct, from run and paragraph
// styles and the document defaults), tabs and breaks, list markers from the
// numbering part, tables as tab-separated cells, pictures as attachments, and
// the core and extended properties as document attributes.

#include "welmo/platform/richtext/office_documents.hpp"

#include "document_text.hpp"

#include "welmo/platform/richtext/attachment_formats.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace welmo {

using namespace detail; // the package readers' shared pieces

namespace {

constexpr std::string_view kWordNamespaces[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};
constexpr std::string_view kRelationshipIdNamespaces[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships",
};
constexpr std::string_view kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kDrawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kDrawingStrict = "http://purl.oclc.org/ooxml/drawingml/main";
constexpr std::string_view kWordDrawing = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kWordDrawingStrict = "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing";
constexpr std::string_view kCompatibility = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view kVML = "urn:schemas-microsoft-com:vml";
constexpr std::string_view kCoreProperties = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view kDublinCore = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kDublinCoreTerms = "http://purl.org/dc/terms/";
constexpr std::string_view kExtendedProperties = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";

constexpr float kEMUsPerPoint = 12700;

bool isWord(const xmlNode* node, std::string_view localName)
{
    return isElement(node, kWordNamespaces[0], localName) || isElement(node, kWordNamespaces[1], localName);
}

bool isWordNamespace(std::string_view ns) { return ns == kWordNamespaces[0] || ns == kWordNamespaces[1]; }

std::optional<std::string> wordAttribute(const xmlNode* node, std::string_view localName)
{
    if (auto value = attributeValue(node, kWordNamespaces[0], localName))
        return value;
    return attributeValue(node, kWordNamespaces[1], localName);
}

std::optional<std::string> relationshipAttribute(const xmlNode* node, std::string_view localName)
{
    if (auto value = attributeValue(node, kRelationshipIdNamespaces[0], localName))
        return value;
    return attributeValue(node, kRelationshipIdNamespaces[1], localName);
}

const xmlNode* wordChild(const xmlNode* node, std::string_view localName)
{
    for (const xmlNode* child : elementChildren(node))
        if (isWord(child, localName))
            return child;
    return nullptr;
}

// A toggle such as <w:b/>, <w:b w:val="0"/> or <w:b w:val="false"/>.
bool isOn(const xmlNode* property)
{
    const auto value = wordAttribute(property, "val");
    return !value || !(*value == "0" || *value == "false" || *value == "off");
}

struct Relationship {
    std::string type;
    std::string target; // resolved in the package
};
using Relationships = std::unordered_map<std::string, Relationship>;

// A part's internal relationships by id ("" for the package's own);
// external ones and those whose targets leave the package are left out.
Relationships relationshipsOf(ZipArchive& archive, std::string_view part)
{
    Relationships relationships;
    const std::size_t slash = part.rfind('/');
    const std::string folder(slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1));
    const std::string file(slash == std::string_view::npos ? part : part.substr(slash + 1));
    const XMLDocument document = readPackagePart(archive, folder + "_rels/" + file + ".rels");
    if (!document)
        return relationships;
    for (const xmlNode* relationship : elementChildren(xmlDocGetRootElement(document.get()))) {
        if (!isElement(relationship, kPackageRelationships, "Relationship"))
            continue;
        const auto id = attributeValue(relationship, "", "Id");
        const auto target = attributeValue(relationship, "", "Target");
        const auto mode = attributeValue(relationship, "", "TargetMode");
        if (!id || !target || (mode && *mode == "External"))
            continue;
        if (auto resolved = resolvePackagePath(part, *target))
            relationships.emplace(*id, Relationship { attributeValue(relationship, "", "Type").value_or(""), std::move(*resolved) });
    }
    return relationships;
}

// The target of the first relationship whose type ends with "/" + kind, or
// fallback.
std::string targetOfKind(const Relationships& relationships, std::string_view kind, std::string fallback = {})
{
    for (const auto& [id, relationship] : relationships) {
        const std::string_view type = relationship.type;
        if (type.size() > kind.size() && type.ends_with(kind) && type[type.size() - kind.size() - 1] == '/')
            return relationship.target;
    }
    return fallback;
}

// The run properties (rPr) that a level of formatting states.
StyleProperties runProperties(const xmlNode* properties)
{
    StyleProperties stated;
    for (const xmlNode* property : elementChildren(properties)) {
        if (!isWordNamespace(namespaceOf(property)))
            continue;
        const std::string_view name = localNameOf(property);
        if (name == "b")
            stated.bold = isOn(property);
        else if (name == "i")
            stated.italic = isOn(property);
        else if (name == "strike" || name == "dstrike")
            stated.strikethrough = isOn(property);
        else if (name == "vanish")
            stated.hidden = isOn(property);
        else if (name == "u") {
            const auto value = wordAttribute(property, "val");
            stated.underline = !(value && *value == "none");
        } else if (name == "sz") {
            const auto value = wordAttribute(property, "val");
            const long halfPoints = value ? std::strtol(value->c_str(), nullptr, 10) : 0;
            if (halfPoints > 0 && halfPoints <= 3276)
                stated.size = static_cast<float>(halfPoints) / 2;
        }
    }
    return stated;
}

// The styles part: each style's own run properties and the style it is based on.
class Styles {
public:
    void read(ZipArchive& archive, const std::string& name)
    {
        const XMLDocument document = name.empty() ? nullptr : readPackagePart(archive, name);
        if (!document)
            return;
        for (const xmlNode* node : elementChildren(xmlDocGetRootElement(document.get()))) {
            if (isWord(node, "docDefaults")) {
                if (const xmlNode* defaults = wordChild(wordChild(node, "rPrDefault"), "rPr"))
                    m_defaults = runProperties(defaults);
            } else if (isWord(node, "style")) {
                const auto id = wordAttribute(node, "styleId");
                if (!id)
                    continue;
                NamedStyles::Style& style = m_styles[*id];
                style.properties = runProperties(wordChild(node, "rPr"));
                if (const auto basedOn = wordAttribute(wordChild(node, "basedOn"), "val"))
                    style.parent = *basedOn;
            }
        }
    }

    // The run properties of a style with those it inherits.
    StyleProperties resolved(const std::optional<std::string>& id) const { return m_styles.resolved(id); }
    const StyleProperties& defaults() const { return m_defaults; }

private:
    NamedStyles m_styles;
    StyleProperties m_defaults;
};

// List markers: each numbering definition's levels, and counters per list.
class Numbering {
public:
    void read(ZipArchive& archive, const std::string& name)
    {
        const XMLDocument document = name.empty() ? nullptr : readPackagePart(archive, name);
        if (!document)
            return;
        std::unordered_map<std::string, Levels> abstract;
        const xmlNode* root = xmlDocGetRootElement(document.get());
        for (const xmlNode* node : elementChildren(root)) {
            if (!isWord(node, "abstractNum"))
                continue;
            const auto id = wordAttribute(node, "abstractNumId");
            if (!id)
                continue;
            Levels& levels = abstract[*id];
            for (const xmlNode* level : elementChildren(node)) {
                const auto index = wordAttribute(level, "ilvl");
                const long at = index ? std::strtol(index->c_str(), nullptr, 10) : -1;
                if (!isWord(level, "lvl") || at < 0 || at >= kLevels)
                    continue;
                Level& entry = levels[static_cast<std::size_t>(at)];
                entry.format = wordAttribute(wordChild(level, "numFmt"), "val").value_or("decimal");
                entry.text = wordAttribute(wordChild(level, "lvlText"), "val").value_or("");
                const auto start = wordAttribute(wordChild(level, "start"), "val");
                entry.start = start ? std::clamp(std::strtol(start->c_str(), nullptr, 10), 0L, 1000000L) : 1;
            }
        }
        for (const xmlNode* node : elementChildren(root)) {
            const auto id = wordAttribute(node, "numId");
            const auto abstractId = wordAttribute(wordChild(node, "abstractNumId"), "val");
            if (isWord(node, "num") && id && abstractId && abstract.contains(*abstractId))
                m_lists[*id].levels = abstract[*abstractId];
        }
    }

    // The marker of the next paragraph of list `id` at `level`, with its tab;
    // empty for a list that is not defined (or numId 0, "no list").
    std::u16string nextMarker(const std::string& id, long level)
    {
        const auto list = m_lists.find(id);
        if (list == m_lists.end() || level < 0 || level >= kLevels)
            return {};
        List& numbered = list->second;
        const auto at = static_cast<std::size_t>(level);
        numbered.counters[at] = numbered.started[at] ? numbered.counters[at] + 1 : numbered.levels[at].start;
        numbered.started[at] = true;
        for (std::size_t deeper = at + 1; deeper < kLevels; ++deeper)
            numbered.started[deeper] = false;
        const Level& format = numbered.levels[at];
        if (format.format == "bullet")
            return u"\u2022\t";
        if (format.format == "none")
            return {};
        // "%1.%2." with each level's counter in that level's format.
        std::string marker;
        for (std::size_t i = 0; i < format.text.size(); ++i) {
            const char c = format.text[i];
            if (c == '%' && i + 1 < format.text.size() && format.text[i + 1] >= '1' && format.text[i + 1] <= '9') {
                const std::size_t referenced = static_cast<std::size_t>(format.text[i + 1] - '1');
                marker += formatted(numbered.counters[referenced], numbered.levels[referenced].format);
                ++i;
            } else {
                marker += c;
            }
        }
        const NSString text = NSString::fromUTF8(marker + "\t");
        return text.isNil() ? std::u16string(u"\t") : text.u16string();
    }

private:
    static constexpr long kLevels = 9;
    struct Level {
        std::string format = "decimal";
        std::string text;
        long start = 1;
    };
    using Levels = std::array<Level, kLevels>;
    struct List {
        Levels levels;
        std::array<long, kLevels> counters {};
        std::array<bool, kLevels> started {};
    };

    static std::string formatted(long value, std::string_view format)
    {
        constexpr std::pair<std::string_view, ListNumbering> kFormats[]
            = { { "lowerLetter", ListNumbering::LowerLetter }, { "upperLetter", ListNumbering::UpperLetter },
                { "lowerRoman", ListNumbering::LowerRoman },   { "upperRoman", ListNumbering::UpperRoman } };
        for (const auto& [name, numbering] : kFormats)
            if (format == name)
                return listNumber(value, numbering);
        return listNumber(value, ListNumbering::Decimal);
    }

    std::unordered_map<std::string, List> m_lists;
};

class WordReader {
public:
    WordReader(ZipArchive& archive, std::string part) : m_archive(archive), m_part(std::move(part)) {}

    // The document, or only the start of its XML when that is longer than
    // firstBytes (0: all of it).
    std::optional<RichTextDocument> read(std::size_t firstBytes = 0)
    {
        const auto xml = m_archive.read(m_part, kMaxPartSize);
        if (!xml)
            return std::nullopt;
        const bool cut = firstBytes > 0 && xml->size() > firstBytes;
        const XMLDocument document = cut ? parsePackageXMLStart(std::span(*xml).first(firstBytes)) : parsePackageXML(*xml);
        if (!document)
            return std::nullopt;
        if (cut)
            m_finalSection = finalSectionOf(*xml);
        const xmlNode* root = xmlDocGetRootElement(document.get());
        const xmlNode* body = wordChild(root, "body");
        if (!isWord(root, "document") || !body)
            return std::nullopt;
        m_relationships = relationshipsOf(m_archive, m_part);
        m_styles.read(m_archive, targetOfKind(m_relationships, "styles"));
        m_numbering.read(m_archive, targetOfKind(m_relationships, "numbering"));
        readBlocks(body);
        RichTextDocument result;
        result.text = m_text.take();
        result.documentAttributes = readProperties(body);
        return result;
    }

private:
    // Paragraphs, tables and the containers that hold them.
    void readBlocks(const xmlNode* container)
    {
        for (const xmlNode* node : elementChildren(container)) {
            if (isWord(node, "p"))
                readParagraph(node);
            else if (isWord(node, "tbl"))
                readTable(node);
            else if (isWord(node, "sdt"))
                readBlocks(wordChild(node, "sdtContent"));
            else if (isWord(node, "customXml") || isWord(node, "ins") || isWord(node, "moveTo"))
                readBlocks(node);
            else if (isElement(node, kCompatibility, "AlternateContent"))
                readBlocks(firstChildElement(node, kCompatibility, "Choice"));
        }
    }

    void readTable(const xmlNode* table)
    {
        for (const xmlNode* row : elementChildren(table)) {
            if (!isWord(row, "tr"))
                continue;
            m_text.startParagraph();
            bool first = true;
            for (const xmlNode* cell : elementChildren(row)) {
                if (!isWord(cell, "tc"))
                    continue;
                m_text.startCell(first);
                first = false;
                readBlocks(cell);
                m_text.endCell();
            }
        }
    }

    void readParagraph(const xmlNode* paragraph)
    {
        m_text.startParagraph();
        const xmlNode* properties = wordChild(paragraph, "pPr");
        StyleProperties paragraphRuns = m_styles.resolved(wordAttribute(wordChild(properties, "pStyle"), "val"));
        paragraphRuns.over(m_styles.defaults());
        TextAttributes attributes;
        if (const auto justification = wordAttribute(wordChild(properties, "jc"), "val")) {
            if (*justification == "center")
                attributes.alignment = TextAlignment::Center;
            else if (*justification == "right" || *justification == "end")
                attributes.alignment = TextAlignment::Right;
            else if (*justification == "both" || *justification == "distribute")
                attributes.alignment = TextAlignment::Justified;
            else if (*justification == "left" || *justification == "start")
                attributes.alignment = TextAlignment::Left;
        }
        if (const xmlNode* numbering = wordChild(properties, "numPr")) {
            const auto list = wordAttribute(wordChild(numbering, "numId"), "val");
            const auto level = wordAttribute(wordChild(numbering, "ilvl"), "val");
            const long at = level ? std::strtol(level->c_str(), nullptr, 10) : 0;
            const std::u16string marker = list ? m_numbering.nextMarker(*list, at) : std::u16string();
            if (!marker.empty()) {
                attributes.leftIndentInPoints = 36 * static_cast<float>(std::clamp(at, 0L, 8L) + 1);
                m_text.append(marker, attributes);
            }
        }
        readRuns(paragraph, paragraphRuns, attributes);
    }

    // The runs of a paragraph and the inline containers that hold runs.
    void readRuns(const xmlNode* container, const StyleProperties& paragraphRuns, const TextAttributes& paragraph)
    {
        for (const xmlNode* node : elementChildren(container)) {
            if (isWord(node, "r"))
                readRun(node, paragraphRuns, paragraph);
            else if (isWord(node, "hyperlink") || isWord(node, "ins") || isWord(node, "moveTo") || isWord(node, "smartTag")
                     || isWord(node, "fldSimple") || isWord(node, "customXml") || isWord(node, "bdo")
                     || isWord(node, "dir"))
                readRuns(node, paragraphRuns, paragraph);
            else if (isWord(node, "sdt"))
                readRuns(wordChild(node, "sdtContent"), paragraphRuns, paragraph);
            else if (isElement(node, kCompatibility, "AlternateContent"))
                readRuns(firstChildElement(node, kCompatibility, "Choice"), paragraphRuns, paragraph);
        }
    }

    void readRun(const xmlNode* run, const StyleProperties& paragraphRuns, const TextAttributes& paragraph)
    {
        const xmlNode* direct = wordChild(run, "rPr");
        StyleProperties properties = runProperties(direct);
        properties.over(m_styles.resolved(wordAttribute(wordChild(direct, "rStyle"), "val")));
        properties.over(paragraphRuns);
        if (properties.hidden.value_or(false))
            return;
        TextAttributes attributes = paragraph;
        properties.applyTo(attributes);
        for (const xmlNode* node : elementChildren(run)) {
            if (!isWordNamespace(namespaceOf(node))) {
                if (isElement(node, kCompatibility, "AlternateContent"))
                    readPictures(firstChildElement(node, kCompatibility, "Choice"), attributes, 0);
                continue;
            }
            const std::string_view name = localNameOf(node);
            if (name == "t")
                m_text.appendUTF8(textContent(node), attributes);
            else if (name == "tab" || name == "ptab")
                m_text.append(u"\t", attributes);
            else if (name == "br") {
                const auto type = wordAttribute(node, "type");
                m_text.append(type && *type == "page" ? u"\f" : u"\u2028", attributes);
            } else if (name == "cr")
                m_text.append(u"\u2028", attributes);
            else if (name == "noBreakHyphen")
                m_text.append(u"\u2011", attributes);
            else if (name == "softHyphen")
                m_text.append(u"\u00AD", attributes);
            else if (name == "drawing" || name == "pict" || name == "object")
                readPictures(node, attributes, 0);
        }
    }

    // The pictures below a drawing: DrawingML blips and VML image data, each
    // an attachment of the related part, sized by the drawing's extent.
    void readPictures(const xmlNode* node, const TextAttributes& attributes, int depth)
    {
        if (!node || depth > 64)
            return;
        if (depth == 0)
            m_pictureSize = NSSize {}; // an extent belongs to its own drawing
        for (const xmlNode* child : elementChildren(node)) {
            if (isElement(child, kWordDrawing, "extent") || isElement(child, kWordDrawingStrict, "extent")) {
                const auto cx = attributeValue(child, "", "cx"), cy = attributeValue(child, "", "cy");
                const double width = cx ? std::strtod(cx->c_str(), nullptr) : 0;
                const double height = cy ? std::strtod(cy->c_str(), nullptr) : 0;
                if (width > 0 && height > 0 && width < 1e12 && height < 1e12)
                    m_pictureSize = NSSize { static_cast<float>(width / kEMUsPerPoint), static_cast<float>(height / kEMUsPerPoint) };
            }
            std::optional<std::string> id;
            if (isElement(child, kDrawing, "blip") || isElement(child, kDrawingStrict, "blip"))
                id = relationshipAttribute(child, "embed");
            else if (isElement(child, kVML, "imagedata"))
                id = relationshipAttribute(child, "id");
            if (id)
                attachPicture(*id, attributes);
            else
                readPictures(child, attributes, depth + 1);
        }
    }

    void attachPicture(const std::string& id, const TextAttributes& attributes)
    {
        const auto target = m_relationships.find(id);
        if (target == m_relationships.end())
            return;
        const std::string& name = target->second.target;
        auto bytes = m_archive.read(name);
        if (!bytes)
            return;
        TextAttachment attachment;
        attachment.fileName = NSString::fromUTF8(name.substr(name.rfind('/') + 1));
        attachment.contents = NSData(std::span<const std::uint8_t>(*bytes));
        attachment.sizeInPoints = m_pictureSize;
        m_pictureSize = NSSize {};
        m_text.appendAttachment(std::move(attachment), attributes);
    }

    // The body's own section properties, the last element of a document
    // read only in part, parsed alone: within the last 64 KB, inside the
    // root element's start tag copied whole (with its namespaces).
    //   "<w:document xmlns:w=...>...<w:sectPr>...</w:sectPr></w:body></w:document>"
    //     => "<w:document xmlns:w=...><w:body><w:sectPr>...</w:sectPr></w:body></w:document>"
    static XMLDocument finalSectionOf(std::span<const std::uint8_t> xml)
    {
        const std::string_view text(reinterpret_cast<const char*>(xml.data()), xml.size());
        std::size_t root = text.find('<');
        while (root != std::string_view::npos && root + 1 < text.size() && (text[root + 1] == '?' || text[root + 1] == '!'))
            root = text.find('<', root + 1);
        const std::size_t rootEnd = root == std::string_view::npos ? root : text.find('>', root);
        if (rootEnd == std::string_view::npos || text[rootEnd - 1] == '/')
            return nullptr;
        const std::string_view rootTag = text.substr(root, rootEnd - root + 1);
        const std::string_view rootName = rootTag.substr(1, rootTag.find_first_of(" \t\r\n/>") - 1);
        const std::string prefix(rootName.substr(0, rootName.find(':') == std::string_view::npos ? 0 : rootName.find(':') + 1));
        const std::size_t window = text.size() > 65536 ? text.size() - 65536 : 0;
        const std::size_t start = text.rfind("<" + prefix + "sectPr");
        if (start == std::string_view::npos || start < window)
            return nullptr;
        // <w:sectPr/> or <w:sectPr>...</w:sectPr>.
        const std::size_t tagEnd = text.find('>', start);
        const std::string close = "</" + prefix + "sectPr>";
        const std::size_t end = tagEnd == std::string_view::npos ? tagEnd
            : text[tagEnd - 1] == '/'                           ? tagEnd + 1
            : text.find(close, tagEnd) == std::string_view::npos ? std::string_view::npos
                                                                 : text.find(close, tagEnd) + close.size();
        if (end == std::string_view::npos)
            return nullptr;
        const std::string fragment = std::string(rootTag) + "<" + prefix + "body>"
            + std::string(text.substr(start, end - start)) + "</" + prefix + "body></" + std::string(rootName) + ">";
        return parsePackageXML(std::span(reinterpret_cast<const std::uint8_t*>(fragment.data()), fragment.size()));
    }

    // PaperSize and the four margins, in points, of the first section: the
    // section properties that end its first paragraph, else the body's own.
    void readPage(const xmlNode* body, NSMutableDictionary& attributes) const
    {
        const xmlNode* section = nullptr;
        for (const xmlNode* child : elementChildren(body)) {
            if (isWord(child, "sectPr"))
                section = section ? section : child;
            else if (isWord(child, "p"))
                if (const xmlNode* properties = wordChild(child, "pPr"); properties && wordChild(properties, "sectPr")) {
                    section = wordChild(properties, "sectPr");
                    break;
                }
        }
        if (!section && m_finalSection) // a document read only in part
            section = wordChild(wordChild(xmlDocGetRootElement(m_finalSection.get()), "body"), "sectPr");
        const auto twips = [](const xmlNode* node, std::string_view name) -> std::optional<double> {
            const auto value = node ? wordAttribute(node, name) : std::nullopt;
            if (!value)
                return std::nullopt;
            char* end = nullptr;
            const double number = std::strtod(value->c_str(), &end);
            if (end == value->c_str() || !(std::abs(number) < 1e6))
                return std::nullopt;
            return std::abs(number) / 20;
        };
        const xmlNode* size = section ? wordChild(section, "pgSz") : nullptr;
        const auto wide = twips(size, "w"), high = twips(size, "h");
        if (wide && high && *wide > 0 && *high > 0)
            attributes.setObject(NSValue::valueWithSize(NSMakeSize(float(*wide), float(*high))), u"PaperSize");
        const xmlNode* margins = section ? wordChild(section, "pgMar") : nullptr;
        const std::pair<std::string_view, const char16_t*> kMargins[] = {
            { "left", u"LeftMargin" }, { "right", u"RightMargin" }, { "top", u"TopMargin" }, { "bottom", u"BottomMargin" },
        };
        for (const auto& [name, key] : kMargins)
            if (const auto value = twips(margins, name))
                attributes.setObject(NSNumber::numberWithDouble(*value), key);
    }

    // Title, Author, Subject, Keywords, Comment, Company, Editor,
    // CreationTime and ModificationTime, from the core and extended
    // properties that the package relationships name; then the page.
    NSDictionary readProperties(const xmlNode* body)
    {
        NSMutableDictionary attributes;
        const Relationships package = relationshipsOf(m_archive, "");
        const std::string coreName = targetOfKind(package, "core-properties", "docProps/core.xml");
        const std::string appName = targetOfKind(package, "extended-properties", "docProps/app.xml");
        static constexpr MetadataField kCoreFields[] = {
            { kDublinCore, "title", u"Title" },
            { kDublinCore, "creator", u"Author" },
            { kDublinCore, "subject", u"Subject" },
            { kCoreProperties, "keywords", u"Keywords" },
            { kDublinCore, "description", u"Comment" },
            { kCoreProperties, "lastModifiedBy", u"Editor" },
            { kDublinCoreTerms, "created", u"CreationTime", true },
            { kDublinCoreTerms, "modified", u"ModificationTime", true },
        };
        static constexpr MetadataField kExtendedFields[] = { { kExtendedProperties, "Company", u"Company" } };
        if (const XMLDocument core = readPackagePart(m_archive, coreName))
            readMetadataFields(xmlDocGetRootElement(core.get()), kCoreFields, attributes);
        if (const XMLDocument app = readPackagePart(m_archive, appName))
            readMetadataFields(xmlDocGetRootElement(app.get()), kExtendedFields, attributes);
        readPage(body, attributes);
        return attributes.copy();
    }

    ZipArchive& m_archive;
    std::string m_part;
    Relationships m_relationships;
    Styles m_styles;
    Numbering m_numbering;
    DocumentTextBuilder m_text;
    NSSize m_pictureSize {};
    XMLDocument m_finalSection;
};

} // namespace

OfficeDocumentKind officeDocumentKind(std::span<const std::uint8_t> bytes)
{
    constexpr std::string_view kZipSignature = "PK\x03\x04";
    if (bytes.size() < kZipSignature.size() || !std::equal(kZipSignature.begin(), kZipSignature.end(), bytes.begin()))
        return OfficeDocumentKind::None;
    auto archive = ZipArchive::open(bytes);
    if (!archive)
        return OfficeDocumentKind::None;
    if (const auto type = archive->read("mimetype", 256)) {
        constexpr std::string_view kOpenDocumentText = "application/vnd.oasis.opendocument.text";
        if (std::string_view(reinterpret_cast<const char*>(type->data()), type->size()) == kOpenDocumentText)
            return OfficeDocumentKind::OpenDocument;
    }
    return archive->contains("word/document.xml") ? OfficeDocumentKind::OfficeOpenXML : OfficeDocumentKind::None;
}

std::optional<RichTextDocument> readOfficeOpenXML(std::span<const std::uint8_t> bytes)
{
    auto archive = ZipArchive::open(bytes);
    if (!archive)
        return std::nullopt;
    const std::string part = targetOfKind(relationshipsOf(*archive, ""), "officeDocument", "word/document.xml");
    return WordReader(*archive, part).read();
}

std::optional<RichTextDocument> readOfficeOpenXMLStart(std::span<const std::uint8_t> bytes, std::size_t firstBytes)
{
    auto archive = ZipArchive::open(bytes);
    if (!archive)
        return std::nullopt;
    const std::string part = targetOfKind(relationshipsOf(*archive, ""), "officeDocument", "word/document.xml");
    return WordReader(*archive, part).read(firstBytes);
}

} // namespace welmo
