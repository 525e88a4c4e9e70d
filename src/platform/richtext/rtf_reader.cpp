/*
 * Parses RTF bytes into a RichTextDocument of attributed text, attachments and document
 * attributes. The reader pulls tokens one at a time and keeps a stack with a state for each open
 * group; the destination on its top decides what a token means, and a closing brace finishes what
 * its group collected. Characters are decoded by code page into a pending run, which has to be
 * appended before formatting changes, since a run carries a single set of attributes. Unbalanced
 * or cut-off input still yields the text read so far; an absent signature or a bad binary block
 * makes reading fail.
 */
#include "welmo/platform/richtext/rtf_reader.hpp"

#include "welmo/platform/richtext/attachment_formats.hpp"
#include "welmo/platform/richtext/code_pages.hpp"
#include "welmo/platform/richtext/rtf_pictures.hpp"
#include "welmo/platform/richtext/rtf_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <unordered_map>

namespace welmo {

namespace {

// What the content of the current group is taken for. A group starts with its parent's value and a
// control word inside may change it, so {\b x} in the text stays Text while {\pict ...} turns into
// Picture until its brace closes.
enum class Destination : std::uint8_t {
    Text,
    Skip,
    FontTable,
    ColorTable,
    Info,
    InfoString,
    InfoTime,
    Picture,
    GraphicName,
    Upr,     // \upr: its first group is the ANSI form, skipped
    UprPart, // a group inside \upr, until it shows \ud
};

enum class Word : std::uint8_t {
    // destinations
    SkippedDestination,
    Transparent,
    FontTable,
    ColorTable,
    Info,
    InfoField,
    InfoTime,
    Picture,
    NeXTGraphic,
    Upr,
    Ud,
    // characters
    Character,
    Unicode,
    UnicodeSkip,
    Cell,
    Row,
    // character formatting
    Plain,
    Bold,
    Italic,
    Underline,
    UnderlineNone,
    Strike,
    FontSize,
    Font,
    Foreground,
    Background,
    // paragraph formatting
    Pard,
    Align,
    LeftIndent,
    RightIndent,
    FirstIndent,
    SpaceBefore,
    SpaceAfter,
    // document
    DefaultFont,
    AnsiCodePage,
    CharacterSet, // \ansi \mac \pc \pca: code page in the table
    CodePage,     // \cpg in the font table
    FontCharset,
    Red,
    Green,
    Blue,
    Control, // a document control
    Year,
    Month,
    Day,
    Hour,
    Minute,
    Second,
    PictureKind,
    PictureWidth,
    PictureHeight,
    PictureGoalWidth,
    PictureGoalHeight,
    PictureScaleX,
    PictureScaleY,
    GraphicWidth,
    GraphicHeight,
};

// Document controls, in the order of kControlWords.
enum Control : std::uint8_t {
    PaperWidth,
    PaperHeight,
    MarginLeft,
    MarginRight,
    MarginTop,
    MarginBottom,
    ViewWidth,
    ViewHeight,
    ViewScale,
    ViewKind,
    DefaultTab,
    CocoaVersion,
    ReadOnlyDocument,
    ReadProtection,
    kControlCount
};

// The \info fields, in the order of the document-attribute keys.
constexpr std::array<std::u16string_view, 10> kInfoKeys = {
    u"Title",   u"Author",    u"Subject", u"Keywords",     u"Comment",
    u"Company", u"Copyright", u"Editor",  u"CreationTime", u"ModificationTime",
};

constexpr std::int32_t kUnsupportedPicture = -1;

struct WordEntry {
    Word word;
    std::int32_t value = 0; // the character, the alignment, the control, the info key, the code page
};

// Maps control words to actions, built once on the first call. emplace keeps the first entry of a
// name, so a word listed a second time further down would have no effect. The keys are views of
// string literals, which outlive the table.
const std::unordered_map<std::string_view, WordEntry>& wordTable()
{
    static const std::unordered_map<std::string_view, WordEntry> table = [] {
        std::unordered_map<std::string_view, WordEntry> t;
        for (std::string_view name :
             { "stylesheet", "listtable", "listoverridetable", "revtbl", "rsidtbl", "generator", "header", "headerl",
               "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "fldinst", "nonshppict",
               "xmlnstbl", "themedata", "colorschememapping", "latentstyles", "datastore", "pgdsctbl", "annotation",
               "atnid", "atnauthor", "atrfstart", "atrfend", "objdata", "objclass", "bkmkstart", "bkmkend", "txe",
               "xe", "tc", "pntxta", "pntxtb", "panose", "falt", "fontemb", "fontfile", "filetbl", "sp", "sn", "sv",
               "shpinst", "expandedcolortbl", "mmathPr", "userprops", "wgrffmtfilter", "ftnsep", "ftnsepc",
               "aftnsep", "aftnsepc", "template", "docvar", "blipuid", "picprop", "do", "private" })
            t.emplace(name, WordEntry { Word::SkippedDestination });
        // These words leave the destination alone, so the content of their groups is read as body
        // text. nonshppict is skipped above because it repeats, for older readers, the picture in
        // shppict.
        for (std::string_view name : { "shppict", "field", "fldrslt", "shp", "shprslt", "object", "result" })
            t.emplace(name, WordEntry { Word::Transparent });
        t.emplace("fonttbl", WordEntry { Word::FontTable });
        t.emplace("colortbl", WordEntry { Word::ColorTable });
        t.emplace("info", WordEntry { Word::Info });
        // The numbers index kInfoKeys and m_info, so the two lists change together; 8 and 9 below
        // are the two times.
        const std::pair<std::string_view, int> infoFields[] = {
            { "title", 0 }, { "author", 1 },    { "subject", 2 },  { "keywords", 3 },
            { "doccomm", 4 }, { "company", 5 }, { "copyright", 6 }, { "operator", 7 },
        };
        for (const auto& [name, key] : infoFields)
            t.emplace(name, WordEntry { Word::InfoField, key });
        t.emplace("creatim", WordEntry { Word::InfoTime, 8 });
        t.emplace("revtim", WordEntry { Word::InfoTime, 9 });
        t.emplace("pict", WordEntry { Word::Picture });
        t.emplace("NeXTGraphic", WordEntry { Word::NeXTGraphic });
        t.emplace("upr", WordEntry { Word::Upr });
        t.emplace("ud", WordEntry { Word::Ud });
        const std::pair<std::string_view, char16_t> characters[] = {
            { "par", u'\n' },       { "sect", u'\n' },      { "line", u'\u2028' },   { "tab", u'\t' },
            { "page", u'\f' },      { "emdash", u'\u2014' }, { "endash", u'\u2013' }, { "bullet", u'\u2022' },
            { "lquote", u'\u2018' }, { "rquote", u'\u2019' }, { "ldblquote", u'\u201C' }, { "rdblquote", u'\u201D' },
            { "emspace", u'\u2003' }, { "enspace", u'\u2002' }, { "qmspace", u'\u2005' }, { "zwj", u'\u200D' },
            { "zwnj", u'\u200C' },  { "ltrmark", u'\u200E' }, { "rtlmark", u'\u200F' }, { "zwbo", u'\u200B' },
        };
        for (const auto& [name, character] : characters)
            t.emplace(name, WordEntry { Word::Character, character });
        t.emplace("u", WordEntry { Word::Unicode });
        t.emplace("uc", WordEntry { Word::UnicodeSkip });
        t.emplace("cell", WordEntry { Word::Cell });
        t.emplace("nestcell", WordEntry { Word::Cell });
        t.emplace("row", WordEntry { Word::Row });
        t.emplace("nestrow", WordEntry { Word::Row });
        t.emplace("plain", WordEntry { Word::Plain });
        t.emplace("b", WordEntry { Word::Bold });
        t.emplace("i", WordEntry { Word::Italic });
        for (std::string_view name : { "ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash",
                                       "ulth", "ulthd", "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash",
                                       "ululdbwave", "ulw", "ulwave" })
            t.emplace(name, WordEntry { Word::Underline });
        t.emplace("ulnone", WordEntry { Word::UnderlineNone });
        t.emplace("strike", WordEntry { Word::Strike });
        t.emplace("striked", WordEntry { Word::Strike });
        t.emplace("fs", WordEntry { Word::FontSize });
        t.emplace("f", WordEntry { Word::Font });
        t.emplace("cf", WordEntry { Word::Foreground });
        t.emplace("cb", WordEntry { Word::Background });
        t.emplace("highlight", WordEntry { Word::Background });
        t.emplace("chcbpat", WordEntry { Word::Background });
        t.emplace("pard", WordEntry { Word::Pard });
        t.emplace("ql", WordEntry { Word::Align, int(TextAlignment::Left) });
        t.emplace("qc", WordEntry { Word::Align, int(TextAlignment::Center) });
        t.emplace("qr", WordEntry { Word::Align, int(TextAlignment::Right) });
        t.emplace("qj", WordEntry { Word::Align, int(TextAlignment::Justified) });
        t.emplace("li", WordEntry { Word::LeftIndent });
        t.emplace("ri", WordEntry { Word::RightIndent });
        t.emplace("fi", WordEntry { Word::FirstIndent });
        t.emplace("sb", WordEntry { Word::SpaceBefore });
        t.emplace("sa", WordEntry { Word::SpaceAfter });
        t.emplace("deff", WordEntry { Word::DefaultFont });
        t.emplace("ansicpg", WordEntry { Word::AnsiCodePage });
        t.emplace("ansi", WordEntry { Word::CharacterSet, 1252 });
        t.emplace("mac", WordEntry { Word::CharacterSet, 10000 });
        t.emplace("pc", WordEntry { Word::CharacterSet, 437 });
        t.emplace("pca", WordEntry { Word::CharacterSet, 850 });
        t.emplace("cpg", WordEntry { Word::CodePage });
        t.emplace("fcharset", WordEntry { Word::FontCharset });
        t.emplace("red", WordEntry { Word::Red });
        t.emplace("green", WordEntry { Word::Green });
        t.emplace("blue", WordEntry { Word::Blue });
        const std::pair<std::string_view, Control> controls[] = {
            { "paperw", PaperWidth },  { "paperh", PaperHeight }, { "margl", MarginLeft },
            { "margr", MarginRight },  { "margt", MarginTop },    { "margb", MarginBottom },
            { "vieww", ViewWidth },    { "viewh", ViewHeight },   { "viewscale", ViewScale },
            { "viewkind", ViewKind },  { "deftab", DefaultTab },  { "cocoartf", CocoaVersion },
            { "readonlydoc", ReadOnlyDocument }, { "readprot", ReadProtection },
        };
        for (const auto& [name, control] : controls)
            t.emplace(name, WordEntry { Word::Control, control });
        t.emplace("yr", WordEntry { Word::Year });
        t.emplace("mo", WordEntry { Word::Month });
        t.emplace("dy", WordEntry { Word::Day });
        t.emplace("hr", WordEntry { Word::Hour });
        t.emplace("min", WordEntry { Word::Minute });
        t.emplace("sec", WordEntry { Word::Second });
        const std::pair<std::string_view, RTFPictureKind> pictureKinds[] = {
            { "pngblip", RTFPictureKind::PNG },  { "jpegblip", RTFPictureKind::JPEG },
            { "emfblip", RTFPictureKind::EMF },  { "wmetafile", RTFPictureKind::WMF },
            { "dibitmap", RTFPictureKind::DIB }, { "macpict", RTFPictureKind::PICT },
        };
        for (const auto& [name, kind] : pictureKinds)
            t.emplace(name, WordEntry { Word::PictureKind, int(kind) });
        // Device-dependent bitmaps and OS/2 metafiles: no file form to keep.
        for (std::string_view name : { "wbitmap", "pmmetafile" })
            t.emplace(name, WordEntry { Word::PictureKind, kUnsupportedPicture });
        t.emplace("picw", WordEntry { Word::PictureWidth });
        t.emplace("pich", WordEntry { Word::PictureHeight });
        t.emplace("picwgoal", WordEntry { Word::PictureGoalWidth });
        t.emplace("pichgoal", WordEntry { Word::PictureGoalHeight });
        t.emplace("picscalex", WordEntry { Word::PictureScaleX });
        t.emplace("picscaley", WordEntry { Word::PictureScaleY });
        t.emplace("width", WordEntry { Word::GraphicWidth });
        t.emplace("height", WordEntry { Word::GraphicHeight });
        return t;
    }();
    return table;
}

// What an opening brace saves and a closing brace restores. It is copied for a nested group, so
// anything scoped to a group belongs here, while what has to outlive the group, such as fonts,
// colours and the picture being read, sits in RTFReader.
struct GroupState {
    Destination destination = Destination::Text;
    Destination outerDestination = Destination::Text; // where \ud inside \upr leads
    std::uint8_t infoKey = 0;
    int fontNumber = -1; // -1: the default font (\deff)
    std::int32_t unicodeSkip = 1;
    TextAttributes attributes;
};

struct Font {
    NSString family;
    int codePage = 0;
};

struct Picture {
    std::optional<RTFPictureKind> kind; // none: the bytes decide between PNG and JPEG
    bool unsupported = false;
    std::vector<std::uint8_t> bytes;
    // The first hex digit of a byte whose second has not come yet, or -1; kept here because a pair
    // may be split between tokens.
    int pendingNibble = -1;
    RTFPictureSize size;
    std::int32_t scaleX = 100, scaleY = 100;
};

// Year 0 fails isRTFDate, so a time group without \yr is dropped, while a month or day left out
// counts as 1: \yr2020 alone gives 2020-01-01T00:00:00.
struct InfoTime {
    std::int32_t year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

float twipsToPoints(std::int32_t twips) { return static_cast<float>(twips) / 20.0f; }

// Points as a double for the document attributes, so that 1134 twips are
// 56.7 and not the float nearest to it widened (56.70000076293945).
double twipsToPointsExactly(std::int32_t twips) { return static_cast<double>(twips) / 20.0; }

// Whether a font name names a font in the Symbol encoding: "Symbol", "Symbol
// MT", "Euclid Symbol", "Standard Symbols PS".
bool namesSymbolFont(std::u16string_view name)
{
    constexpr std::u16string_view kSymbol = u"symbol";
    if (name.size() < kSymbol.size())
        return false;
    for (std::size_t start = 0; start + kSymbol.size() <= name.size(); ++start) {
        std::size_t i = 0;
        // Setting bit 0x20 folds ASCII capitals to small letters: 'S' is 0x53 and becomes 0x73.
        // The letters of kSymbol already have that bit, so nothing but the two cases of a letter
        // matches.
        while (i < kSymbol.size() && (name[start + i] | 0x20) == kSymbol[i])
            ++i;
        if (i == kSymbol.size())
            return true;
    }
    return false;
}

// \b and \b1 switch on, \b0 switches off.
bool flagValue(const RTFToken& token) { return !token.hasParameter || token.parameter != 0; }

// The parser for one document. read() dispatches tokens: braces push and pop m_stack, control
// words go through controlWord() to the handling of the current destination, and most characters
// go through byte() and emit(). finish() moves the text out, so an instance serves a single
// read().
class RTFReader {
public:
    // The bottom entry stands for no group at all. It keeps state() valid before the first brace,
    // and a stack back at size 1 means that the document's group has closed.
    explicit RTFReader(std::span<const std::uint8_t> bytes) : m_tokenizer(bytes) { m_stack.emplace_back(); }

    std::optional<RichTextDocument> read();

private:
    GroupState& state() { return m_stack.back(); }

    void startGroup();
    void endGroup();
    void controlWord(const RTFToken& token);
    bool characterWord(const WordEntry& entry, const RTFToken& token);
    void textWord(const WordEntry& entry, const RTFToken& token);
    void controlSymbol(char symbol);
    void text(std::span<const std::uint8_t> bytes);
    void byte(std::uint8_t value, bool fromHex);
    void emit(char16_t unit);
    void flush();
    void appendAttachment(TextAttachment attachment);
    void commitFont();
    void commitColor();
    void finishPicture();
    void finishGraphic();
    int codePage();
    NSString fontFamily(int number) const;
    RichTextDocument finish();

    RTFTokenizer m_tokenizer;
    CodePageDecoder m_decoder;
    // Growing the vector moves its elements, so a reference from state() must not be held across
    // startGroup().
    std::vector<GroupState> m_stack;
    std::size_t m_flattenedGroups = 0;
    bool m_finished = false;
    // Set by \*: if the control word that follows is unknown, its group is skipped.
    bool m_ignorable = false;
    std::int64_t m_skip = 0; // fallback characters still to skip after \u
    int m_leadByte = -1;
    // A cell has ended but its tab is not written yet. The tab comes with the next cell or
    // character, and \row cancels it, so a\cell b\cell\row becomes a, tab, b, newline with no tab
    // at the end of the row.
    bool m_cellPending = false;
    bool m_swallowMarker = false;
    int m_ansiCodePage = 1252;
    int m_defaultFont = 0;

    std::map<int, Font> m_fonts;
    int m_entryNumber = -1;
    int m_entryCodePage = 0;
    bool m_entryCodePageFromCharset = false;
    std::vector<std::optional<RGBColor>> m_colors;
    std::array<int, 3> m_rgb = { -1, -1, -1 };
    std::u16string m_buffer; // font name, info string, graphic name
    bool m_graphicNameDone = false;
    std::int32_t m_graphicWidth = 0, m_graphicHeight = 0;
    Picture m_picture;
    InfoTime m_time;
    std::array<std::optional<std::int32_t>, kControlCount> m_controls;
    std::array<NSString, kInfoKeys.size()> m_info;

    // Characters not yet in m_text, which share the attributes of the current group. Anything that
    // changes those attributes, or leaves the group, calls flush() first.
    std::u16string m_pending;
    std::u16string m_scratch;
    AttributedText m_text;
};

// Runs until the document's group closes, so bytes after the last brace are not read, or until the
// data ends. nullopt comes back just for a BadBinary token; an unbalanced document still gives its
// text.
std::optional<RichTextDocument> RTFReader::read()
{
    while (!m_finished) {
        const RTFToken token = m_tokenizer.next();
        switch (token.kind) {
        case RTFToken::Kind::End:
            // Closes what a cut-off document left open, so that a picture or info string in
            // progress is still stored. Each call takes off one flattened or one real group, so
            // the loop ends.
            while (m_stack.size() > 1 && !m_finished)
                endGroup();
            return finish();
        case RTFToken::Kind::GroupStart:
            startGroup();
            break;
        case RTFToken::Kind::GroupEnd:
            endGroup();
            break;
        case RTFToken::Kind::ControlWord:
            controlWord(token);
            break;
        case RTFToken::Kind::ControlSymbol:
            controlSymbol(token.symbol);
            break;
        case RTFToken::Kind::HexByte:
            if (m_skip > 0) {
                --m_skip;
                break;
            }
            byte(token.byte, true);
            break;
        case RTFToken::Kind::Text:
            text(token.bytes);
            break;
        case RTFToken::Kind::Binary:
            m_ignorable = false;
            if (m_skip > 0) {
                --m_skip;
                break;
            }
            if (state().destination == Destination::Picture)
                m_picture.bytes.insert(m_picture.bytes.end(), token.bytes.begin(), token.bytes.end());
            break;
        case RTFToken::Kind::BadBinary:
            return std::nullopt;
        }
    }
    return finish();
}

void RTFReader::startGroup()
{
    m_skip = 0;
    m_leadByte = -1;
    m_ignorable = false;
    if (m_stack.size() > kMaxGroupDepth) {
        ++m_flattenedGroups;
        return;
    }
    m_stack.push_back(m_stack.back());
    if (state().destination == Destination::Upr)
        state().destination = Destination::UprPart;
}

// Finishes the closing group's destination. Flattened groups are taken off first, as they are the
// innermost. Several cases compare with the parent's destination: a nested group inherits it, so
// the data goes on collecting until a group closes into a different one.
void RTFReader::endGroup()
{
    m_skip = 0;
    m_leadByte = -1;
    m_ignorable = false;
    if (m_flattenedGroups > 0) {
        --m_flattenedGroups;
        return;
    }
    if (m_stack.size() <= 1)
        return; // a '}' with no open group
    // Before the pop, as the pending text needs the closing group's attributes. After the pop
    // state() is the parent, which finishPicture() and finishGraphic() rely on.
    flush();
    const GroupState closing = std::move(m_stack.back());
    m_stack.pop_back();
    const Destination parent = state().destination;
    switch (closing.destination) {
    case Destination::FontTable:
        commitFont();
        break;
    case Destination::InfoString:
        if (parent != Destination::InfoString) {
            m_info[closing.infoKey] = NSString(m_buffer);
            m_buffer.clear();
        }
        break;
    case Destination::InfoTime:
        // isRTFDate limits the year to four digits, so the result is 19 characters and fits the
        // buffer. A time out of range is clamped rather than refused: hour 24 is written as 23.
        if (parent != Destination::InfoTime && isRTFDate(m_time.year, m_time.month, m_time.day)) {
            char formatted[32];
            std::snprintf(formatted, sizeof formatted, "%04d-%02d-%02dT%02d:%02d:%02d", m_time.year, m_time.month,
                          m_time.day, std::clamp(m_time.hour, 0, 23), std::clamp(m_time.minute, 0, 59),
                          std::clamp(m_time.second, 0, 59));
            m_info[closing.infoKey] = NSString::fromUTF8(formatted);
        }
        break;
    case Destination::Picture:
        if (parent != Destination::Picture)
            finishPicture();
        break;
    case Destination::GraphicName:
        if (parent != Destination::GraphicName)
            finishGraphic();
        break;
    default:
        break;
    }
    if (m_stack.size() == 1)
        m_finished = true;
}

// Handles a backslash followed by a single symbol. The escaped backslash and braces go through
// byte(), as plain characters do, so the code page and the destination treat them alike; the other
// symbols that make text are fixed characters and go straight to emit().
void RTFReader::controlSymbol(char symbol)
{
    if (m_skip > 0) {
        --m_skip;
        return;
    }
    m_leadByte = -1;
    if (symbol == '*') {
        m_ignorable = true;
        return;
    }
    m_ignorable = false;
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        byte(static_cast<std::uint8_t>(symbol), false);
        return;
    case '~':
        emit(u'\u00A0');
        return;
    case '_':
        emit(u'\u2011');
        return;
    case '\n':
        emit(u'\n');
        return;
    case '\t':
        emit(u'\t');
        return;
    default: // \- (optional hyphen), \:, \|, a broken \'
        return;
    }
}

void RTFReader::text(std::span<const std::uint8_t> bytes)
{
    std::size_t i = 0;
    while (m_skip > 0 && i < bytes.size()) {
        ++i;
        --m_skip;
    }
    if (i == bytes.size())
        return;
    m_ignorable = false;
    if (state().destination == Destination::Text && !m_cellPending && !m_swallowMarker
        && codePage() != kSymbolCodePage) {
        // Printable ASCII goes straight to the text, in every code page we read
        // but the Symbol encoding.
        while (i < bytes.size()) {
            const std::uint8_t c = bytes[i];
            // A half-read pair may take an ASCII byte as its second half, and a byte from 0x80 up
            // may start one, so both are left to byte().
            if (c < 0x20 || c >= 0x80 || m_leadByte >= 0)
                break;
            m_pending.push_back(c);
            ++i;
        }
    }
    for (; i < bytes.size(); ++i)
        byte(bytes[i], false);
}

// Routes one byte by destination: groups without text drop it, pictures collect it, the two tables
// watch for the ';' that ends an entry, and what is text is decoded and given to emit(). fromHex
// tells \'3b from a plain ';', as just the plain one ends an entry.
void RTFReader::byte(std::uint8_t value, bool fromHex)
{
    const Destination destination = state().destination;
    switch (destination) {
    case Destination::Skip:
    case Destination::Info:
    case Destination::InfoTime:
    case Destination::Upr:
        return;
    case Destination::UprPart:
        state().destination = Destination::Skip;
        return;
    case Destination::Picture:
        if (fromHex) {
            m_picture.bytes.push_back(value);
        } else if (const int digit = rtfHexDigitValue(value); digit >= 0) {
            // Hex digits are joined in pairs: 8 is held, then 9 makes 8 << 4 | 9 = 0x89. Other
            // characters, such as spaces, are passed over, and an odd last digit is left out of
            // the bytes.
            if (m_picture.pendingNibble < 0) {
                m_picture.pendingNibble = digit;
            } else {
                m_picture.bytes.push_back(static_cast<std::uint8_t>(m_picture.pendingNibble << 4 | digit));
                m_picture.pendingNibble = -1;
            }
        }
        return;
    case Destination::ColorTable:
        if (value == ';' && !fromHex)
            commitColor();
        return;
    case Destination::FontTable:
        if (value == ';' && !fromHex) {
            commitFont();
            return;
        }
        break;
    case Destination::GraphicName:
        if (m_graphicNameDone)
            return;
        break;
    case Destination::Text:
    case Destination::InfoString:
        break;
    }
    if (!fromHex && (value == 0 || value == '\t')) {
        if (value == '\t')
            emit(u'\t');
        return;
    }
    const int page = codePage();
    // Second half of a two-byte character. In code page 932, \'82 is a lead byte and waits in
    // m_leadByte; \'a0 then completes it to U+3042. appendPair writes to a string, so its units
    // are emitted in turn.
    if (m_leadByte >= 0) {
        m_scratch.clear();
        m_decoder.appendPair(page, static_cast<std::uint8_t>(m_leadByte), value, m_scratch);
        m_leadByte = -1;
        for (char16_t unit : m_scratch)
            emit(unit);
        return;
    }
    if (value >= 0x80 && isLeadByte(page, value)) {
        m_leadByte = value;
        return;
    }
    emit(value < 0x80 && page != kSymbolCodePage ? char16_t(value) : m_decoder.decodeByte(page, value));
}

// Delivers one decoded UTF-16 unit to whatever the group collects. In body text the delayed steps
// happen here, and the marker check comes before the cell tab, so a dropped marker does not write
// the tab.
void RTFReader::emit(char16_t unit)
{
    switch (state().destination) {
    case Destination::Text:
        if (m_swallowMarker) {
            // The flag is cleared whatever comes, so one character at most is dropped. The 0xAC
            // byte of the reference decodes to U+00AC in code page 1252.
            m_swallowMarker = false;
            if (unit == u'\u00AC' || unit == kAttachmentCharacter)
                return;
        }
        if (m_cellPending) {
            m_cellPending = false;
            m_pending.push_back(u'\t');
        }
        m_pending.push_back(unit);
        return;
    case Destination::FontTable:
    case Destination::InfoString:
        m_buffer.push_back(unit);
        return;
    case Destination::GraphicName:
        if (!m_graphicNameDone)
            m_buffer.push_back(unit);
        return;
    case Destination::UprPart:
        state().destination = Destination::Skip;
        return;
    default:
        return;
    }
}

// Appends the pending run with the current group's attributes. The font family is looked up here
// and not at \f, so \deff and the font table may come after the \f that refers to them, as long as
// they precede the end of the run.
void RTFReader::flush()
{
    if (m_pending.empty())
        return;
    TextAttributes attributes = state().attributes;
    attributes.fontFamily = fontFamily(state().fontNumber);
    m_text.append(m_pending, attributes);
    m_pending.clear();
}

void RTFReader::appendAttachment(TextAttachment attachment)
{
    if (m_cellPending) {
        m_cellPending = false;
        m_pending.push_back(u'\t');
    }
    flush();
    TextAttributes attributes = state().attributes;
    attributes.fontFamily = fontFamily(state().fontNumber);
    m_text.appendAttachment(std::move(attachment), std::move(attributes));
}

// The code page for the next byte: that of the current font, or of the \deff font when none is
// set, and the document's when the font is unknown or states none.
int RTFReader::codePage()
{
    if (state().destination == Destination::FontTable) // a symbol font's name is no symbol text
        return m_entryCodePage && m_entryCodePage != kSymbolCodePage ? m_entryCodePage : m_ansiCodePage;
    const auto font = m_fonts.find(state().fontNumber >= 0 ? state().fontNumber : m_defaultFont);
    if (font != m_fonts.end() && font->second.codePage)
        return font->second.codePage;
    return m_ansiCodePage;
}

NSString RTFReader::fontFamily(int number) const
{
    const auto font = m_fonts.find(number >= 0 ? number : m_defaultFont);
    return font == m_fonts.end() ? NSString() : font->second.family;
}

// Stores the current font table entry and resets for the next. It runs at ';', at a new \f after
// an unended name and at a closing brace, so it often finds nothing: without a number or name it
// just resets. The first definition of a number stays; a later one is ignored.
void RTFReader::commitFont()
{
    // Names end with ';'; some writers leave spaces around them.
    std::u16string_view name = m_buffer;
    while (!name.empty() && name.back() == u' ')
        name.remove_suffix(1);
    while (!name.empty() && name.front() == u' ')
        name.remove_prefix(1);
    int page = m_entryCodePage;
    // \fcharset2 says only that the font has its own encoding: the Symbol
    // font's is known, a dingbat font's (Wingdings, Webdings) is not.
    if (page == kSymbolCodePage && m_entryCodePageFromCharset && !namesSymbolFont(name))
        page = 0;
    if (m_entryNumber >= 0 && !name.empty() && !m_fonts.contains(m_entryNumber))
        m_fonts[m_entryNumber] = Font { NSString(name), page };
    m_buffer.clear();
    m_entryNumber = -1;
    m_entryCodePage = 0;
    m_entryCodePageFromCharset = false;
}

// Ends a colour entry at its ';'. With no component given the entry is empty, the automatic
// colour, but it is still added so that later indexes stay right: in ;\red255; entry 0 is
// automatic and entry 1 is 255, 0, 0, the unset -1 values being clamped to 0.
void RTFReader::commitColor()
{
    if (m_rgb[0] < 0 && m_rgb[1] < 0 && m_rgb[2] < 0) {
        m_colors.emplace_back();
    } else {
        auto component = [](int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); };
        m_colors.push_back(RGBColor { component(m_rgb[0]), component(m_rgb[1]), component(m_rgb[2]) });
    }
    m_rgb = { -1, -1, -1 };
}

// Turns the collected bytes into an attachment. It runs with the parent group on top, so a picture
// outside body text is dropped. m_picture is emptied before the early returns, which leaves
// nothing for the next picture to inherit.
void RTFReader::finishPicture()
{
    Picture picture = std::move(m_picture);
    m_picture = Picture();
    if (state().destination != Destination::Text || picture.bytes.empty() || picture.unsupported)
        return;
    if (!picture.kind) {
        const AttachmentFormat sniffed = sniffAttachmentFormat(picture.bytes);
        if (sniffed == AttachmentFormat::PNG)
            picture.kind = RTFPictureKind::PNG;
        else if (sniffed == AttachmentFormat::JPEG)
            picture.kind = RTFPictureKind::JPEG;
        else
            return;
    }
    // The data must be of its kind: a \pngblip whose data is no PNG is dropped.
    const auto file = pictureFileOfRTFData(*picture.kind, picture.bytes, picture.size);
    if (!file)
        return;
    TextAttachment attachment;
    attachment.fileName = NSString(std::u16string(u"image.")
                                   + std::u16string(fileExtensionOfFormat(sniffAttachmentFormat(*file))));
    const RTFPictureSize& size = picture.size;
    float width = twipsToPoints(size.goalWidth), height = twipsToPoints(size.goalHeight);
    // Without both goals the size comes from the picture itself: pixels count as points, and a
    // metafile 2540 wide gives 2540 * 72 / 2540 = 72 points. \picw and \pich step in when an
    // image's pixel size cannot be read.
    if (width <= 0 || height <= 0) {
        // Metafiles state their size in 0.01 mm, bitmaps in pixels.
        const float scale = isMetafilePicture(*picture.kind) ? 72.0f / 2540.0f : 1.0f;
        const auto pixels = isMetafilePicture(*picture.kind) ? std::nullopt : pixelSizeOfImage(*file);
        width = pixels ? static_cast<float>(pixels->width) : static_cast<float>(std::max(size.width, 0)) * scale;
        height = pixels ? static_cast<float>(pixels->height) : static_cast<float>(std::max(size.height, 0)) * scale;
    }
    // Scales are in percent: 144 points at \picscalex50 give 72. The clamp keeps a zero or
    // negative scale from making the size vanish or turn negative.
    attachment.sizeInPoints = NSMakeSize(width * static_cast<float>(std::clamp(picture.scaleX, 1, 10000)) / 100.0f,
                                         height * static_cast<float>(std::clamp(picture.scaleY, 1, 10000)) / 100.0f);
    attachment.contents = NSData(file->data(), file->size());
    appendAttachment(std::move(attachment));
}

// Makes an attachment that holds a file name and size but no contents. With more than two stack
// entries the reference sits in a group of its own, whose rest can be skipped; with two it sits in
// the document's group, where skipping would lose the text that follows, so one marker is
// swallowed instead.
void RTFReader::finishGraphic()
{
    std::u16string_view name = m_buffer;
    while (!name.empty() && (name.back() == u' ' || name.back() == u'\t'))
        name.remove_suffix(1);
    TextAttachment attachment;
    attachment.fileName = NSString(name);
    attachment.sizeInPoints = NSMakeSize(twipsToPoints(std::max(m_graphicWidth, 0)),
                                         twipsToPoints(std::max(m_graphicHeight, 0)));
    m_buffer.clear();
    if (state().destination != Destination::Text)
        return;
    appendAttachment(std::move(attachment));
    // The rest of the group that holds the reference is the 0xAC that stands
    // for the attachment, or a fallback string: both are dropped.
    if (m_stack.size() > 2)
        state().destination = Destination::Skip;
    else
        m_swallowMarker = true;
}

void RTFReader::controlWord(const RTFToken& token)
{
    if (m_skip > 0) {
        --m_skip;
        return;
    }
    m_leadByte = -1;
    const bool ignorable = m_ignorable;
    m_ignorable = false;
    GroupState& s = state();
    if (s.destination == Destination::Skip)
        return;
    const auto& table = wordTable();
    const auto found = token.name.size() <= RTFTokenizer::kMaxWordLength ? table.find(token.name) : table.end();
    if (found == table.end()) {
        // An unknown word is ignored and its group's text is kept, unless \* came before it: {\foo
        // text} leaves the text, {\*\foo text} leaves nothing.
        if (ignorable || s.destination == Destination::UprPart)
            s.destination = Destination::Skip;
        if (s.destination == Destination::GraphicName)
            m_graphicNameDone = true;
        return;
    }
    const WordEntry& entry = found->second;
    if (entry.word == Word::SkippedDestination) {
        flush();
        s.destination = Destination::Skip;
        return;
    }
    const std::int32_t parameter = token.parameter;
    switch (s.destination) {
    case Destination::UprPart:
        s.destination = entry.word == Word::Ud ? s.outerDestination : Destination::Skip;
        return;
    case Destination::Upr:
        return;
    case Destination::FontTable:
        if (entry.word == Word::Font && token.hasParameter) {
            // The entry before had no ';' to end it.
            if (!m_buffer.empty())
                commitFont();
            m_buffer.clear();
            m_entryNumber = parameter;
            m_entryCodePage = 0;
            m_entryCodePageFromCharset = false;
        } else if (entry.word == Word::FontCharset) {
            // A charset gives way to a \cpg already read, while \cpg below replaces a charset, so
            // their order does not matter.
            if (!m_entryCodePage) {
                m_entryCodePage = codePageOfCharset(parameter);
                m_entryCodePageFromCharset = true;
            }
        } else if (entry.word == Word::CodePage) {
            m_entryCodePage = parameter > 0 ? parameter : 0;
            m_entryCodePageFromCharset = false;
        } else {
            characterWord(entry, token);
        }
        return;
    case Destination::ColorTable:
        if (entry.word == Word::Red)
            m_rgb[0] = parameter;
        else if (entry.word == Word::Green)
            m_rgb[1] = parameter;
        else if (entry.word == Word::Blue)
            m_rgb[2] = parameter;
        return;
    case Destination::Info:
        if (entry.word == Word::InfoField) {
            s.destination = Destination::InfoString;
            s.infoKey = static_cast<std::uint8_t>(entry.value);
            m_buffer.clear();
        } else if (entry.word == Word::InfoTime) {
            s.destination = Destination::InfoTime;
            s.infoKey = static_cast<std::uint8_t>(entry.value);
            m_time = InfoTime();
        } else if (entry.word == Word::Upr) {
            s.outerDestination = s.destination;
            s.destination = Destination::Upr;
        }
        return;
    case Destination::InfoString:
        characterWord(entry, token);
        return;
    case Destination::InfoTime:
        switch (entry.word) {
        case Word::Year:
            m_time.year = parameter;
            break;
        case Word::Month:
            m_time.month = parameter;
            break;
        case Word::Day:
            m_time.day = parameter;
            break;
        case Word::Hour:
            m_time.hour = parameter;
            break;
        case Word::Minute:
            m_time.minute = parameter;
            break;
        case Word::Second:
            m_time.second = parameter;
            break;
        default:
            break;
        }
        return;
    case Destination::Picture:
        switch (entry.word) {
        case Word::PictureKind:
            m_picture.unsupported = entry.value == kUnsupportedPicture;
            if (!m_picture.unsupported)
                m_picture.kind = static_cast<RTFPictureKind>(entry.value);
            break;
        case Word::PictureWidth:
            m_picture.size.width = parameter;
            break;
        case Word::PictureHeight:
            m_picture.size.height = parameter;
            break;
        case Word::PictureGoalWidth:
            m_picture.size.goalWidth = parameter;
            break;
        case Word::PictureGoalHeight:
            m_picture.size.goalHeight = parameter;
            break;
        case Word::PictureScaleX:
            m_picture.scaleX = parameter;
            break;
        case Word::PictureScaleY:
            m_picture.scaleY = parameter;
            break;
        default:
            break;
        }
        return;
    case Destination::GraphicName:
        // A control word ends the name, even one of no use here, so text after \width and \height
        // is not added to it.
        m_graphicNameDone = true;
        if (entry.word == Word::GraphicWidth)
            m_graphicWidth = parameter;
        else if (entry.word == Word::GraphicHeight)
            m_graphicHeight = parameter;
        return;
    case Destination::Text:
        textWord(entry, token);
        return;
    case Destination::Skip:
        return;
    }
}

// Words that make characters wherever text is collected; false for others.
bool RTFReader::characterWord(const WordEntry& entry, const RTFToken& token)
{
    switch (entry.word) {
    case Word::Character:
        emit(static_cast<char16_t>(entry.value));
        return true;
    case Word::Unicode: {
        std::int32_t value = token.parameter;
        // The parameter is a signed 16-bit number, so units from 0x8000 up arrive negative: -3913
        // + 65536 = 61623 = 0xF0B7. In a Symbol font that is byte 0xB7, a bullet, and is decoded
        // as such.
        if (value < 0)
            value += 65536;
        value = std::clamp(value, 0, 0xFFFF);
        // A symbol font's characters are U+F020-U+F0FF, its byte plus 0xF000.
        if (value >= 0xF020 && value <= 0xF0FF && codePage() == kSymbolCodePage)
            emit(m_decoder.decodeByte(kSymbolCodePage, static_cast<std::uint8_t>(value)));
        else
            emit(static_cast<char16_t>(value));
        m_skip = state().unicodeSkip;
        return true;
    }
    case Word::UnicodeSkip:
        state().unicodeSkip = std::max(token.parameter, 0);
        return true;
    case Word::Upr:
        state().outerDestination = state().destination;
        state().destination = Destination::Upr;
        return true;
    default:
        return false;
    }
}

// Applies a word in body text. Words that make characters or leave the attributes as they are come
// first and return, so they do not split the run; flush() then stands between them and the words
// that may change how text looks.
void RTFReader::textWord(const WordEntry& entry, const RTFToken& token)
{
    if (characterWord(entry, token))
        return;
    GroupState& s = state();
    const std::int32_t parameter = token.parameter;
    switch (entry.word) {
    case Word::Cell:
        // Two \cell in a row mean an empty cell, whose tab is owed now: \cell\cell\row gives one
        // tab and a newline.
        if (m_cellPending)
            m_pending.push_back(u'\t');
        m_cellPending = true;
        return;
    case Word::Row:
        m_cellPending = false;
        emit(u'\n');
        return;
    case Word::Transparent:
    case Word::Ud:
        return;
    default:
        break;
    }
    // Text so far belongs to the old attributes: in a\b c the a has to be appended before bold is
    // set.
    flush();
    TextAttributes& a = s.attributes;
    switch (entry.word) {
    case Word::FontTable:
        s.destination = Destination::FontTable;
        m_buffer.clear();
        m_entryNumber = -1;
        m_entryCodePage = 0;
        m_entryCodePageFromCharset = false;
        return;
    case Word::ColorTable:
        s.destination = Destination::ColorTable;
        m_colors.clear();
        m_rgb = { -1, -1, -1 };
        return;
    case Word::Info:
        s.destination = Destination::Info;
        return;
    case Word::InfoField:
    case Word::InfoTime:
        // Outside \info these name no text of the document.
        s.destination = Destination::Skip;
        return;
    case Word::Picture:
        s.destination = Destination::Picture;
        m_picture = Picture();
        return;
    case Word::NeXTGraphic:
        s.destination = Destination::GraphicName;
        m_buffer.clear();
        m_graphicNameDone = false;
        m_graphicWidth = m_graphicHeight = 0;
        return;
    // Resets character formatting and the font but carries the paragraph values over; \pard does
    // the opposite.
    case Word::Plain: {
        TextAttributes plain;
        plain.alignment = a.alignment;
        plain.leftIndentInPoints = a.leftIndentInPoints;
        plain.rightIndentInPoints = a.rightIndentInPoints;
        plain.firstLineIndentInPoints = a.firstLineIndentInPoints;
        plain.spaceBeforeInPoints = a.spaceBeforeInPoints;
        plain.spaceAfterInPoints = a.spaceAfterInPoints;
        a = plain;
        s.fontNumber = -1;
        return;
    }
    case Word::Bold:
        a.bold = flagValue(token);
        return;
    case Word::Italic:
        a.italic = flagValue(token);
        return;
    case Word::Underline:
        a.underline = flagValue(token);
        return;
    case Word::UnderlineNone:
        a.underline = false;
        return;
    case Word::Strike:
        a.strikethrough = flagValue(token);
        return;
    case Word::FontSize:
        // Half-points: \fs24 is 12 points, also the size for an absent or non-positive value.
        a.fontSizeInPoints = token.hasParameter && parameter > 0 ? static_cast<float>(std::min(parameter, 32767)) / 2.0f
                                                                  : 12.0f;
        return;
    case Word::Font:
        s.fontNumber = token.hasParameter ? parameter : -1;
        return;
    case Word::Foreground:
    case Word::Background: {
        std::optional<RGBColor> color;
        // Index 0 and indexes outside the table mean no colour. The colour is resolved here,
        // unlike the font, so the table has to come before the words that refer to it.
        if (parameter > 0 && static_cast<std::size_t>(parameter) < m_colors.size())
            color = m_colors[static_cast<std::size_t>(parameter)];
        (entry.word == Word::Foreground ? a.foregroundColor : a.backgroundColor) = color;
        return;
    }
    case Word::Pard: {
        TextAttributes paragraph;
        a.alignment = paragraph.alignment;
        a.leftIndentInPoints = a.rightIndentInPoints = a.firstLineIndentInPoints = 0;
        a.spaceBeforeInPoints = a.spaceAfterInPoints = 0;
        return;
    }
    case Word::Align:
        a.alignment = static_cast<TextAlignment>(entry.value);
        return;
    case Word::LeftIndent:
        a.leftIndentInPoints = twipsToPoints(parameter);
        return;
    case Word::RightIndent:
        a.rightIndentInPoints = twipsToPoints(parameter);
        return;
    case Word::FirstIndent:
        a.firstLineIndentInPoints = twipsToPoints(parameter);
        return;
    case Word::SpaceBefore:
        a.spaceBeforeInPoints = twipsToPoints(parameter);
        return;
    case Word::SpaceAfter:
        a.spaceAfterInPoints = twipsToPoints(parameter);
        return;
    case Word::DefaultFont:
        m_defaultFont = parameter;
        return;
    case Word::AnsiCodePage:
        if (parameter > 0)
            m_ansiCodePage = parameter;
        return;
    case Word::CharacterSet:
        m_ansiCodePage = entry.value;
        return;
    case Word::Control:
        // A word without a parameter counts as 1, so \readonlydoc is on and \readonlydoc0 is off.
        m_controls[static_cast<std::size_t>(entry.value)] = token.hasParameter ? parameter : 1;
        return;
    default:
        return;
    }
}

// Builds the document from what was collected. Attributes are written just for words or info
// fields that occurred, so an absent key means that the document said nothing.
RichTextDocument RTFReader::finish()
{
    flush();
    RichTextDocument document;
    document.text = std::move(m_text);
    NSMutableDictionary attributes;
    const auto& c = m_controls;
    // One dimension is enough; the other falls back on 12240 by 15840 twips, which is 612 by 792
    // points or US Letter.
    if (c[PaperWidth] || c[PaperHeight])
        attributes.setObject(NSValue::valueWithSize(NSMakeSize(twipsToPoints(c[PaperWidth].value_or(12240)),
                                                               twipsToPoints(c[PaperHeight].value_or(15840)))),
                             u"PaperSize");
    const std::pair<Control, const char16_t*> margins[] = {
        { MarginLeft, u"LeftMargin" }, { MarginRight, u"RightMargin" },
        { MarginTop, u"TopMargin" },   { MarginBottom, u"BottomMargin" },
    };
    for (const auto& [control, key] : margins)
        if (c[control])
            attributes.setObject(NSNumber::numberWithDouble(twipsToPointsExactly(*c[control])), key);
    if (c[ViewWidth] || c[ViewHeight])
        attributes.setObject(NSValue::valueWithSize(NSMakeSize(twipsToPoints(c[ViewWidth].value_or(0)),
                                                               twipsToPoints(c[ViewHeight].value_or(0)))),
                             u"ViewSize");
    if (c[ViewScale])
        attributes.setObject(NSNumber::numberWithDouble(*c[ViewScale]), u"ViewZoom");
    if (c[ViewKind])
        attributes.setObject(NSNumber::numberWithInt(*c[ViewKind] == 1 ? 1 : 0), u"ViewMode");
    // \readonlydoc decides when it is present; \readprot on its own gives 1.
    if (c[ReadOnlyDocument] || c[ReadProtection])
        attributes.setObject(NSNumber::numberWithInt(c[ReadOnlyDocument].value_or(1) != 0 ? 1 : 0), u"ReadOnly");
    if (c[DefaultTab])
        attributes.setObject(NSNumber::numberWithDouble(twipsToPointsExactly(*c[DefaultTab])), u"DefaultTabInterval");
    if (c[CocoaVersion])
        attributes.setObject(NSNumber::numberWithInt(*c[CocoaVersion]), u"CocoaRTFVersion");
    for (std::size_t i = 0; i < kInfoKeys.size(); ++i)
        if (!m_info[i].isNil())
            attributes.setObject(m_info[i], NSString(kInfoKeys[i]));
    document.documentAttributes = attributes.copy();
    return document;
}

} // namespace

// Checks a Gregorian date with years 1 to 9999. Years divisible by 100 are leap years only when
// 400 divides them, so 29 February is valid in 2000 and not in 1900.
bool isRTFDate(std::int32_t year, std::int32_t month, std::int32_t day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    constexpr std::int32_t kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The signature has to be at the very first byte; leading spaces or a byte order mark make it
// fail.
bool looksLikeRTF(std::span<const std::uint8_t> bytes)
{
    constexpr std::string_view kSignature = "{\\rtf";
    return bytes.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

std::optional<RichTextDocument> readRTF(std::span<const std::uint8_t> bytes)
{
    if (!looksLikeRTF(bytes))
        return std::nullopt;
    return RTFReader(bytes).read();
}

} // namespace welmo
