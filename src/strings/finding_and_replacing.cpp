/*
 * Counts and finds units in a string, and makes copies with units or strings replaced or letters
 * rotated. The shorter overloads fill in a start of 0 or a case-sensitive search and pass on to
 * the fullest one. Searches look at the view that from() cuts at start, and report positions
 * counted from the receiver's beginning, or NSNotFound. Replacement edits a mutable copy with the
 * functions of editing.hpp, so the receiver keeps its text.
 */
#include "welmo/strings/finding_and_replacing.hpp"

#include "welmo/characters/folding_tables.hpp"
#include "welmo/strings/editing.hpp"

#include <algorithm>
#include <array>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace welmo {

namespace {

// two() is NO for units without case, such as digits, whose forms coincide.
struct CaseForms {
    unichar up, lo;
    bool two() const { return lo != up; }
};

// lo is derived from up and not from c, so c itself need not be either of the two. For 'a' the
// forms are 'A' and 'a'.
CaseForms caseForms(unichar c)
{
    const unichar up = toUpper(c);
    return { up, toLower(up) };
}

// The number of units equal to c in [p, end). Eight units at a time are
// compared; each lane of a 16-bit accumulator counts its matches, and the
// lanes are summed before they can overflow.
std::uint32_t countUnit(const unichar* p, const unichar* end, unichar c)
{
    std::uint32_t count = 0;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
    const __m128i ones = _mm_set1_epi16(1);
    while (end - p >= 16) {
        // 2 x 8 lanes, each counting at most 2 per round: 8192 rounds stay
        // below 32768, the largest count the summing below takes as signed.
        const std::ptrdiff_t rounds = std::min<std::ptrdiff_t>((end - p) / 16, 8192);
        __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
        for (std::ptrdiff_t r = 0; r < rounds; ++r, p += 16) {
            // A matching lane compares as all ones, which is -1, so subtracting it adds 1 to the
            // count.
            a = _mm_sub_epi16(a, _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), needle));
            b = _mm_sub_epi16(b, _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), needle));
        }
        // Multiplying by ones and adding neighbours widens eight 16-bit counts to four 32-bit
        // sums; the two shuffles then add these into the lowest lane. If every unit of 8192 rounds
        // matches, a lane holds 16384, a pair 32768 and the total is 131072, which is 8192 * 16.
        __m128i sums = _mm_madd_epi16(_mm_add_epi16(a, b), ones);
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
        count += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums));
    }
#endif
    // Takes the last units, fewer than 16 after the vector loop, or the whole run without SSE2.
    for (; p < end; ++p)
        count += *p == c;
    return count;
}

// The first unit equal to c in [p, end), or end.
const unichar* findUnit(const unichar* p, const unichar* end, unichar c)
{
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
    while (end - p >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Two mask bits stand for one unit: a first match in lane 2 sets bits 4 and 5, and 4 / 2
        // gives the offset.
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(units, needle)))
            return p + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
        p += 8;
    }
#endif
    while (p < end && *p != c)
        ++p;
    return p;
}

// The units from start to the end, or an empty view when start is at or
// past the end (or the receiver nil).
std::u16string_view from(const NSString& receiver, std::uint32_t start)
{
    return start < receiver.length() ? receiver.view().substr(start) : std::u16string_view();
}

// found must point into the receiver's own units or equal end. The test for end comes first
// because an empty view may hold null pointers, which must not be subtracted from the receiver's.
std::uint32_t indexOf(const NSString& receiver, const unichar* found, const unichar* end)
{
    return found == end ? NSNotFound : static_cast<std::uint32_t>(found - receiver.characters());
}

} // namespace

std::uint32_t countCharacter(const NSString& receiver, unichar c) { return countCharacter(receiver, c, 0, false); }

std::uint32_t countCharacter(const NSString& receiver, unichar c, bool caseInsensitive)
{
    return countCharacter(receiver, c, 0, caseInsensitive);
}

std::uint32_t countCharacter(const NSString& receiver, unichar c, std::uint32_t start, bool caseInsensitive)
{
    const std::u16string_view units = from(receiver, start);
    const unichar* begin = units.data();
    const unichar* end = begin + units.size();
    if (!caseInsensitive)
        return countUnit(begin, end, c);
    const CaseForms forms = caseForms(c);
    const std::uint32_t upper = countUnit(begin, end, forms.up);
    // The second pass runs only when the forms differ; otherwise each match would be counted
    // twice.
    return forms.two() ? upper + countUnit(begin, end, forms.lo) : upper;
}

std::uint32_t findCharacter(const NSString& receiver, unichar c) { return findCharacter(receiver, c, 0, false); }

std::uint32_t findCharacter(const NSString& receiver, unichar c, bool caseInsensitive)
{
    return findCharacter(receiver, c, 0, caseInsensitive);
}

std::uint32_t findCharacter(const NSString& receiver, unichar c, std::uint32_t start, bool caseInsensitive)
{
    const std::u16string_view units = from(receiver, start);
    const unichar* begin = units.data();
    const unichar* end = begin + units.size();
    if (!caseInsensitive)
        return indexOf(receiver, findUnit(begin, end, c), end);
    const CaseForms forms = caseForms(c);
    const unichar* found = findUnit(begin, end, forms.up);
    if (found == end && forms.two())
        found = findUnit(begin, end, forms.lo);
    // Measured from the receiver's first unit, so start need not be added.
    return indexOf(receiver, found, end);
}

std::uint32_t findOneOf(const NSString& receiver, const NSString& set) { return findOneOf(receiver, set, 0, false); }

std::uint32_t findOneOf(const NSString& receiver, const NSString& set, bool caseInsensitive)
{
    return findOneOf(receiver, set, 0, caseInsensitive);
}

// A nil set, an empty set and a start past the end all answer NSNotFound.
std::uint32_t findOneOf(const NSString& receiver, const NSString& set, std::uint32_t start, bool caseInsensitive)
{
    if (set.isNil())
        return NSNotFound;
    const std::u16string_view members = set.view();
    auto inSet = [members](unichar u) { return members.find(u) != std::u16string_view::npos; };
    const unichar* upper = initUpperCharsTable();
    const unichar* lower = initLowerCharsTable();
    const std::u16string_view units = from(receiver, start);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const unichar u = units[i];
        bool matches;
        if (!caseInsensitive) {
            matches = inSet(u);
        } else {
            // Only the text is folded, not the set, so both forms of the unit are looked up. With
            // the set "x", a text unit 'X' fails as 'X' and matches as 'x'.
            const unichar up = upper[u];
            const unichar lo = lower[up];
            matches = inSet(up) || (lo != up && inSet(lo));
        }
        if (matches)
            return start + static_cast<std::uint32_t>(i);
    }
    return NSNotFound;
}

NSString stringByReplacingCharacter(const NSString& receiver, unichar c1, unichar c2)
{
    return stringByReplacingCharacter(receiver, c1, c2, true);
}

NSString stringByReplacingCharacter(const NSString& receiver, unichar c1, unichar c2, bool caseSensitive)
{
    if (receiver.isNil())
        return receiver;
    // The edit works on this copy; its units are then moved into the result, so copy must not be
    // read afterwards.
    NSMutableString copy(receiver);
    replaceCharacter(copy, c1, c2, caseSensitive);
    return NSString(std::move(copy.units()));
}

NSString stringByReplacingString(const NSString& receiver, const NSString& s1, const NSString& s2)
{
    return stringByReplacingString(receiver, s1, s2, true);
}

NSString stringByReplacingString(const NSString& receiver, const NSString& s1, const NSString& s2, bool caseSensitive)
{
    if (receiver.isNil())
        return receiver;
    NSMutableString copy(receiver);
    replaceString(copy, s1, s2, caseSensitive);
    return NSString(std::move(copy.units()));
}

NSString stringByRotating(const NSString& receiver, std::uint32_t k)
{
    // Whole turns drop out: 28 rotates by 2, and 26 gives the receiver back unchanged.
    k %= 26;
    if (receiver.isEmpty() || k == 0)
        return receiver;
    std::array<unichar, 128> rotated;
    // Every entry first maps to itself, so digits and punctuation pass through; the next loop
    // overwrites the letters alone.
    for (unichar c = 0; c < 128; ++c)
        rotated[c] = c;
    for (unichar i = 0; i < 26; ++i) {
        // The remainder wraps past z: with k = 3, 'y' has i = 24, and 27 % 26 = 1 gives 'b'.
        rotated[u'a' + i] = static_cast<unichar>(u'a' + (i + k) % 26);
        rotated[u'A' + i] = static_cast<unichar>(u'A' + (i + k) % 26);
    }
    std::u16string units(receiver.view());
    for (unichar& c : units) {
        // The table ends at 127, so this test both bounds the index and leaves accented letters as
        // they are.
        if (c < 128)
            c = rotated[c];
    }
    return NSString(std::move(units));
}

// Its own inverse, as 13 + 13 makes a full turn of 26.
NSString stringByRotating13(const NSString& receiver) { return stringByRotating(receiver, 13); }

} // namespace welmo
