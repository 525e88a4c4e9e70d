#include "welmo/tables/delimited_tables.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/platform/foundation/encodings.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/strings/comparison.hpp"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace welmo {

namespace {

constexpr unichar kQuote = u'"';

bool equalsIgnoringCase(const NSString& string, std::u16string_view literal)
{
    return isEqualToStringNoCase(string, NSString(literal));
}

NSMutableArray arrayOfStrings(std::initializer_list<const char16_t*> strings)
{
    NSMutableArray array;
    for (const char16_t* string : strings)
        array.addObject(NSString(string));
    return array;
}

// The first unit at or after p that may change the scan outside quotes: a
// quote (when quoting is on), the separator or a feed character. Eight units
// are compared at a time with all ten; the first matching lane is the answer.
const unichar* findSpecial(const unichar* p, const unichar* end, unichar quote, unichar separator)
{
#if defined(__SSE2__)
    const __m128i quotes = _mm_set1_epi16(static_cast<short>(quote));
    const __m128i separators = _mm_set1_epi16(static_cast<short>(separator));
    const __m128i lineFeed = _mm_set1_epi16(0x000A), carriageReturn = _mm_set1_epi16(0x000D);
    const __m128i formFeed = _mm_set1_epi16(0x000C), endOfText = _mm_set1_epi16(0x0003);
    const __m128i lineSeparator = _mm_set1_epi16(0x2028), paragraphSeparator = _mm_set1_epi16(0x2029);
    const __m128i objectReplacement = _mm_set1_epi16(short(0xFFFC)), byteOrderMark = _mm_set1_epi16(short(0xFEFF));
    while (end - p >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, quotes), _mm_cmpeq_epi16(units, separators)),
                         _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, lineFeed), _mm_cmpeq_epi16(units, carriageReturn)),
                                      _mm_or_si128(_mm_cmpeq_epi16(units, formFeed), _mm_cmpeq_epi16(units, endOfText)))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, lineSeparator), _mm_cmpeq_epi16(units, paragraphSeparator)),
                         _mm_or_si128(_mm_cmpeq_epi16(units, objectReplacement), _mm_cmpeq_epi16(units, byteOrderMark))));
        if (const int mask = _mm_movemask_epi8(hits))
            return p + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
        p += 8;
    }
#endif
    while (p < end && *p != quote && *p != separator && !isFeedCharacter(*p))
        ++p;
    return p;
}

// The first quote at or after p, or end.
const unichar* findQuote(const unichar* p, const unichar* end)
{
#if defined(__SSE2__)
    const __m128i quotes = _mm_set1_epi16(static_cast<short>(kQuote));
    while (end - p >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(units, quotes)))
            return p + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
        p += 8;
    }
#endif
    while (p < end && *p != kQuote)
        ++p;
    return p;
}

// The rows and fields of one scan. Fields are pieces of the receiver's buffer
// unless a doubled quote has to be made single.
class TableBuilder {
public:
    TableBuilder(const NSString& text, bool quoted) : m_pieces(text), m_units(text.characters()), m_quoted(quoted) {}

    // The field between start and end (not included).
    void takeField(std::uint32_t start, std::uint32_t end, bool doubled)
    {
        if (m_quoted && end > start && m_units[start] == kQuote) {
            // The opening and closing quotes, whatever the last unit is.
            ++start;
            end = end > start ? end - 1 : start;
        }
        if (start == end)
            m_row.push_back(NSString::empty());
        else if (doubled)
            m_row.push_back(withSingleQuotes(start, end));
        else
            m_row.push_back(m_pieces.piece(NSRange { start, end - start }));
    }

    // A line end at index: the pending field unless it is empty, then the row
    // unless it has no field.
    void endRow(std::uint32_t fieldStart, std::uint32_t index, bool doubled)
    {
        if (index > fieldStart)
            takeField(fieldStart, index, doubled);
        if (m_row.empty())
            return;
        m_columns = std::max(m_columns, static_cast<std::uint32_t>(m_row.size()));
        m_table.push_back(std::move(m_row));
        m_row = TableRow();
        m_row.reserve(m_columns);
    }

    Table finish(std::uint32_t* columns)
    {
        if (columns)
            *columns = m_columns;
        return std::move(m_table);
    }

private:
    // Every "" of the field made one ", pairs taken from the left.
    NSString withSingleQuotes(std::uint32_t start, std::uint32_t end) const
    {
        std::u16string field;
        field.reserve(end - start);
        for (std::uint32_t k = start; k < end; ++k) {
            field.push_back(m_units[k]);
            if (m_units[k] == kQuote && k + 1 < end && m_units[k + 1] == kQuote)
                ++k;
        }
        return NSString(std::move(field));
    }

    NSString::PieceMaker m_pieces;
    const unichar* m_units;
    bool m_quoted;
    Table m_table;
    TableRow m_row;
    std::uint32_t m_columns = 0;
};

std::optional<Table> readTable(const NSString& path, unichar separator, bool quoted, std::uint32_t* columns)
{
    const NSString text = stringWithContentsOfFile(path);
    if (text.isNil())
        return std::nullopt;
    return dataSeparatedByCharacter(text, separator, quoted, columns);
}

} // namespace

NSMutableArray SheetFileTypes()
{
    return arrayOfStrings({ u"CSV", u"csv", u"TSV", u"tsv", u"TAB", u"tab", u"bibtex", u"BIBTEX", u"bibTeX", u"id2xf",
                            u"ID2XF" });
}

bool isSheetExtension(const NSString& extension)
{
    if (extension.isNil() || extension.isEmpty())
        return false;
    for (std::u16string_view name : { u"CSV", u"TAB", u"TSV", u"BIBTEX", u"ID2XF" }) {
        if (equalsIgnoringCase(extension, name))
            return true;
    }
    return false;
}

bool isSheetFile(const NSString& path) { return isSheetExtension(pathExtension(path)); }

NSMutableArray FormFileTypes() { return arrayOfStrings({ u"vcf", u"VCF" }); }

bool isFormExtension(const NSString& extension) { return equalsIgnoringCase(extension, u"VCF"); }

bool isFormFile(const NSString& path) { return isFormExtension(pathExtension(path)); }

std::optional<Table> sheetWithContentsOfFile(const NSString& path, bool* definition, std::uint32_t* columns)
{
    const NSString extension = pathExtension(path);
    if (definition)
        *definition = false;
    if (equalsIgnoringCase(extension, u"CSV"))
        return readTable(path, u',', true, columns);
    if (equalsIgnoringCase(extension, u"ID2XF")) {
        if (definition)
            *definition = true;
        return readTable(path, u'\t', false, columns);
    }
    if (equalsIgnoringCase(extension, u"TSV") || equalsIgnoringCase(extension, u"TAB"))
        return readTable(path, u'\t', false, columns);
    if (columns)
        *columns = 0;
    return std::nullopt;
}

Table dataSeparatedByCharacter(const NSString& receiver, unichar separator, bool quoted, std::uint32_t* columns)
{
    TableBuilder builder(receiver, quoted);
    const unichar* units = receiver.characters();
    const std::uint32_t n = receiver.length();
    // With quoting off the quote search looks for the separator once more.
    const unichar quote = quoted ? kQuote : separator;
    std::uint32_t i = 0, fieldStart = 0;
    bool inQuotes = false, doubled = false;
    while (i < n) {
        if (inQuotes) {
            i = static_cast<std::uint32_t>(findQuote(units + i, units + n) - units);
            if (i == n)
                break;
            if (i + 1 < n && units[i + 1] == kQuote) {
                doubled = true;
                i += 2;
            } else {
                inQuotes = false;
                ++i;
            }
            continue;
        }
        i = static_cast<std::uint32_t>(findSpecial(units + i, units + n, quote, separator) - units);
        if (i == n)
            break;
        const unichar c = units[i];
        if (quoted && c == kQuote) {
            inQuotes = true;
        } else if (isFeedCharacter(c)) {
            builder.endRow(fieldStart, i, doubled);
            doubled = false;
            fieldStart = i + 1;
        } else {
            builder.takeField(fieldStart, i, doubled);
            doubled = false;
            fieldStart = i + 1;
        }
        ++i;
    }
    if (!inQuotes)
        builder.endRow(fieldStart, n, doubled);
    return builder.finish(columns);
}

} // namespace welmo
