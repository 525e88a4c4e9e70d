#pragma once
// The vector loops of vector_kernels.hpp, written once over an instruction
// set V (AVX2 or AVX-512) and included by the one source compiled for it.
// Everything here stays in an unnamed namespace, so that nothing compiled for
// a wider instruction set can be picked up by code that runs without it.

#include "median_networks.hpp"
#include "vector_kernels.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace welmo::detail {
namespace {

// Masks that pick the alpha byte (the last of every P) for a step that starts
// phase bytes after a pixel boundary: byte j is 0xFF when (phase + j) % P is P − 1.
template <std::size_t Width>
struct AlphaMasks {
    alignas(64) std::uint8_t bytes[16][Width];
    explicit AlphaMasks(int period)
    {
        for (int phase = 0; phase < period && phase < 16; ++phase)
            for (std::size_t j = 0; j < Width; ++j)
                bytes[phase][j] = (phase + j) % std::size_t(period) == std::size_t(period - 1) ? 0xFF : 0x00;
    }
};

// ---- Table lookup -------------------------------------------------------

// table[x] for every byte of x: sixteen 16-entry lookups by the low nibble,
// then a tree of selections by bits 4 to 7.
template <class V>
inline typename V::Bytes lookupVector(typename V::Bytes x, const typename V::Bytes* sub, typename V::Bytes lowNibble)
{
    using Bytes = typename V::Bytes;
    const Bytes low = V::bitAnd(x, lowNibble);
    Bytes r[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k)
        r[k] = V::shuffle(sub[k], low);
    const auto bit4 = V::maskOfBit7(V::template shiftLeft16<3>(x));
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        r[k] = V::select(bit4, r[2 * k], r[2 * k + 1]);
    const auto bit5 = V::maskOfBit7(V::template shiftLeft16<2>(x));
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        r[k] = V::select(bit5, r[2 * k], r[2 * k + 1]);
    const auto bit6 = V::maskOfBit7(V::template shiftLeft16<1>(x));
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k)
        r[k] = V::select(bit6, r[2 * k], r[2 * k + 1]);
    return V::select(V::maskOfBit7(x), r[0], r[1]);
}

template <class V>
void lookup(std::uint8_t* bytes, std::size_t count, const std::uint8_t* table, int alphaPeriod)
{
    using Bytes = typename V::Bytes;
    constexpr std::size_t W = V::kBytes;
    Bytes sub[16];
    for (int k = 0; k < 16; ++k)
        sub[k] = V::broadcast16(table + 16 * k);
    const Bytes lowNibble = V::splat8(0x0F);
    std::size_t i = 0;
    if (alphaPeriod > 0) {
        const AlphaMasks<W> masks(alphaPeriod);
        const std::size_t period = std::size_t(alphaPeriod), advance = W % period;
        std::size_t phase = 0;
        for (; i + W <= count; i += W) {
            const Bytes x = V::loadBytes(bytes + i);
            const Bytes y = lookupVector<V>(x, sub, lowNibble);
            V::storeBytes(bytes + i, V::select(V::maskOfBit7(V::loadBytes(masks.bytes[phase])), y, x));
            phase += advance;
            if (phase >= period)
                phase -= period;
        }
        for (; i < count; ++i) {
            if (i % std::size_t(alphaPeriod) != std::size_t(alphaPeriod - 1))
                bytes[i] = table[bytes[i]];
        }
        return;
    }
    for (; i + W <= count; i += W)
        V::storeBytes(bytes + i, lookupVector<V>(V::loadBytes(bytes + i), sub, lowNibble));
    for (; i < count; ++i)
        bytes[i] = table[bytes[i]];
}

// ---- Neighbourhood filters ----------------------------------------------

// Calls step(row, byte, phase) for steps of Width bytes over each row of the
// job, phase being byte % P; the last step of a row ends at endByte and may
// overlap the one before (results come from the source copy, so computing a
// byte twice writes it twice alike).
template <std::size_t Width, class Step>
inline bool forEachStep(const NeighbourhoodJob& job, Step step)
{
    if (job.endByte < job.firstByte + Width)
        return false;
    const std::size_t period = std::size_t(job.bytesPerPixel), advance = Width % period;
    const std::size_t lastStep = job.endByte - Width, lastPhase = lastStep % period;
    for (int y = job.firstRow; y < job.endRow; ++y) {
        std::size_t phase = job.firstByte % period;
        std::size_t b = job.firstByte;
        for (; b < lastStep; b += Width) {
            step(y, b, phase);
            phase += advance;
            if (phase >= period)
                phase -= period;
        }
        step(y, lastStep, lastPhase);
    }
    return true;
}

template <class V>
bool matrix(const MatrixJob& job)
{
    using Words = typename V::Words;
    using Narrow = typename V::Narrow;
    constexpr std::size_t W = V::kWords;
    // Taps of weight ±2^k are shifted and added or taken away; the others multiplied.
    std::ptrdiff_t addOffsets[MatrixJob::kMaxTaps], subOffsets[MatrixJob::kMaxTaps], mulOffsets[MatrixJob::kMaxTaps];
    int addShifts[MatrixJob::kMaxTaps], subShifts[MatrixJob::kMaxTaps];
    Words weights[MatrixJob::kMaxTaps];
    int adds = 0, subs = 0, muls = 0;
    for (int t = 0; t < job.taps; ++t) {
        const int w = job.weights[t], magnitude = w < 0 ? -w : w;
        if ((magnitude & (magnitude - 1)) == 0) {
            const int shift = __builtin_ctz(unsigned(magnitude));
            if (w > 0) {
                addOffsets[adds] = job.offsets[t];
                addShifts[adds++] = shift;
            } else {
                subOffsets[subs] = job.offsets[t];
                subShifts[subs++] = shift;
            }
        } else {
            mulOffsets[muls] = job.offsets[t];
            weights[muls++] = V::splat16(job.weights[t]);
        }
    }
    const Words offset = V::splat16(job.offset);
    const Words multiplier = V::splat16(static_cast<std::int16_t>(job.multiplier));
    const AlphaMasks<W> masks(job.hasAlpha ? job.bytesPerPixel : 0);
    return forEachStep<W>(job, [&](int y, std::size_t b, std::size_t phase) {
        const std::uint8_t* centre = job.sourceRow(y) + b;
        Words sum = V::zero16();
        for (int t = 0; t < adds; ++t)
            sum = V::add16(sum, V::shiftLeft16By(V::widen(centre + addOffsets[t]), addShifts[t]));
        for (int t = 0; t < subs; ++t)
            sum = V::sub16(sum, V::shiftLeft16By(V::widen(centre + subOffsets[t]), subShifts[t]));
        for (int t = 0; t < muls; ++t)
            sum = V::add16(sum, V::mullo16(V::widen(centre + mulOffsets[t]), weights[t]));
        Words value = sum;
        if (job.divide)
            value = V::withSign(V::shiftRight16(V::mulhiU16(V::abs16(sum), multiplier), job.shift), sum,
                                job.negate);
        else if (job.negate)
            value = V::sub16(V::zero16(), value);
        Narrow out = V::pack(V::add16(value, offset));
        if (job.hasAlpha)
            out = V::selectNarrow(V::loadNarrow(masks.bytes[phase]), out, V::loadNarrow(centre));
        V::storeNarrow(job.target + y * job.bytesPerRow + b, out);
    });
}

template <class V>
bool edge(const NeighbourhoodJob& job, bool add)
{
    using Words = typename V::Words;
    using Narrow = typename V::Narrow;
    constexpr std::size_t W = V::kWords;
    const AlphaMasks<W> masks(job.hasAlpha ? job.bytesPerPixel : 0);
    const std::ptrdiff_t P = job.bytesPerPixel, R = job.bytesPerRow;
    const Words third = V::splat16(21846); // (e × 21846) >> 16 is e / 3 for e < 32768
    return forEachStep<W>(job, [&](int y, std::size_t b, std::size_t phase) {
        const std::uint8_t* s = job.sourceRow(y) + std::ptrdiff_t(b);
        const Words aboveLeft = V::widen(s - R - P), above = V::widen(s - R), aboveRight = V::widen(s - R + P);
        const Words left = V::widen(s - P), right = V::widen(s + P);
        const Words belowLeft = V::widen(s + R - P), below = V::widen(s + R), belowRight = V::widen(s + R + P);
        const Words gx = V::sub16(V::add16(V::add16(aboveRight, right), belowRight),
                                  V::add16(V::add16(aboveLeft, left), belowLeft));
        const Words gy = V::sub16(V::add16(V::add16(belowLeft, below), belowRight),
                                  V::add16(V::add16(aboveLeft, above), aboveRight));
        const Words e = V::mulhiU16(V::max16(V::abs16(gx), V::abs16(gy)), third);
        const Narrow original = V::loadNarrow(s);
        Narrow out = V::pack(e);
        if (add)
            out = V::addSaturatedNarrow(original, out);
        if (job.hasAlpha)
            out = V::selectNarrow(V::loadNarrow(masks.bytes[phase]), out, original);
        V::storeNarrow(job.target + y * R + std::ptrdiff_t(b), out);
    });
}

// The network unrolled at compile time, so that every element stays in a
// register and each exchange is one or two instructions.
template <class V, const auto& Network, std::size_t I>
inline void exchange(typename V::Bytes* v)
{
    constexpr PrunedExchange e = Network[I];
    if constexpr (e.keepLow && e.keepHigh) {
        const typename V::Bytes low = V::minU8(v[e.low], v[e.high]);
        v[e.high] = V::maxU8(v[e.low], v[e.high]);
        v[e.low] = low;
    } else if constexpr (e.keepLow) {
        v[e.low] = V::minU8(v[e.low], v[e.high]);
    } else if constexpr (e.keepHigh) {
        v[e.high] = V::maxU8(v[e.low], v[e.high]);
    }
}

template <class V, const auto& Network, std::size_t... I>
inline void runNetwork(typename V::Bytes* v, std::index_sequence<I...>)
{
    (exchange<V, Network, I>(v), ...);
}

template <class V, std::size_t N, const auto& Network>
bool medianOf(const NeighbourhoodJob& job, const std::ptrdiff_t* offsets)
{
    using Bytes = typename V::Bytes;
    constexpr std::size_t W = V::kBytes;
    const AlphaMasks<W> masks(job.hasAlpha ? job.bytesPerPixel : 0);
    return forEachStep<W>(job, [&](int y, std::size_t b, std::size_t phase) {
        const std::uint8_t* centre = job.sourceRow(y) + std::ptrdiff_t(b);
        Bytes v[N];
#pragma GCC unroll 25
        for (std::size_t t = 0; t < N; ++t)
            v[t] = V::loadBytes(centre + offsets[t]);
        runNetwork<V, Network>(v, std::make_index_sequence<Network.size()>());
        Bytes out = v[N / 2];
        if (job.hasAlpha)
            out = V::select(V::maskOfBit7(V::loadBytes(masks.bytes[phase])), out, V::loadBytes(centre));
        V::storeBytes(job.target + y * job.bytesPerRow + std::ptrdiff_t(b), out);
    });
}

// The median of three values in each byte lane.
template <class V>
inline typename V::Bytes medianOf3(typename V::Bytes a, typename V::Bytes b, typename V::Bytes c)
{
    return V::maxU8(V::minU8(a, b), V::minU8(V::maxU8(a, b), c));
}

// The 3 × 3 median in the stages of Paeth's network: sort three triples,
// then take the largest of their minima, the median of their middles and the
// smallest of their maxima; the median of those three is the window's. With
// the triples taken as columns, each column is sorted once for the three
// windows that hold it, a chunk of the row at a time into buffers that stay
// in L1. The bitmap is read once: as the row below is sorted into columns it
// is also kept in the scratch rows, where the next two rows read it after
// their own windows have been written over it.
template <class V>
bool medianOf3x3(const NeighbourhoodJob& job, std::uint8_t* scratch)
{
    using Bytes = typename V::Bytes;
    constexpr std::size_t W = V::kBytes;
    constexpr std::size_t kChunk = 32 * W;
    // A chunk holds at most kChunk + W − 1 bytes, its columns 2 × P more (P ≤ 16).
    constexpr std::size_t kColumns = kChunk + 2 * W;
    if (job.endByte < job.firstByte + W || job.firstRow < 1 || job.endRow <= job.firstRow)
        return false;
    const std::size_t P = std::size_t(job.bytesPerPixel), advance = W % P;
    const std::ptrdiff_t R = job.bytesPerRow;
    const AlphaMasks<W> masks(job.hasAlpha ? job.bytesPerPixel : 0);
    alignas(64) std::uint8_t lows[kColumns], middles[kColumns], highs[kColumns];
    const auto kept = [&](int y) { return scratch + (y % 3) * R; };
    std::memcpy(kept(job.firstRow - 1), job.target + (job.firstRow - 1) * R, std::size_t(R));
    std::memcpy(kept(job.firstRow), job.target + job.firstRow * R, std::size_t(R));
    for (int y = job.firstRow; y < job.endRow; ++y) {
        const std::uint8_t* above = kept(y - 1);
        const std::uint8_t* here = kept(y);
        const std::uint8_t* below = job.target + (y + 1) * R;
        std::uint8_t* keptBelow = kept(y + 1);
        std::uint8_t* target = job.target + y * R;
        for (std::size_t start = job.firstByte; start < job.endByte;) {
            std::size_t end = std::min(start + kChunk, job.endByte);
            if (job.endByte - end < W)
                end = job.endByte; // a tail shorter than a step joins this chunk
            // The columns of bytes [start − P, end + P), each sorted; the last
            // step overlaps the one before.
            const std::size_t from = start - P, count = end - start + 2 * P;
            for (std::size_t step = 0; step < count; step += W) {
                const std::size_t i = std::min(step, count - W);
                const Bytes a = V::loadBytes(above + from + i), b = V::loadBytes(here + from + i);
                const Bytes c = V::loadBytes(below + from + i);
                V::storeBytes(keptBelow + from + i, c);
                const Bytes low = V::minU8(a, b), high = V::maxU8(a, b);
                V::storeBytes(lows + i, V::minU8(low, c));
                V::storeBytes(middles + i, V::maxU8(low, V::minU8(high, c)));
                V::storeBytes(highs + i, V::maxU8(high, c));
            }
            // Each window from its three columns; column i of the buffers is byte from + i.
            const auto window = [&](std::size_t b, std::size_t phase) {
                const std::size_t i = b - from;
                const Bytes low = V::maxU8(V::maxU8(V::loadBytes(lows + i - P), V::loadBytes(lows + i)),
                                           V::loadBytes(lows + i + P));
                const Bytes high = V::minU8(V::minU8(V::loadBytes(highs + i - P), V::loadBytes(highs + i)),
                                            V::loadBytes(highs + i + P));
                const Bytes middle = medianOf3<V>(V::loadBytes(middles + i - P), V::loadBytes(middles + i),
                                                  V::loadBytes(middles + i + P));
                Bytes out = medianOf3<V>(low, middle, high);
                if (job.hasAlpha)
                    out = V::select(V::maskOfBit7(V::loadBytes(masks.bytes[phase])), out, V::loadBytes(here + b));
                V::storeBytes(target + b, out);
            };
            // The first and last steps where the chunk starts and ends, the
            // others where the bitmap's memory is aligned to a step, so that
            // their stores do not straddle two cache lines.
            const std::size_t lastStep = end - W;
            window(start, start % P);
            std::size_t b = start + W - reinterpret_cast<std::uintptr_t>(target + start) % W;
            std::size_t phase = b % P;
            for (; b < lastStep; b += W) {
                window(b, phase);
                phase += advance;
                if (phase >= P)
                    phase -= P;
            }
            window(lastStep, lastStep % P);
            start = end;
        }
    }
    return true;
}

template <class V>
bool median5x5(const NeighbourhoodJob& job, const std::ptrdiff_t* offsets)
{
    return medianOf<V, 25, kPrunedMedianOf25>(job, offsets);
}

// ---- Greyscale ------------------------------------------------------------

inline std::uint32_t greyOf(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(0.587f * p[1] + 0.299f * p[0] + 0.114f * p[2] + 0.5f);
}

template <class V>
void greyRGBA(std::uint8_t* row, std::size_t width, bool threshold, std::uint32_t level)
{
    constexpr std::size_t W = V::kPixels;
    const std::int32_t cut = level > 255 ? 255 : std::int32_t(level);
    std::size_t x = 0;
    for (; x + W <= width; x += W) {
        std::uint8_t* p = row + 4 * x;
        V::storeBytes(p, V::greyPixels(V::loadBytes(p), threshold, cut));
    }
    for (; x < width; ++x) {
        std::uint8_t* p = row + 4 * x;
        std::uint32_t g = greyOf(p);
        if (threshold)
            g = g > level ? 255 : 0;
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(g);
    }
}

template <class V>
constexpr VectorKernels kernelsFor(const char* name)
{
    return { name, V::kBytes, &lookup<V>, &matrix<V>, &edge<V>, &medianOf3x3<V>, &median5x5<V>, &greyRGBA<V> };
}

} // namespace
} // namespace welmo::detail
