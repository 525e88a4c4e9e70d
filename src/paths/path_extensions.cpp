#include "welmo/paths/path_extensions.hpp"

#include "welmo/characters/folding_tables.hpp"
#include "welmo/finding/text_finding.hpp"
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

// The file-name order. The walk starts after the longest common prefix, moved
// back to the start of a run of digits that it ends in: over identical units
// the walk keeps both indexes equal and every run ties, so starting there
// gives the same answer as starting at 0.
template <typename Fold>
std::int32_t fileNameOrder(const NSString& receiver, const NSString& other, Fold fold)
{
    if (other.isNil())
        return -1;
    const unichar* a = receiver.characters();
    const unichar* b = other.characters();
    const std::uint32_t length1 = receiver.length(), length2 = other.length();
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

struct TableFold {
    const unichar* table;
    unichar operator()(unichar c) const { return table[c]; }
};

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
    return fileNameOrder(receiver, other, [](unichar c) { return c; });
}

std::int32_t caseInsensitiveCompareWithLastPathComponent(const NSString& receiver, const NSString& other)
{
    return fileNameOrder(receiver, other, TableFold { initUpperCharsTable() });
}

std::int32_t nonUmlautedCaseInsensitiveCompareWithLastPathComponent(const NSString& receiver, const NSString& other)
{
    return fileNameOrder(receiver, other, TableFold { initUpperUmlautsCharsTable() });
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
