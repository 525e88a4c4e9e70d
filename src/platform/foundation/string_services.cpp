/*
 * Compares, searches, replaces, case-maps, trims and normalizes UTF-16 strings, with ICU doing the
 * Unicode work. Flags choose the kind of comparison; searches go through a Matcher, which prepares
 * the needle once and reports ranges of the original text. Functions that change a string build
 * the new text in a separate buffer and move it in at the end, so a failed ICU call leaves the
 * string as it was; trimming alone edits in place. Collators are kept per thread, and the form C
 * table is built once and shared.
 */
#include "welmo/platform/foundation/string_services.hpp"

#include "welmo/platform/foundation/character_set.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <vector>

namespace welmo {

namespace {

CFComparisonResult sign(int value)
{
    return value < 0 ? kCFCompareLessThan : value > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

NSRange clampRange(NSRange range, std::size_t length)
{
    const auto end = static_cast<std::uint32_t>(length);
    // Clamping the location first keeps `end - location` from wrapping, and no sum is formed that
    // could overflow. For a length of 10, {8, 5} becomes {8, 2} and {12, 3} becomes {10, 0}.
    const std::uint32_t location = std::min(range.location, end);
    return { location, std::min(range.length, end - location) };
}

std::u16string_view slice(std::u16string_view units, NSRange range)
{
    const NSRange clamped = clampRange(range, units.size());
    return units.substr(clamped.location, clamped.length);
}

const UChar* icu(std::u16string_view units) { return reinterpret_cast<const UChar*>(units.data()); }
std::int32_t icuLength(std::u16string_view units) { return static_cast<std::int32_t>(units.size()); }

// Runs an ICU string function that writes into a buffer: once to learn the
// length, again into a buffer of that length. Empty on failure.
template <typename Function>
std::optional<std::u16string> preflight(std::size_t guess, Function&& function)
{
    // The slack often spares the second call: a guess of 100 gives 100 + 12 + 16 = 128 units.
    std::u16string result(guess + guess / 8 + 16, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    std::int32_t length = function(reinterpret_cast<UChar*>(result.data()), static_cast<std::int32_t>(result.size()), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        result.assign(static_cast<std::size_t>(length), u'\0');
        // ICU functions return at once when handed a failed status, so it must be cleared before
        // the retry. A buffer of the exact length leaves no room for a terminator, which ICU
        // reports as a warning and U_FAILURE does not count.
        error = U_ZERO_ERROR;
        length = function(reinterpret_cast<UChar*>(result.data()), length, &error);
    }
    if (U_FAILURE(error))
        return std::nullopt;
    result.resize(static_cast<std::size_t>(length));
    return result;
}

// Collators of the user's locale, one per strength and thread (a collator
// must not be shared between threads).
UCollator* collator(bool caseInsensitive)
{
    struct Collators {
        UCollator* tertiary = nullptr;
        UCollator* secondary = nullptr;
        ~Collators()
        {
            if (tertiary)
                ucol_close(tertiary);
            if (secondary)
                ucol_close(secondary);
        }
    };
    // The destructor runs when the thread ends and closes what that thread opened.
    thread_local Collators collators;
    // A reference, so that the collator opened below is stored in the cache. A slot left null by a
    // failure is tried again on the next call.
    UCollator*& slot = caseInsensitive ? collators.secondary : collators.tertiary;
    if (!slot) {
        // C and POSIX locales collate like ASCII in ICU; users of those still
        // expect letters with accents next to their base letters.
        const char* locale = uloc_getDefault();
        if (!locale || std::strcmp(locale, "en_US_POSIX") == 0 || std::strcmp(locale, "c") == 0)
            locale = "";
        UErrorCode error = U_ZERO_ERROR;
        slot = ucol_open(locale, &error);
        // Falls back to the root locale. If that fails as well the slot is null, and the caller
        // has to compare without a collator.
        if (U_FAILURE(error)) {
            error = U_ZERO_ERROR;
            slot = ucol_open("", &error);
        }
        // Secondary strength ignores case but still tells accents apart. The other collator keeps
        // the default strength, at which case counts.
        if (slot && caseInsensitive)
            ucol_setStrength(slot, UCOL_SECONDARY);
    }
    return slot;
}

// The instances belong to ICU and must not be closed. A form outside the cases leaves `instance`
// null, as a failure does.
const UNormalizer2* normalizer(CFStringNormalizationForm form)
{
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* instance = nullptr;
    switch (form) {
    case kCFStringNormalizationFormD:
        instance = unorm2_getNFDInstance(&error);
        break;
    case kCFStringNormalizationFormKD:
        instance = unorm2_getNFKDInstance(&error);
        break;
    case kCFStringNormalizationFormC:
        instance = unorm2_getNFCInstance(&error);
        break;
    case kCFStringNormalizationFormKC:
        instance = unorm2_getNFKCInstance(&error);
        break;
    }
    return U_SUCCESS(error) ? instance : nullptr;
}

std::optional<std::u16string> normalized(std::u16string_view units, const UNormalizer2* form)
{
    UErrorCode error = U_ZERO_ERROR;
    // Measures the prefix that is certainly in the wanted form. If it covers the whole text a copy
    // is enough; otherwise the text is normalized from its start.
    const std::int32_t done = unorm2_spanQuickCheckYes(form, icu(units), icuLength(units), &error);
    if (U_FAILURE(error))
        return std::nullopt;
    if (static_cast<std::size_t>(done) == units.size())
        return std::u16string(units);
    return preflight(units.size() + units.size() / 4, [&](UChar* buffer, std::int32_t capacity, UErrorCode* status) {
        return unorm2_normalize(form, icu(units), icuLength(units), buffer, capacity, status);
    });
}

// Simple case folding that keeps every character at its own index, so that
// matches found in the folded text are ranges of the original.
std::u16string foldInPlace(std::u16string_view units)
{
    std::u16string folded(units);
    const std::size_t length = folded.size();
    for (std::size_t i = 0; i < length;) {
        std::size_t start = i;
        UChar32 c;
        U16_NEXT(folded.data(), i, length, c);
        const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        // A folding that needs a different number of units would shift every later index, so such
        // a character is left unfolded.
        if (f == c || U16_LENGTH(f) != static_cast<std::int32_t>(i - start))
            continue;
        if (U_IS_BMP(f)) {
            folded[start] = static_cast<char16_t>(f);
        } else {
            folded[start] = U16_LEAD(f);
            folded[start + 1] = U16_TRAIL(f);
        }
    }
    return folded;
}

std::u16string fullFold(std::u16string_view units)
{
    // Full folding may change the length, as "ß" becomes "ss", so indexes into the result do not
    // fit the original. It therefore serves for whole needles and segments, whose own offsets are
    // kept apart.
    auto folded = preflight(units.size(), [&](UChar* buffer, std::int32_t capacity, UErrorCode* status) {
        return u_strFoldCase(buffer, capacity, icu(units), icuLength(units), U_FOLD_CASE_DEFAULT, status);
    });
    return folded ? std::move(*folded) : std::u16string(units);
}

// Finds the needle in a haystack under one set of flags: literal, simple
// case folding, or canonical equivalence. Offsets are those of the haystack.
class Matcher {
public:
    Matcher(std::u16string_view haystack, std::u16string_view needle, CFStringCompareFlags flags)
        : m_haystack(haystack), m_caseInsensitive(flags & kCFCompareCaseInsensitive),
          m_nonliteral(flags & kCFCompareNonliteral)
    {
        // Canonical matching takes precedence and handles case itself, so its haystack stays
        // unfolded and is converted segment by segment during the search.
        if (m_nonliteral) {
            UErrorCode error = U_ZERO_ERROR;
            m_nfd = unorm2_getNFDInstance(&error);
            if (U_FAILURE(error))
                m_nfd = nullptr;
            // canonical() reads m_nfd and m_caseInsensitive, so both must be set by now. Without
            // m_nfd it still folds case but does not decompose.
            m_needle = canonical(needle);
        } else if (m_caseInsensitive) {
            m_folded = foldInPlace(haystack);
            // The view now points into this object's own m_folded, so a copied Matcher would still
            // refer to the first one's text.
            m_haystack = m_folded;
            m_needle = foldInPlace(needle);
        } else {
            m_needle = needle;
        }
    }

    // The first match starting in [from, to] whose end lies within `limit`,
    // or the last one when backwards.
    std::optional<NSRange> find(std::size_t from, std::size_t limit, bool backwards, bool anchored) const
    {
        // An empty needle matches nowhere. This also lets callers that search on from a match's
        // end rely on making progress.
        if (m_needle.empty() || from > limit)
            return std::nullopt;
        if (m_nonliteral)
            return findCanonical(from, limit, backwards, anchored);
        // Cutting the window at `limit` keeps a match from reaching past it; offsets in the window
        // get `from` added back below.
        const std::u16string_view window = m_haystack.substr(from, limit - from);
        const std::size_t at = backwards ? window.rfind(m_needle) : window.find(m_needle);
        if (at == std::u16string_view::npos)
            return std::nullopt;
        // One search is enough for an anchored match: a match at the front would be the first
        // found, and one at the back the last. In "abab" the backward search for "ab" gives 2, and
        // 2 + 2 reaches the window's end.
        if (anchored && (backwards ? at + m_needle.size() != window.size() : at != 0))
            return std::nullopt;
        return NSRange { static_cast<std::uint32_t>(from + at), static_cast<std::uint32_t>(m_needle.size()) };
    }

private:
    std::u16string canonical(std::u16string_view units) const
    {
        // Needle and haystack segments go through the same steps, folding and then decomposition,
        // so their results can be compared unit by unit.
        std::u16string text = m_caseInsensitive ? fullFold(units) : std::u16string(units);
        if (!m_nfd)
            return text;
        auto decomposed = normalized(text, m_nfd);
        return decomposed ? std::move(*decomposed) : text;
    }

    bool startsSegment(std::size_t index) const
    {
        // A segment is a stretch that can be normalized apart from its neighbours. In "e" followed
        // by U+0301, index 1 starts none, as the accent belongs to the letter. Both ends of the
        // text count as starts.
        if (index == 0 || index >= m_haystack.size())
            return true;
        if (U16_IS_TRAIL(m_haystack[index]) && U16_IS_LEAD(m_haystack[index - 1]))
            return false;
        UChar32 c;
        std::size_t i = index;
        U16_NEXT(m_haystack.data(), i, m_haystack.size(), c);
        return !m_nfd || unorm2_hasBoundaryBefore(m_nfd, c);
    }

    std::size_t nextSegment(std::size_t index, std::size_t limit) const
    {
        // The step comes before the test, so the result lies past `index` even when `index` starts
        // a segment itself.
        do
            ++index;
        while (index < limit && !startsSegment(index));
        return index;
    }

    // Grows a candidate segment by segment from `start`, comparing its
    // canonical form with the needle's, until it matches or cannot.
    std::optional<std::size_t> matchAt(std::size_t start, std::size_t limit) const
    {
        std::u16string candidate;
        std::size_t end = start;
        // For the needle U+00E9, whose decomposed form is two units, a haystack holding that one
        // unit gives the same two units. The end returned is then start + 1, so a match's length
        // may differ from the needle's.
        while (end < limit && candidate.size() < m_needle.size()) {
            const std::size_t next = nextSegment(end, limit);
            candidate += canonical(m_haystack.substr(end, next - end));
            end = next;
            // Gives up as soon as the candidate is no longer a prefix of the needle. Searching for
            // "e" fails at "e" plus U+0301, whose segment already has two units.
            if (candidate.size() > m_needle.size() || m_needle.compare(0, candidate.size(), candidate) != 0)
                return std::nullopt;
        }
        if (candidate == m_needle && (end == limit || startsSegment(end)))
            return end;
        return std::nullopt;
    }

    std::optional<NSRange> findCanonical(std::size_t from, std::size_t limit, bool backwards, bool anchored) const
    {
        auto tryAt = [&](std::size_t start) -> std::optional<NSRange> {
            if (!startsSegment(start))
                return std::nullopt;
            auto end = matchAt(start, limit);
            if (!end)
                return std::nullopt;
            return NSRange { static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(*end - start) };
        };
        if (!backwards) {
            for (std::size_t start = from; start < limit; ++start) {
                if (auto match = tryAt(start))
                    return match;
                if (anchored)
                    break;
            }
            return std::nullopt;
        }
        // The test looks at `start` before the decrement, so the body sees limit - 1 down to
        // `from`, and a `from` of 0 does not wrap round.
        for (std::size_t start = limit; start-- > from;) {
            // An anchored backward search must go on past matches that end too early, since an
            // earlier start may still reach `limit`.
            if (auto match = tryAt(start); match && (!anchored || match->end() == limit))
                return match;
        }
        return std::nullopt;
    }

    // Views the caller's text, which must outlive the Matcher, or m_folded.
    std::u16string_view m_haystack;
    std::u16string m_folded;
    std::u16string m_needle;
    const UNormalizer2* m_nfd = nullptr;
    bool m_caseInsensitive;
    bool m_nonliteral;
};

// Blanks, tabs and line ends: the union of the two white-space sets.
bool isTrimmed(unichar c)
{
    return NSCharacterSet::whitespaceAndNewlineCharacterSet().characterIsMember(c)
        || NSCharacterSet::whitespaceCharacterSet().characterIsMember(c);
}

} // namespace

CFComparisonResult CFStringCompareWithOptions(const NSString& string, const NSString& other, NSRange range,
                                              CFStringCompareFlags flags)
{
    // The range applies to the first string; the other is compared whole.
    const std::u16string_view a = slice(string.view(), range);
    const std::u16string_view b = other.view();
    const bool caseInsensitive = flags & kCFCompareCaseInsensitive;

    // The comparisons are tried from the most to the least linguistic, and each falls through to
    // the next when ICU fails. Once a collator is found its answer is final, and the nonliteral
    // flag has no effect.
    if (flags & kCFCompareLocalized) {
        if (UCollator* collation = collator(caseInsensitive))
            return sign(ucol_strcoll(collation, icu(a), icuLength(a), icu(b), icuLength(b)));
    }
    UErrorCode error = U_ZERO_ERROR;
    if (flags & kCFCompareNonliteral) {
        // Canonically equivalent text compares equal here, such as U+00E9 and "e" plus U+0301.
        const std::int32_t order = unorm_compare(icu(a), icuLength(a), icu(b), icuLength(b),
                                                 caseInsensitive ? U_COMPARE_IGNORE_CASE : 0, &error);
        if (U_SUCCESS(error))
            return sign(order);
        error = U_ZERO_ERROR;
    }
    if (caseInsensitive) {
        const std::int32_t order = u_strCaseCompare(icu(a), icuLength(a), icu(b), icuLength(b), U_FOLD_CASE_DEFAULT, &error);
        if (U_SUCCESS(error))
            return sign(order);
    }
    return sign(a.compare(b));
}

CFComparisonResult CFStringCompare(const NSString& string, const NSString& other, CFStringCompareFlags flags)
{
    return CFStringCompareWithOptions(string, other, NSRange { 0, string.length() }, flags);
}

NSComparisonResult compare(const NSString& string, const NSString& other, NSStringCompareOptions options)
{
    // NSCaseInsensitiveSearch is the one option passed on; others have no effect here.
    return CFStringCompare(string, other, options & NSCaseInsensitiveSearch ? kCFCompareCaseInsensitive : 0);
}

bool CFStringFindWithOptions(const NSString& string, const NSString& target, NSRange range,
                             CFStringCompareFlags flags, CFRange* result)
{
    if (target.isEmpty())
        return false;
    const NSRange stretch = clampRange(range, string.length());
    const Matcher matcher(string.view(), target.view(), flags);
    const auto match = matcher.find(stretch.location, stretch.end(), flags & kCFCompareBackwards, flags & kCFCompareAnchored);
    if (!match)
        return false;
    // Written on success alone, so a caller can preset its own "not found" value, as CFStringFind
    // does.
    if (result)
        *result = { match->location, match->length };
    return true;
}

CFRange CFStringFind(const NSString& string, const NSString& target, CFStringCompareFlags flags)
{
    CFRange found { kCFNotFound, 0 };
    CFStringFindWithOptions(string, target, NSRange { 0, string.length() }, flags, &found);
    return found;
}

namespace {

// Replaces the string with what an ICU mapping function writes for it.
template <typename Map>
void mapInPlace(NSMutableString& string, Map map)
{
    // This views the string's own units, so the mapping must write elsewhere and the string may be
    // replaced only once the mapping is done.
    const std::u16string_view units = string.view();
    auto mapped = preflight(units.size(), [&](UChar* buffer, std::int32_t capacity, UErrorCode* status) {
        return map(buffer, capacity, icu(units), icuLength(units), status);
    });
    if (mapped)
        string.units() = std::move(*mapped);
}

} // namespace

void CFStringLowercase(NSMutableString& string)
{
    // The empty locale gives the same result for every user: "I" becomes "i" even where the
    // language calls for a dotless one.
    mapInPlace(string, [](UChar* out, std::int32_t capacity, const UChar* in, std::int32_t length, UErrorCode* status) {
        return u_strToLower(out, capacity, in, length, "", status);
    });
}

void CFStringUppercase(NSMutableString& string)
{
    // The text may grow, as "ß" becomes "SS"; preflight then provides the larger buffer.
    mapInPlace(string, [](UChar* out, std::int32_t capacity, const UChar* in, std::int32_t length, UErrorCode* status) {
        return u_strToUpper(out, capacity, in, length, "", status);
    });
}

void CFStringCapitalize(NSMutableString& string)
{
    // With no break iterator given, ICU finds the words itself. The rest of each word is
    // lowercased: "hELLO wORLD" becomes "Hello World".
    mapInPlace(string, [](UChar* out, std::int32_t capacity, const UChar* in, std::int32_t length, UErrorCode* status) {
        return u_strToTitle(out, capacity, in, length, nullptr, "", status);
    });
}

void CFStringTrimWhitespace(NSMutableString& string)
{
    std::u16string& units = string.units();
    std::size_t end = units.size();
    while (end > 0 && isTrimmed(units[end - 1]))
        --end;
    std::size_t start = 0;
    while (start < end && isTrimmed(units[start]))
        ++start;
    // The tail goes first, because erasing the front would shift `end`. For "  ab " end is 4 and
    // start is 2, leaving "  ab" and then "ab". If everything is trimmed, end is 0 and both erases
    // still hold.
    units.erase(end);
    units.erase(0, start);
}

void CFStringNormalize(NSMutableString& string, CFStringNormalizationForm form)
{
    const UNormalizer2* instance = normalizer(form);
    if (!instance)
        return;
    auto result = normalized(string.view(), instance);
    if (result)
        string.units() = std::move(*result);
}

std::uint32_t normalizedPrefixLength(std::u16string_view units, CFStringNormalizationForm form)
{
    const UNormalizer2* instance = normalizer(form);
    if (!instance)
        return 0;
    UErrorCode error = U_ZERO_ERROR;
    const std::int32_t done = unorm2_spanQuickCheckYes(instance, icu(units), icuLength(units), &error);
    // On failure the answer is 0, meaning that no part is known to be in the form. The prefix may
    // also be shorter than what is truly normalized, as the quick check stops at a "maybe".
    return U_SUCCESS(error) ? static_cast<std::uint32_t>(done) : 0;
}

const std::uint8_t* formCUnitsToCheck()
{
    // The table has one byte per UTF-16 unit value, 1 meaning that the unit needs a closer look.
    // Initializing the static runs the lambda once, even with several threads, and the table stays
    // for the life of the program.
    static const std::uint8_t* const table = [] {
        auto* bytes = new std::uint8_t[0x10000];
        std::memset(bytes, 0, 0x10000);
        // The characters form C may touch: not quick check YES, or combining.
        UErrorCode error = U_ZERO_ERROR;
        USet* touched = uset_openPattern(u"[\\p{NFC_QC=N}\\p{NFC_QC=M}\\P{ccc=0}]", -1, &error);
        if (U_FAILURE(error)) {
            // Without the set every unit is checked: slower, never wrong.
            std::memset(bytes, 1, 0x10000);
            return bytes;
        }
        for (std::int32_t i = 0, count = uset_getItemCount(touched); i < count; ++i) {
            UChar32 start = 0, end = 0;
            error = U_ZERO_ERROR;
            // Zero means the item is a range; strings and errors give other values and are
            // skipped.
            if (uset_getItem(touched, i, &start, &end, nullptr, 0, &error) != 0)
                continue;
            for (UChar32 c = start; c <= end; ++c) {
                if (U_IS_BMP(c)) {
                    bytes[c] = 1;
                } else {
                    // The whole slice of the high surrogate is marked; go to its end.
                    bytes[U16_LEAD(c)] = 1;
                    // 1024 code points share each high surrogate. U+1D15E marks D834 and `c` moves
                    // to U+1D3FF, so the loop goes on with the next surrogate. Other characters
                    // under a marked surrogate get checked too, which costs time but misses
                    // nothing.
                    c |= 0x3FF;
                }
            }
        }
        uset_close(touched);
        return bytes;
    }();
    return table;
}

std::uint32_t CFStringFindAndReplace(NSMutableString& string, const NSString& target, const NSString& replacement,
                                     NSRange range, CFStringCompareFlags flags)
{
    if (target.isEmpty())
        return 0;
    const NSRange stretch = clampRange(range, string.length());
    const bool backwards = flags & kCFCompareBackwards;
    const bool anchored = flags & kCFCompareAnchored;

    std::vector<NSRange> matches;
    {
        const Matcher matcher(string.view(), target.view(), flags);
        std::size_t from = stretch.location;
        std::size_t limit = stretch.end();
        // Searches the unchanged text, so target text inside a replacement is not replaced again:
        // "a" to "aa" turns "aa" into "aaaa" and stops.
        while (auto match = matcher.find(from, limit, backwards, anchored)) {
            matches.push_back(*match);
            if (anchored)
                break;
            // Moving the bound to the match's near edge keeps matches from overlapping. In "aaa"
            // the target "aa" is found at 0 going forwards and at 1 going backwards, once either
            // way.
            if (backwards)
                limit = match->location;
            else
                from = match->end();
        }
    }
    if (matches.empty())
        return 0;
    // The rebuild below copies from front to back and needs the matches in ascending order.
    if (backwards)
        std::reverse(matches.begin(), matches.end());

    const std::u16string_view units = string.view();
    std::u16string result;
    result.reserve(units.size() + matches.size() * replacement.length());
    std::size_t copied = 0;
    // Each step copies the gap before a match and then the replacement. Replacing "b" with "XY" in
    // "abcabc" gives "a", "XY", "ca", "XY" and, after the loop, "c". Text outside the searched
    // range is carried over in the gaps.
    for (const NSRange& match : matches) {
        result.append(units.substr(copied, match.location - copied));
        result.append(replacement.view());
        copied = match.end();
    }
    result.append(units.substr(copied));
    // This must come last, because `units` views the old buffer, which is given up here.
    string.units() = std::move(result);
    return static_cast<std::uint32_t>(matches.size());
}

} // namespace welmo
