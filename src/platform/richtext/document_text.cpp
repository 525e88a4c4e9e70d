/*
 * Turns strings from the XML parts of a package into attributed text, document attributes, style
 * properties and list numbers. readMetadataFields matches child elements against a table and hands
 * their text to the date or the text setter, both of which leave the dictionary alone when the
 * value is unusable. Styles are resolved from the named one outwards through its parents, filling
 * gaps only, so the nearest statement wins.
 */
#include "document_text.hpp"

#include "welmo/platform/richtext/rtf_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace welmo::detail {

void DocumentTextBuilder::appendUTF8(std::string_view utf8, const TextAttributes& attributes)
{
    if (utf8.empty())
        return;
    const NSString text = NSString::fromUTF8(utf8);
    if (!text.isNil())
        m_text.append(text.view(), attributes);
}

namespace {

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The number of `digits` digits at text[at], or -1.
int number(std::string_view text, std::size_t at, std::size_t digits)
{
    // A field that runs past the end counts as missing, so callers can ask for fixed positions
    // before they check the size of the text.
    if (at + digits > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

XMLDocument readPackagePart(ZipArchive& archive, std::string_view name)
{
    const auto bytes = archive.read(name, kMaxPartSize);
    return bytes ? parsePackageXML(*bytes) : nullptr;
}

void setTextAttribute(NSMutableDictionary& attributes, std::u16string_view key, std::string_view utf8)
{
    const std::string_view text = trimmed(utf8);
    if (text.empty())
        return;
    const NSString value = NSString::fromUTF8(text);
    if (!value.isNil())
        attributes.setObject(value, NSString(key));
}

void setDateAttribute(NSMutableDictionary& attributes, std::u16string_view key, std::string_view w3cDate)
{
    const std::string_view text = trimmed(w3cDate);
    const int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
    // The size is tested first, which keeps text[4] and text[7] in bounds.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !isRTFDate(year, month, day))
        return;
    int hour = 0, minute = 0, second = 0;
    // Without hours and minutes the time stays midnight, as for "2024-03-05T07" with its 13
    // characters. Once the separators are there, bad digits or values out of range set nothing at
    // all.
    if (text.size() >= 16 && text[10] == 'T' && text[13] == ':') {
        hour = number(text, 11, 2);
        minute = number(text, 14, 2);
        second = text.size() >= 19 && text[16] == ':' ? number(text, 17, 2) : 0;
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
            return;
        // A leap second is accepted but written as 59: "23:59:60" becomes "23:59:59".
        second = std::min(second, 59);
    }
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    attributes.setObject(NSString::fromUTF8(formatted), NSString(key));
}

void StyleProperties::over(const StyleProperties& base)
{
    // The conditions test whether a value is present, not whether it is true, so a style that
    // states "not bold" keeps that over a bold parent.
    bold = bold ? bold : base.bold;
    italic = italic ? italic : base.italic;
    underline = underline ? underline : base.underline;
    strikethrough = strikethrough ? strikethrough : base.strikethrough;
    hidden = hidden ? hidden : base.hidden;
    size = size ? size : base.size;
    alignment = alignment ? alignment : base.alignment;
}

StyleProperties NamedStyles::resolved(const std::optional<std::string>& name) const
{
    constexpr int kMaxStyleChain = 32;
    StyleProperties properties;
    std::string next = name.value_or("");
    // A style that is its own parent is visited 32 times, which changes nothing after the first
    // visit because over only fills what is unset.
    for (int depth = 0; depth < kMaxStyleChain && !next.empty(); ++depth) {
        const auto style = m_styles.find(next);
        if (style == m_styles.end())
            break;
        properties.over(style->second.properties);
        next = style->second.parent;
    }
    return properties;
}

// What is unset keeps the value the attributes already have. hidden is not carried over, so a
// caller that honours it must read it from the properties.
void StyleProperties::applyTo(TextAttributes& attributes) const
{
    attributes.bold = bold.value_or(attributes.bold);
    attributes.italic = italic.value_or(attributes.italic);
    attributes.underline = underline.value_or(attributes.underline);
    attributes.strikethrough = strikethrough.value_or(attributes.strikethrough);
    attributes.fontSizeInPoints = size.value_or(attributes.fontSizeInPoints);
    attributes.alignment = alignment.value_or(attributes.alignment);
}

std::string listNumber(long value, ListNumbering numbering)
{
    const bool upper = numbering == ListNumbering::UpperLetter || numbering == ListNumbering::UpperRoman;
    std::string number;
    if ((numbering == ListNumbering::LowerLetter || numbering == ListNumbering::UpperLetter) && value > 0) {
        // The letter is repeated once more for each full 26: 28 gives 27 / 26 + 1 = 2 copies of
        // 'a' + 27 % 26, so "bb".
        number.assign(static_cast<std::size_t>((value - 1) / 26 + 1), static_cast<char>('a' + (value - 1) % 26));
    } else if ((numbering == ListNumbering::LowerRoman || numbering == ListNumbering::UpperRoman) && value > 0
               && value < 4000) {
        // Largest first, with the subtractive pairs as entries of their own: 14 takes "x", then 4
        // skips "v" and takes "iv".
        static constexpr std::pair<long, const char*> kNumerals[]
            = { { 1000, "m" }, { 900, "cm" }, { 500, "d" }, { 400, "cd" }, { 100, "c" }, { 90, "xc" }, { 50, "l" },
                { 40, "xl" },  { 10, "x" },   { 9, "ix" },   { 5, "v" },   { 4, "iv" },   { 1, "i" } };
        for (const auto& [amount, numeral] : kNumerals)
            for (; value >= amount; value -= amount)
                number += numeral;
    } else {
        // Returns before the upper-case step, which would turn digits into other characters.
        return std::to_string(value);
    }
    if (upper)
        for (char& c : number)
            c = static_cast<char>(c - 'a' + 'A');
    return number;
}

void readMetadataFields(const xmlNode* parent, std::span<const MetadataField> fields, NSMutableDictionary& attributes)
{
    for (const xmlNode* node : elementChildren(parent)) {
        // There is no stop at the first match, so one element can set several keys.
        for (const MetadataField& field : fields) {
            if (!isElement(node, field.namespaceURI, field.localName))
                continue;
            if (field.isDate)
                setDateAttribute(attributes, field.key, textContent(node));
            else
                setTextAttribute(attributes, field.key, textContent(node));
        }
    }
}

} // namespace welmo::detail
