/*
 * Tests strings and ranges for equality, with or without regard to case, and orders runs of units.
 * Plain and general case-insensitive tests go through platformEqual to the platform; the Ascii and
 * NonUmlauted tests go through tableEqual, which treats two units as equal when a folding table
 * gives them the same entry. The string functions settle unequal lengths first, because the table
 * helpers read both runs up to one shared length. The ordering functions share compareFolded,
 * which takes a length for each run.
 */
#include "welmo/strings/comparison.hpp"

#include "ascii_folding.hpp"

#include "welmo/characters/folding_tables.hpp"
#include "welmo/platform/foundation/string_services.hpp"

namespace welmo {

namespace {

// The range selects units of the receiver only; other is compared whole.
bool platformEqual(const NSString& receiver, NSRange range, const NSString& other, CFStringCompareFlags flags)
{
    return CFStringCompareWithOptions(receiver, other, range, flags) == kCFCompareEqualTo;
}

// Walks both runs of units through a fold and stops at the first difference.
template <typename Fold>
bool foldedEqual(const unichar* a, const unichar* b, std::uint32_t length, Fold fold)
{
    // A length of 0 answers YES without reading either run.
    for (std::uint32_t i = 0; i < length; ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// Both runs equal through the table. Eight units at a time: lanes equal as
// they are, or ASCII in both runs and equal once the fold is applied to
// them at once, pass; only the other lanes are looked up in the table.
template <detail::AsciiFold fold>
bool tableEqual(const unichar* a, const unichar* b, std::uint32_t length, const unichar* table)
{
    // i survives the vector loop, so the unit loop at the end resumes where it stopped. With
    // length 19 the blocks start at 0 and 8, and units 16 to 18 are left over.
    std::uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= length; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i same = _mm_cmpeq_epi16(x, y);
        // The mask holds one bit per byte, so two per lane; 0xFFFF means that all eight lanes
        // match.
        if (_mm_movemask_epi8(same) == 0xFFFF)
            continue;
        // The vector fold counts only where both lanes are ASCII. A pair such as an accented
        // letter and a plain one may still share a table entry, so it must reach the lookup below.
        const __m128i bothAscii = _mm_and_si128(detail::asciiLanes(x), detail::asciiLanes(y));
        const __m128i foldedSame = _mm_and_si128(
            bothAscii, _mm_cmpeq_epi16(detail::foldAscii<fold>(x), detail::foldAscii<fold>(y)));
        // The complement sets 32 bits, and the mask keeps the 16 that stand for bytes. If only
        // lane 3 is undecided, bits 6 and 7 remain; the lowest is 6, and 6 / 2 gives the lane.
        unsigned lanes = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(same, foldedSame))) & 0xFFFFu;
        while (lanes) {
            const unsigned lane = static_cast<unsigned>(__builtin_ctz(lanes)) / 2;
            if (table[a[i + lane]] != table[b[i + lane]])
                return false;
            // Each step clears the lowest set bit, so it takes two to finish a lane. With one, the
            // same lane would be looked up again.
            lanes &= lanes - 1;
            lanes &= lanes - 1;
        }
    }
#endif
    return foldedEqual(a + i, b + i, length - i, [table](unichar c) { return table[c]; });
}

// Chooses between vector and unit loop. The shape test runs once, on the first call, and covers
// both tables together: if either has another shape, both take the unit loop. A third table passed
// in here would have to join the test, as the flag says nothing about it.
bool tableEqual(const unichar* a, const unichar* b, std::uint32_t length, const unichar* table)
{
    // Both tables of this file upper-case ASCII letters; another shape takes
    // the unit loop.
    static const bool upperAscii = detail::asciiFoldOf(detail::upperAsciiCharsTable()) == detail::AsciiFold::Upper
        && detail::asciiFoldOf(initUpperUmlautsCharsTable()) == detail::AsciiFold::Upper;
    if (upperAscii)
        return tableEqual<detail::AsciiFold::Upper>(a, b, length, table);
    return foldedEqual(a, b, length, [table](unichar c) { return table[c]; });
}

bool asciiEqual(const unichar* a, const unichar* b, std::uint32_t length)
{
    return tableEqual(a, b, length, detail::upperAsciiCharsTable());
}

bool nonUmlautedEqual(const unichar* a, const unichar* b, std::uint32_t length)
{
    return tableEqual(a, b, length, initUpperUmlautsCharsTable());
}

// Negative, zero or positive like a three-way comparison, but the value is the raw difference and
// not just -1, 0 or 1. "ab" against "ad" gives -2 through an identity fold.
template <typename Fold>
std::int32_t compareFolded(const unichar* a, std::uint32_t lengthA, const unichar* b, std::uint32_t lengthB, Fold fold)
{
    const std::uint32_t common = lengthA < lengthB ? lengthA : lengthB;
    for (std::uint32_t i = 0; i < common; ++i) {
        // Widened to 32 bits first, so the difference of two 16-bit units keeps its sign.
        const std::int32_t d = static_cast<std::int32_t>(fold(a[i])) - static_cast<std::int32_t>(fold(b[i]));
        if (d)
            return d;
    }
    // With equal common parts the shorter run comes first. The unsigned difference wraps and the
    // cast restores the sign: 3 - 5 becomes -2. This holds while the lengths differ by less than
    // 2^31.
    return static_cast<std::int32_t>(lengthA - lengthB);
}

} // namespace

bool isEqualToStringNoCase(const NSString& receiver, const NSString& other)
{
    if (receiver.isNil() || other.isNil() || receiver.length() != other.length())
        return false;
    if (receiver.isEmpty())
        return true;
    return platformEqual(receiver, NSRange { 0, receiver.length() }, other, kCFCompareCaseInsensitive);
}

bool isAsciiEqualToStringNoCase(const NSString& receiver, const NSString& other)
{
    if (other.isNil() || receiver.length() != other.length())
        return false;
    return asciiEqual(receiver.characters(), other.characters(), other.length());
}

bool isNonUmlautedEqualToStringNoCase(const NSString& receiver, const NSString& other)
{
    if (other.isNil() || receiver.length() != other.length())
        return false;
    return nonUmlautedEqual(receiver.characters(), other.characters(), other.length());
}

// An empty prefix is answered with NO. The length test also keeps the range passed on inside the
// receiver.
bool hasPrefixNoCase(const NSString& receiver, const NSString& prefix)
{
    if (receiver.isNil() || prefix.isNil() || prefix.isEmpty() || receiver.length() < prefix.length())
        return false;
    return platformEqual(receiver, NSRange { 0, prefix.length() }, prefix, kCFCompareCaseInsensitive);
}

bool hasSuffixNoCase(const NSString& receiver, const NSString& suffix)
{
    if (receiver.isNil() || suffix.isNil() || suffix.isEmpty() || receiver.length() < suffix.length())
        return false;
    const std::uint32_t n = suffix.length();
    // The subtraction cannot wrap, since the receiver is at least n long here: length 10 and n 3
    // give the range { 7, 3 }.
    return platformEqual(receiver, NSRange { receiver.length() - n, n }, suffix, kCFCompareCaseInsensitive);
}

// The caller must pass a range that lies inside the receiver; only its length is compared here. An
// empty range equals an empty string wherever it is located.
bool rangeIsEqualTo(const NSString& receiver, NSRange range, const NSString& other)
{
    if (other.isNil() || range.length != other.length())
        return false;
    if (range.length == 0)
        return true;
    return platformEqual(receiver, range, other, 0);
}

bool rangeIsEqualToNoCase(const NSString& receiver, NSRange range, const NSString& other)
{
    if (other.isNil() || range.length != other.length())
        return false;
    return platformEqual(receiver, range, other, kCFCompareCaseInsensitive);
}

bool rangeIsAsciiEqualToNoCase(const NSString& receiver, NSRange range, const NSString& other)
{
    if (other.isNil() || range.length != other.length())
        return false;
    // The pointer moves straight to range.location, so the range must already lie within the
    // receiver's units.
    return asciiEqual(receiver.characters() + range.location, other.characters(), range.length);
}

bool rangeIsNonUmlautedEqualToNoCase(const NSString& receiver, NSRange range, const NSString& other)
{
    if (other.isNil() || range.length != other.length())
        return false;
    return nonUmlautedEqual(receiver.characters() + range.location, other.characters(), range.length);
}

// Orders by the value of the UTF-16 units, not by language rules. Surrogates therefore sort before
// U+E000 to U+FFFF, although the characters they encode have higher code points.
std::int32_t compareCharacters(const unichar* characters1, std::uint32_t length1, const unichar* characters2,
                               std::uint32_t length2)
{
    return compareFolded(characters1, length1, characters2, length2, [](unichar c) { return c; });
}

std::int32_t caseInsensitiveCompareCharacters(const unichar* characters1, std::uint32_t length1,
                                              const unichar* characters2, std::uint32_t length2)
{
    const unichar* upper = initUpperCharsTable();
    return compareFolded(characters1, length1, characters2, length2, [upper](unichar c) { return upper[c]; });
}

} // namespace welmo
