// The vector loops for AVX2; this source alone is compiled with -mavx2.
#include "vector_kernels_impl.hpp"

#include <immintrin.h>

namespace welmo::detail {
namespace {

// The instruction set V for the templates of vector_kernels_impl.hpp, at 32 bytes, 16 words or 8
// pixels a step. Avx512 offers the same names, so a change in what one of them means has to be
// made in both.
struct Avx2 {
    using Bytes = __m256i;
    using Mask = __m256i; // bit 7 of each byte
    using Words = __m256i;
    using Narrow = __m128i;
    static constexpr std::size_t kBytes = 32, kWords = 16, kPixels = 8;

    static Bytes loadBytes(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void storeBytes(void* p, Bytes v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static Bytes broadcast16(const std::uint8_t* p)
    {
        // Both 128-bit halves get the same 16 table bytes, because the byte shuffle looks up
        // within each half separately.
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static Bytes splat8(std::uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
    static Bytes bitAnd(Bytes a, Bytes b) { return _mm256_and_si256(a, b); }
    // An index with bit 7 set would give 0 instead of an entry, so lookupVector masks indices to 0
    // to 15 first.
    static Bytes shuffle(Bytes table, Bytes index) { return _mm256_shuffle_epi8(table, index); }
    template <int N>
    static Bytes shiftLeft16(Bytes x)
    {
        // There is no shift for single bytes. Shifting words lets bits cross from the low byte
        // into the high one, but for N of 1 to 3 they land below bit 7, the only bit the selection
        // looks at. A shift by 3 brings bit 4 there.
        return _mm256_slli_epi16(x, N);
    }
    // The blend in select tests bit 7 of each byte itself, so the vector can serve as its own
    // mask.
    static Mask maskOfBit7(Bytes x) { return x; }
    // b where the mask is set, else a.
    static Bytes select(Mask m, Bytes a, Bytes b) { return _mm256_blendv_epi8(a, b, m); }
    static Bytes minU8(Bytes a, Bytes b) { return _mm256_min_epu8(a, b); }
    static Bytes maxU8(Bytes a, Bytes b) { return _mm256_max_epu8(a, b); }

    static Words zero16() { return _mm256_setzero_si256(); }
    static Words splat16(std::int16_t v) { return _mm256_set1_epi16(v); }
    static Words widen(const std::uint8_t* p)
    {
        // The 16 bytes keep their order across the two halves, and pack restores them in that
        // order.
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static Words add16(Words a, Words b) { return _mm256_add_epi16(a, b); }
    static Words sub16(Words a, Words b) { return _mm256_sub_epi16(a, b); }
    static Words mullo16(Words a, Words b) { return _mm256_mullo_epi16(a, b); }
    static Words abs16(Words a) { return _mm256_abs_epi16(a); }
    static Words max16(Words a, Words b) { return _mm256_max_epi16(a, b); }
    static Words mulhiU16(Words a, Words b) { return _mm256_mulhi_epu16(a, b); }
    static Words shiftLeft16By(Words a, int n) { return _mm256_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    static Words shiftRight16(Words a, int n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    // q with the sign of s (q is 0 where s is), negated once more when negate.
    static Words withSign(Words q, Words s, bool negate)
    {
        // The magnitude was divided, so putting the sign back truncates towards zero as C++
        // division does: −7 by 2 gives 3, then −3.
        const Words v = _mm256_sign_epi16(q, s);
        return negate ? _mm256_sub_epi16(_mm256_setzero_si256(), v) : v;
    }
    // Each word held within 0 to 255.
    static Narrow pack(Words v) { return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }
    static Narrow loadNarrow(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void storeNarrow(void* p, Narrow v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    // The mask is a row of AlphaMasks: b, the original sample, is taken where it holds 0xFF.
    static Narrow selectNarrow(Narrow mask, Narrow a, Narrow b) { return _mm_blendv_epi8(a, b, mask); }
    static Narrow addSaturatedNarrow(Narrow a, Narrow b) { return _mm_adds_epu8(a, b); }

    // Eight RGBA pixels: every colour byte set to the grey value (or to 255 /
    // 0 against cut), alpha kept. The same single-precision steps as greyOf.
    static Bytes greyPixels(Bytes pixels, bool threshold, std::int32_t cut)
    {
        // Read as a little-endian 32-bit lane, a pixel has red in its lowest byte and alpha in its
        // highest.
        const __m256i low = _mm256_set1_epi32(0xFF);
        const __m256 red = _mm256_cvtepi32_ps(_mm256_and_si256(pixels, low));
        const __m256 green = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(pixels, 8), low));
        const __m256 blue = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(pixels, 16), low));
        // Green and red are added before blue, as in greyOf; float sums depend on their order, and
        // another one could round differently from the scalar tail.
        __m256 sum = _mm256_add_ps(_mm256_mul_ps(green, _mm256_set1_ps(0.587f)), _mm256_mul_ps(red, _mm256_set1_ps(0.299f)));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(blue, _mm256_set1_ps(0.114f)));
        __m256i grey = _mm256_cvttps_epi32(_mm256_add_ps(sum, _mm256_set1_ps(0.5f)));
        // The comparison is strict, like the scalar one. A level above 255 arrives as a cut of
        // 255, which no grey exceeds.
        if (threshold)
            grey = _mm256_cmpgt_epi32(grey, _mm256_set1_epi32(cut));
        // A comparison that holds leaves all bits set, and this cuts it down to 255.
        grey = _mm256_and_si256(grey, low);
        // The grey is copied into the three colour bytes: 0x4C becomes 0x4C4C4C.
        grey = _mm256_or_si256(_mm256_or_si256(grey, _mm256_slli_epi32(grey, 8)), _mm256_slli_epi32(grey, 16));
        return _mm256_or_si256(grey, _mm256_andnot_si256(_mm256_set1_epi32(0x00FFFFFF), pixels));
    }
};

// Being constexpr, the table is plain data, and filling it needs no start-up code built for AVX2
// ahead of the CPU check.
constexpr VectorKernels kAvx2 = kernelsFor<Avx2>("AVX2");

} // namespace

const VectorKernels* avx2Kernels() { return &kAvx2; }

} // namespace welmo::detail
