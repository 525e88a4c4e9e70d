/*
 * Searches strings relative to a range, tests for substrings, looks strings up in arrays and
 * checks data for pure ASCII. The findString overloads turn their switches into platform flags,
 * and findRelativeToRange then chooses which stretches around the range to search and in what
 * order. The array lookups share one backward scan and differ in the case flag and in whether they
 * return the index or only whether there is one. A nil search string is answered as not found
 * throughout.
 */
#include "welmo/finding/text_finding.hpp"

#include "welmo/platform/foundation/string_services.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace welmo {

namespace {

constexpr NSRange kNotFound { NSNotFound, 0 };

// One platform search over a stretch of the receiver.
bool findInStretch(const NSString& receiver, const NSString& target, std::uint32_t location, std::uint32_t length,
                   CFStringCompareFlags flags, NSRange& match)
{
    // An empty stretch, such as the one after a range that ends the string, counts as a miss
    // without asking the platform.
    if (length == 0)
        return false;
    CFRange found;
    if (!CFStringFindWithOptions(receiver, target, NSRange { location, length }, flags, &found))
        return false;
    match = { static_cast<std::uint32_t>(found.location), static_cast<std::uint32_t>(found.length) };
    return true;
}

// Searches only outside the range: forward from its end, backward before its start, and with wrap
// the opposite side next. A match inside the range or across its edge is not reported. In "abcabc"
// with range {3, 3}, a forward search for "abc" has nothing left after 6; with wrap it searches
// units 0 to 2 and finds {0, 3}.
NSRange findRelativeToRange(const NSString& receiver, const NSString& target, NSRange range,
                            CFStringCompareFlags flags, bool forward, bool wrap)
{
    if (target.isNil())
        return kNotFound;
    const std::uint32_t n = receiver.length();
    // The caller promises a range inside the receiver; one that is not is cut
    // at the end rather than read as a stretch of some four billion units.
    const std::uint32_t location = std::min(range.location, n);
    // The sum is taken in 64 bits because a 32-bit one could wrap: location 10 with length
    // 0xFFFFFFFF would end at 9, before its own start.
    const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(range.location) + range.length, n));
    NSRange match;
    if (forward) {
        if (findInStretch(receiver, target, end, n - end, flags, match))
            return match;
        if (wrap && end > 0 && findInStretch(receiver, target, 0, location, flags, match))
            return match;
    } else {
        // The flags carry kCFCompareBackwards here, so the platform returns the last match in the
        // stretch, the one nearest the range.
        if (findInStretch(receiver, target, 0, location, flags, match))
            return match;
        // Still searching backward, so after wrapping the match closest to the end of the string
        // wins.
        if (wrap && end < n && findInStretch(receiver, target, end, n - end, flags, match))
            return match;
    }
    return kNotFound;
}

CFStringCompareFlags findFlags(bool caseSensitive, bool nonLiteral, bool direction)
{
    CFStringCompareFlags flags = caseSensitive ? 0 : kCFCompareCaseInsensitive;
    if (!direction)
        flags |= kCFCompareBackwards;
    // Nonliteral comparison treats composed and decomposed forms of a character as equal, so a
    // match can differ in length from the target.
    if (nonLiteral)
        flags |= kCFCompareNonliteral;
    return flags;
}

// The highest index of a string element of the same length that the platform
// finds equal under the flags. Lengths are compared first, so most elements
// cost one length read.
std::uint32_t lastIndexOfEqualString(std::span<const id> elements, const NSString& string, CFStringCompareFlags flags)
{
    if (string.isNil())
        return NSNotFound;
    const std::uint32_t length = string.length();
    // Walking from the end makes the last of several equal strings win: looking for a in [a, b, a]
    // gives 2.
    for (std::size_t index = elements.size(); index-- > 0;) {
        const NSString* element = elements[index].as<NSString>();
        // Elements that are not strings are passed over, so mixed arrays are allowed.
        if (!element || element->length() != length)
            continue;
        if (CFStringCompareWithOptions(*element, string, NSRange { 0, length }, flags) == kCFCompareEqualTo)
            return static_cast<std::uint32_t>(index);
    }
    return NSNotFound;
}

} // namespace

NSRange findString(const NSString& receiver, const NSString& target, NSRange range, bool caseSensitive,
                   bool direction, bool wrap)
{
    // The direction is passed twice on purpose: the flag sets the search order within a stretch,
    // the argument picks the stretch, and the two must agree.
    return findRelativeToRange(receiver, target, range, findFlags(caseSensitive, false, direction), direction, wrap);
}

// Here the fifth argument is nonLiteral, while in the shorter overload it is direction; adding or
// dropping one argument silently changes what the others mean.
NSRange findString(const NSString& receiver, const NSString& target, NSRange range, bool caseSensitive,
                   bool nonLiteral, bool direction, bool wrap)
{
    return findRelativeToRange(receiver, target, range, findFlags(caseSensitive, nonLiteral, direction), direction,
                               wrap);
}

bool containsSubstring(const NSString& receiver, const NSString& target)
{
    return containsSubstring(receiver, target, true, false);
}

bool containsSubstring(const NSString& receiver, const NSString& target, bool caseSensitive)
{
    return containsSubstring(receiver, target, caseSensitive, false);
}

bool containsSubstring(const NSString& receiver, const NSString& target, bool caseSensitive, bool nonLiteral)
{
    if (target.isNil())
        return false;
    // Only the existence of a match counts, so the direction is fixed to forward.
    return CFStringFind(receiver, target, findFlags(caseSensitive, nonLiteral, true)).location != kCFNotFound;
}

bool containsString(const NSArray& receiver, const NSString& string)
{
    return lastIndexOfEqualString(receiver.objects(), string, 0) != NSNotFound;
}

bool containsStringNoCase(const NSArray& receiver, const NSString& string)
{
    return lastIndexOfEqualString(receiver.objects(), string, kCFCompareCaseInsensitive) != NSNotFound;
}

bool containsString(const NSMutableArray& receiver, const NSString& string)
{
    return lastIndexOfEqualString(receiver.objects(), string, 0) != NSNotFound;
}

bool containsStringNoCase(const NSMutableArray& receiver, const NSString& string)
{
    return lastIndexOfEqualString(receiver.objects(), string, kCFCompareCaseInsensitive) != NSNotFound;
}

std::uint32_t indexOfStringEqualTo(const NSArray& receiver, const NSString& string)
{
    return lastIndexOfEqualString(receiver.objects(), string, 0);
}

std::uint32_t indexOfStringEqualToNoCase(const NSArray& receiver, const NSString& string)
{
    return lastIndexOfEqualString(receiver.objects(), string, kCFCompareCaseInsensitive);
}

std::uint32_t indexOfStringEqualTo(const NSMutableArray& receiver, const NSString& string)
{
    return lastIndexOfEqualString(receiver.objects(), string, 0);
}

std::uint32_t indexOfStringEqualToNoCase(const NSMutableArray& receiver, const NSString& string)
{
    return lastIndexOfEqualString(receiver.objects(), string, kCFCompareCaseInsensitive);
}

bool isAsciiString(const NSData& receiver)
{
    const std::uint8_t* bytes = receiver.bytes();
    const std::size_t length = receiver.length();
    std::size_t i = 0;
    // Eight bytes at a time: any top bit in the word answers NO.
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        // Copying the bytes allows data at any alignment. Byte order does not matter, since the
        // mask tests the same bit in every byte.
        std::memcpy(&word, bytes + i, sizeof word);
        if (word & 0x8080808080808080ull)
            return false;
    }
    // Checks the last zero to seven bytes: with 11 bytes, the word covers 0 to 7 and this loop 8
    // to 10. Empty data skips both loops and counts as ASCII.
    for (; i < length; ++i) {
        if (bytes[i] & 0x80)
            return false;
    }
    return true;
}

} // namespace welmo
