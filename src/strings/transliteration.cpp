#include "welmo/strings/transliteration.hpp"

#include "ascii_folding.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/characters/folding_tables.hpp"
#include "welmo/platform/foundation/assert.hpp"
#include "welmo/platform/foundation/string_services.hpp"
#include "welmo/strings/editing.hpp"
#include "welmo/strings/trimming.hpp"
#include "welmo/strings/words_and_lines.hpp"

#include <cstring>

namespace welmo {

namespace {

using detail::AsciiFold;

// Folds [in, in + count) into out through the table; answers YES when some
// unit may need form C (formCUnitsToCheck).
template <AsciiFold fold>
bool foldUnits(const unichar* in, unichar* out, std::size_t count, const unichar* table, const std::uint8_t* check)
{
    std::uint8_t unitsToCheck = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (fold != AsciiFold::Other) {
        for (; i + 8 <= count; i += 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i folded = detail::foldAscii<fold>(units);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), folded);
            unsigned lanes = ~static_cast<unsigned>(_mm_movemask_epi8(detail::asciiLanes(units))) & 0xFFFFu;
            while (lanes) {
                const unsigned lane = static_cast<unsigned>(__builtin_ctz(lanes)) / 2;
                const unichar c = in[i + lane];
                out[i + lane] = table[c];
                unitsToCheck |= check[c];
                lanes &= lanes - 1;
                lanes &= lanes - 1;
            }
        }
    }
#endif
    for (; i < count; ++i) {
        const unichar c = in[i];
        out[i] = table[c];
        unitsToCheck |= check[c];
    }
    return unitsToCheck;
}

using FoldUnits = bool (*)(const unichar*, unichar*, std::size_t, const unichar*, const std::uint8_t*);

FoldUnits foldUnitsFor(const unichar* table)
{
    switch (detail::asciiFoldOf(table)) {
    case AsciiFold::Identity:
        return foldUnits<AsciiFold::Identity>;
    case AsciiFold::Lower:
        return foldUnits<AsciiFold::Lower>;
    case AsciiFold::Upper:
        return foldUnits<AsciiFold::Upper>;
    case AsciiFold::Other:
        break;
    }
    return foldUnits<AsciiFold::Other>;
}

// Blocks of this many units (more, up to a place where the text may be cut)
// are folded and then checked while they are still in the cache.
constexpr std::size_t kBlockUnits = 4096;

// Characters below U+0300 are in form C and never compose with a character
// before them, so form C of a text is form C of its pieces when each piece
// starts at such a unit.
bool mayCutBefore(unichar c) { return c < 0x300; }

// The receiver in form C with every unit through the table. The units are
// folded straight from the receiver into the result's buffer; only a block
// that holds a unit that form C may change is checked, and from the first
// place where form C changes the text the rest is normalised apart and
// folded after.
NSString transliterated(const NSString& receiver, const unichar* table)
{
    if (receiver.isNil())
        return receiver;
    if (receiver.isEmpty())
        return NSString::empty();
    const std::size_t n = receiver.length();
    const unichar* in = receiver.characters();
    BulkBuffer buffer = BulkBuffer::allocate(n * sizeof(unichar));
    if (!buffer)
        return {};
    unichar* out = buffer.as<unichar>();
    const FoldUnits fold = foldUnitsFor(table);
    const std::uint8_t* check = formCUnitsToCheck();
    for (std::size_t start = 0; start < n;) {
        std::size_t end = std::min(start + kBlockUnits, n);
        while (end < n && !mayCutBefore(in[end]))
            ++end;
        if (fold(in + start, out + start, end - start, table, check)) {
            const std::size_t normalized
                = start + normalizedPrefixLength({ in + start, end - start }, kCFStringNormalizationFormC);
            if (normalized < end) {
                NSMutableString rest(receiver.view().substr(normalized));
                CFStringNormalize(rest, kCFStringNormalizationFormC);
                const std::size_t length = normalized + rest.length();
                if (length > n) {
                    BulkBuffer larger = BulkBuffer::allocate(length * sizeof(unichar));
                    if (!larger)
                        return {};
                    std::memcpy(larger.data(), out, normalized * sizeof(unichar));
                    buffer = std::move(larger);
                    out = buffer.as<unichar>();
                }
                fold(rest.characters(), out + normalized, rest.length(), table, check);
                return NSString::withBulkUnits(std::move(buffer), length);
            }
        }
        start = end;
    }
    return NSString::withBulkUnits(std::move(buffer), n);
}

// 65536 bytes, 1 for a space or a feed character: where the reflow of a
// mail body stops copying.
const std::uint8_t* blanksAndLineEnds()
{
    static const std::uint8_t* const table = [] {
        const std::uint8_t* space = detail::spaceByteTable();
        auto* bytes = new std::uint8_t[0x10000];
        for (unsigned c = 0; c <= 0xFFFF; ++c)
            bytes[c] = space[c] || isFeedCharacter(static_cast<unichar>(c));
        return bytes;
    }();
    return table;
}

} // namespace

NSMutableString dump(const NSString& receiver, const NSString& separator)
{
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    NSMutableString result;
    std::u16string& text = result.units();
    text.reserve(receiver.length() * (4 + separator.length()));
    for (std::uint32_t i = 0; i < receiver.length(); ++i) {
        if (i > 0 && !separator.isNil())
            text.append(separator.view());
        const unichar c = receiver.characterAtIndex(i);
        const char16_t group[4] = { kDigits[c >> 12], kDigits[(c >> 8) & 15], kDigits[(c >> 4) & 15], kDigits[c & 15] };
        text.append(group, 4);
    }
    return result;
}

NSString normalizedString(const NSString& receiver) { return normalizedString(receiver, kCFStringNormalizationFormC); }

NSString normalizedString(const NSString& receiver, int form)
{
    if (receiver.isEmpty())
        return receiver;
    NSMutableString copy(receiver);
    normalizeString(copy, form);
    return NSString(std::move(copy.units()));
}

NSString nonUmlautedString(const NSString& receiver) { return transliterated(receiver, initUmlautsCharsTable()); }

NSString lowercaseNonUmlautedString(const NSString& receiver)
{
    return transliterated(receiver, initLowerUmlautsCharsTable());
}

NSString uppercaseNonUmlautedString(const NSString& receiver)
{
    return transliterated(receiver, initUpperUmlautsCharsTable());
}

NSString asciiString(const NSString& receiver) { return transliterated(receiver, detail::asciiCharsTable()); }

NSString lowercaseAsciiString(const NSString& receiver)
{
    return transliterated(receiver, detail::lowerAsciiCharsTable());
}

NSString uppercaseAsciiString(const NSString& receiver)
{
    return transliterated(receiver, detail::upperAsciiCharsTable());
}

NSMutableString reformattedString(const NSString& receiver)
{
    NSMutableString result;
    bool inParagraph = false;
    for (const NSString& line : lines(receiver)) {
        const NSString trimmed = stringByTrimmingWhiteSpaces(line);
        if (!trimmed.isEmpty()) {
            if (inParagraph)
                result.appendString(u" ");
            result.appendString(trimmed.view());
            inParagraph = true;
        } else if (inParagraph) {
            const NSString feed = feedOfLine(line);
            if (!feed.isEmpty()) {
                result.appendString(feed.view());
                result.appendString(feed.view());
                inParagraph = false;
            }
        }
    }
    removeMultipleSpacesAndFeeds(result, false);
    return result;
}

NSString reformattedMailing(const NSString& receiver)
{
    if (receiver.isNil())
        return receiver;
    const std::size_t n = receiver.length();
    if (n == 0)
        return NSString::empty();
    BulkBuffer buffer = BulkBuffer::allocate(n * sizeof(unichar));
    if (!buffer)
        return {};
    const unichar* u = receiver.characters();
    unichar* w = buffer.as<unichar>();
    const std::uint8_t* space = detail::spaceByteTable();
    const std::uint8_t* white = detail::whiteByteTable();
    const std::uint8_t* stops = blanksAndLineEnds();
    std::size_t i = 0, j = 0;
    while (i < n) {
        // Line ends; a CR LF pair counts as one.
        unsigned k = 0;
        while (i < n && isFeedCharacter(u[i])) {
            const unichar c = u[i++];
            ++k;
            if (c == u'\r' && i < n && u[i] == u'\n')
                ++i;
        }
        if (k >= 2) {
            w[j++] = u'\n';
            w[j++] = u'\n';
        } else if (k == 1 && i < n) {
            const unichar next = u[i];
            if (next == u'/' || next == u' ' || next == u'-' || next == u'>' || next == u'}')
                w[j++] = u'\n';
            else if (j > 0 && !white[w[j - 1]])
                w[j++] = u' ';
        }
        if (i < n && space[u[i]]) {
            while (i < n && space[u[i]])
                ++i;
            w[j++] = u' ';
        }
        // The units up to the next blank or line end are copied as they are.
        while (i < n) {
#if defined(__SSE2__)
            // Eight at a time while all are printable ASCII, which holds
            // neither blanks nor line ends.
            const __m128i bias = _mm_set1_epi16(static_cast<short>(0x21 + 0x8000));
            const __m128i printableCount = _mm_set1_epi16(static_cast<short>(-0x8000 + 0x7F - 0x21));
            while (n - i >= 8) {
                const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(w + j), units);
                const unsigned printable = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmplt_epi16(_mm_sub_epi16(units, bias), printableCount)));
                const unsigned copied = printable == 0xFFFF ? 8 : static_cast<unsigned>(__builtin_ctz(~printable)) / 2;
                i += copied;
                j += copied;
                if (copied < 8)
                    break;
            }
            if (i == n)
                break;
#endif
            if (stops[u[i]])
                break;
            w[j++] = u[i++];
        }
    }
    WELMO_ASSERT(j <= n);
    if (j == 0)
        return NSString::empty();
    return NSString::withBulkUnits(std::move(buffer), j);
}

} // namespace welmo
