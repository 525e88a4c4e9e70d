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
        : m_feeds(feeds), m_classTable(classTable), m_shape(feeds ? whiteShape(classTable) : spaceShape(classTable)),
          m_enabled(hasSSSE3() && m_shape.usable)
    {
    }

    // Collapses the eight units at p into out, writing up to eight units;
    // answers how many count, or -1 when the unit loop must do it. Only for
    // a machine with SSSE3 (enabled()).
    bool enabled() const { return m_enabled; }

    __attribute__((target("ssse3"))) int operator()(const unichar* p, unichar* out, bool& previousInRun) const
    {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i zero = _mm_setzero_si128();
        auto equals = [&](short c) { return _mm_cmpeq_epi16(units, _mm_set1_epi16(c)); };
        auto atMost = [&](unsigned short c) { return _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(short(c))), zero); };
        // A block without a unit that may be a blank beyond ASCII (U+0085,
        // U+00A0, U+FEFF, U+FFFC, or the class's span of wide blanks,
        // U+1680 to U+3000 today) is decided by comparisons alone.
        const __m128i wide = _mm_andnot_si128(atMost(m_shape.wideLow - 1), atMost(m_shape.wideHigh));
        const __m128i maybeWideBlank = _mm_or_si128(_mm_or_si128(_mm_or_si128(equals(0x85), equals(0xA0)), wide),
                                                    _mm_or_si128(equals(short(0xFEFF)), equals(short(0xFFFC))));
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
    // What the comparisons assume of a class: its ASCII members are the ones
    // they test, and its other members are U+0085, U+00A0, U+FEFF, U+FFFC or
    // lie in [wideLow, wideHigh]. Checked once against the class table; a
    // class of another shape goes through the unit loop.
    struct Shape {
        bool usable = false;
        unsigned short wideLow = 0x85, wideHigh = 0x85;
    };
    static Shape shapeOf(const std::uint8_t* table, bool feeds)
    {
        for (unsigned c = 0; c < 0x80; ++c) {
            const bool tested = c == 0x20 || c == 0x09 || (feeds && (c == 0x03 || (c >= 0x0A && c <= 0x0D)));
            if (bool(table[c]) != tested)
                return {};
        }
        unsigned low = 0xFFFF, high = 0;
        for (unsigned c = 0x80; c <= 0xFFFF; ++c) {
            if (!table[c] || c == 0x85 || c == 0xA0 || c == 0xFEFF || c == 0xFFFC)
                continue;
            if (c < 0x100)
                return {};
            low = std::min(low, c);
            high = std::max(high, c);
        }
        Shape shape;
        shape.usable = true;
        if (low <= high) {
            shape.wideLow = static_cast<unsigned short>(low);
            shape.wideHigh = static_cast<unsigned short>(high);
        }
        return shape;
    }
    static const Shape& spaceShape(const std::uint8_t* table)
    {
        static const Shape shape = shapeOf(table, false);
        return shape;
    }
    static const Shape& whiteShape(const std::uint8_t* table)
    {
        static const Shape shape = shapeOf(table, true);
        return shape;
    }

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
    Shape m_shape;
    bool m_enabled;
};

// No block is collapsed at once: every unit goes through the unit loop.
struct NoBlocks {
    int operator()(const unichar*, unichar*, bool&) const { return -1; }
};

// Writes `replacement` once for every run of units of the class in
// [from, to) to out, and answers the end of what it wrote; `blocks` may take
// eight units at a time.
template <typename InRun, typename Blocks>
unichar* collapseLoop(const unichar* from, const unichar* to, unichar* out, InRun inRun, Blocks blocks, unichar replacement)
{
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
        // continues a run. Words and blanks alternate too often for a branch
        // to guess them.
        for (const unichar* stop = p + std::min<std::ptrdiff_t>(to - p, 8); p < stop; ++p) {
            const unichar c = *p;
            const bool in = inRun(c);
            *destination = in ? replacement : c;
            destination += !(in & previousInRun);
            previousInRun = in;
        }
    }
    return destination;
}

// The same loop compiled for SSSE3 as a whole, so that the blocks are inlined.
__attribute__((target("ssse3"), flatten)) unichar* collapseBlanksSSSE3(const unichar* from, const unichar* to,
                                                                        unichar* out, InByteTable inRun,
                                                                        const BlankBlocks& blocks)
{
    return collapseLoop(from, to, out, inRun, blocks, u' ');
}

template <typename InRun, typename Loop>
NSString collapseRuns(const NSString& receiver, InRun inRun, Loop loop, unsigned checkLine)
{
    return rewriteFromFirstTouched(receiver, inRun, [&](const unichar* from, const unichar* to, unichar* out) {
        unichar* destination = loop(from, to, out);
        if (destination - out > to - from)
            detail::failAssertion("Classes/NSString+", checkLine, "(dst-buffer)<=length");
        return destination;
    });
}

} // namespace

NSString stringByRemovingMultipleSpacesAndFeeds(const NSString& receiver, bool feeds)
{
    const InByteTable inRun = spacesOrWhite(feeds);
    const BlankBlocks blocks(feeds, inRun.table);
    return collapseRuns(receiver, inRun, [&](const unichar* from, const unichar* to, unichar* out) {
        if (blocks.enabled())
            return collapseBlanksSSSE3(from, to, out, inRun, blocks);
        return collapseLoop(from, to, out, inRun, NoBlocks {}, u' ');
    }, 618);
}

NSString stringByRemovingMultipleFeeds(const NSString& receiver)
{
    return collapseRuns(receiver, IsFeed {}, [](const unichar* from, const unichar* to, unichar* out) {
        return collapseLoop(from, to, out, IsFeed {}, NoBlocks {}, u'\n');
    }, 660);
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
