#include "welmo/tables/delimited_tables.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/platform/foundation/encodings.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/strings/comparison.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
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
// character. Eight at a time, it may also be set for the other units below
// U+000E, which the scan then passes over: the four feeds there are found by
// one unsigned comparison, U+2028 and U+2029 by one masked one. Only the
// first `count` units (at most 64) are looked at.
class SpecialUnits {
public:
    SpecialUnits(unichar quote, unichar separator) : m_quote(quote), m_separator(separator)
    {
#if defined(__SSE2__)
        m_quoteLanes = _mm_set1_epi16(static_cast<short>(quote));
        m_separatorLanes = _mm_set1_epi16(static_cast<short>(separator));
#endif
    }

    std::uint64_t mask(const unichar* units, std::uint32_t count) const
    {
        std::uint64_t bits = 0;
        std::uint32_t k = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i lastLow = _mm_set1_epi16(0x000D), pairMask = _mm_set1_epi16(static_cast<short>(0xFFFE));
        const __m128i lineOrParagraph = _mm_set1_epi16(0x2028), objectMark = _mm_set1_epi16(static_cast<short>(0xFFFC));
        const __m128i byteOrderMark = _mm_set1_epi16(static_cast<short>(0xFEFF));
        for (; k + 8 <= count; k += 8) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + k));
            __m128i hits = _mm_or_si128(_mm_cmpeq_epi16(block, m_quoteLanes), _mm_cmpeq_epi16(block, m_separatorLanes));
            // Units up to U+000D: nothing is left after subtracting 0x000D.
            hits = _mm_or_si128(hits, _mm_cmpeq_epi16(_mm_subs_epu16(block, lastLow), zero));
            hits = _mm_or_si128(hits, _mm_cmpeq_epi16(_mm_and_si128(block, pairMask), lineOrParagraph));
            hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi16(block, objectMark), _mm_cmpeq_epi16(block, byteOrderMark)));
            // One bit per unit from the high byte of each lane.
            const __m128i packed = _mm_packs_epi16(hits, zero);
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
    unichar m_quote, m_separator;
#if defined(__SSE2__)
    __m128i m_quoteLanes, m_separatorLanes;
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

    std::size_t rowCount() const { return m_table.size(); }
    void reserveRows(std::uint64_t rows) { m_table.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(rows, NSNotFound))); }

    Table finish(std::uint32_t* columns)
    {
        if (columns)
            *columns = m_columns;
        return std::move(m_table);
    }

private:
    // Every "" of the field made one ", pairs taken from the left. The units
    // are written to the free end of a block that many such fields share, and
    // the field is a piece of the block, so that a table with many of them
    // does not allocate for each. A field longer than the next block gets
    // one of its own size.
    NSString withSingleQuotes(std::uint32_t start, std::uint32_t end)
    {
        const std::uint32_t most = end - start;
        if (most > m_blockLeft) {
            startBlock(std::max(most, m_nextBlockUnits));
            m_nextBlockUnits = std::min(2 * m_nextBlockUnits, kLargestBlockUnits);
        }
        unichar* const first = m_blockFree;
        unichar* out = first;
        for (std::uint32_t k = start; k < end; ++k) {
            *out++ = m_units[k];
            if (m_units[k] == kQuote && k + 1 < end && m_units[k + 1] == kQuote)
                ++k;
        }
        const auto length = static_cast<std::uint32_t>(out - first);
        m_blockFree = out;
        m_blockLeft -= length;
        return m_blockPieces.piece(NSRange { static_cast<std::uint32_t>(first - m_blockStart), length });
    }

    // A new block of `units` units; the pieces already made keep the old one.
    // Units are written only past the pieces made, so no piece ever sees a
    // unit change.
    void startBlock(std::uint32_t units)
    {
        auto* block = static_cast<unichar*>(std::malloc(units * sizeof(unichar)));
        if (!block)
            throw std::bad_alloc();
        m_blockPieces = NSString::PieceMaker(NSString::withCharactersNoCopy(block, units));
        m_blockStart = m_blockFree = block;
        m_blockLeft = units;
    }

    // Blocks grow from small, for short texts, to a size where their cost
    // is spread over hundreds of fields.
    static constexpr std::uint32_t kLargestBlockUnits = 16384;

    NSString::PieceMaker m_pieces;
    const unichar* m_units;
    bool m_quoted;
    Table m_table;
    TableRow m_row;
    NSString::PieceMaker m_blockPieces { NSString() };
    unichar* m_blockStart = nullptr;
    unichar* m_blockFree = nullptr;
    std::uint32_t m_blockLeft = 0;
    std::uint32_t m_nextBlockUnits = 256;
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
    // Once a sixteenth of a long text is split, the table makes room for as
    // many rows again in proportion, and a little more: room that no row
    // takes is never touched, and growing by copies touches twice as much.
    const std::uint32_t estimateAt = n >= (1u << 16) ? n / 16 / 64 * 64 : NSNotFound;
    for (std::uint32_t block = 0; block < n; block += 64) {
        if (block == estimateAt)
            builder.reserveRows(static_cast<std::uint64_t>(builder.rowCount()) * 17 + 64);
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
            } else if (c == separator) {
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
