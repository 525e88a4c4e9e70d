#include "blocks.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/platform/foundation/vector_units.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <immintrin.h>

namespace welmo::detail {

namespace {

struct IsFeed {
    bool operator()(unichar c) const { return isFeedCharacter(c); }
};

struct InByteTable {
    const std::uint8_t* table;
    bool operator()(unichar c) const { return table[c]; }
};

// Collapses eight units of blanks at a time with SSSE3: their class is
// decided by comparisons (by the class table when a unit may be a blank
// beyond ASCII), and the kept units are packed together by one shuffle.
class BlankBlocks {
public:
    BlankBlocks(bool feeds, const std::uint8_t* classTable)
        : m_feeds(feeds), m_classTable(classTable), m_shape(feeds ? whiteShape(classTable) : spaceShape(classTable)),
          m_enabled(vectorUnits() >= VectorUnits::SSSE3 && m_shape.usable)
    {
    }

    // Collapses the eight units at p into out, writing up to eight units;
    // answers how many count, or -1 when the unit loop must do it. Only for
    // a machine with SSSE3 (enabled()).
    bool enabled() const { return m_enabled; }
    bool feeds() const { return m_feeds; }
    const std::uint8_t* classTable() const { return m_classTable; }

    __attribute__((target("ssse3,popcnt"))) int operator()(const unichar* p, unichar* out, bool& previousInRun) const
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
    const Shape& shape() const { return m_shape; }

private:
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
__attribute__((target("ssse3,popcnt"), flatten)) unichar* collapseBlanksSSSE3(const unichar* from, const unichar* to,
                                                                        unichar* out, InByteTable inRun,
                                                                        const BlankBlocks& blocks)
{
    return collapseLoop(from, to, out, inRun, blocks, u' ');
}

// The whole loop with AVX-512, sixteen units at a time: the blanks are
// found by comparisons into a mask (by the class table when a unit may be a
// blank beyond ASCII), and the kept units, widened to 32 bits, are packed by
// one compress and narrowed back.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt,bmi2"))) unichar*
collapseBlanksAVX512(const unichar* from, const unichar* to, unichar* out, InByteTable inRun, const BlankBlocks& blocks)
{
    const BlankBlocks::Shape& shape = blocks.shape();
    const bool feeds = blocks.feeds();
    const __m256i space = _mm256_set1_epi16(0x20), tab = _mm256_set1_epi16(0x09);
    const __m256i wideLow = _mm256_set1_epi16(static_cast<short>(shape.wideLow));
    const __m256i wideHigh = _mm256_set1_epi16(static_cast<short>(shape.wideHigh));
    const __m256i nextLine = _mm256_set1_epi16(0x85), noBreak = _mm256_set1_epi16(0xA0);
    const __m256i byteOrderMark = _mm256_set1_epi16(static_cast<short>(0xFEFF));
    const __m256i objectReplacement = _mm256_set1_epi16(static_cast<short>(0xFFFC));
    const __m256i endOfText = _mm256_set1_epi16(0x03), lineFeed = _mm256_set1_epi16(0x0A);
    const __m256i carriageReturn = _mm256_set1_epi16(0x0D);
    unsigned previousInRun = 0;
    const unichar* p = from;
    for (; to - p >= 16; p += 16) {
        const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __mmask16 maybeWideBlank = _mm256_cmpeq_epi16_mask(units, nextLine) | _mm256_cmpeq_epi16_mask(units, noBreak)
            | (_mm256_cmpge_epu16_mask(units, wideLow) & _mm256_cmple_epu16_mask(units, wideHigh))
            | _mm256_cmpeq_epi16_mask(units, byteOrderMark) | _mm256_cmpeq_epi16_mask(units, objectReplacement);
        unsigned blank;
        if (!maybeWideBlank) {
            blank = _mm256_cmpeq_epi16_mask(units, space) | _mm256_cmpeq_epi16_mask(units, tab);
            if (feeds) {
                blank |= _mm256_cmpeq_epi16_mask(units, endOfText)
                    | (_mm256_cmpge_epu16_mask(units, lineFeed) & _mm256_cmple_epu16_mask(units, carriageReturn));
            }
        } else {
            blank = 0;
            for (unsigned lane = 0; lane < 16; ++lane)
                blank |= unsigned(inRun.table[p[lane]]) << lane;
        }
        const unsigned keep = ~(blank & ((blank << 1) | previousInRun)) & 0xFFFFu;
        const __m256i replaced = _mm256_mask_blend_epi16(static_cast<__mmask16>(blank), units, space);
        // The masked forms of the widening and narrowing, with every lane
        // chosen: the plain forms start from an undefined register, which
        // GCC 12 takes for an uninitialised variable.
        const __m512i wide = _mm512_maskz_cvtepu16_epi32(0xFFFF, replaced);
        const __m512i packed = _mm512_maskz_compress_epi32(static_cast<__mmask16>(keep), wide);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_maskz_cvtepi32_epi16(0xFFFF, packed));
        out += __builtin_popcount(keep);
        previousInRun = blank >> 15;
    }
    bool previous = previousInRun;
    for (; p < to; ++p) {
        const bool in = inRun(*p);
        *out = in ? u' ' : *p;
        out += !(in & previous);
        previous = in;
    }
    return out;
}

// Eight units at a time are compared with the eight feed characters; the
// first matching lane is the answer.
const unichar* findFeedCharacterSSE2(const unichar* p, const unichar* end)
{
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi16(0x000A), carriageReturn = _mm_set1_epi16(0x000D);
    const __m128i formFeed = _mm_set1_epi16(0x000C), endOfText = _mm_set1_epi16(0x0003);
    const __m128i lineSeparator = _mm_set1_epi16(0x2028), paragraphSeparator = _mm_set1_epi16(0x2029);
    const __m128i objectReplacement = _mm_set1_epi16(short(0xFFFC)), byteOrderMark = _mm_set1_epi16(short(0xFEFF));
    while (end - p >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, lineFeed), _mm_cmpeq_epi16(units, carriageReturn)),
                         _mm_or_si128(_mm_cmpeq_epi16(units, formFeed), _mm_cmpeq_epi16(units, endOfText))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, lineSeparator), _mm_cmpeq_epi16(units, paragraphSeparator)),
                         _mm_or_si128(_mm_cmpeq_epi16(units, objectReplacement), _mm_cmpeq_epi16(units, byteOrderMark))));
        if (const int mask = _mm_movemask_epi8(hits))
            return p + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
        p += 8;
    }
#endif
    while (p < end && !isFeedCharacter(*p))
        ++p;
    return p;
}

// The same with AVX-512, thirty-two units at a time.
__attribute__((target("avx512f,avx512bw,avx512vl,bmi"))) const unichar* findFeedCharacterAVX512(const unichar* p,
                                                                                               const unichar* end)
{
    const __m512i lineFeed = _mm512_set1_epi16(0x000A), carriageReturn = _mm512_set1_epi16(0x000D);
    const __m512i formFeed = _mm512_set1_epi16(0x000C), endOfText = _mm512_set1_epi16(0x0003);
    const __m512i lineSeparator = _mm512_set1_epi16(0x2028), paragraphSeparator = _mm512_set1_epi16(0x2029);
    const __m512i objectReplacement = _mm512_set1_epi16(short(0xFFFC)), byteOrderMark = _mm512_set1_epi16(short(0xFEFF));
    while (end - p >= 32) {
        const __m512i units = _mm512_loadu_si512(p);
        const __mmask32 hits = _mm512_cmpeq_epi16_mask(units, lineFeed) | _mm512_cmpeq_epi16_mask(units, carriageReturn)
            | _mm512_cmpeq_epi16_mask(units, formFeed) | _mm512_cmpeq_epi16_mask(units, endOfText)
            | _mm512_cmpeq_epi16_mask(units, lineSeparator) | _mm512_cmpeq_epi16_mask(units, paragraphSeparator)
            | _mm512_cmpeq_epi16_mask(units, objectReplacement) | _mm512_cmpeq_epi16_mask(units, byteOrderMark);
        if (hits)
            return p + __builtin_ctz(hits);
        p += 32;
    }
    return findFeedCharacterSSE2(p, end);
}

} // namespace

FindFeed feedFinder() { return vectorUnits() >= VectorUnits::AVX512 ? findFeedCharacterAVX512 : findFeedCharacterSSE2; }

unichar* collapseBlanks(const unichar* from, const unichar* to, unichar* out, bool feeds)
{
    const InByteTable inRun { feeds ? whiteByteTable() : spaceByteTable() };
    const BlankBlocks blocks(feeds, inRun.table);
    if (blocks.enabled() && vectorUnits() >= VectorUnits::AVX512)
        return collapseBlanksAVX512(from, to, out, inRun, blocks);
    if (blocks.enabled())
        return collapseBlanksSSSE3(from, to, out, inRun, blocks);
    return collapseLoop(from, to, out, inRun, NoBlocks {}, u' ');
}

unichar* collapseFeeds(const unichar* from, const unichar* to, unichar* out)
{
    return collapseLoop(from, to, out, IsFeed {}, NoBlocks {}, u'\n');
}

} // namespace welmo::detail
