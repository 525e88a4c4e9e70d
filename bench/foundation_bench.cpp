// The platform string services on a mixed-script text, beside the plain ICU
// call each one wraps, so that our overhead shows as the ratio of the two.
#include "welmo/platform/foundation/string_services.hpp"

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

namespace welmo {
namespace {

// About 1 MB of UTF-16: Latin with accents, Greek, CJK, emoji, blanks and line ends.
const NSString& sampleText()
{
    static const NSString text = [] {
        const std::u16string_view pieces[] = {
            u"Gr\u00fc\u00dfe aus M\u00fcnchen, caf\u00e9 cr\u00e8me. ",
            u"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 ",
            u"\u6771\u4eac\u306e\u5929\u6c17 ",
            u"\U0001F600 ",
            u"   \t\n\n",
        };
        std::u16string units;
        for (std::size_t i = 0; units.size() < 512 * 1024; ++i)
            units.append(pieces[i % 5]);
        return NSString(std::move(units));
    }();
    return text;
}

void BM_Uppercase(benchmark::State& state)
{
    const NSString& text = sampleText();
    for (auto _ : state) {
        NSMutableString s(text);
        CFStringUppercase(s);
        benchmark::DoNotOptimize(s.characters());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.length() * 2);
}
BENCHMARK(BM_Uppercase);

void BM_IcuStrToUpper(benchmark::State& state)
{
    const NSString& text = sampleText();
    std::u16string out(text.length() * 2, u'\0');
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        benchmark::DoNotOptimize(u_strToUpper(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                              reinterpret_cast<const UChar*>(text.characters()),
                                              static_cast<int32_t>(text.length()), "", &error));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.length() * 2);
}
BENCHMARK(BM_IcuStrToUpper);

void BM_CompareCaseInsensitive(benchmark::State& state)
{
    const NSString& a = sampleText();
    const NSString b(a.u16string());
    for (auto _ : state)
        benchmark::DoNotOptimize(CFStringCompare(a, b, kCFCompareCaseInsensitive));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * a.length() * 4);
}
BENCHMARK(BM_CompareCaseInsensitive);

void BM_FindCaseInsensitiveMissing(benchmark::State& state)
{
    const NSString& text = sampleText();
    const NSString target(u"NOT THERE");
    for (auto _ : state)
        benchmark::DoNotOptimize(CFStringFind(text, target, kCFCompareCaseInsensitive));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.length() * 2);
}
BENCHMARK(BM_FindCaseInsensitiveMissing);

} // namespace
} // namespace welmo
