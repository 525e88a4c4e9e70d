#pragma once
// Folding eight ASCII units at once the way a 65536-entry folding table does,
// for loops that send only the other units through the table.

#include "welmo/platform/foundation/string.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace welmo::detail {

// What a folding table does to the units up to U+007F.
enum class AsciiFold { Identity, Lower, Upper, Other };

//   initUpperCharsTable() => Upper;   initUmlautsCharsTable() => Identity
inline AsciiFold asciiFoldOf(const unichar* table)
{
    bool identity = true, lower = true, upper = true;
    for (unichar c = 0; c < 0x80; ++c) {
        const bool isUpper = c >= u'A' && c <= u'Z', isLower = c >= u'a' && c <= u'z';
        identity &= table[c] == c;
        lower &= table[c] == (isUpper ? c + 0x20 : c);
        upper &= table[c] == (isLower ? c - 0x20 : c);
    }
    return identity ? AsciiFold::Identity : lower ? AsciiFold::Lower : upper ? AsciiFold::Upper : AsciiFold::Other;
}

#if defined(__SSE2__)

// Lanes that hold a unit up to U+007F: all ones.
inline __m128i asciiLanes(__m128i units)
{
    return _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(0x7F)), _mm_setzero_si128());
}

// The units with the letters of the case that the fold changes moved to the
// other case; every other lane as it is. Only for Identity, Lower and Upper.
template <AsciiFold fold>
__m128i foldAscii(__m128i units)
{
    if constexpr (fold == AsciiFold::Identity) {
        return units;
    } else {
        static_assert(fold == AsciiFold::Lower || fold == AsciiFold::Upper);
        // c - first, taken unsigned, is below 26 for the letters: compared
        // as signed after moving the range to the bottom.
        const __m128i bias = _mm_set1_epi16(static_cast<short>((fold == AsciiFold::Lower ? u'A' : u'a') + 0x8000));
        const __m128i letters = _mm_and_si128(
            _mm_cmplt_epi16(_mm_sub_epi16(units, bias), _mm_set1_epi16(static_cast<short>(-0x8000 + 26))),
            _mm_set1_epi16(0x20));
        return fold == AsciiFold::Lower ? _mm_add_epi16(units, letters) : _mm_sub_epi16(units, letters);
    }
}

#endif

} // namespace welmo::detail
