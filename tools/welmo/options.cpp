#include "options.hpp"

#include "output.hpp"

#include <algorithm>
#include <cstdio>

namespace welmo::cli {

namespace {

void usageError(const char* usage, const std::string& message) { std::fprintf(stderr, "welmo: %s\n\n%s", message.c_str(), usage); }

} // namespace

std::optional<Arguments> readArguments(const std::vector<std::string>& arguments, std::initializer_list<Option> options,
                                       const char* usage, std::size_t minimumOperands, std::size_t maximumOperands,
                                       const std::string& missingOperands)
{
    Arguments read;
    const auto optionsEnd = std::find(arguments.begin(), arguments.end(), kEndOfOptions);
    if (std::any_of(arguments.begin(), optionsEnd, [](const std::string& a) { return a == "--help" || a == "-h"; })) {
        std::fputs(usage, stdout);
        read.helpAsked = true;
        return read;
    }
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == kEndOfOptions) {
            optionsEnded = true;
            continue;
        }
        const auto option = optionsEnded ? options.end()
                                         : std::find_if(options.begin(), options.end(),
                                                        [&](const Option& o) { return o.name == argument; });
        if (option != options.end()) {
            if (!option->takesValue) {
                read.options[argument] = "";
                continue;
            }
            if (i + 1 >= arguments.size()) {
                usageError(usage, argument + " takes a value");
                return std::nullopt;
            }
            read.options[argument] = arguments[++i];
            continue;
        }
        const bool looksLikeOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (looksLikeOption || read.operands.size() >= maximumOperands) {
            usageError(usage, "unexpected argument '" + displayName(argument) + "'");
            return std::nullopt;
        }
        read.operands.push_back(argument);
    }
    if (read.operands.size() < minimumOperands) {
        usageError(usage, missingOperands);
        return std::nullopt;
    }
    return read;
}

} // namespace welmo::cli
