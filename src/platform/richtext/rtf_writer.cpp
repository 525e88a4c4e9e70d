#include "welmo/platform/richtext/rtf_writer.hpp"

#include "welmo/platform/richtext/attachment_formats.hpp"
#include "welmo/platform/richtext/rtf_pictures.hpp"
#include "welmo/platform/richtext/rtf_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace welmo {

namespace {

constexpr std::u16string_view kDefaultFontFamily = u"Helvetica";

std::int32_t toTwips(double points)
{
    const double twips = std::round(points * 20.0);
    if (!(twips > -2147483647.0))
        return twips != twips ? 0 : -2147483647;
    return twips < 2147483647.0 ? static_cast<std::int32_t>(twips) : 2147483647;
}

void appendNumber(std::string& out, std::int64_t value) { out += std::to_string(value); }

void appendControl(std::string& out, std::string_view word, std::int64_t value)
{
    out += '\\';
    out += word;
    appendNumber(out, value);
}

// Text escaped for RTF: ASCII as it is (\, { and } escaped), everything else
// as \uc0\uN with N signed.
void appendEscapedUnit(std::string& out, char16_t unit)
{
    if (unit == u'\\' || unit == u'{' || unit == u'}') {
        out += '\\';
        out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
        out += static_cast<char>(unit);
    } else {
        out += "\\uc0\\u";
        appendNumber(out, static_cast<std::int16_t>(unit));
        out += ' ';
    }
}

void appendEscaped(std::string& out, std::u16string_view text)
{
    for (char16_t unit : text)
        appendEscapedUnit(out, unit);
}

std::optional<NSNumber> numberFor(const NSDictionary* attributes, std::u16string_view key)
{
    if (!attributes)
        return std::nullopt;
    const id value = attributes->objectForKey(key);
    if (const NSNumber* number = value.as<NSNumber>())
        return *number;
    return std::nullopt;
}

std::optional<NSSize> sizeFor(const NSDictionary* attributes, std::u16string_view key)
{
    if (!attributes)
        return std::nullopt;
    const id value = attributes->objectForKey(key);
    const NSValue* boxed = value.as<NSValue>();
    if (!boxed || !boxed->sizeValue())
        return std::nullopt;
    return *boxed->sizeValue();
}

void appendDocumentControls(std::string& out, const NSDictionary* attributes)
{
    if (const auto paper = sizeFor(attributes, u"PaperSize")) {
        appendControl(out, "paperw", toTwips(paper->width));
        appendControl(out, "paperh", toTwips(paper->height));
    }
    const std::pair<std::u16string_view, std::string_view> margins[] = {
        { u"LeftMargin", "margl" }, { u"RightMargin", "margr" },
        { u"TopMargin", "margt" },  { u"BottomMargin", "margb" },
    };
    for (const auto& [key, word] : margins)
        if (const auto number = numberFor(attributes, key))
            appendControl(out, word, toTwips(number->doubleValue()));
    if (const auto view = sizeFor(attributes, u"ViewSize")) {
        appendControl(out, "vieww", toTwips(view->width));
        appendControl(out, "viewh", toTwips(view->height));
    }
    if (const auto mode = numberFor(attributes, u"ViewMode"))
        appendControl(out, "viewkind", mode->intValue() == 1 ? 1 : 0);
    if (const auto zoom = numberFor(attributes, u"ViewZoom"))
        appendControl(out, "viewscale", static_cast<std::int64_t>(std::clamp(std::round(zoom->doubleValue()), 1.0, 100000.0)));
    if (const auto tab = numberFor(attributes, u"DefaultTabInterval"))
        appendControl(out, "deftab", toTwips(tab->doubleValue()));
    if (const auto readOnly = numberFor(attributes, u"ReadOnly"); readOnly && readOnly->intValue() > 0)
        out += "\\readonlydoc1";
}

// "YYYY-MM-DDTHH:MM:SS" as \yr \mo \dy \hr \min \sec; false, and nothing
// written, for other text and for a time that names no date.
bool appendTime(std::string& out, const NSString& time)
{
    const std::string text = time.UTF8String();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6
        || !isRTFDate(year, month, day))
        return false;
    appendControl(out, "yr", year);
    appendControl(out, "mo", month);
    appendControl(out, "dy", day);
    appendControl(out, "hr", hour);
    appendControl(out, "min", minute);
    appendControl(out, "sec", second);
    return true;
}

void appendInfo(std::string& out, const NSDictionary* attributes)
{
    if (!attributes)
        return;
    struct Field {
        std::u16string_view key;
        std::string_view group;
        bool isTime;
    };
    constexpr Field kFields[] = {
        { u"Title", "{\\title ", false },          { u"Author", "{\\author ", false },
        { u"Subject", "{\\subject ", false },      { u"Keywords", "{\\keywords ", false },
        { u"Comment", "{\\doccomm ", false },      { u"Company", "{\\*\\company ", false },
        { u"Copyright", "{\\*\\copyright ", false }, { u"Editor", "{\\operator ", false },
        { u"CreationTime", "{\\creatim", true },   { u"ModificationTime", "{\\revtim", true },
    };
    std::string info;
    for (const Field& field : kFields) {
        const NSString value = attributes->objectForKey(field.key).stringValue();
        if (value.isNil())
            continue;
        if (field.isTime) {
            std::string time;
            if (appendTime(time, value))
                info += std::string(field.group) + time + '}';
            continue;
        }
        info += field.group;
        appendEscaped(info, value.view());
        info += '}';
    }
    if (!info.empty())
        out += "{\\info\n" + info + "}\n";
}

class Writer {
public:
    Writer(const AttributedText& text, std::span<const NSString> attachmentFileNames)
        : m_text(text), m_names(attachmentFileNames)
    {
    }

    std::string write(const NSDictionary* documentAttributes);

private:
    struct Written {
        int font = -1;
        int halfPoints = -1;
        bool bold = false, italic = false, underline = false, strikethrough = false;
        int foreground = -1;
        int background = 0;
    };

    int fontIndex(const NSString& family);
    int colorIndex(const std::optional<RGBColor>& color);
    void collectTables();
    void writeParagraph(const TextAttributes& attributes);
    void writeCharacterAttributes(const TextAttributes& attributes);
    void writeAttachment(const TextAttachment& attachment, std::size_t index);

    const AttributedText& m_text;
    std::span<const NSString> m_names;
    std::vector<std::u16string> m_fonts;
    std::vector<RGBColor> m_colors;
    std::string m_out;
    Written m_written;
    const TextAttributes* m_paragraph = nullptr;
};

int Writer::fontIndex(const NSString& family)
{
    const std::u16string_view name = family.isNil() || family.isEmpty() ? kDefaultFontFamily : family.view();
    const auto found = std::find(m_fonts.begin(), m_fonts.end(), name);
    if (found != m_fonts.end())
        return static_cast<int>(found - m_fonts.begin());
    m_fonts.emplace_back(name);
    return static_cast<int>(m_fonts.size()) - 1;
}

int Writer::colorIndex(const std::optional<RGBColor>& color)
{
    if (!color)
        return 0;
    const auto found = std::find(m_colors.begin(), m_colors.end(), *color);
    if (found != m_colors.end())
        return static_cast<int>(found - m_colors.begin()) + 1;
    m_colors.push_back(*color);
    return static_cast<int>(m_colors.size());
}

void Writer::collectTables()
{
    fontIndex(NSString());
    for (const TextRun& run : m_text.runs()) {
        const TextAttributes& attributes = m_text.attributesOfRun(run);
        fontIndex(attributes.fontFamily);
        colorIndex(attributes.foregroundColor);
        colorIndex(attributes.backgroundColor);
    }
}

void Writer::writeParagraph(const TextAttributes& a)
{
    if (m_paragraph && m_paragraph->sameParagraphAttributes(a))
        return;
    m_paragraph = &a;
    m_out += "\\pard\\tx720\\tx1440\\tx2160\\tx2880\\tx3600\\tx4320\\tx5040\\tx5760\\tx6480\\tx7200\\tx7920\\tx8640";
    switch (a.alignment) {
    case TextAlignment::Left:
        m_out += "\\ql";
        break;
    case TextAlignment::Center:
        m_out += "\\qc";
        break;
    case TextAlignment::Right:
        m_out += "\\qr";
        break;
    case TextAlignment::Justified:
        m_out += "\\qj";
        break;
    case TextAlignment::Natural:
        break;
    }
    const std::pair<std::string_view, float> indents[] = {
        { "li", a.leftIndentInPoints }, { "ri", a.rightIndentInPoints }, { "fi", a.firstLineIndentInPoints },
        { "sb", a.spaceBeforeInPoints }, { "sa", a.spaceAfterInPoints },
    };
    for (const auto& [word, points] : indents)
        if (points != 0)
            appendControl(m_out, word, toTwips(points));
    m_out += "\\pardirnatural\\partightenfactor0\n";
}

void Writer::writeCharacterAttributes(const TextAttributes& a)
{
    const std::size_t before = m_out.size();
    const int font = fontIndex(a.fontFamily);
    if (font != m_written.font)
        appendControl(m_out, "f", m_written.font = font);
    const int halfPoints = std::clamp(static_cast<int>(std::lround(a.fontSizeInPoints * 2)), 1, 32767);
    if (halfPoints != m_written.halfPoints)
        appendControl(m_out, "fs", m_written.halfPoints = halfPoints);
    auto flag = [&](bool wanted, bool& written, std::string_view on, std::string_view off) {
        if (wanted == written)
            return;
        written = wanted;
        m_out += wanted ? on : off;
    };
    flag(a.bold, m_written.bold, "\\b", "\\b0");
    flag(a.italic, m_written.italic, "\\i", "\\i0");
    flag(a.underline, m_written.underline, "\\ul", "\\ulnone");
    flag(a.strikethrough, m_written.strikethrough, "\\strike", "\\strike0");
    const int foreground = colorIndex(a.foregroundColor);
    if (foreground != m_written.foreground)
        appendControl(m_out, "cf", m_written.foreground = foreground);
    const int background = colorIndex(a.backgroundColor);
    if (background != m_written.background)
        appendControl(m_out, "cb", m_written.background = background);
    if (m_out.size() != before)
        m_out += ' ';
}

void Writer::writeAttachment(const TextAttachment& attachment, std::size_t index)
{
    const PixelSize pixels = attachment.contents ? pixelSizeOfImage(attachment.contents.span()).value_or(PixelSize())
                                                 : PixelSize();
    NSSize size = attachment.sizeInPoints;
    if (size.width <= 0 || size.height <= 0)
        size = NSMakeSize(static_cast<float>(pixels.width), static_cast<float>(pixels.height));
    if (!m_names.empty()) {
        m_out += "{{\\NeXTGraphic ";
        appendEscaped(m_out, index < m_names.size() ? m_names[index].view() : std::u16string_view());
        m_out += " \\width";
        appendNumber(m_out, toTwips(size.width));
        m_out += " \\height";
        appendNumber(m_out, toTwips(size.height));
        m_out += " \\appleattachmentpadding0 \\appleembedtype0 \\appleaqc\n}";
        m_out += '\xAC';
        m_out += '}';
        return;
    }
    const auto picture = attachment.contents ? rtfDataOfPictureFile(attachment.contents.span()) : std::nullopt;
    if (!picture)
        return;
    // Metafiles state their size in 0.01 mm; one that does not say has the
    // attachment's size.
    std::int64_t width = picture->width, height = picture->height;
    if (isMetafilePicture(picture->kind)) {
        if (width <= 0 || height <= 0) {
            // points * 2540 / 72, rounded as twips are
            width = toTwips(size.width * 127.0 / 72.0);
            height = toTwips(size.height * 127.0 / 72.0);
        } else if (size.width <= 0 || size.height <= 0) {
            size = NSMakeSize(static_cast<float>(width * 72.0 / 2540.0), static_cast<float>(height * 72.0 / 2540.0));
        }
    }
    switch (picture->kind) {
    case RTFPictureKind::PNG:
        m_out += "{\\pict\\pngblip";
        break;
    case RTFPictureKind::JPEG:
        m_out += "{\\pict\\jpegblip";
        break;
    case RTFPictureKind::EMF:
        m_out += "{\\pict\\emfblip";
        break;
    case RTFPictureKind::WMF:
        m_out += "{\\pict\\wmetafile8"; // MM_ANISOTROPIC: the metafile's window fills the picture
        break;
    case RTFPictureKind::DIB:
        m_out += "{\\pict\\dibitmap0";
        break;
    case RTFPictureKind::PICT:
        m_out += "{\\pict\\macpict";
        break;
    }
    appendControl(m_out, "picw", width);
    appendControl(m_out, "pich", height);
    appendControl(m_out, "picwgoal", toTwips(size.width));
    appendControl(m_out, "pichgoal", toTwips(size.height));
    static constexpr char kHex[] = "0123456789abcdef";
    const std::span<const std::uint8_t> bytes = picture->data;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 64 == 0)
            m_out += '\n';
        m_out += kHex[bytes[i] >> 4];
        m_out += kHex[bytes[i] & 15];
    }
    m_out += "\n}";
}

std::string Writer::write(const NSDictionary* documentAttributes)
{
    collectTables();
    m_out.reserve(m_text.length() + 256);
    const std::u16string_view characters = m_text.characters();
    const auto& runs = m_text.runs();
    for (std::size_t run = 0; run < runs.size(); ++run) {
        const TextAttributes& attributes = m_text.attributesOfRun(runs[run]);
        const std::uint32_t end = m_text.endOfRun(run);
        for (std::uint32_t i = runs[run].location; i < end; ++i) {
            if (i == 0 || characters[i - 1] == u'\n')
                writeParagraph(attributes);
            if (i == runs[run].location)
                writeCharacterAttributes(attributes);
            const char16_t unit = characters[i];
            switch (unit) {
            case u'\n':
                m_out += "\\\n";
                break;
            case u'\t':
                m_out += "\\tab ";
                break;
            case u'\u2028':
                m_out += "\\line ";
                break;
            case u'\f':
                m_out += "\\page ";
                break;
            case kAttachmentCharacter:
                if (attributes.attachmentIndex < m_text.attachments().size())
                    writeAttachment(m_text.attachments()[attributes.attachmentIndex], attributes.attachmentIndex);
                else
                    appendEscapedUnit(m_out, unit);
                break;
            default:
                appendEscapedUnit(m_out, unit);
            }
        }
    }
    std::string header = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2761\n{\\fonttbl";
    for (std::size_t i = 0; i < m_fonts.size(); ++i) {
        appendControl(header, "f", static_cast<std::int64_t>(i));
        header += m_fonts[i] == kDefaultFontFamily ? "\\fswiss" : "\\fnil";
        header += "\\fcharset0 ";
        std::u16string name = m_fonts[i];
        std::erase(name, u';');
        appendEscaped(header, name);
        header += ';';
    }
    header += "}\n{\\colortbl;";
    if (m_colors.empty())
        header += "\\red255\\green255\\blue255;";
    for (const RGBColor& color : m_colors) {
        appendControl(header, "red", color.red);
        appendControl(header, "green", color.green);
        appendControl(header, "blue", color.blue);
        header += ';';
    }
    header += "}\n";
    appendInfo(header, documentAttributes);
    std::string controls;
    appendDocumentControls(controls, documentAttributes);
    if (!controls.empty())
        header += controls + "\n";
    if (runs.empty())
        header += "\\pard\\pardirnatural\\partightenfactor0\n\\f0\\fs24 \\cf0 ";
    header += m_out;
    header += '}';
    return header;
}

} // namespace

NSData writeRTF(const AttributedText& text, const NSDictionary* documentAttributes,
                std::span<const NSString> attachmentFileNames)
{
    const std::string rtf = Writer(text, attachmentFileNames).write(documentAttributes);
    return NSData(rtf.data(), rtf.size());
}

} // namespace welmo
