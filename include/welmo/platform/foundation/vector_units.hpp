#pragma once
// Which vector instructions the fast paths of the string operations may use.
// Each fast path is built for its instruction set alone and chosen when it
// runs, so the library runs on any x86-64 processor.

namespace welmo {

enum class VectorUnits {
    Plain,  // SSE2 at most: every x86-64 processor has it
    SSSE3,  // SSSE3 with POPCNT
    AVX512, // AVX-512 F, BW and VL, with POPCNT and BMI2
};

// The widest set this processor has, or less when lowered.
VectorUnits vectorUnits();

namespace detail {

// Lowers (or, up to what the processor has, raises again) the set the fast
// paths may use, so that tests run each path on one machine.
void limitVectorUnits(VectorUnits limit);

} // namespace detail

} // namespace welmo
