#include "sort_command.hpp"

#include "options.hpp"
#include "output.hpp"

#include "welmo/collections/sorting.hpp"
#include "welmo/paths/path_extensions.hpp"
#include "welmo/platform/foundation/bulk_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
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

constexpr std::size_t kOutputBlock = std::size_t(1) << 16;

// The input and its lines live in bulk memory: a million lines fault in
// 2 MiB at a time.
template <typename T>
using BulkVector = std::vector<T, BulkAllocator<T>>;
using BulkString = std::basic_string<char, std::char_traits<char>, BulkAllocator<char>>;

// The lines of the input: the keys they are sorted by, and their bytes as
// they were read.
struct Lines {
    BulkVector<NSString> keys;
    BulkVector<std::string_view> bytes;
};

bool readAll(int descriptor, BulkString& bytes)
{
    // A file's size is known ahead: the text is read without growing.
    struct stat info {};
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0
        && static_cast<std::uint64_t>(info.st_size) < NSString::kMaxLength)
        bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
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
Lines splitLines(const BulkString& input)
{
    std::string_view bytes(input);
    if (!bytes.empty() && bytes.back() == '\n')
        bytes.remove_suffix(1);
    Lines lines;
    if (input.empty())
        return lines;
    const std::size_t count = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    lines.keys.reserve(count);
    lines.bytes.reserve(count);
    const NSString text = NSString::fromUTF8(bytes);
    const NSString::PieceMaker pieces(text);
    const std::u16string_view units = text.view();
    std::size_t byteStart = 0, unitStart = 0;
    for (;;) {
        const std::size_t byteEnd = std::min(bytes.find('\n', byteStart), bytes.size());
        const std::size_t unitEnd = std::min(units.find(u'\n', unitStart), units.size());
        lines.keys.push_back(pieces.piece(NSRange { static_cast<std::uint32_t>(unitStart), static_cast<std::uint32_t>(unitEnd - unitStart) }));
        lines.bytes.push_back(bytes.substr(byteStart, byteEnd - byteStart));
        if (byteEnd == bytes.size())
            break;
        byteStart = byteEnd + 1;
        unitStart = unitEnd + 1;
    }
    return lines;
}

// By comparePaths, with each line's components made once; equal lines keep
// their order.
std::vector<std::size_t> pathOrder(std::span<const NSString> keys)
{
    std::vector<std::pair<std::vector<NSString>, std::size_t>> keyed;
    keyed.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        keyed.emplace_back(standardizedPathComponents(keys[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return comparePathComponents(a.first, b.first) < 0; });
    std::vector<std::size_t> order;
    order.reserve(keyed.size());
    for (const auto& entry : keyed)
        order.push_back(entry.second);
    return order;
}

} // namespace

int runSortCommand(int argc, char** argv)
{
    Order order = Order::Exact;
    bool paths = false, asJSON = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Sorting takes no operands: after "--" every argument is unexpected.
        if (!optionsEnded && argument == kEndOfOptions) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded) {
            std::fprintf(stderr, "welmo: unexpected argument '%s'\n\n%s", displayName(argument).c_str(), kSortUsage);
            return 2;
        }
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
            std::fprintf(stderr, "welmo: unexpected argument '%s'\n\n%s", displayName(argument).c_str(), kSortUsage);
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

    BulkString input;
    if (!readAll(STDIN_FILENO, input)) {
        std::fprintf(stderr, "welmo sort: cannot read standard input\n");
        return 1;
    }
    if (input.size() >= NSString::kMaxLength) {
        std::fprintf(stderr, "welmo sort: the input is too large (at most %zu bytes)\n", NSString::kMaxLength - 1);
        return 1;
    }
    const Lines lines = splitLines(input);
    std::vector<std::size_t> positions;
    switch (order) {
    case Order::Exact:
        positions = fileNameSortOrder(lines.keys, FileNameOrder::Exact);
        break;
    case Order::IgnoreCase:
        positions = fileNameSortOrder(lines.keys, FileNameOrder::CaseInsensitive);
        break;
    case Order::IgnoreAccents:
        positions = fileNameSortOrder(lines.keys, FileNameOrder::NonUmlautedCaseInsensitive);
        break;
    case Order::Paths:
        positions = pathOrder(lines.keys);
        break;
    }

    // Written a block at a time, not gathered whole first.
    std::string out;
    out.reserve(kOutputBlock + 4096);
    bool written = true;
    auto flushBlock = [&](bool last) {
        if (out.size() < kOutputBlock && !last)
            return;
        written = written && std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
        out.clear();
    };
    if (asJSON) {
        out += '[';
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (i)
                out += ", ";
            appendJSONString(out, lines.keys[positions[i]].view());
            flushBlock(false);
        }
        out += "]\n";
    } else {
        for (const std::size_t line : positions) {
            out.append(lines.bytes[line]);
            out += '\n';
            flushBlock(false);
        }
    }
    flushBlock(true);
    if (!written || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "welmo sort: cannot write standard output\n");
        return 1;
    }
    return 0;
}

} // namespace welmo::cli
