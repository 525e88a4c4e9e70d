// The vector loops for AVX-512 (F and BW); this source alone is compiled with
// -mavx512f -mavx512bw.
#include "vector_kernels_impl.hpp"

#include <immintrin.h>

namespace welmo::detail {
namespace {

// The counterpart of Avx2 at 64 bytes, 32 words or 16 pixels a step. Its Mask is one bit per byte
// in a mask register instead of a vector, while Narrow stays an ordinary 256-bit vector with byte
// masks.
struct Avx512 {
    using Bytes = __m512i;
    using Mask = __mmask64;
    using Words = __m512i;
    using Narrow = __m256i;
    static constexpr std::size_t kBytes = 64, kWords = 32, kPixels = 16;

    static Bytes loadBytes(const void* p) { return _mm512_loadu_si512(p); }
    static void storeBytes(void* p, Bytes v) { _mm512_storeu_si512(p, v); }
    static Bytes broadcast16(const std::uint8_t* p)
    {
        // Four copies of the 16 table bytes, one for each 128-bit lane, since the shuffle cannot
        // reach across lanes.
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static Bytes splat8(std::uint8_t v) { return _mm512_set1_epi8(static_cast<char>(v)); }
    static Bytes bitAnd(Bytes a, Bytes b) { return _mm512_and_si512(a, b); }
    static Bytes shuffle(Bytes table, Bytes index) { return _mm512_shuffle_epi8(table, index); }
    template <int N>
    static Bytes shiftLeft16(Bytes x)
    {
        // Bits that cross from one byte of a word into the next stay below bit 7 for the shifts of
        // 1 to 3 used by lookupVector, and maskOfBit7 reads bit 7 alone.
        return _mm512_slli_epi16(x, N);
    }
    static Mask maskOfBit7(Bytes x) { return _mm512_movepi8_mask(x); }
    // A set bit takes b, the same order of arguments as in Avx2.
    static Bytes select(Mask m, Bytes a, Bytes b) { return _mm512_mask_blend_epi8(m, a, b); }
    static Bytes minU8(Bytes a, Bytes b) { return _mm512_min_epu8(a, b); }
    static Bytes maxU8(Bytes a, Bytes b) { return _mm512_max_epu8(a, b); }

    static Words zero16() { return _mm512_setzero_si512(); }
    static Words splat16(std::int16_t v) { return _mm512_set1_epi16(v); }
    static Words widen(const std::uint8_t* p)
    {
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static Words add16(Words a, Words b) { return _mm512_add_epi16(a, b); }
    static Words sub16(Words a, Words b) { return _mm512_sub_epi16(a, b); }
    static Words mullo16(Words a, Words b) { return _mm512_mullo_epi16(a, b); }
    static Words abs16(Words a) { return _mm512_abs_epi16(a); }
    static Words max16(Words a, Words b) { return _mm512_max_epi16(a, b); }
    static Words mulhiU16(Words a, Words b) { return _mm512_mulhi_epu16(a, b); }
    // One count serves all the words; it is known only at run time, so it travels in a register.
    static Words shiftLeft16By(Words a, int n) { return _mm512_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    static Words shiftRight16(Words a, int n) { return _mm512_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static Words withSign(Words q, Words s, bool negate)
    {
        // AVX-512 has no sign instruction like the one Avx2 uses, so a mask marks the words to be
        // negated.
        __mmask32 negative = _mm512_movepi16_mask(s);
        // Flipping the mask also marks words where s is 0, but q is 0 there and 0 − 0 changes
        // nothing.
        if (negate)
            negative = static_cast<__mmask32>(~negative);
        // Marked words become 0 − q and the others keep q. For −7 divided by −2, q is 3, the flip
        // clears the mark, and 3 stays positive.
        return _mm512_mask_sub_epi16(q, negative, _mm512_setzero_si512(), q);
    }
    // The narrowing reads words as unsigned and would turn −5 into 255, so negative words are
    // raised to 0 first. It keeps the words in order across the whole register, which a 512-bit
    // packus would not.
    static Narrow pack(Words v) { return _mm512_cvtusepi16_epi8(_mm512_max_epi16(v, _mm512_setzero_si512())); }
    static Narrow loadNarrow(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void storeNarrow(void* p, Narrow v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    // Masked blends on 256-bit registers need the VL extension, which the flags for this source do
    // not turn on, so the AVX2 blend does this step.
    static Narrow selectNarrow(Narrow mask, Narrow a, Narrow b) { return _mm256_blendv_epi8(a, b, mask); }
    static Narrow addSaturatedNarrow(Narrow a, Narrow b) { return _mm256_adds_epu8(a, b); }

    static Bytes greyPixels(Bytes pixels, bool threshold, std::int32_t cut)
    {
        // Red is the lowest byte of each 32-bit lane, with green, blue and alpha above it.
        const __m512i low = _mm512_set1_epi32(0xFF);
        const __m512 red = _mm512_cvtepi32_ps(_mm512_and_si512(pixels, low));
        const __m512 green = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(pixels, 8), low));
        const __m512 blue = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(pixels, 16), low));
        // The order of the additions has to stay that of greyOf, because the scalar loop finishes
        // the last pixels of a row and both must round alike.
        __m512 sum = _mm512_add_ps(_mm512_mul_ps(green, _mm512_set1_ps(0.587f)), _mm512_mul_ps(red, _mm512_set1_ps(0.299f)));
        sum = _mm512_add_ps(sum, _mm512_mul_ps(blue, _mm512_set1_ps(0.114f)));
        __m512i grey = _mm512_cvttps_epi32(_mm512_add_ps(sum, _mm512_set1_ps(0.5f)));
        // The comparison gives a bit mask here, so 255 is moved in where grey is above cut, and 0
        // elsewhere.
        if (threshold)
            grey = _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(grey, _mm512_set1_epi32(cut)), low);
        grey = _mm512_and_si512(grey, low);
        grey = _mm512_or_si512(_mm512_or_si512(grey, _mm512_slli_epi32(grey, 8)), _mm512_slli_epi32(grey, 16));
        // The andnot clears the three old colour bytes and leaves alpha, which the new grey has as
        // 0.
        return _mm512_or_si512(grey, _mm512_andnot_si512(_mm512_set1_epi32(0x00FFFFFF), pixels));
    }
};

// Constant data as in the AVX2 source, so no AVX-512 instruction is needed to set it up.
constexpr VectorKernels kAvx512 = kernelsFor<Avx512>("AVX-512");

} // namespace

// Taking the address runs no kernel; vectorKernels asks for it only after finding both F and BW.
const VectorKernels* avx512Kernels() { return &kAvx512; }

} // namespace welmo::detail
