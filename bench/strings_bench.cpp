// The string operations over a 50 MB mixed-script UTF-16 text, beside two
// references on the same text in the same run: a copy of its bytes (memcpy)
// and a plain loop that maps every unit through a 65536-entry table. The
// summary at the end gives each operation's throughput as a share of the
// plain loop's, the time of the first build of the five folding tables, table
// folding against ICU's u_strToUpper and u_strToLower, and the
// transliterations against an ICU Transliterator ("Any-Latin; Latin-ASCII").
#include "welmo/characters/folding_tables.hpp"
#include "welmo/strings/comparison.hpp"
#include "welmo/strings/editing.hpp"
#include "welmo/strings/finding_and_replacing.hpp"
#include "welmo/strings/transliteration.hpp"
#include "welmo/strings/trimming.hpp"
#include "welmo/strings/words_and_lines.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <vector>

namespace welmo {
namespace {

constexpr std::size_t kTextUnits = 25 * 1024 * 1024; // 50 MB of UTF-16

// Mostly Latin with accents, some Greek, CJK and emoji, runs of blanks and
// line ends; the same text on every run.
std::u16string makeText(std::size_t units)
{
    const std::u16string_view latin[] = {
        u"Gr\u00fc\u00dfe", u"aus", u"M\u00fcnchen", u"caf\u00e9", u"cr\u00e8me", u"na\u00efve", u"\u00e9t\u00e9",
        u"Stra\u00dfe", u"the", u"quick", u"brown", u"fox", u"jumps", u"over", u"lazy", u"dog", u"Ma\u00f1ana",
        u"\u0141\u00f3d\u017a", u"\u0160koda", u"fa\u00e7ade", u"R\u00e9sum\u00e9", u"and", u"of", u"Zo\u00eb",
    };
    const std::u16string_view other[] = {
        u"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1", u"\u03ba\u03cc\u03c3\u03bc\u03b5",
        u"\u6771\u4eac\u306e\u5929\u6c17", u"\u4e2d\u6587", u"\U0001F600", u"\U0001F30D\U0001F680",
    };
    const std::u16string_view blanks[] = { u" ", u" ", u" ", u"  ", u"\t", u"   \t  " };
    const std::u16string_view ends[] = { u"\n", u"\r\n", u"\n\n", u"  \n", u"\n\t\n" };

    std::mt19937 random(20261216);
    std::u16string text;
    text.reserve(units + 64);
    std::size_t sinceEnd = 0;
    while (text.size() < units) {
        const unsigned pick = random() % 100;
        text.append(pick < 90 ? latin[random() % std::size(latin)] : other[random() % std::size(other)]);
        if (++sinceEnd >= 8 + random() % 10) {
            text.append(ends[random() % std::size(ends)]);
            sinceEnd = 0;
        } else {
            text.append(blanks[random() % std::size(blanks)]);
        }
    }
    text.resize(units);
    return text;
}

const NSString& text()
{
    static const NSString shared(makeText(kTextUnits));
    return shared;
}

// The same text once more, in its own buffer, with ASCII letters in the other
// case: equal to the text under every case-insensitive test.
const NSString& caseFlippedText()
{
    static const NSString shared = [] {
        std::u16string units(text().view());
        for (char16_t& c : units) {
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - 0x20);
            else if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c + 0x20);
        }
        return NSString(std::move(units));
    }();
    return shared;
}

// Long blank runs at both ends around a short text.
const NSString& blankEndsText()
{
    static const NSString shared = [] {
        std::u16string units(kTextUnits / 2, u' ');
        for (std::size_t i = 0; i < units.size(); i += 97)
            units[i] = u"\t\n\r \u00a0\u2028"[i % 6];
        units.append(u"text in the middle");
        units.append(units.substr(0, kTextUnits / 2));
        return NSString(std::move(units));
    }();
    return shared;
}

void setThroughput(benchmark::State& state, std::size_t units)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * units * sizeof(unichar)));
}

void BM_Memcpy(benchmark::State& state)
{
    const NSString& source = text();
    std::u16string destination(source.length(), u'\0');
    for (auto _ : state) {
        std::memcpy(destination.data(), source.characters(), source.length() * sizeof(unichar));
        benchmark::ClobberMemory();
    }
    setThroughput(state, source.length());
}

void BM_PlainTableLoop(benchmark::State& state)
{
    const NSString& source = text();
    const unichar* table = initUpperCharsTable();
    std::u16string destination(source.length(), u'\0');
    for (auto _ : state) {
        const unichar* in = source.characters();
        unichar* out = destination.data();
        for (std::size_t i = 0, n = source.length(); i < n; ++i)
            out[i] = table[in[i]];
        benchmark::ClobberMemory();
    }
    setThroughput(state, source.length());
}

void BM_IcuStrToUpper(benchmark::State& state)
{
    const NSString& source = text();
    std::u16string destination(source.length() + source.length() / 4, u'\0');
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        benchmark::DoNotOptimize(u_strToUpper(reinterpret_cast<UChar*>(destination.data()),
                                              static_cast<int32_t>(destination.size()),
                                              reinterpret_cast<const UChar*>(source.characters()),
                                              static_cast<int32_t>(source.length()), "", &error));
    }
    setThroughput(state, source.length());
}

void BM_IcuStrToLower(benchmark::State& state)
{
    const NSString& source = text();
    std::u16string destination(source.length() + source.length() / 4, u'\0');
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        benchmark::DoNotOptimize(u_strToLower(reinterpret_cast<UChar*>(destination.data()),
                                              static_cast<int32_t>(destination.size()),
                                              reinterpret_cast<const UChar*>(source.characters()),
                                              static_cast<int32_t>(source.length()), "", &error));
    }
    setThroughput(state, source.length());
}

// ICU's nearest to asciiString: any script to Latin, then Latin to ASCII
// (it too puts the text in form C). It runs line by line, as it is meant to
// be used: on one long string each replacement moves the rest of the text.
// At well under 1 MB/s it takes the first 2 MB of the text only; the
// throughput is per byte either way.
void BM_IcuTransliterator(benchmark::State& state)
{
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> transliterator(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, error));
    if (U_FAILURE(error) || !transliterator) {
        state.SkipWithError("no ICU transliterator");
        return;
    }
    const std::u16string_view source = text().view().substr(0, kTextUnits / 25);
    for (auto _ : state) {
        icu::UnicodeString result;
        for (std::size_t start = 0; start < source.size();) {
            const std::size_t feed = source.find(u'\n', start);
            const std::size_t end = feed == std::u16string_view::npos ? source.size() : feed + 1;
            icu::UnicodeString line(reinterpret_cast<const UChar*>(source.data() + start), static_cast<int32_t>(end - start));
            transliterator->transliterate(line);
            result += line;
            start = end;
        }
        benchmark::DoNotOptimize(result.length());
    }
    setThroughput(state, source.size());
}

void BM_AsciiString(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(asciiString(text()));
    setThroughput(state, text().length());
}

void BM_LowercaseNonUmlautedString(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(lowercaseNonUmlautedString(text()));
    setThroughput(state, text().length());
}

void BM_ReformattedMailing(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(reformattedMailing(text()));
    setThroughput(state, text().length());
}

// In place: each round collapses a fresh copy, made outside the timing.
void BM_RemoveMultipleSpacesAndFeedsInPlace(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        NSMutableString copy(text());
        state.ResumeTiming();
        benchmark::DoNotOptimize(removeMultipleSpacesAndFeeds(copy, true));
        state.PauseTiming();
        copy = NSMutableString();
        state.ResumeTiming();
    }
    setThroughput(state, text().length());
}

void BM_CountCharacterCaseInsensitive(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(countCharacter(text(), u'e', true));
    setThroughput(state, text().length());
}

void BM_RemovingMultipleSpacesAndFeeds(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(stringByRemovingMultipleSpacesAndFeeds(text(), true));
    setThroughput(state, text().length());
}

void BM_TrimmingSpacesAndFeeds(benchmark::State& state)
{
    const NSString& source = blankEndsText();
    for (auto _ : state)
        benchmark::DoNotOptimize(stringByTrimmingSpacesAndFeeds(source, true));
    setThroughput(state, source.length());
}

void BM_NonUmlautedEqualNoCase(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(isNonUmlautedEqualToStringNoCase(text(), caseFlippedText()));
    setThroughput(state, text().length());
}

void BM_AsciiEqualNoCase(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(isAsciiEqualToStringNoCase(text(), caseFlippedText()));
    setThroughput(state, text().length());
}

void BM_Lines(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(lines(text()));
    setThroughput(state, text().length());
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_PlainTableLoop);
BENCHMARK(BM_IcuStrToUpper);
BENCHMARK(BM_RemovingMultipleSpacesAndFeeds);
BENCHMARK(BM_TrimmingSpacesAndFeeds);
BENCHMARK(BM_NonUmlautedEqualNoCase);
BENCHMARK(BM_AsciiEqualNoCase);
BENCHMARK(BM_Lines);
BENCHMARK(BM_IcuStrToLower);
BENCHMARK(BM_IcuTransliterator);
BENCHMARK(BM_AsciiString);
BENCHMARK(BM_LowercaseNonUmlautedString);
BENCHMARK(BM_ReformattedMailing);
BENCHMARK(BM_RemoveMultipleSpacesAndFeedsInPlace);
BENCHMARK(BM_CountCharacterCaseInsensitive);

// Prints the usual table and keeps each benchmark's throughput for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark; on a shared
        // machine single runs swing too much to compare.
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found == run.counters.end())
                continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : !m_throughput.count(name))
                m_throughput[name] = found->second.value;
        }
    }
    double throughput(const std::string& name) const
    {
        const auto found = m_throughput.find(name);
        return found == m_throughput.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> m_throughput;
};

} // namespace
} // namespace welmo

int main(int argc, char** argv)
{
    using namespace welmo;
    // The first build of the tables, before anything else touches them.
    const auto start = std::chrono::steady_clock::now();
    initLowerCharsTable();
    initUpperCharsTable();
    initUmlautsCharsTable();
    initLowerUmlautsCharsTable();
    initUpperUmlautsCharsTable();
    const double buildMilliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // Repeated, in random order, unless the command line says otherwise.
    std::vector<char*> arguments(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    const bool chosen = std::any_of(arguments.begin() + 1, arguments.end(),
                                    [](const char* argument) { return std::strstr(argument, "repetitions"); });
    if (!chosen)
        arguments.insert(arguments.begin() + 1, { repetitions, interleaving, aggregates });
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    text();
    caseFlippedText();
    blankEndsText();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double plain = reporter.throughput("BM_PlainTableLoop");
    const double copy = reporter.throughput("BM_Memcpy");
    std::printf("\nSummary over %zu MB of UTF-16\n",
                kTextUnits * sizeof(unichar) / (1024 * 1024));
    std::printf("  first build of the five folding tables: %.2f ms (goal: < 20 ms)\n", buildMilliseconds);
    if (plain > 0 && copy > 0)
        std::printf("  plain table loop: %.0f MB/s = %.0f%% of memcpy (%.0f MB/s)\n", plain / 1e6, 100 * plain / copy, copy / 1e6);
    // A goal of 0: none set, the figure is for the record.
    auto report = [&](const char* name, double goal) {
        const double ours = reporter.throughput(name);
        if (plain <= 0 || ours <= 0)
            return;
        std::printf("  %-38s %8.0f MB/s = %4.0f%% of the plain loop", name + 3, ours / 1e6, 100 * ours / plain);
        if (goal > 0)
            std::printf(" (goal: >= %.0f%%)", goal);
        std::printf("\n");
    };
    for (const char* name : { "BM_RemovingMultipleSpacesAndFeeds", "BM_TrimmingSpacesAndFeeds",
                              "BM_NonUmlautedEqualNoCase", "BM_AsciiEqualNoCase", "BM_Lines" })
        report(name, 50);
    for (const char* name : { "BM_AsciiString", "BM_LowercaseNonUmlautedString" })
        report(name, 50);
    report("BM_CountCharacterCaseInsensitive", 100);
    for (const char* name : { "BM_ReformattedMailing", "BM_RemoveMultipleSpacesAndFeedsInPlace" })
        report(name, 0);
    const double upper = reporter.throughput("BM_IcuStrToUpper");
    if (plain > 0 && upper > 0)
        std::printf("  table folding vs u_strToUpper: %.1fx faster (goal: >= 10x)\n", plain / upper);
    const double lower = reporter.throughput("BM_IcuStrToLower");
    const double lowercase = reporter.throughput("BM_LowercaseNonUmlautedString");
    if (lower > 0 && lowercase > 0)
        std::printf("  lowercaseNonUmlautedString vs u_strToLower: %.1fx faster\n", lowercase / lower);
    const double transliterator = reporter.throughput("BM_IcuTransliterator");
    for (const char* name : { "BM_AsciiString", "BM_LowercaseNonUmlautedString" }) {
        const double ours = reporter.throughput(name);
        if (transliterator > 0 && ours > 0)
            std::printf("  %s vs ICU Any-Latin; Latin-ASCII: %.0fx faster (goal: >= 10x)\n", name + 3, ours / transliterator);
    }
    return 0;
}
