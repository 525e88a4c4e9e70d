/*
 * Edits a mutable string in place: removes, collapses, trims, inserts and replaces units, and
 * converts between tabs and spaces. The remove functions differ only in the membership test they
 * hand to removeRuns, and the collapsing ones hand collapseInPlace a test together with a matching
 * writer. Case changes, white space trimming, replacement and normalisation are left to the
 * platform. The tab functions walk the text with a column counter that starts again at each line
 * end.
 */
#include "welmo/strings/editing.hpp"

#include "blocks.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/platform/foundation/assert.hpp"
#include "welmo/platform/foundation/string_services.hpp"

#include <optional>
#include <string>

namespace welmo {

namespace {

// Deletes every maximal run of members with one delete each; after a run
// the unit at i is not a member, so the walk steps over it.
template <typename IsMember>
void removeRuns(NSMutableString& receiver, IsMember isMember)
{
    std::uint32_t n = receiver.length();
    for (std::uint32_t i = 0; i < n; ++i) {
        // Fetched again on each step, so that no pointer is kept across a delete.
        const unichar* units = receiver.characters();
        std::uint32_t run = 0;
        while (i + run < n && isMember(units[i + run]))
            ++run;
        // Removing x from "axxb": at i = 1 the run is 2, the delete leaves "ab" and n drops from 4
        // to 2. The unit now at 1 is the b that ended the run, so the loop may pass it.
        if (run) {
            receiver.deleteCharactersInRange({ i, run });
            n -= run;
        }
    }
}

template <typename IsMember>
std::optional<std::uint32_t> firstMember(const NSMutableString& receiver, IsMember isMember)
{
    const std::u16string_view units = receiver.view();
    for (std::uint32_t i = 0; i < units.size(); ++i) {
        if (isMember(units[i]))
            return i;
    }
    return std::nullopt;
}

// Compacts the receiver's own units from the first member on and cuts the
// tail; the length afterwards.
template <typename IsMember, typename Collapse>
std::uint32_t collapseInPlace(NSMutableString& receiver, IsMember isMember, Collapse collapse)
{
    const std::uint32_t n = receiver.length();
    const auto first = firstMember(receiver, isMember);
    // Without a member there is nothing to collapse, and the text is left before its units are
    // asked for as mutable.
    if (!first)
        return n;
    unichar* units = receiver.mutableCharacters();
    // Reads and writes start at the same unit, which works because collapse never writes ahead of
    // its reading. In "ab  c" first is 2, " c" is written from there, and end - units is 4 because
    // it counts the untouched "ab" too; the cut then removes { 4, 1 }.
    const unichar* end = collapse(units + *first, units + n, units + *first);
    const auto written = static_cast<std::uint32_t>(end - units);
    WELMO_ASSERT(written <= n);
    // Runs of one unit can be rewritten without changing the length: a lone tab becomes a space
    // and no tail is left.
    if (written < n)
        receiver.deleteCharactersInRange({ written, n - written });
    return receiver.length();
}

NSString oneUnit(const unichar& c) { return NSString(std::u16string_view(&c, 1)); }

} // namespace

void lowercase(NSMutableString& receiver) { CFStringLowercase(receiver); }
void uppercase(NSMutableString& receiver) { CFStringUppercase(receiver); }
void capitalize(NSMutableString& receiver) { CFStringCapitalize(receiver); }

// An index at or past the end leaves the receiver unchanged.
void deleteCharacter(NSMutableString& receiver, std::uint32_t index)
{
    if (index < receiver.length())
        receiver.deleteCharactersInRange({ index, 1 });
}

void deleteString(NSMutableString& receiver, const NSString& string)
{
    CFStringFindAndReplace(receiver, string, NSString::empty(), { 0, receiver.length() }, 0);
}

void appendCharacter(NSMutableString& receiver, unichar c) { receiver.appendCharacters(&c, 1); }

void appendCharacters(NSMutableString& receiver, const unichar* units, std::uint32_t count)
{
    if (units && count)
        receiver.appendCharacters(units, count);
}

void appendTrimmedString(NSMutableString& receiver, const NSString& string)
{
    if (string.isNil())
        return;
    // Trimming happens on a copy, so neither string nor blanks already at the receiver's end are
    // touched.
    NSMutableString trimmed(string);
    CFStringTrimWhitespace(trimmed);
    receiver.appendString(trimmed.view());
}

void insertCharacter(NSMutableString& receiver, unichar c, std::uint32_t index)
{
    // An index equal to the length is valid and appends; a larger one is ignored.
    if (index <= receiver.length())
        receiver.insertString(std::u16string_view(&c, 1), index);
}

void removeCharacters(NSMutableString& receiver, unichar c)
{
    removeRuns(receiver, [c](unichar u) { return u == c; });
}

void removeCharactersOfString(NSMutableString& receiver, const NSString& string)
{
    if (string.isEmpty())
        return;
    // A view and not a copy: the units of string must stay unchanged while the runs are removed.
    // Each unit of the receiver is searched for in it linearly.
    const std::u16string_view set = string.view();
    removeRuns(receiver, [set](unichar u) { return set.find(u) != std::u16string_view::npos; });
}

void removeFeeds(NSMutableString& receiver) { removeRuns(receiver, isFeedCharacter); }

void removeSpaces(NSMutableString& receiver)
{
    const std::uint8_t* spaces = detail::spaceByteTable();
    // Indexed by the unit itself without a bounds test, so the table needs an entry for each of
    // the 65536 unit values.
    removeRuns(receiver, [spaces](unichar u) { return spaces[u] != 0; });
}

void removeWhiteCharacters(NSMutableString& receiver)
{
    const std::uint8_t* white = detail::whiteByteTable();
    removeRuns(receiver, [white](unichar u) { return white[u] != 0; });
}

void removeDigits(NSMutableString& receiver)
{
    const std::uint8_t* digits = digitCharacterSetRep();
    removeRuns(receiver, [digits](unichar u) { return isCharacterInBitmap(digits, u); });
}

std::uint32_t removeMultipleSpacesAndFeeds(NSMutableString& receiver, bool feeds)
{
    // Must be the same class that collapseBlanks uses for this value of feeds. With a narrower
    // table, runs before the first member found would stay as they are.
    const std::uint8_t* table = feeds ? detail::whiteByteTable() : detail::spaceByteTable();
    return collapseInPlace(receiver, [table](unichar u) { return table[u] != 0; },
                           [feeds](const unichar* from, const unichar* to, unichar* out) {
                               return detail::collapseBlanks(from, to, out, feeds);
                           });
}

// Answers the new length. A CR LF pair is a run of two, so "a\r\nb" shrinks from 4 units to 3.
std::uint32_t removeMultipleFeeds(NSMutableString& receiver)
{
    return collapseInPlace(receiver, isFeedCharacter, detail::collapseFeeds);
}

void trimWhiteSpaces(NSMutableString& receiver) { CFStringTrimWhitespace(receiver); }

void trimDigits(NSMutableString& receiver)
{
    const std::uint8_t* digits = digitCharacterSetRep();
    const std::u16string_view units = receiver.view();
    std::uint32_t end = receiver.length();
    while (end > 0 && isCharacterInBitmap(digits, units[end - 1]))
        --end;
    std::uint32_t start = 0;
    // Bounded by end, not by the length: in a text of digits alone end is already 0, so start
    // stays 0 and only the first delete runs.
    while (start < end && isCharacterInBitmap(digits, units[start]))
        ++start;
    // The tail goes first so that start remains a valid position. "12ab3" gives end 4 and start 2;
    // deleting { 4, 1 } and then { 0, 2 } leaves "ab".
    if (end < receiver.length())
        receiver.deleteCharactersInRange({ end, receiver.length() - end });
    if (start > 0)
        receiver.deleteCharactersInRange({ 0, start });
}

void decodeTabs(NSMutableString& receiver, std::uint32_t width)
{
    // A width of 0 would divide by zero below.
    if (width == 0)
        return;
    const std::u16string spaces(width, u' ');
    std::uint32_t column = 0;
    // The length changes with every tab, so it is read again each time.
    for (std::uint32_t i = 0; i < receiver.length();) {
        const unichar c = receiver.characterAtIndex(i);
        if (c == u'\t') {
            // Fills up to the next multiple of width. With width 4 a tab at column 2 becomes 2
            // spaces, and one at column 4 becomes 4, never 0.
            const std::uint32_t n = width - column % width;
            receiver.replaceCharactersInRange({ i, 1 }, std::u16string_view(spaces).substr(0, n));
            column += n;
            // Steps over the spaces just inserted, which column already includes.
            i += n;
        } else {
            column = isFeedCharacter(c) ? 0 : column + 1;
            ++i;
        }
    }
}

// Turns a run of space characters into one tab whenever it reaches a tab stop; what is left of a
// run before the next stop stays as it is. With width 4, "a" and seven spaces become "a" and two
// tabs, while "a" and two spaces do not change.
void encodeTabs(NSMutableString& receiver, std::uint32_t width)
{
    if (width == 0)
        return;
    const std::uint8_t* spaces = spaceCharacterSetRep();
    std::uint32_t column = 0;
    std::optional<std::uint32_t> runStart;
    for (std::uint32_t i = 0; i < receiver.length(); ++i) {
        const unichar c = receiver.characterAtIndex(i);
        if (isCharacterInBitmap(spaces, c)) {
            if (!runStart)
                runStart = i;
            // A tab jumps to the next stop: with width 4, column 5 gives 5 / 4 * 4 + 4 = 8. It
            // thus always ends a run, and spaces before it merge into the one tab.
            column = c == u'\t' ? column / width * width + width : column + 1;
        } else if (isFeedCharacter(c)) {
            runStart.reset();
            column = 0;
            continue;
        } else {
            ++column;
            runStart.reset();
            continue;
        }
        if (column > 0 && column % width == 0) {
            // runStart is set here, because the branches that clear it continue with the next
            // unit.
            receiver.replaceCharactersInRange({ *runStart, i - *runStart + 1 }, u"\t");
            // The text shrank, so i goes back to the new tab and the loop moves on to the unit
            // after it. column keeps its value, since the tab ends where the run did.
            i = *runStart;
            runStart.reset();
        }
    }
}

void replaceCharacter(NSMutableString& receiver, unichar a, unichar b) { replaceCharacter(receiver, a, b, true); }

void replaceCharacter(NSMutableString& receiver, unichar a, unichar b, bool caseSensitive)
{
    // Single units take the same path as strings, so both follow the platform's rules for ignoring
    // case.
    replaceString(receiver, oneUnit(a), oneUnit(b), caseSensitive);
}

void replaceString(NSMutableString& receiver, const NSString& target, const NSString& replacement)
{
    replaceString(receiver, target, replacement, true);
}

void replaceString(NSMutableString& receiver, const NSString& target, const NSString& replacement, bool caseSensitive)
{
    CFStringFindAndReplace(receiver, target, replacement, { 0, receiver.length() },
                           caseSensitive ? 0 : kCFCompareCaseInsensitive);
}

void normalizeString(NSMutableString& receiver) { normalizeString(receiver, kCFStringNormalizationFormC); }

// form is cast without a check, so it must be one of the CFStringNormalizationForm values.
void normalizeString(NSMutableString& receiver, int form)
{
    CFStringNormalize(receiver, static_cast<CFStringNormalizationForm>(form));
}

} // namespace welmo
