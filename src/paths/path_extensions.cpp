#include "welmo/paths/path_extensions.hpp"

#include "welmo/characters/folding_tables.hpp"
#include "welmo/finding/text_finding.hpp"
#include "welmo/platform/foundation/bulk_memory.hpp"
#include "welmo/platform/foundation/encodings.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/platform/foundation/string_services.hpp"
#include "welmo/strings/comparison.hpp"
#include "welmo/strings/construction.hpp"
#include "welmo/strings/finding_and_replacing.hpp"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace welmo {

namespace {

constexpr bool isDigit(unichar c) { return static_cast<unichar>(c - u'0') <= 9; }

// How many units the two runs share from their start, comparing eight units
// at a time where both have them.
[[gnu::always_inline]] inline std::uint32_t commonPrefixLength(const unichar* a, const unichar* b, std::uint32_t length)
{
    std::uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= length; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, y))) & 0xFFFFu;
        if (differ)
            return i + static_cast<std::uint32_t>(__builtin_ctz(differ)) / 2;
    }
#endif
    while (i < length && a[i] == b[i])
        ++i;
    return i;
}

// The value of the run of digits that starts at index, in a wrapping
// unsigned 32-bit accumulator; index ends on the run's last digit, or at the
// length when the run reaches the end.
[[gnu::always_inline]] inline std::uint32_t digitRunValue(const unichar* units, std::uint32_t length, std::uint32_t& index)
{
    std::uint32_t value = static_cast<std::uint32_t>(units[index] - u'0');
    ++index;
    while (index < length && isDigit(units[index])) {
        value = value * 10 + static_cast<std::uint32_t>(units[index] - u'0');
        ++index;
    }
    if (index < length)
        --index;
    return value;
}

// The file-name order of two runs of units (a nil string's units are null,
// its length 0). The walk starts after the longest common prefix, moved back
// to the start of a run of digits that it ends in: over identical units the
// walk keeps both indexes equal and every run ties, so starting there gives
// the same answer as starting at 0.
template <typename Fold>
std::int32_t fileNameOrder(const unichar* a, std::uint32_t length1, const unichar* b, std::uint32_t length2, Fold fold)
{
    std::uint32_t start = commonPrefixLength(a, b, std::min(length1, length2));
    while (start > 0 && isDigit(a[start - 1]))
        --start;
    std::uint32_t i = start, j = start;
    while (i < length1 && j < length2) {
        const unichar c1 = a[i], c2 = b[j];
        if (isDigit(c1) && isDigit(c2)) {
            const std::uint32_t value1 = digitRunValue(a, length1, i);
            const std::uint32_t value2 = digitRunValue(b, length2, j);
            if (value1 != value2)
                return value1 < value2 ? -1 : 1;
        } else if (const std::int32_t difference = std::int32_t(fold(c1)) - std::int32_t(fold(c2))) {
            return difference;
        }
        ++i;
        ++j;
    }
    return static_cast<std::int32_t>(length1) - static_cast<std::int32_t>(length2);
}

template <typename Fold>
std::int32_t fileNameOrder(const NSString& receiver, const NSString& other, Fold fold)
{
    if (other.isNil())
        return -1;
    return fileNameOrder(receiver.characters(), receiver.length(), other.characters(), other.length(), fold);
}

struct ExactFold {
    unichar operator()(unichar c) const { return c; }
};

struct TableFold {
    const unichar* table;
    unichar operator()(unichar c) const { return table[c]; }
};

// Sorting many names: each gets a key of 20 lanes of 16 bits, compared as
// five big-endian words (an entry fills one cache line), made of tokens: a
// unit that is not a digit gives its folded value, a run of digits the folded
// '0' followed by the run's value (wrapping as the order does) in two lanes,
// and the end of the string zero lanes. Walking two keys lane by lane is
// walking the two strings as the order does, so the first lane in which they
// differ gives the order's sign: a digit facing another unit compares by its
// folded value, which the folded '0' stands for as long as no other unit
// folds between the folded digits (checked once per table). One answer is
// different: when one string ends, the order compares the whole lengths, and
// a run written with more digits than its value needs ("007", or ten digits
// that wrap) makes its string longer than its tokens say. Such a string
// trusts its key only up to its last token, not in its end lanes. Keys that
// agree as far as both are trusted leave the comparison to the strings.
constexpr int kKeyWords = 5;
constexpr std::uint32_t kKeyLanes = kKeyWords * 4;

struct SortEntry {
    std::uint64_t key[kKeyWords];
    const unichar* units;
    std::uint32_t length;
    std::uint32_t trustedLanes;
    std::size_t index;
};

std::uint32_t decimalDigitCount(std::uint32_t value)
{
    std::uint32_t count = 1;
    for (; value >= 10; value /= 10)
        ++count;
    return count;
}

template <typename Fold>
SortEntry sortEntry(const NSString& string, std::size_t index, Fold fold)
{
    std::uint16_t lanes[kKeyLanes] = {};
    const unichar* units = string.characters();
    const std::uint32_t length = string.length();
    std::uint32_t i = 0, lane = 0;
    bool shortestRuns = true;
    while (lane < kKeyLanes && i < length) {
        if (!isDigit(units[i])) {
            lanes[lane++] = fold(units[i++]);
            continue;
        }
        const std::uint32_t runStart = i;
        std::uint32_t value = 0;
        for (; i < length && isDigit(units[i]); ++i)
            value = value * 10 + static_cast<std::uint32_t>(units[i] - u'0');
        if (i - runStart != decimalDigitCount(value))
            shortestRuns = false;
        lanes[lane++] = fold(u'0');
        if (lane < kKeyLanes)
            lanes[lane++] = static_cast<std::uint16_t>(value >> 16);
        if (lane < kKeyLanes)
            lanes[lane++] = static_cast<std::uint16_t>(value);
    }
    SortEntry entry;
    for (int word = 0; word < kKeyWords; ++word) {
        entry.key[word] = std::uint64_t(lanes[4 * word]) << 48 | std::uint64_t(lanes[4 * word + 1]) << 32
            | std::uint64_t(lanes[4 * word + 2]) << 16 | std::uint64_t(lanes[4 * word + 3]);
    }
    entry.units = units;
    entry.length = length;
    entry.trustedLanes = shortestRuns ? kKeyLanes : lane;
    entry.index = index;
    return entry;
}

// No unit other than a digit folds into the range of the folded digits.
template <typename Fold>
bool keysFitFold(Fold fold)
{
    unichar low = 0xFFFF, high = 0;
    for (unichar digit = u'0'; digit <= u'9'; ++digit) {
        low = std::min(low, fold(digit));
        high = std::max(high, fold(digit));
    }
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
        const unichar folded = fold(static_cast<unichar>(c));
        if (!isDigit(static_cast<unichar>(c)) && folded >= low && folded <= high)
            return false;
    }
    return true;
}

template <typename Fold>
std::vector<std::size_t> sortOrder(std::span<const NSString> strings, Fold fold, bool keysFit)
{
    std::vector<std::size_t> order(strings.size());
    const bool anyNil = std::any_of(strings.begin(), strings.end(), [](const NSString& s) { return s.isNil(); });
    if (!keysFit || anyNil) {
        // The order's answers for nil (always -1 as the argument) follow no
        // key; the strings are compared as they are.
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return fileNameOrder(strings[a], strings[b], fold) < 0;
        });
        return order;
    }
    // Bulk memory: a million names' entries fault in 2 MiB at a time.
    std::vector<SortEntry, BulkAllocator<SortEntry>> entries;
    entries.reserve(strings.size());
    for (std::size_t k = 0; k < strings.size(); ++k)
        entries.push_back(sortEntry(strings[k], k, fold));
    // The same answer as the order for every pair, so that the merge sort
    // makes the same moves as it would with the order alone.
    std::stable_sort(entries.begin(), entries.end(), [fold](const SortEntry& a, const SortEntry& b) {
        for (int word = 0; word < kKeyWords; ++word) {
            if (a.key[word] == b.key[word])
                continue;
            const auto lane = static_cast<std::uint32_t>(4 * word + __builtin_clzll(a.key[word] ^ b.key[word]) / 16);
            if (lane < std::min(a.trustedLanes, b.trustedLanes))
                return a.key[word] < b.key[word];
            break;
        }
        return fileNameOrder(a.units, a.length, b.units, b.length, fold) < 0;
    });
    for (std::size_t k = 0; k < entries.size(); ++k)
        order[k] = entries[k].index;
    return order;
}

bool isRoot(const NSString& component) { return component.length() == 1 && component.characterAtIndex(0) == u'/'; }

NSString joinedComponents(const std::vector<NSString>& components)
{
    const NSString joined = componentsJoinedByString(components, u"/");
    return joined.isEmpty() ? NSString::empty() : joined;
}

// The extension without a URL's query: cut at its first '?'.
NSString extensionBeforeQuery(const NSString& extension)
{
    const std::uint32_t query = findCharacter(extension, u'?');
    if (query == NSNotFound)
        return extension;
    return query == 0 ? NSString::empty() : extension.substringWithRange(NSRange { 0, query });
}

constexpr bool isAsciiLetterOrDigit(unichar c)
{
    return isDigit(c) || static_cast<unichar>((c | 0x20) - u'a') < 26;
}

constexpr char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::int32_t compareWithLastPathComponent(const NSString& receiver, const NSString& other)
{
    return fileNameOrder(receiver, other, ExactFold {});
}

std::int32_t caseInsensitiveCompareWithLastPathComponent(const NSString& receiver, const NSString& other)
{
    return fileNameOrder(receiver, other, TableFold { initUpperCharsTable() });
}

std::int32_t nonUmlautedCaseInsensitiveCompareWithLastPathComponent(const NSString& receiver, const NSString& other)
{
    return fileNameOrder(receiver, other, TableFold { initUpperUmlautsCharsTable() });
}

std::vector<std::size_t> fileNameSortOrder(std::span<const NSString> strings, FileNameOrder order)
{
    switch (order) {
    case FileNameOrder::CaseInsensitive: {
        static const bool keysFit = keysFitFold(TableFold { initUpperCharsTable() });
        return sortOrder(strings, TableFold { initUpperCharsTable() }, keysFit);
    }
    case FileNameOrder::NonUmlautedCaseInsensitive: {
        static const bool keysFit = keysFitFold(TableFold { initUpperUmlautsCharsTable() });
        return sortOrder(strings, TableFold { initUpperUmlautsCharsTable() }, keysFit);
    }
    case FileNameOrder::Exact:
        break;
    }
    return sortOrder(strings, ExactFold {}, true);
}

void sortInFileNameOrder(std::span<NSString> strings, FileNameOrder order)
{
    const std::vector<std::size_t> positions = fileNameSortOrder(strings, order);
    std::vector<NSString, BulkAllocator<NSString>> sorted;
    sorted.reserve(strings.size());
    for (const std::size_t position : positions)
        sorted.push_back(std::move(strings[position]));
    std::move(sorted.begin(), sorted.end(), strings.begin());
}

std::int32_t compareLastPathComponent(const NSString& receiver, const NSString& path)
{
    return compareWithLastPathComponent(lastPathComponent(receiver), lastPathComponent(path));
}

std::int32_t caseInsensitiveCompareLastPathComponent(const NSString& receiver, const NSString& path)
{
    return caseInsensitiveCompareWithLastPathComponent(lastPathComponent(receiver), lastPathComponent(path));
}

std::int32_t nonUmlautedCaseInsensitiveCompareLastPathComponent(const NSString& receiver, const NSString& path)
{
    return nonUmlautedCaseInsensitiveCompareWithLastPathComponent(lastPathComponent(receiver),
                                                                  lastPathComponent(path));
}

std::vector<NSString> standardizedPathComponents(const NSString& path)
{
    std::vector<NSString> components = pathComponents(path);
    std::size_t i = 0;
    while (i < components.size()) {
        const NSString& component = components[i];
        const std::u16string_view units = component.view();
        if (units.empty() || units == u"." || (i > 0 && units == u"/")) {
            components.erase(components.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (units == u"..") {
            // The ".." and the component it cancels, which may be the root.
            components.erase(components.begin() + static_cast<std::ptrdiff_t>(i));
            if (i > 0) {
                --i;
                components.erase(components.begin() + static_cast<std::ptrdiff_t>(i));
            }
        } else {
            ++i;
        }
    }
    return components;
}

NSString standardizedPath(const NSString& receiver)
{
    if (receiver.isNil())
        return {};
    std::vector<NSString> components = standardizedPathComponents(receiver);
    if (!components.empty() && isRoot(components.front()))
        components.front() = NSString::empty();
    const NSString result = joinedComponents(components);
    return result == receiver ? receiver : result;
}

NSString stringByDeletingFirstPathComponent(const NSString& receiver)
{
    if (receiver.isNil())
        return {};
    std::vector<NSString> components = standardizedPathComponents(receiver);
    if (!components.empty() && isRoot(components.front()))
        components.erase(components.begin());
    if (!components.empty())
        components.erase(components.begin());
    return joinedComponents(components);
}

NSString stringByDeletingFileComponent(const NSString& receiver)
{
    if (receiver.isNil() || receiver.isEmpty())
        return receiver;
    if (lastCharacter(receiver) == u'/') {
        const std::uint32_t length = receiver.length() - 1;
        return length == 0 ? NSString::empty() : receiver.substringWithRange(NSRange { 0, length });
    }
    return stringByDeletingLastPathComponent(receiver);
}

NSString stringByAppendingPathExtensionIfNecessary(const NSString& receiver, const NSString& extension)
{
    if (isEqualToStringNoCase(pathExtension(receiver), extension))
        return receiver;
    return stringByAppendingPathExtension(receiver, extension);
}

NSString encodebase64(const NSString& receiver)
{
    if (receiver.isNil())
        return {};
    // The C-string form ends at its first NUL.
    const std::string cForm = cString(receiver);
    const std::size_t n = std::strlen(cForm.c_str());
    if (n == 0)
        return NSString::empty();
    const auto* bytes = reinterpret_cast<const unsigned char*>(cForm.c_str());
    std::u16string encoded;
    encoded.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3) {
        // A final group of one or two bytes is completed with zeros.
        const unsigned b0 = bytes[i];
        const unsigned b1 = i + 1 < n ? bytes[i + 1] : 0;
        const unsigned b2 = i + 2 < n ? bytes[i + 2] : 0;
        encoded.push_back(static_cast<unichar>(kBase64Alphabet[b0 >> 2]));
        encoded.push_back(static_cast<unichar>(kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)]));
        encoded.push_back(static_cast<unichar>(kBase64Alphabet[((b1 & 15) << 2) | (b2 >> 6)]));
        encoded.push_back(static_cast<unichar>(kBase64Alphabet[b2 & 63]));
    }
    // No padding: ceil(4n / 3) characters.
    encoded.resize((4 * n + 2) / 3);
    return NSString(std::move(encoded));
}

NSString HFSPath(const NSString& receiver)
{
    if (receiver.isNil() || CFStringFind(receiver, NSString(u"/"), 0).location == kCFNotFound)
        return receiver;
    const std::optional<CFURL> url = CFURLCreateWithFileSystemPath(receiver, kCFURLPOSIXPathStyle, false);
    if (!url)
        return receiver;
    return CFURLCopyFileSystemPath(*url, kCFURLHFSPathStyle);
}

NSString POSIXPath(const NSString& receiver)
{
    if (receiver.isNil() || receiver.isEmpty())
        return receiver;
    const unichar first = firstCharacter(receiver);
    if (first == u'~' || first == u'/')
        return stringByExpandingTildeInPath(receiver);
    const auto rooted = [&receiver] { return NSString(u"/" + receiver.u16string()); };
    if (findCharacter(receiver, u':') == NSNotFound)
        return rooted();
    const std::optional<CFURL> url = CFURLCreateWithFileSystemPath(receiver, kCFURLHFSPathStyle, false);
    if (!url)
        return rooted();
    return CFURLCopyFileSystemPath(*url, kCFURLPOSIXPathStyle);
}

bool pathMatchingExtensions(const NSString& receiver, const NSArray& extensions)
{
    const NSString extension = pathExtension(receiver);
    return !extension.isEmpty() && containsStringNoCase(extensions, extension);
}

bool stringURLMatchingExtensions(const NSString& receiver, const NSArray& extensions)
{
    const NSString extension = extensionBeforeQuery(pathExtension(receiver));
    return !extension.isEmpty() && containsStringNoCase(extensions, extension);
}

bool pathMatchingExtensionsOrTypes(const NSString& receiver, const NSArray& extensionsAndTypes)
{
    if (extensionsAndTypes.count() == 0 || receiver.isEmpty())
        return false;
    const NSString extension = pathExtension(receiver);
    const NSString type = NSHFSTypeOfFile(receiver);
    if (!extension.isEmpty() && containsStringNoCase(extensionsAndTypes, extension))
        return true;
    return !type.isEmpty() && containsString(extensionsAndTypes, type);
}

NSString validPathExtension(const NSString& receiver)
{
    if (receiver.isNil())
        return {};
    const NSString extension = extensionBeforeQuery(pathExtension(receiver));
    const std::u16string_view units = extension.view();
    if (units.empty() || units.size() > 15 || !std::all_of(units.begin(), units.end(), isAsciiLetterOrDigit))
        return NSString::empty();
    return extension;
}

NSString temporaryDirectory()
{
    static const NSString directory(u"/tmp");
    return directory;
}

} // namespace welmo
