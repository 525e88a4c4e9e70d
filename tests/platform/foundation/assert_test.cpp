/*
 * Checks that a failed assertion reports file, line and expression before dying, and that a
 * passing one evaluates its condition once.
 */
#include "welmo/platform/foundation/assert.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

TEST(AssertDeathTest, FailedCheckWritesItsMessageAndAborts)
{
    const int units = 3;
    EXPECT_DEATH(WELMO_ASSERT(units == 4), "assert_test.cpp:[0-9]+: failed assertion `units == 4'\n");
    // The pattern is a regular expression, so literal brackets need escaping.
    EXPECT_DEATH(detail::failAssertion("Classes/File", 188, "[a length]==[b length]"),
                 "^Classes/File:188: failed assertion `\\[a length\\]==\\[b length\\]'\n$");
}

TEST(Assert, PassingCheckDoesNothing)
{
    int evaluated = 0;
    WELMO_ASSERT(++evaluated == 1);
    EXPECT_EQ(evaluated, 1);
}

} // namespace
} // namespace welmo
