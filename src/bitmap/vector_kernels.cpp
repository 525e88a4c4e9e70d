/*
 * Picks the widest set of kernels that both the CPU and the ceiling in g_allowedLevel permit, or
 * none. The CPU is probed once, while the ceiling is read at each call.
 */
#include "vector_kernels.hpp"

namespace welmo::detail {

namespace {

int g_allowedLevel = 2;

bool hasAVX2() { return __builtin_cpu_supports("avx2"); }
bool hasAVX512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }

} // namespace

const VectorKernels* vectorKernels()
{
    static const bool avx2 = hasAVX2();
    static const bool avx512 = hasAVX512();
    if (g_allowedLevel >= 2 && avx512)
        return avx512Kernels();
    if (g_allowedLevel >= 1 && avx2)
        return avx2Kernels();
    return nullptr;
}

// The level is stored even when the answer is false; vectorKernels then falls back to what the CPU
// has.
bool setVectorLevel(int level)
{
    g_allowedLevel = level;
    return level <= 0 || (level == 1 && hasAVX2()) || (level >= 2 && hasAVX512());
}

} // namespace welmo::detail
