/*
 * Trims blanks, feeds, digits or one given unit off the ends of a string or range, and collapses
 * or drops such units inside a string. Small predicate structs decide which units count, and three
 * templates do the work with them: trimEnds and trimRange move two indices inwards, while
 * rewriteFromFirstTouched copies into a new buffer. The public functions mostly pick a predicate
 * and the ends. The string templates hand back the receiver itself when nothing has to change, so
 * a copy is made only when needed.
 */
#include "welmo/strings/trimming.hpp"

#include "blocks.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/platform/foundation/assert.hpp"
#include "welmo/platform/foundation/string_services.hpp"

#include <algorithm>
#include <cstring>

namespace welmo {

namespace {

// Holds a bare pointer and does not own the bitmap, which must outlive the scan.
struct InBitmap {
    const std::uint8_t* bitmap;
    bool operator()(unichar c) const { return isCharacterInBitmap(bitmap, c); }
};

struct IsFeed {
    bool operator()(unichar c) const { return isFeedCharacter(c); }
};

struct IsUnit {
    unichar unit;
    bool operator()(unichar c) const { return c == unit; }
};

// The unit is the index, with no bounds check, so the table needs an entry for each of the 65,536
// unit values.
struct InByteTable {
    const std::uint8_t* table;
    bool operator()(unichar c) const { return table[c]; }
};

// The space or white class as a byte per unit: a load and no bit arithmetic
// in the scanning loops.
InByteTable spacesOrWhite(bool feeds) { return { feeds ? detail::whiteByteTable() : detail::spaceByteTable() }; }

enum class Ends { Leading, Trailing, Both };

// The receiver without the removable units at the chosen ends.
template <typename Removable>
NSString trimEnds(const NSString& receiver, Ends ends, Removable removable)
{
    // Nil stays nil, while a string trimmed down to nothing becomes the empty string, so callers
    // can tell the two apart.
    if (receiver.isNil())
        return receiver;
    const std::uint32_t n = receiver.length();
    const unichar* units = receiver.characters();
    std::uint32_t start = 0;
    if (ends != Ends::Trailing) {
        while (start < n && removable(units[start]))
            ++start;
    }
    // An empty receiver ends here too. With Ends::Trailing start stays 0, so a string made up of
    // removable units is caught by the check after the second loop instead.
    if (start == n)
        return NSString::empty();
    std::uint32_t end = n;
    if (ends != Ends::Leading) {
        // Testing end > start first keeps units[end - 1] from being read at end 0.
        while (end > start && removable(units[end - 1]))
            --end;
    }
    if (end == start)
        return NSString::empty();
    if (start == 0 && end == n)
        return receiver;
    // For " ab " trimmed of spaces at both ends, start is 1 and end is 3, which leaves the two
    // units from index 1.
    return NSString(std::u16string_view(units + start, end - start));
}

// Answers in the receiver's own coordinates. The range must lie within the receiver, because units
// are read up to its limit without looking at the length.
template <typename Removable>
NSRange trimRange(const NSString& receiver, NSRange range, Removable removable)
{
    const unichar* units = receiver.characters();
    const std::uint32_t limit = range.location + range.length;
    std::uint32_t start = range.location;
    while (start < limit && removable(units[start]))
        ++start;
    // A blank or empty range answers a zero length at its end, not its start: { 2, 3 } becomes {
    // 5, 0 }.
    if (start == limit)
        return { limit, 0 };
    // Here end is the last unit kept, not one past it, hence the + 1 below. The unit at start is
    // known to stay, so the length is at least 1.
    std::uint32_t end = limit - 1;
    while (end > start && removable(units[end]))
        --end;
    return { start, end - start + 1 };
}

// A copy of the receiver rewritten from its first unit that `touches` holds
// for: the units before it are copied as they are, the rest go through
// `rewrite(from, to, out)`, which answers the end of what it wrote. The
// receiver itself when no unit is touched, or when memory runs out.
template <typename Touches, typename Rewrite>
NSString rewriteFromFirstTouched(const NSString& receiver, Touches touches, Rewrite rewrite)
{
    const std::size_t n = receiver.length();
    const unichar* source = receiver.characters();
    std::size_t i = 0;
    while (i < n && !touches(source[i]))
        ++i;
    if (i == n)
        return receiver;
    // There is room for as many units as the receiver has, so a rewrite may drop or replace units
    // but must not write more than it reads.
    BulkBuffer work = BulkBuffer::allocate(n * sizeof(unichar));
    if (!work)
        return receiver;
    unichar* buffer = work.as<unichar>();
    std::memcpy(buffer, source, i * sizeof(unichar));
    const unichar* end = rewrite(source + i, source + n, buffer + i);
    return NSString::withBulkUnits(std::move(work), static_cast<std::size_t>(end - buffer));
}

// inRun only finds where the first run starts; the collapsing itself is done by loop. checkLine is
// the number handed to failAssertion.
template <typename InRun, typename Loop>
NSString collapseRuns(const NSString& receiver, InRun inRun, Loop loop, unsigned checkLine)
{
    return rewriteFromFirstTouched(receiver, inRun, [&](const unichar* from, const unichar* to, unichar* out) {
        unichar* destination = loop(from, to, out);
        // Comparing the rewritten part is enough: the prefix copied before it has the same length
        // in both strings.
        if (destination - out > to - from)
            detail::failAssertion("Classes/NSString+", checkLine, "(dst-buffer)<=length");
        return destination;
    });
}

} // namespace

// The flag picks the class that finds the first blank and also goes to collapseBlanks, so both
// must get the same value. One single blank is enough to start a copy, even if there is no run to
// shorten.
NSString stringByRemovingMultipleSpacesAndFeeds(const NSString& receiver, bool feeds)
{
    return collapseRuns(receiver, spacesOrWhite(feeds), [feeds](const unichar* from, const unichar* to, unichar* out) {
        return detail::collapseBlanks(from, to, out, feeds);
    }, 618);
}

NSString stringByRemovingMultipleFeeds(const NSString& receiver)
{
    return collapseRuns(receiver, IsFeed {}, [](const unichar* from, const unichar* to, unichar* out) {
        return detail::collapseFeeds(from, to, out);
    }, 660);
}

// Feeds at the start or in the middle stay.
NSString stringByTrimmingFeeds(const NSString& receiver) { return trimEnds(receiver, Ends::Trailing, IsFeed {}); }

NSString stringByTrimmingSpacesOfLeftSideAndFeeds(const NSString& receiver, bool feeds)
{
    return trimEnds(receiver, Ends::Leading, spacesOrWhite(feeds));
}

NSString stringByTrimmingSpacesOfRightSideAndFeeds(const NSString& receiver, bool feeds)
{
    return trimEnds(receiver, Ends::Trailing, spacesOrWhite(feeds));
}

NSString stringByTrimmingSpacesAndFeeds(const NSString& receiver, bool feeds)
{
    return trimEnds(receiver, Ends::Both, spacesOrWhite(feeds));
}

NSRange trimWhiteSpacesInRange(const NSString& receiver, NSRange range)
{
    return trimRange(receiver, range, spacesOrWhite(true));
}

NSRange trimSpacesInRange(const NSString& receiver, NSRange range, bool feeds)
{
    return trimRange(receiver, range, spacesOrWhite(feeds));
}

NSString stringByTrimmingSpacesInRange(const NSString& receiver, NSRange range, bool feeds)
{
    const NSRange trimmed = trimSpacesInRange(receiver, range, feeds);
    if (trimmed.length == 0)
        return NSString::empty();
    return NSString(receiver.view().substr(trimmed.location, trimmed.length));
}

// Works on a mutable copy with CFStringTrimWhitespace, so what counts as white is decided there
// and not by the byte tables used above.
NSString stringByTrimmingWhiteSpaces(const NSString& receiver)
{
    if (receiver.isNil())
        return receiver;
    NSMutableString copy(receiver);
    CFStringTrimWhitespace(copy);
    return NSString(std::move(copy.units()));
}

// c is one UTF-16 unit, so a character that needs a surrogate pair cannot be given.
NSString stringByTrimmingCharacter(const NSString& receiver, unichar c) { return trimEnds(receiver, Ends::Both, IsUnit { c }); }

NSString stringByTrimmingPrefixCharacter(const NSString& receiver, unichar c)
{
    return trimEnds(receiver, Ends::Leading, IsUnit { c });
}

NSString stringByTrimmingSuffixCharacter(const NSString& receiver, unichar c)
{
    return trimEnds(receiver, Ends::Trailing, IsUnit { c });
}

NSString stringByTrimmingDigits(const NSString& receiver)
{
    return trimEnds(receiver, Ends::Both, InBitmap { digitCharacterSetRep() });
}

NSString stringByRemovingDigits(const NSString& receiver)
{
    // Serves twice: it finds the first digit and then filters the rest. In "a1b2c" the "a" is
    // copied as it is, "1b2c" is filtered to "bc", and the result is "abc".
    const InBitmap isDigit { digitCharacterSetRep() };
    return rewriteFromFirstTouched(receiver, isDigit, [&](const unichar* from, const unichar* to, unichar* out) {
        for (const unichar* p = from; p < to; ++p) {
            if (!isDigit(*p))
                *out++ = *p;
        }
        return out;
    });
}

} // namespace welmo
