#include "welmo/strings/trimming.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/platform/foundation/assert.hpp"
#include "welmo/platform/foundation/string_services.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <immintrin.h>

namespace welmo {

namespace {

struct InBitmap {
    const std::uint8_t* bitmap;
    bool operator()(unichar c) const { return isCharacterInBitmap(bitmap, c); }
};

struct IsFeed {
    bool operator()(unichar c) const { return isFeedCharacter(c); }
};

struct IsUnit {
    unichar unit;
    bool operator()(unichar c) const { return c == unit; }
};

struct InByteTable {
    const std::uint8_t* table;
    bool operator()(unichar c) const { return table[c]; }
};

// The space or white class as a byte per unit: a load and no bit arithmetic
// in the scanning loops.
InByteTable spacesOrWhite(bool feeds) { return { feeds ? detail::whiteByteTable() : detail::spaceByteTable() }; }

enum class Ends { Leading, Trailing, Both };

// The receiver without the removable units at the chosen ends.
template <typename Removable>
NSString trimEnds(const NSString& receiver, Ends ends, Removable removable)
{
    if (receiver.isNil())
        return receiver;
    const std::uint32_t n = receiver.length();
    const unichar* units = receiver.characters();
    std::uint32_t start = 0;
    if (ends != Ends::Trailing) {
        while (start < n && removable(units[start]))
            ++start;
    }
    if (start == n)
        return NSString::empty();
    std::uint32_t end = n;
    if (ends != Ends::Leading) {
        while (end > start && removable(units[end - 1]))
            --end;
    }
    if (end == start)
        return NSString::empty();
    if (start == 0 && end == n)
        return receiver;
    return NSString(std::u16string_view(units + start, end - start));
}

template <typename Removable>
NSRange trimRange(const NSString& receiver, NSRange range, Removable removable)
{
    const unichar* units = receiver.characters();
    const std::uint32_t limit = range.location + range.length;
    std::uint32_t start = range.location;
    while (start < limit && removable(units[start]))
        ++start;
    if (start == limit)
        return { limit, 0 };
    std::uint32_t end = limit - 1;
    while (end > start && removable(units[end]))
        --end;
    return { start, end - start + 1 };
}

// A copy of the receiver rewritten from its first unit that `touches` holds
// for: the units before it are copied as they are, the rest go through
// `rewrite(from, to, out)`, which answers the end of what it wrote. The
// receiver itself when no unit is touched, or when memory runs out.
template <typename Touches, typename Rewrite>
NSString rewriteFromFirstTouched(const NSString& receiver, Touches touches, Rewrite rewrite)
{
    const std::size_t n = receiver.length();
    const unichar* source = receiver.characters();
    std::size_t i = 0;
    while (i < n && !touches(source[i]))
        ++i;
    if (i == n)
        return receiver;
    BulkBuffer work = BulkBuffer::allocate(n * sizeof(unichar));
    if (!work)
        return receiver;
    unichar* buffer = work.as<unichar>();
    std::memcpy(buffer, source, i * sizeof(unichar));
    const unichar* end = rewrite(source + i, source + n, buffer + i);
    return NSString::withBulkUnits(std::move(work), static_cast<std::size_t>(end - buffer));
}

// Collapses eight units of blanks at a time with SSSE3: their class is
// decided by comparisons (by the class table when a unit may be a blank
// beyond ASCII), and the kept units are packed together by one shuffle.
class BlankBlocks {
public:
    BlankBlocks(bool feeds, const std::uint8_t* classTable)
        : m_feeds(feeds), m_classTable(classTable), m_enabled(hasSSSE3())
    {
    }

    // Collapses the eight units at p into out, writing up to eight units;
    // answers how many count, or -1 when the unit loop must do it.
    __attribute__((target("ssse3"))) int operator()(const unichar* p, unichar* out, bool& previousInRun) const
    {
        if (!m_enabled)
            return -1;
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i zero = _mm_setzero_si128();
        auto equals = [&](short c) { return _mm_cmpeq_epi16(units, _mm_set1_epi16(c)); };
        auto atMost = [&](unsigned short c) { return _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(short(c))), zero); };
        // Blanks beyond ASCII are U+0085, U+00A0, and U+1680 and above; a
        // block without such units is decided by comparisons alone.
        const __m128i maybeWideBlank = _mm_or_si128(_mm_or_si128(equals(0x85), equals(0xA0)),
                                                    _mm_andnot_si128(atMost(0x167F), _mm_set1_epi16(-1)));
        __m128i blank;
        if (!_mm_movemask_epi8(maybeWideBlank)) {
            // Space and tab; with feeds also U+0003 and U+000A to U+000D.
            blank = _mm_or_si128(equals(0x20), equals(0x09));
            if (m_feeds)
                blank = _mm_or_si128(blank, _mm_or_si128(equals(0x03), _mm_andnot_si128(atMost(0x09), atMost(0x0D))));
        } else {
            alignas(16) std::int16_t lanes[8];
            for (int lane = 0; lane < 8; ++lane)
                lanes[lane] = static_cast<std::int16_t>(-static_cast<int>(m_classTable[p[lane]]));
            blank = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        }
        const unsigned inRun = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(blank, zero)));
        const unsigned keep = ~(inRun & ((inRun << 1) | unsigned(previousInRun))) & 0xFFu;
        const __m128i replaced = _mm_or_si128(_mm_and_si128(blank, _mm_set1_epi16(0x20)), _mm_andnot_si128(blank, units));
        const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffles()[keep].bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(replaced, shuffle));
        previousInRun = (inRun >> 7) & 1u;
        return __builtin_popcount(keep);
    }

private:
    static bool hasSSSE3()
    {
        static const bool has = __builtin_cpu_supports("ssse3");
        return has;
    }
    // For each set of kept lanes, the byte shuffle that moves them to the front.
    struct alignas(16) Shuffle {
        std::int8_t bytes[16];
    };
    static const Shuffle* shuffles()
    {
        static const auto table = [] {
            std::array<Shuffle, 256> masks {};
            for (unsigned keep = 0; keep < 256; ++keep) {
                int next = 0;
                for (int lane = 0; lane < 8; ++lane) {
                    if (keep & (1u << lane)) {
                        masks[keep].bytes[next++] = static_cast<std::int8_t>(2 * lane);
                        masks[keep].bytes[next++] = static_cast<std::int8_t>(2 * lane + 1);
                    }
                }
                while (next < 16)
                    masks[keep].bytes[next++] = -1; // a zero byte, past what is counted
            }
            return masks;
        }();
        return table.data();
    }

    bool m_feeds;
    const std::uint8_t* m_classTable;
    bool m_enabled;
};

// No block is collapsed at once: every unit goes through the unit loop.
struct NoBlocks {
    int operator()(const unichar*, unichar*, bool&) const { return -1; }
};

// Writes `replacement` once for every run of units of the class; `blocks`
// may take eight units at a time.
template <typename InRun, typename Blocks>
NSString collapseRuns(const NSString& receiver, InRun inRun, Blocks blocks, unichar replacement, unsigned checkLine)
{
    return rewriteFromFirstTouched(receiver, inRun, [&](const unichar* from, const unichar* to, unichar* out) {
        unichar* destination = out;
        bool previousInRun = false;
        const unichar* p = from;
        while (p < to) {
            if (to - p >= 8) {
                if (const int written = blocks(p, destination, previousInRun); written >= 0) {
                    destination += written;
                    p += 8;
                    continue;
                }
            }
            // Without branches: every unit is written, as itself or as the
            // replacement, and the write position moves on unless the unit
            // continues a run. Words and blanks alternate too often for a
            // branch to guess them.
            for (const unichar* stop = p + std::min<std::ptrdiff_t>(to - p, 8); p < stop; ++p) {
                const unichar c = *p;
                const bool in = inRun(c);
                *destination = in ? replacement : c;
                destination += !(in & previousInRun);
                previousInRun = in;
            }
        }
        if (destination - out > to - from)
            detail::failAssertion("Classes/NSString+", checkLine, "(dst-buffer)<=length");
        return destination;
    });
}

} // namespace

NSString stringByRemovingMultipleSpacesAndFeeds(const NSString& receiver, bool feeds)
{
    const InByteTable inRun = spacesOrWhite(feeds);
    return collapseRuns(receiver, inRun, BlankBlocks(feeds, inRun.table), u' ', 618);
}

NSString stringByRemovingMultipleFeeds(const NSString& receiver)
{
    return collapseRuns(receiver, IsFeed {}, NoBlocks {}, u'\n', 660);
}

NSString stringByTrimmingFeeds(const NSString& receiver) { return trimEnds(receiver, Ends::Trailing, IsFeed {}); }

NSString stringByTrimmingSpacesOfLeftSideAndFeeds(const NSString& receiver, bool feeds)
{
    return trimEnds(receiver, Ends::Leading, spacesOrWhite(feeds));
}

NSString stringByTrimmingSpacesOfRightSideAndFeeds(const NSString& receiver, bool feeds)
{
    return trimEnds(receiver, Ends::Trailing, spacesOrWhite(feeds));
}

NSString stringByTrimmingSpacesAndFeeds(const NSString& receiver, bool feeds)
{
    return trimEnds(receiver, Ends::Both, spacesOrWhite(feeds));
}

NSRange trimWhiteSpacesInRange(const NSString& receiver, NSRange range)
{
    return trimRange(receiver, range, spacesOrWhite(true));
}

NSRange trimSpacesInRange(const NSString& receiver, NSRange range, bool feeds)
{
    return trimRange(receiver, range, spacesOrWhite(feeds));
}

NSString stringByTrimmingSpacesInRange(const NSString& receiver, NSRange range, bool feeds)
{
    const NSRange trimmed = trimSpacesInRange(receiver, range, feeds);
    if (trimmed.length == 0)
        return NSString::empty();
    return NSString(receiver.view().substr(trimmed.location, trimmed.length));
}

NSString stringByTrimmingWhiteSpaces(const NSString& receiver)
{
    if (receiver.isNil())
        return receiver;
    NSMutableString copy(receiver);
    CFStringTrimWhitespace(copy);
    return NSString(std::move(copy.units()));
}

NSString stringByTrimmingCharacter(const NSString& receiver, unichar c) { return trimEnds(receiver, Ends::Both, IsUnit { c }); }

NSString stringByTrimmingPrefixCharacter(const NSString& receiver, unichar c)
{
    return trimEnds(receiver, Ends::Leading, IsUnit { c });
}

NSString stringByTrimmingSuffixCharacter(const NSString& receiver, unichar c)
{
    return trimEnds(receiver, Ends::Trailing, IsUnit { c });
}

NSString stringByTrimmingDigits(const NSString& receiver)
{
    return trimEnds(receiver, Ends::Both, InBitmap { digitCharacterSetRep() });
}

NSString stringByRemovingDigits(const NSString& receiver)
{
    const InBitmap isDigit { digitCharacterSetRep() };
    return rewriteFromFirstTouched(receiver, isDigit, [&](const unichar* from, const unichar* to, unichar* out) {
        for (const unichar* p = from; p < to; ++p) {
            if (!isDigit(*p))
                *out++ = *p;
        }
        return out;
    });
}

} // namespace welmo
