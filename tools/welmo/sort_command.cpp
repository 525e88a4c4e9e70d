#include "sort_command.hpp"

#include "output.hpp"

#include "welmo/collections/sorting.hpp"
#include "welmo/paths/path_extensions.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace welmo::cli {

namespace {

constexpr const char* kSortUsage = R"(usage: welmo sort [--ignore-case | --ignore-accents] [--paths] [--json]

Sorts the lines of standard input (UTF-8) in the file-name order, in which
runs of digits compare by their value ("file9" before "file10"), and writes
them to standard output, each ending with a line feed. Equal lines keep their
input order; the bytes of each line are written back as they were read.
  --ignore-case     fold letters to upper case before comparing them
  --ignore-accents  fold accented Latin letters to their plain upper case
  --paths           order by path depth first (fewer components first), then
                    component by component ignoring case; "." and ".." are
                    resolved and doubled '/' ignored (alone: folding is built in)
  --json            write one JSON array of the lines instead (ill-formed
                    UTF-8 there reads as U+FFFD)
)";

enum class Order { Exact, IgnoreCase, IgnoreAccents, Paths };

struct Line {
    NSString key;
    std::string_view bytes;
};

bool readAll(int descriptor, std::string& bytes)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The lines of the input, each with its key: the whole input is decoded once
// and cut at its line feeds, which stand at the same places in the bytes and
// in the units (a line feed is never part of a UTF-8 sequence, nor of one that
// decoding replaces).
std::vector<Line> splitLines(const std::string& input)
{
    std::string_view bytes(input);
    if (!bytes.empty() && bytes.back() == '\n')
        bytes.remove_suffix(1);
    std::vector<Line> lines;
    if (input.empty())
        return lines;
    const NSString text = NSString::fromUTF8(bytes);
    const NSString::PieceMaker pieces(text);
    const std::u16string_view units = text.view();
    std::size_t byteStart = 0, unitStart = 0;
    for (;;) {
        const std::size_t byteEnd = std::min(bytes.find('\n', byteStart), bytes.size());
        const std::size_t unitEnd = std::min(units.find(u'\n', unitStart), units.size());
        lines.push_back({ pieces.piece(NSRange { static_cast<std::uint32_t>(unitStart), static_cast<std::uint32_t>(unitEnd - unitStart) }),
                          bytes.substr(byteStart, byteEnd - byteStart) });
        if (byteEnd == bytes.size())
            break;
        byteStart = byteEnd + 1;
        unitStart = unitEnd + 1;
    }
    return lines;
}

// In a file-name order; equal lines keep their order.
void sortLines(std::vector<Line>& lines, FileNameOrder order)
{
    std::vector<NSString> keys;
    keys.reserve(lines.size());
    for (const Line& line : lines)
        keys.push_back(line.key);
    const std::vector<std::size_t> positions = fileNameSortOrder(keys, order);
    std::vector<Line> sorted;
    sorted.reserve(lines.size());
    for (const std::size_t position : positions)
        sorted.push_back(std::move(lines[position]));
    lines = std::move(sorted);
}

// By comparePaths, with each line's components made once.
void sortPaths(std::vector<Line>& lines)
{
    std::vector<std::pair<std::vector<NSString>, std::size_t>> keyed;
    keyed.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        keyed.emplace_back(standardizedPathComponents(lines[i].key), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return comparePathComponents(a.first, b.first) < 0; });
    std::vector<Line> sorted;
    sorted.reserve(lines.size());
    for (const auto& entry : keyed)
        sorted.push_back(std::move(lines[entry.second]));
    lines = std::move(sorted);
}

} // namespace

int runSortCommand(int argc, char** argv)
{
    Order order = Order::Exact;
    bool paths = false, asJSON = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            std::fputs(kSortUsage, stdout);
            return 0;
        }
        Order folding = Order::Exact;
        if (argument == "--ignore-case")
            folding = Order::IgnoreCase;
        else if (argument == "--ignore-accents")
            folding = Order::IgnoreAccents;
        else if (argument == "--paths")
            paths = true;
        else if (argument == "--json")
            asJSON = true;
        else {
            std::fprintf(stderr, "welmo: unexpected argument '%s'\n\n%s", argument.c_str(), kSortUsage);
            return 2;
        }
        if (folding != Order::Exact) {
            if (order != Order::Exact && order != folding) {
                std::fprintf(stderr, "welmo: give --ignore-case or --ignore-accents, not both\n\n%s", kSortUsage);
                return 2;
            }
            order = folding;
        }
    }
    if (paths && order != Order::Exact) {
        std::fprintf(stderr, "welmo: --paths already compares names ignoring case; it takes no folding option\n\n%s",
                     kSortUsage);
        return 2;
    }
    if (paths)
        order = Order::Paths;

    std::string input;
    if (!readAll(STDIN_FILENO, input)) {
        std::fprintf(stderr, "welmo sort: cannot read standard input\n");
        return 1;
    }
    if (input.size() >= NSString::kMaxLength) {
        std::fprintf(stderr, "welmo sort: the input is too large (at most %zu bytes)\n", NSString::kMaxLength - 1);
        return 1;
    }
    std::vector<Line> lines = splitLines(input);
    switch (order) {
    case Order::Exact:
        sortLines(lines, FileNameOrder::Exact);
        break;
    case Order::IgnoreCase:
        sortLines(lines, FileNameOrder::CaseInsensitive);
        break;
    case Order::IgnoreAccents:
        sortLines(lines, FileNameOrder::NonUmlautedCaseInsensitive);
        break;
    case Order::Paths:
        sortPaths(lines);
        break;
    }

    std::string out;
    out.reserve(input.size() + 16);
    if (asJSON) {
        out += '[';
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i)
                out += ", ";
            appendJSONString(out, lines[i].key.view());
        }
        out += "]\n";
    } else {
        for (const Line& line : lines) {
            out.append(line.bytes);
            out += '\n';
        }
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "welmo sort: cannot write standard output\n");
        return 1;
    }
    return 0;
}

} // namespace welmo::cli
