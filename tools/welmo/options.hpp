#pragma once
// The one way the verbs read their arguments: options by name (flags, or
// options that take the next argument as their value), then operands. "-"
// alone is an operand; "--help" or "-h" anywhere before "--" asks for the
// usage. "--" ends the options: every argument after it is an operand, so
// that a name may begin with "-".
//   { "--json", "--out" takes a value }, 1 operand:
//     [--json, a.png]            => json set, operands [a.png]
//     [--out, x, a.png]          => out = x, operands [a.png]
//     [--out]                    => "--out takes a value"
//     [a.png, b.png]             => "unexpected argument 'b.png'"
//     [--json, --, -a.png]       => json set, operands [-a.png]
//     [--, --json]               => operands [--json]
//     []                         => the command's own "needs" message

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::cli {

struct Option {
    std::string_view name;
    bool takesValue = false;
};

struct Arguments {
    std::map<std::string, std::string, std::less<>> options; // name => value ("" for a flag)
    std::vector<std::string> operands;
    bool helpAsked = false;

    bool has(std::string_view name) const { return options.find(name) != options.end(); }
    // The option's value, or fallback when it was not given.
    std::string value(std::string_view name, std::string fallback = {}) const
    {
        const auto found = options.find(name);
        return found == options.end() ? fallback : found->second;
    }
};

// The arguments read against the options, with between minimumOperands and
// maximumOperands operands; nullopt after a usage error was printed (with
// the usage), for which the command exits with status 2. When help is asked
// for, the usage is printed and helpAsked set.
std::optional<Arguments> readArguments(const std::vector<std::string>& arguments, std::initializer_list<Option> options,
                                       const char* usage, std::size_t minimumOperands, std::size_t maximumOperands,
                                       const std::string& missingOperands);

// The argument after which there are only operands.
inline constexpr std::string_view kEndOfOptions = "--";

// The status a command exits with for a usage error.
inline constexpr int kUsageErrorStatus = 2;

} // namespace welmo::cli
