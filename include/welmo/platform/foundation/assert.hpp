#pragma once
// The fatal internal check: guards invariants of our own static data, never
// input from a file or a caller. A failed check writes
// "FILE:LINE: failed assertion `EXPRESSION'\n" to standard error and aborts.

namespace welmo::detail {

// Writes the message for a check made elsewhere and aborts.
[[noreturn]] void failAssertion(const char* file, unsigned line, const char* expression);

} // namespace welmo::detail

#define WELMO_ASSERT(expression)                                                                   \
    ((expression) ? static_cast<void>(0)                                                           \
                  : ::welmo::detail::failAssertion(__FILE__, __LINE__, #expression))

