// File-name sorting and table splitting beside peers on the same input in the
// same run:
//   sorting 1,000,000 file names in the order of compareWithLastPathComponent
//   (sortInFileNameOrder; std::sort with the comparator itself for reference)
//                          vs  std::sort with glibc strverscmp on the names in UTF-8
//   welmo sort on those names, one a line
//                          vs  sort -V (GNU coreutils, LC_ALL=C)
//   reading a 100 MB CSV file into a table (quoted fields, doubled quotes,
//   quoted line ends)      vs  Python's csv module reading the same file
//   (neither figure counts freeing the rows)
//   splitting the same text, already in memory
//                          vs  a plain copy of its units (memcpy)
// Runs are interleaved (ours, peer, ours, ...) and each figure is a median.
// The inputs are made here, in a temporary folder removed at the end.
// Run as: welmo_bench_paths [path of the welmo CLI] [runs]
#include "bench_support.hpp"

#include "welmo/collections/sorting.hpp"
#include "welmo/paths/path_extensions.hpp"
#include "welmo/platform/foundation/encodings.hpp"
#include "welmo/tables/delimited_tables.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace welmo;
using bench::median;
using bench::milliseconds;
using Clock = std::chrono::steady_clock;

// Runs a program with a fixed argument vector and no shell, standard input
// from a file and standard output to another; answers its wall time in ms, or
// -1 when it cannot be run or fails.
double runTimed(const std::vector<std::string>& arguments, const std::string& input, const std::string& output,
                const std::vector<std::string>& extraEnvironment = {})
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environmentStrings(extraEnvironment);
    for (char** e = environ; *e; ++e)
        environmentStrings.emplace_back(*e);
    std::vector<char*> environment;
    for (std::string& entry : environmentStrings)
        environment.push_back(entry.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty())
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = Clock::now();
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    waitpid(child, &status, 0);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// Names as photo, document and music folders hold them: camera numbers with
// copies, chapters, versions, mixed case and accented words.
std::vector<std::string> makeNames(std::size_t count)
{
    const char* words[] = { "chapter", "Chapter", "track", "Track", "IMG_", "img_", "DSC", "scan", "report",
                            "Report", "\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9", "caf\xC3\xA9", "M\xC3\xBCller",
                            "na\xC3\xAFve", "r\xC3\xA9sum\xC3\xA9", "version", "Version", "draft", "photo" };
    const char* extensions[] = { ".jpg", ".JPG", ".txt", ".png", ".mp3", ".pdf", ".tar.gz", "" };
    std::mt19937 random(20261216);
    std::vector<std::string> names;
    names.reserve(count);
    char buffer[128];
    for (std::size_t i = 0; i < count; ++i) {
        const char* word = words[random() % std::size(words)];
        const char* extension = extensions[random() % std::size(extensions)];
        switch (random() % 5) {
        case 0: // IMG_1234 (2).jpg
            std::snprintf(buffer, sizeof buffer, "%s%04u (%u)%s", word, unsigned(random() % 10000), unsigned(random() % 12), extension);
            break;
        case 1: // chapter10.txt
            std::snprintf(buffer, sizeof buffer, "%s%u%s", word, unsigned(random() % 2000), extension);
            break;
        case 2: // version 2.10.3
            std::snprintf(buffer, sizeof buffer, "%s %u.%u.%u%s", word, unsigned(random() % 10), unsigned(random() % 30),
                          unsigned(random() % 100), extension);
            break;
        case 3: // 2024-05-17 report 3
            std::snprintf(buffer, sizeof buffer, "%u-%02u-%02u %s %u%s", 2000 + unsigned(random() % 25), 1 + unsigned(random() % 12),
                          1 + unsigned(random() % 28), word, unsigned(random() % 100), extension);
            break;
        default: // track 07 - Müller.mp3
            std::snprintf(buffer, sizeof buffer, "%s %02u - %s%s", word, unsigned(random() % 30),
                          words[random() % std::size(words)], extension);
            break;
        }
        names.emplace_back(buffer);
    }
    return names;
}

// A CSV text of about `bytes` bytes: numbers, plain words, quoted fields with
// commas, doubled quotes and line ends, accented text; CR LF line ends.
std::string makeCSV(std::size_t bytes)
{
    const char* plain[] = { "alpha", "Beta", "gamma delta", "M\xC3\xBCnchen", "caf\xC3\xA9", "42", "3.14159", "", "x" };
    const char* quoted[] = { "\"Smith, John\"", "\"say \"\"hi\"\" twice\"", "\"two\nlines\"", "\"a, b, c\"",
                             "\"\xC3\xA9t\xC3\xA9 \"\"chaud\"\"\"", "\"line one\r\nline two, and more\"" };
    std::mt19937 random(7);
    std::string text;
    text.reserve(bytes + 256);
    while (text.size() < bytes) {
        const unsigned fields = 4 + random() % 6;
        for (unsigned f = 0; f < fields; ++f) {
            if (f)
                text += ',';
            const unsigned pick = random() % 10;
            if (pick < 3)
                text += quoted[random() % std::size(quoted)];
            else if (pick < 6)
                text += std::to_string(random() % 1000000);
            else
                text += plain[random() % std::size(plain)];
        }
        text += "\r\n";
    }
    return text;
}

void report(const char* ours, double a, const char* peer, double b, int runs, const char* goal)
{
    std::printf("%-58s %9.1f ms (median of %d)\n%-58s %9.1f ms\n  ratio ours / peer: %.3f (%s)\n\n", ours, a, runs, peer,
                b, a / b, goal);
}

} // namespace

int main(int argc, char** argv)
{
    std::string welmo = argc > 1 ? argv[1] : "";
    if (welmo.empty()) {
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0)
            welmo = (std::filesystem::path(std::string(self, std::size_t(length))).parent_path().parent_path() / "tools/welmo/welmo").string();
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    char pattern[] = "/tmp/welmo-bench-paths-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder(pattern);

    // 1. Sorting a million names in memory.
    const std::vector<std::string> names = makeNames(1000000);
    std::vector<NSString> strings;
    std::vector<const char*> cStrings;
    for (const std::string& name : names) {
        strings.push_back(NSString::fromUTF8(name));
        cStrings.push_back(name.c_str());
    }
    std::vector<double> ours, plain, peer;
    for (int run = 0; run < runs; ++run) {
        std::vector<NSString> toSort = strings;
        ours.push_back(milliseconds([&] { sortInFileNameOrder(toSort); }));
        std::vector<const char*> toSortC = cStrings;
        peer.push_back(milliseconds([&] {
            std::sort(toSortC.begin(), toSortC.end(), [](const char* a, const char* b) { return strverscmp(a, b) < 0; });
        }));
        toSort = strings;
        plain.push_back(milliseconds([&] { std::sort(toSort.begin(), toSort.end(), sortPredicate<compareWithLastPathComponent>); }));
    }
    report("sortInFileNameOrder (compareWithLastPathComponent), 1M", median(ours), "std::sort, strverscmp, same names (UTF-8)",
           median(peer), runs, "goal: at most 0.6");
    report("std::sort, sortPredicate<compareWithLastPathComponent>", median(plain), "std::sort, strverscmp, same names (UTF-8)",
           median(peer), runs, "for reference");

    // 2. The same names through welmo sort and sort -V.
    const std::string namesPath = (folder / "names.txt").string(), sortedPath = (folder / "sorted.txt").string();
    {
        std::ofstream out(namesPath, std::ios::binary);
        for (const std::string& name : names)
            out << name << '\n';
    }
    ours.clear();
    peer.clear();
    for (int run = 0; run < runs; ++run) {
        ours.push_back(runTimed({ welmo, "sort" }, namesPath, sortedPath));
        peer.push_back(runTimed({ "sort", "-V" }, namesPath, "/dev/null", { "LC_ALL=C" }));
    }
    if (median(ours) < 0 || median(peer) < 0)
        std::printf("welmo sort or sort -V did not run (welmo: %s)\n\n", welmo.c_str());
    else
        report("welmo sort < 1M names", median(ours), "LC_ALL=C sort -V < same names", median(peer), runs,
               "goal: at most 0.5");

    // 3. A 100 MB CSV file: into a table, beside Python's csv module.
    const std::string csvPath = (folder / "table.csv").string();
    std::size_t csvBytes = 0;
    {
        const std::string csv = makeCSV(100u * 1000 * 1000);
        csvBytes = csv.size();
        std::ofstream(csvPath, std::ios::binary).write(csv.data(), static_cast<std::streamsize>(csv.size()));
    }
    const std::string pythonTimes = (folder / "python.txt").string();
    const std::string script = "import csv, sys, time\n"
                               "t = time.perf_counter()\n"
                               "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                               "    rows = list(csv.reader(f))\n"
                               "t = time.perf_counter() - t\n"
                               "print(len(rows), max(len(r) for r in rows), t * 1000)\n";
    ours.clear();
    peer.clear();
    std::vector<double> freeing;
    std::size_t rowCount = 0, columnCount = 0;
    for (int run = 0; run < runs; ++run) {
        std::uint32_t columns = 0;
        // Python's figure leaves its rows alive; so does this one, and the
        // table is freed after the clock stops (its time is shown below).
        std::optional<Table> table;
        ours.push_back(milliseconds([&] { table = sheetWithContentsOfFile(NSString::fromUTF8(csvPath), nullptr, &columns); }));
        rowCount = table ? table->size() : 0;
        columnCount = columns;
        freeing.push_back(milliseconds([&] { table.reset(); }));
        // Python reports the time of its own reading and parsing, so that
        // starting the interpreter is not counted.
        if (runTimed({ "python3", "-c", script, csvPath }, "", pythonTimes) < 0) {
            peer.push_back(-1);
            continue;
        }
        std::ifstream in(pythonTimes);
        std::size_t pythonRows = 0, pythonColumns = 0;
        double pythonMilliseconds = -1;
        in >> pythonRows >> pythonColumns >> pythonMilliseconds;
        if (pythonRows != rowCount || pythonColumns != columnCount)
            std::printf("note: Python read %zu rows of at most %zu fields, welmo %zu of at most %zu\n", pythonRows,
                        pythonColumns, rowCount, columnCount);
        peer.push_back(pythonMilliseconds);
    }
    std::printf("CSV: %.1f MB, %zu rows, at most %zu fields; freeing the table afterwards: %.1f ms\n", csvBytes / 1e6,
                rowCount, columnCount, median(freeing));
    if (median(peer) < 0)
        std::printf("python3 did not run\n\n");
    else
        report("sheetWithContentsOfFile (read, decode, split)", median(ours), "Python csv.reader (read, decode, split)",
               median(peer), runs, "goal: at least 10x faster, at most 0.1");

    // 4. Splitting the text in memory beside copying its units.
    const NSString text = stringWithContentsOfFile(NSString::fromUTF8(csvPath));
    std::vector<char16_t> copy(text.length());
    ours.clear();
    peer.clear();
    for (int run = 0; run < runs; ++run) {
        Table table;
        ours.push_back(milliseconds([&] { table = dataSeparatedByCharacter(text, u',', true, nullptr); }));
        rowCount = table.size();
        table = Table();
        peer.push_back(milliseconds([&] {
            std::memcpy(copy.data(), text.characters(), text.length() * sizeof(char16_t));
            asm volatile("" : : "r"(copy.data()) : "memory");
        }));
    }
    report("dataSeparatedByCharacter, text in memory", median(ours), "memcpy of its UTF-16 units",
           median(peer), runs, "for reference");
    const double decodeMs = median([&] {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run)
            times.push_back(milliseconds([&] { (void)stringWithContentsOfFile(NSString::fromUTF8(csvPath)); }));
        return times;
    }());
    std::printf("reading and decoding the file alone (stringWithContentsOfFile): %.1f ms\n", decodeMs);

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
