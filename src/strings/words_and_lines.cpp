#include "welmo/strings/words_and_lines.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/characters/folding_tables.hpp"

#include <algorithm>

namespace welmo {

namespace {

constexpr NSRange kNotFound { NSNotFound, 0 };

// The run around the index of units for which inRun holds.
template <typename InRun>
NSRange runAtIndex(const NSString& receiver, std::uint32_t index, InRun inRun)
{
    const std::uint32_t n = receiver.length();
    if (index >= n)
        return kNotFound;
    const unichar* units = receiver.characters();
    std::uint32_t end = index;
    while (end < n && inRun(units[end]))
        ++end;
    std::uint32_t start = index + 1;
    while (start > 0 && inRun(units[start - 1]))
        --start;
    if (end <= start)
        return kNotFound;
    return { start, end - start };
}

NSString substringOrEmpty(const NSString& receiver, NSRange range)
{
    return range.location == NSNotFound ? NSString::empty() : receiver.substringWithRange(range);
}

bool allInBitmap(const NSString& receiver, const std::uint8_t* bitmap)
{
    const std::u16string_view units = receiver.view();
    return std::all_of(units.begin(), units.end(), [bitmap](unichar c) { return isCharacterInBitmap(bitmap, c); });
}

} // namespace

NSRange getWordRangeAtIndex(const NSString& receiver, std::uint32_t index)
{
    const std::uint8_t* alphanumeric = alphaNumCharacterSetRep();
    return runAtIndex(receiver, index, [alphanumeric](unichar c) { return isCharacterInBitmap(alphanumeric, c); });
}

NSString getWordAtIndex(const NSString& receiver, std::uint32_t index)
{
    return substringOrEmpty(receiver, getWordRangeAtIndex(receiver, index));
}

NSRange getSubstringRangeAtIndex(const NSString& receiver, std::uint32_t index, const std::uint8_t* separators)
{
    return runAtIndex(receiver, index, [separators](unichar c) { return !isCharacterInBitmap(separators, c); });
}

NSString getSubstringAtIndex(const NSString& receiver, std::uint32_t index, const std::uint8_t* separators)
{
    return substringOrEmpty(receiver, getSubstringRangeAtIndex(receiver, index, separators));
}

std::vector<NSString> lines(const NSString& receiver)
{
    std::vector<NSString> result;
    const std::u16string_view units = receiver.view();
    const std::size_t n = units.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unichar c = units[i];
        if (!isFeedCharacter(c) && i + 1 != n)
            continue;
        if (c == u'\r' && i + 1 < n && units[i + 1] == u'\n')
            ++i;
        result.emplace_back(units.substr(start, i + 1 - start));
        start = i + 1;
    }
    return result;
}

NSString feedOfLine(const NSString& receiver)
{
    const std::u16string_view units = receiver.view();
    std::size_t start = units.size();
    while (start > 0 && isFeedCharacter(units[start - 1]))
        --start;
    if (start == units.size())
        return NSString::empty();
    return NSString(units.substr(start));
}

bool containsWhiteCharacter(const NSString& receiver)
{
    const std::uint8_t* white = whiteCharacterSetRep();
    const std::u16string_view units = receiver.view();
    return std::any_of(units.rbegin(), units.rend(), [white](unichar c) { return isCharacterInBitmap(white, c); });
}

bool isAsciiString(const NSString& receiver)
{
    const std::u16string_view units = receiver.view();
    return std::all_of(units.begin(), units.end(), [](unichar c) { return c <= 0x7F; });
}

bool isUmlautedString(const NSString& receiver)
{
    const unichar* accents = initUmlautsCharsTable();
    const std::u16string_view units = receiver.view();
    return std::any_of(units.begin(), units.end(), [accents](unichar c) { return accents[c] != c; });
}

bool isSpaceString(const NSString& receiver) { return allInBitmap(receiver, spaceCharacterSetRep()); }
bool isWhiteString(const NSString& receiver) { return allInBitmap(receiver, whiteCharacterSetRep()); }

bool isMashedWord(const NSString& receiver)
{
    const std::uint32_t n = receiver.length();
    if (n <= 2)
        return false;
    const unichar* u = receiver.characters();
    const std::uint8_t* upper = upperCharacterSetRep();
    const std::uint8_t* lower = lowerCharacterSetRep();
    if (!isCharacterInBitmap(upper, u[0]))
        return false;
    std::uint32_t i = 1;
    while (i < n && isCharacterInBitmap(lower, u[i]))
        ++i;
    if (i == 1 || i == n)
        return false;
    return isCharacterInBitmap(upper, u[i]) && i + 1 < n && isCharacterInBitmap(lower, u[i + 1]);
}

} // namespace welmo
