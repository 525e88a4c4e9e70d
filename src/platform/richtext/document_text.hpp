#pragma once
// What the package readers (Office Open XML, OpenDocument) share: paragraphs,
// table cells and document attributes built into a RichTextDocument.

#include "xml_documents.hpp"
#include "zip_archive.hpp"

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/richtext/attributed_text.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace welmo::detail {

// Text built paragraph by paragraph. Paragraphs are separated by "\n" (an
// empty paragraph stays an empty line); in a table, the cells of a row are
// separated by "\t" and the row is a paragraph, and paragraphs or rows inside
// a cell are separated by a space, so a row stays one line.
//   paragraph "a", paragraph "", paragraph "b"       => "a\n\nb"
//   row (cell "x", cell "" , cell "y" with 2 paragraphs "y", "z") => "x\t\ty z"
class DocumentTextBuilder {
public:
    void startParagraph()
    {
        if (m_separate)
            m_text.append(m_cellDepth ? u" " : u"\n", TextAttributes());
        m_separate = true;
    }
    void startCell(bool firstOfRow)
    {
        if (!firstOfRow)
            m_text.append(u"\t", TextAttributes());
        ++m_cellDepth;
        m_separate = false;
    }
    void endCell()
    {
        --m_cellDepth;
        m_separate = true;
    }

    void append(std::u16string_view units, const TextAttributes& attributes) { m_text.append(units, attributes); }
    void appendUTF8(std::string_view utf8, const TextAttributes& attributes);
    void appendAttachment(TextAttachment attachment, const TextAttributes& attributes)
    {
        m_text.appendAttachment(std::move(attachment), attributes);
    }

    AttributedText take() { return std::move(m_text); }

private:
    AttributedText m_text;
    int m_cellDepth = 0;
    bool m_separate = false;
};

// The XML part of the package with the name, or null when it is missing,
// larger than kMaxPartSize or not a document parsePackageXML accepts.
inline constexpr std::uint64_t kMaxPartSize = std::uint64_t(32) << 20;
XMLDocument readPackagePart(ZipArchive& archive, std::string_view name);

// Sets key to the text with white space trimmed; an empty text sets nothing.
void setTextAttribute(NSMutableDictionary& attributes, std::u16string_view key, std::string_view utf8);

// Sets key to a W3C date and time ("2024-03-05T07:08:09Z", "2024-03-05",
// "2024-03-05T07:08:09.25+02:00") as "YYYY-MM-DDTHH:MM:SS" as written (the
// zone dropped); a text that starts with no valid date sets nothing.
//   "2024-03-05T07:08:09Z" => "2024-03-05T07:08:09";   "2024-03-05" => "2024-03-05T00:00:00";   "2023-02-29" => none
void setDateAttribute(NSMutableDictionary& attributes, std::u16string_view key, std::string_view w3cDate);

// Character and paragraph properties as far as one level of styling states
// them (direct formatting, a style, the defaults); what a level leaves unset
// comes from the level below.
struct StyleProperties {
    std::optional<bool> bold, italic, underline, strikethrough, hidden;
    std::optional<float> size;
    std::optional<TextAlignment> alignment;

    // Fills what this level leaves unset from base.
    void over(const StyleProperties& base);
    // Sets the attributes this level states.
    void applyTo(TextAttributes& attributes) const;
};

// Named styles, each based on another (its parent) or on none.
class NamedStyles {
public:
    struct Style {
        StyleProperties properties;
        std::string parent; // empty: none
    };

    // The style of the name, made empty at its first mention.
    Style& operator[](const std::string& name) { return m_styles[name]; }
    // The properties of the named style with those it inherits, nearest
    // first; a chain stops at a missing name, and after 32 styles (so a loop
    // ends too).
    StyleProperties resolved(const std::optional<std::string>& name) const;

private:
    std::unordered_map<std::string, Style> m_styles;
};

enum class ListNumbering : std::uint8_t { Decimal, LowerLetter, UpperLetter, LowerRoman, UpperRoman };

// A list item's number as the numbering writes it; letters go a..z, aa..zz,
// and numbers without a letter or Roman form (0, 4000 and up) are decimal.
//   3, Decimal => "3";   28, LowerLetter => "bb";   14, UpperRoman => "XIV";   0, LowerRoman => "0"
std::string listNumber(long value, ListNumbering numbering);

// A document attribute stated by an element of a properties part.
struct MetadataField {
    std::string_view namespaceURI;
    std::string_view localName;
    std::u16string_view key;
    bool isDate = false;
};

// Sets the attribute of every child element of parent that a field names: its
// text (setTextAttribute) or, for a date, its date (setDateAttribute).
void readMetadataFields(const xmlNode* parent, std::span<const MetadataField> fields, NSMutableDictionary& attributes);

} // namespace welmo::detail
