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

// The units that may change the scan, 64 at a time: bit k of the mask is set
// when units[k] is a quote (when quoting is on), the separator or a feed
// character. Eight units are compared at a time with all ten; only the first
// `count` units (at most 64) are looked at.
class SpecialUnits {
public:
    SpecialUnits(unichar quote, unichar separator) : m_quote(quote), m_separator(separator)
    {
#if defined(__SSE2__)
        const unichar wanted[kWanted] = { quote, separator, 0x000A, 0x000D, 0x000C, 0x0003, 0x2028, 0x2029, 0xFFFC, 0xFEFF };
        for (int k = 0; k < kWanted; ++k)
            m_wanted[k] = _mm_set1_epi16(static_cast<short>(wanted[k]));
#endif
    }

    std::uint64_t mask(const unichar* units, std::uint32_t count) const
    {
        std::uint64_t bits = 0;
        std::uint32_t k = 0;
#if defined(__SSE2__)
        for (; k + 8 <= count; k += 8) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + k));
            __m128i hits = _mm_cmpeq_epi16(block, m_wanted[0]);
            for (int w = 1; w < kWanted; ++w)
                hits = _mm_or_si128(hits, _mm_cmpeq_epi16(block, m_wanted[w]));
            // One bit per unit from the high byte of each lane.
            const __m128i packed = _mm_packs_epi16(hits, _mm_setzero_si128());
            bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(packed))) << k;
        }
#endif
        for (; k < count; ++k) {
            const unichar c = units[k];
            if (c == m_quote || c == m_separator || isFeedCharacter(c))
                bits |= std::uint64_t(1) << k;
        }
        return bits;
    }

private:
    static constexpr int kWanted = 10;
    unichar m_quote, m_separator;
#if defined(__SSE2__)
    __m128i m_wanted[kWanted];
#endif
};

// The rows and fields of one scan. Fields are pieces of the receiver's buffer
// unless a doubled quote has to be made single.
class TableBuilder {
public:
    TableBuilder(const NSString& text, bool quoted) : m_pieces(text), m_units(text.characters()), m_quoted(quoted) {}

    // The field between start and end (not included).
    [[gnu::always_inline]] void takeField(std::uint32_t start, std::uint32_t end, bool doubled)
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
    // The units are gathered in a buffer kept from field to field and copied
    // once into a string of the exact length.
    NSString withSingleQuotes(std::uint32_t start, std::uint32_t end)
    {
        m_scratch.resize(end - start);
        unichar* out = m_scratch.data();
        for (std::uint32_t k = start; k < end; ++k) {
            *out++ = m_units[k];
            if (m_units[k] == kQuote && k + 1 < end && m_units[k + 1] == kQuote)
                ++k;
        }
        return NSString(std::u16string_view(m_scratch.data(), static_cast<std::size_t>(out - m_scratch.data())));
    }

    NSString::PieceMaker m_pieces;
    const unichar* m_units;
    bool m_quoted;
    Table m_table;
    TableRow m_row;
    std::u16string m_scratch;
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
    // With quoting off the quote lanes look for the separator once more.
    const SpecialUnits special(quoted ? kQuote : separator, separator);
    // resume: the first unit not yet consumed (a doubled quote consumes two).
    std::uint32_t resume = 0, fieldStart = 0;
    bool inQuotes = false, doubled = false;
    for (std::uint32_t block = 0; block < n; block += 64) {
        std::uint64_t bits = special.mask(units + block, std::min<std::uint32_t>(64, n - block));
        while (bits) {
            const std::uint32_t i = block + static_cast<std::uint32_t>(__builtin_ctzll(bits));
            bits &= bits - 1;
            if (i < resume)
                continue;
            const unichar c = units[i];
            if (inQuotes) {
                if (c != kQuote)
                    continue;
                if (i + 1 < n && units[i + 1] == kQuote) {
                    doubled = true;
                    resume = i + 2;
                } else {
                    inQuotes = false;
                }
                continue;
            }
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
        }
    }
    if (!inQuotes)
        builder.endRow(fieldStart, n, doubled);
    return builder.finish(columns);
}

} // namespace welmo
