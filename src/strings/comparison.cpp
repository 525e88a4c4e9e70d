#include "welmo/strings/comparison.hpp"

#include "welmo/characters/folding_tables.hpp"
#include "welmo/platform/foundation/string_services.hpp"

namespace welmo {

namespace {

bool platformEqual(const NSString& receiver, NSRange range, const NSString& other, CFStringCompareFlags flags)
{
    return CFStringCompareWithOptions(receiver, other, range, flags) == kCFCompareEqualTo;
}

// Walks both runs of units through a fold and stops at the first difference.
template <typename Fold>
bool foldedEqual(const unichar* a, const unichar* b, std::uint32_t length, Fold fold)
{
    for (std::uint32_t i = 0; i < length; ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

bool asciiEqual(const unichar* a, const unichar* b, std::uint32_t length)
{
    const unichar* table = detail::upperAsciiCharsTable();
    return foldedEqual(a, b, length, [table](unichar c) { return table[c]; });
}

bool nonUmlautedEqual(const unichar* a, const unichar* b, std::uint32_t length)
{
    const unichar* table = initUpperUmlautsCharsTable();
    return foldedEqual(a, b, length, [table](unichar c) { return table[c]; });
}

template <typename Fold>
std::int32_t compareFolded(const unichar* a, std::uint32_t lengthA, const unichar* b, std::uint32_t lengthB, Fold fold)
{
    const std::uint32_t common = lengthA < lengthB ? lengthA : lengthB;
    for (std::uint32_t i = 0; i < common; ++i) {
        const std::int32_t d = static_cast<std::int32_t>(fold(a[i])) - static_cast<std::int32_t>(fold(b[i]));
        if (d)
            return d;
    }
    return static_cast<std::int32_t>(lengthA - lengthB);
}

} // namespace

bool isEqualToStringNoCase(const NSString& receiver, const NSString& other)
{
    if (receiver.isNil() || other.isNil() || receiver.length() != other.length())
        return false;
    if (receiver.isEmpty())
        return true;
    return platformEqual(receiver, NSRange { 0, receiver.length() }, other, kCFCompareCaseInsensitive);
}

bool isAsciiEqualToStringNoCase(const NSString& receiver, const NSString& other)
{
    if (other.isNil() || receiver.length() != other.length())
        return false;
    return asciiEqual(receiver.characters(), other.characters(), other.length());
}

bool isNonUmlautedEqualToStringNoCase(const NSString& receiver, const NSString& other)
{
    if (other.isNil() || receiver.length() != other.length())
        return false;
    return nonUmlautedEqual(receiver.characters(), other.characters(), other.length());
}

bool hasPrefixNoCase(const NSString& receiver, const NSString& prefix)
{
    if (receiver.isNil() || prefix.isNil() || prefix.isEmpty() || receiver.length() < prefix.length())
        return false;
    return platformEqual(receiver, NSRange { 0, prefix.length() }, prefix, kCFCompareCaseInsensitive);
}

bool hasSuffixNoCase(const NSString& receiver, const NSString& suffix)
{
    if (receiver.isNil() || suffix.isNil() || suffix.isEmpty() || receiver.length() < suffix.length())
        return false;
    const std::uint32_t n = suffix.length();
    return platformEqual(receiver, NSRange { receiver.length() - n, n }, suffix, kCFCompareCaseInsensitive);
}

bool rangeIsEqualTo(const NSString& receiver, NSRange range, const NSString& other)
{
    if (other.isNil() || range.length != other.length())
        return false;
    if (range.length == 0)
        return true;
    return platformEqual(receiver, range, other, 0);
}

bool rangeIsEqualToNoCase(const NSString& receiver, NSRange range, const NSString& other)
{
    if (other.isNil() || range.length != other.length())
        return false;
    return platformEqual(receiver, range, other, kCFCompareCaseInsensitive);
}

bool rangeIsAsciiEqualToNoCase(const NSString& receiver, NSRange range, const NSString& other)
{
    if (other.isNil() || range.length != other.length())
        return false;
    return asciiEqual(receiver.characters() + range.location, other.characters(), range.length);
}

bool rangeIsNonUmlautedEqualToNoCase(const NSString& receiver, NSRange range, const NSString& other)
{
    if (other.isNil() || range.length != other.length())
        return false;
    return nonUmlautedEqual(receiver.characters() + range.location, other.characters(), range.length);
}

std::int32_t compareCharacters(const unichar* characters1, std::uint32_t length1, const unichar* characters2,
                               std::uint32_t length2)
{
    return compareFolded(characters1, length1, characters2, length2, [](unichar c) { return c; });
}

std::int32_t caseInsensitiveCompareCharacters(const unichar* characters1, std::uint32_t length1,
                                              const unichar* characters2, std::uint32_t length2)
{
    const unichar* upper = initUpperCharsTable();
    return compareFolded(characters1, length1, characters2, length2, [upper](unichar c) { return upper[c]; });
}

} // namespace welmo
