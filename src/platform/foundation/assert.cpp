/*
 * Reports a failed check's file, line and expression on stderr, then ends the process through
 * abort.
 */
#include "welmo/platform/foundation/assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace welmo::detail {

void failAssertion(const char* file, unsigned line, const char* expression)
{
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}

} // namespace welmo::detail
