#pragma once
// Runs a check once for each set of vector instructions the fast paths may
// use (up to what the machine has), so that every path is held to the same
// reference on one machine.

#include "welmo/platform/foundation/vector_units.hpp"

#include <gtest/gtest.h>

namespace welmo::testing {

template <typename Check>
void forEachVectorUnits(Check check)
{
    for (VectorUnits units : { VectorUnits::Plain, VectorUnits::SSSE3, VectorUnits::AVX512 }) {
        detail::limitVectorUnits(units);
        SCOPED_TRACE(units == VectorUnits::Plain ? "plain" : units == VectorUnits::SSSE3 ? "SSSE3" : "AVX-512");
        check();
    }
    detail::limitVectorUnits(VectorUnits::AVX512);
}

} // namespace welmo::testing
