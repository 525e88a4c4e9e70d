#include "welmo/platform/foundation/vector_units.hpp"

#include <algorithm>
#include <atomic>

namespace welmo {

namespace {

VectorUnits detected()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
        && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi2"))
        return VectorUnits::AVX512;
    if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt"))
        return VectorUnits::SSSE3;
#endif
    return VectorUnits::Plain;
}

std::atomic<VectorUnits> limit { VectorUnits::AVX512 };

} // namespace

VectorUnits vectorUnits()
{
    static const VectorUnits available = detected();
    return std::min(available, limit.load(std::memory_order_relaxed));
}

void detail::limitVectorUnits(VectorUnits newLimit) { limit.store(newLimit, std::memory_order_relaxed); }

} // namespace welmo
