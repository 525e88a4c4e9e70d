#pragma once
// The loops of the bitmap filters that run on vector registers, compiled once
// for AVX2 and once for AVX-512 (BW) and chosen at run time. Each gives the
// same bytes as the plain loop of its filter; the filters keep the plain
// loop for machines without AVX2 and for the cases listed at each job.

#include <cstddef>
#include <cstdint>

namespace welmo::detail {

// Rows [firstRow, endRow) of a neighbourhood filter, and in each the bytes
// [firstByte, endByte), both ends on pixel boundaries. Neighbours are read
// from source (a copy of the rows from sourceFirstRow on), results written to
// target (the bitmap); both are addressed by bytesPerRow. With alpha, the
// last byte of each pixel is not written.
struct NeighbourhoodJob {
    const std::uint8_t* source = nullptr;
    int sourceFirstRow = 0;
    std::uint8_t* target = nullptr;
    std::ptrdiff_t bytesPerRow = 0;
    int bytesPerPixel = 0;
    bool hasAlpha = false;
    int firstRow = 0, endRow = 0;
    std::size_t firstByte = 0, endByte = 0;

    const std::uint8_t* sourceRow(int y) const { return source + (y - sourceFirstRow) * bytesPerRow; }
};

// A matrix filter in 16-bit lanes. The caller sees to it that the sums fit:
// 255 × Σ|weight| ≤ 32767, |quotient| + |offset| ≤ 32767, and that the
// division of |sum| by |divisor| equals (|sum| × multiplier) >> (16 + shift)
// for every sum that can occur (found by trying them all).
struct MatrixJob : NeighbourhoodJob {
    static constexpr int kMaxTaps = 81;
    int taps = 0;                          // weights that are not 0
    std::ptrdiff_t offsets[kMaxTaps] = {}; // from the centre sample
    std::int16_t weights[kMaxTaps] = {};
    bool divide = false;        // false: the divisor is 1 or −1
    bool negate = false;        // the divisor is negative
    std::uint16_t multiplier = 0;
    int shift = 0;
    std::int16_t offset = 0;
};

struct VectorKernels {
    const char* name;
    // The widest run of bytes one step takes; a neighbourhood kernel needs
    // endByte − firstByte of at least this many and answers false otherwise.
    std::size_t stepBytes;
    // table[b] for count bytes from a pixel boundary; with alphaPeriod P > 0
    // the last byte of every P keeps its value.
    void (*lookup)(std::uint8_t* bytes, std::size_t count, const std::uint8_t* table, int alphaPeriod);
    bool (*matrix)(const MatrixJob& job);
    // Prewitt strength max(|Gx|, |Gy|) / 3, added to the sample (held at 255) or stored.
    bool (*edge)(const NeighbourhoodJob& job, bool add);
    // Median of the 3 × 3 window, in place: the job's source is not read.
    // The bitmap's rows are read from target, each once, and kept in scratch
    // (three rows of bytesPerRow) while windows below still need them as they were.
    bool (*median3)(const NeighbourhoodJob& job, std::uint8_t* scratch);
    // Median of the 5 × 5 window; offsets are the window's 25 offsets.
    bool (*median5)(const NeighbourhoodJob& job, const std::ptrdiff_t* offsets);
    // Greyscale of width RGBA pixels (three colour bytes and alpha) in place.
    void (*greyRGBA)(std::uint8_t* row, std::size_t width, bool threshold, std::uint32_t level);
};

// The kernels for this machine, or null when it lacks AVX2 (or they are turned off).
const VectorKernels* vectorKernels();

// For tests: 0 turns the vector kernels off, 1 allows AVX2 only, 2 allows
// everything the machine has. Answers whether that level exists here.
bool setVectorLevel(int level);

const VectorKernels* avx2Kernels();
const VectorKernels* avx512Kernels();

} // namespace welmo::detail
