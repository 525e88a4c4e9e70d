/*
 * Finds the word, the stretch between separators or the lines of a string, and answers yes-or-no
 * questions about its units. runAtIndex widens a range both ways from an index while a predicate
 * holds; the word and separator functions give it different predicates, and their string forms cut
 * out the range found. lines makes pieces that share the receiver's buffer. The yes-or-no
 * functions test units against class bitmaps, a folding table or plain limits.
 */
#include "welmo/strings/words_and_lines.hpp"

#include "blocks.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/characters/folding_tables.hpp"

#include <algorithm>
#include <cstring>

namespace welmo {

namespace {

constexpr NSRange kNotFound { NSNotFound, 0 };

// The run around the index of units for which inRun holds.
template <typename InRun>
NSRange runAtIndex(const NSString& receiver, std::uint32_t index, InRun inRun)
{
    const std::uint32_t n = receiver.length();
    // An index equal to the length is refused, so a position just after the last word finds
    // nothing.
    if (index >= n)
        return kNotFound;
    const unichar* units = receiver.characters();
    std::uint32_t end = index;
    while (end < n && inRun(units[end]))
        ++end;
    // Starting one past the index makes the backward loop test the unit at the index itself. In
    // "ab cd" index 3 gives end 5 and start 3, so { 3, 2 }. Index 2, the space, leaves end at 2
    // and start at 3, which the check below turns into kNotFound.
    std::uint32_t start = index + 1;
    while (start > 0 && inRun(units[start - 1]))
        --start;
    if (end <= start)
        return kNotFound;
    return { start, end - start };
}

// About as many lines as the text holds, judged by the line ends of its
// first 64K units and a quarter more, so that the list of lines is rarely
// moved while it grows.
std::size_t expectedLines(const unichar* units, const unichar* end, detail::FindFeed findFeed)
{
    const std::size_t n = static_cast<std::size_t>(end - units);
    const std::size_t sample = std::min<std::size_t>(n, 65536);
    // Keeps the division below from dividing by zero.
    if (sample == 0)
        return 0;
    std::size_t feeds = 0;
    // The sum counts a CR LF pair as two feeds although lines ends one line there, so such texts
    // get a higher estimate.
    for (const unichar* p = units; (p = findFeed(p, units + sample)) < units + sample; ++p)
        ++feeds;
    // Multiplying before dividing keeps the fraction. With 99 feeds in the sample of a text of
    // 131072 units, 100 * 131072 / 65536 is 200, and a quarter more makes 250.
    return (feeds + 1) * n / sample * 5 / 4;
}

NSString substringOrEmpty(const NSString& receiver, NSRange range)
{
    return range.location == NSNotFound ? NSString::empty() : receiver.substringWithRange(range);
}

// An empty string passes, as all_of holds for no units, so isSpaceString and isWhiteString answer
// true for it.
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

// The bitmap names the units that end a run, the reverse of the word case, hence the negation.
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
    // The lines together cover the receiver, so they share its buffer.
    std::vector<NSString> result;
    const NSString::PieceMaker pieces(receiver);
    const unichar* const units = receiver.characters();
    const unichar* const end = units + receiver.length();
    const unichar* start = units;
    const unichar* p = units;
    const auto findFeed = detail::feedFinder();
    result.reserve(expectedLines(units, end, findFeed));
    while (p < end) {
        p = findFeed(p, end);
        if (p == end)
            break;
        // CR LF ends one line, not two. The bound is tested first so that a CR as the last unit
        // does not read past the end.
        if (*p == u'\r' && p + 1 < end && p[1] == u'\n')
            ++p;
        // Stepping over the feed keeps it in its line: "a\r\nb" gives { 0, 3 } and then { 3, 1 }.
        ++p;
        result.push_back(pieces.piece({ static_cast<std::uint32_t>(start - units), static_cast<std::uint32_t>(p - start) }));
        start = p;
    }
    // The rest without a line end is a line too, but a text that ends in a feed gets no empty last
    // line, and an empty text gives no lines.
    if (start < end)
        result.push_back(pieces.piece({ static_cast<std::uint32_t>(start - units), static_cast<std::uint32_t>(end - start) }));
    return result;
}

// Takes the whole run of feeds at the end, so "a\n\n" answers both of them.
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

// The direction does not alter the answer; starting at the end is quicker when the white unit
// comes last, as in a line with its feed.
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

// The table maps a unit to itself when there is nothing to fold, so one unit that differs from its
// entry decides.
bool isUmlautedString(const NSString& receiver)
{
    const unichar* accents = initUmlautsCharsTable();
    const std::u16string_view units = receiver.view();
    return std::any_of(units.begin(), units.end(), [accents](unichar c) { return accents[c] != c; });
}

bool isSpaceString(const NSString& receiver) { return allInBitmap(receiver, spaceCharacterSetRep()); }
bool isWhiteString(const NSString& receiver) { return allInBitmap(receiver, whiteCharacterSetRep()); }

// True for a capital, at least one small letter, then a capital and a small letter, as in
// "HelloWorld": i stops at 5 on the W and the o follows. Units after that are not looked at.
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
    // i == 1 means no small letter followed the first capital, as in "HEllo". i == n is a plain
    // word such as "Hello", and has to be ruled out before u[i] is read.
    if (i == 1 || i == n)
        return false;
    return isCharacterInBitmap(upper, u[i]) && i + 1 < n && isCharacterInBitmap(lower, u[i + 1]);
}

} // namespace welmo
