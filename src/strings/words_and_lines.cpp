#include "welmo/strings/words_and_lines.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/characters/folding_tables.hpp"
#include "welmo/platform/foundation/vector_units.hpp"

#include <algorithm>
#include <cstring>
#include <immintrin.h>

namespace welmo {

namespace {

constexpr NSRange kNotFound { NSNotFound, 0 };

// The run around the index of units for which inRun holds.
template <typename InRun>
NSRange runAtIndex(const NSString& receiver, std::uint32_t index, InRun inRun)
{
    const std::uint32_t n = receiver.length();
    if (index >= n)
        return kNotFound;
    const unichar* units = receiver.characters();
    std::uint32_t end = index;
    while (end < n && inRun(units[end]))
        ++end;
    std::uint32_t start = index + 1;
    while (start > 0 && inRun(units[start - 1]))
        --start;
    if (end <= start)
        return kNotFound;
    return { start, end - start };
}

// The first feed character in [p, end), or end. Eight units at a time are
// compared with the eight feed characters; the first matching lane is the
// answer.
const unichar* findFeedCharacter(const unichar* p, const unichar* end)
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
    return findFeedCharacter(p, end);
}

NSString substringOrEmpty(const NSString& receiver, NSRange range)
{
    return range.location == NSNotFound ? NSString::empty() : receiver.substringWithRange(range);
}

bool allInBitmap(const NSString& receiver, const std::uint8_t* bitmap)
{
    const std::u16string_view units = receiver.view();
    return std::all_of(units.begin(), units.end(), [bitmap](unichar c) { return isCharacterInBitmap(bitmap, c); });
}

} // namespace

NSRange getWordRangeAtIndex(const NSString& receiver, std::uint32_t index)
{
    const std::uint8_t* alphanumeric = alphaNumCharacterSetRep();
    return runAtIndex(receiver, index, [alphanumeric](unichar c) { return isCharacterInBitmap(alphanumeric, c); });
}

NSString getWordAtIndex(const NSString& receiver, std::uint32_t index)
{
    return substringOrEmpty(receiver, getWordRangeAtIndex(receiver, index));
}

NSRange getSubstringRangeAtIndex(const NSString& receiver, std::uint32_t index, const std::uint8_t* separators)
{
    return runAtIndex(receiver, index, [separators](unichar c) { return !isCharacterInBitmap(separators, c); });
}

NSString getSubstringAtIndex(const NSString& receiver, std::uint32_t index, const std::uint8_t* separators)
{
    return substringOrEmpty(receiver, getSubstringRangeAtIndex(receiver, index, separators));
}

std::vector<NSString> lines(const NSString& receiver)
{
    // The lines together cover the receiver, so they share its buffer.
    std::vector<NSString> result;
    const NSString::PieceMaker pieces(receiver);
    const unichar* const units = receiver.characters();
    const unichar* const end = units + receiver.length();
    const unichar* start = units;
    const unichar* p = units;
    const auto findFeed = vectorUnits() >= VectorUnits::AVX512 ? findFeedCharacterAVX512 : findFeedCharacter;
    while (p < end) {
        p = findFeed(p, end);
        if (p == end)
            break;
        if (*p == u'\r' && p + 1 < end && p[1] == u'\n')
            ++p;
        ++p;
        result.push_back(pieces.piece({ static_cast<std::uint32_t>(start - units), static_cast<std::uint32_t>(p - start) }));
        start = p;
    }
    if (start < end)
        result.push_back(pieces.piece({ static_cast<std::uint32_t>(start - units), static_cast<std::uint32_t>(end - start) }));
    return result;
}

NSString feedOfLine(const NSString& receiver)
{
    const std::u16string_view units = receiver.view();
    std::size_t start = units.size();
    while (start > 0 && isFeedCharacter(units[start - 1]))
        --start;
    if (start == units.size())
        return NSString::empty();
    return NSString(units.substr(start));
}

bool containsWhiteCharacter(const NSString& receiver)
{
    const std::uint8_t* white = whiteCharacterSetRep();
    const std::u16string_view units = receiver.view();
    return std::any_of(units.rbegin(), units.rend(), [white](unichar c) { return isCharacterInBitmap(white, c); });
}

bool isAsciiString(const NSString& receiver)
{
    const std::u16string_view units = receiver.view();
    return std::all_of(units.begin(), units.end(), [](unichar c) { return c <= 0x7F; });
}

bool isUmlautedString(const NSString& receiver)
{
    const unichar* accents = initUmlautsCharsTable();
    const std::u16string_view units = receiver.view();
    return std::any_of(units.begin(), units.end(), [accents](unichar c) { return accents[c] != c; });
}

bool isSpaceString(const NSString& receiver) { return allInBitmap(receiver, spaceCharacterSetRep()); }
bool isWhiteString(const NSString& receiver) { return allInBitmap(receiver, whiteCharacterSetRep()); }

bool isMashedWord(const NSString& receiver)
{
    const std::uint32_t n = receiver.length();
    if (n <= 2)
        return false;
    const unichar* u = receiver.characters();
    const std::uint8_t* upper = upperCharacterSetRep();
    const std::uint8_t* lower = lowerCharacterSetRep();
    if (!isCharacterInBitmap(upper, u[0]))
        return false;
    std::uint32_t i = 1;
    while (i < n && isCharacterInBitmap(lower, u[i]))
        ++i;
    if (i == 1 || i == n)
        return false;
    return isCharacterInBitmap(upper, u[i]) && i + 1 < n && isCharacterInBitmap(lower, u[i + 1]);
}

} // namespace welmo
