#include "welmo/platform/foundation/processors.hpp"

#include <gtest/gtest.h>

#include <sched.h>

namespace welmo {
namespace {

// The count follows the affinity mask, as taskset or a container's cpuset
// sets it, not the machine's processors.
TEST(Processors, FollowTheAffinityMask)
{
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    const int allowed = CPU_COUNT(&original);
    ASSERT_GE(usableProcessorCount(), 1u);
    EXPECT_LE(usableProcessorCount(), unsigned(allowed));

    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
        if (CPU_ISSET(cpu, &original))
            first = cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned counted = usableProcessorCount();
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(counted, 1u);
}

} // namespace
} // namespace welmo
