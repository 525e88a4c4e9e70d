#include "welmo/strings/transliteration.hpp"

#include "blocks.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/characters/folding_tables.hpp"
#include "welmo/platform/foundation/assert.hpp"
#include "welmo/platform/foundation/string_services.hpp"
#include "welmo/strings/editing.hpp"
#include "welmo/strings/trimming.hpp"
#include "welmo/strings/words_and_lines.hpp"

#include <cstring>
#include <new>

namespace welmo {

namespace {

// A folding table with each unit's form C check byte (formCUnitsToCheck)
// beside its folded value: entry c is table[c] | check[c] << 16. One load
// per unit then both folds it and tells whether form C may change it.
const std::uint32_t* withFormCChecks(const unichar* table)
{
    if (!table)
        return nullptr;
    const std::uint8_t* check = formCUnitsToCheck();
    auto* combined = new (std::nothrow) std::uint32_t[0x10000];
    if (!combined)
        return nullptr;
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c)
        combined[c] = table[c] | std::uint32_t(check[c] != 0) << 16;
    return combined;
}

// Folds [in, in + count) into out; YES when some unit may need form C.
// One load, one store and no branch per unit: accented letters sit inside
// words too often for a vector path to pay for its branches.
bool foldUnits(const unichar* in, unichar* out, std::size_t count, const std::uint32_t* combined)
{
    std::uint32_t flags = 0;
#pragma GCC unroll 4
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t entry = combined[in[i]];
        out[i] = static_cast<unichar>(entry);
        flags |= entry;
    }
    return flags >> 16;
}

// Blocks of this many units (more, up to a place where the text may be cut):
// a block with units that form C may change is checked by the platform while
// it is still in the cache.
constexpr std::size_t kBlockUnits = 4096;

// Characters below U+0300 are in form C and never compose with a character
// before them, so form C of a text is form C of its pieces when each piece
// starts at such a unit.
bool mayCutBefore(unichar c) { return c < 0x300; }

// The receiver in form C with every unit through the table. The units are
// folded straight from the receiver into the result's buffer; only a block
// that holds a unit that form C may change is checked, and from the first
// place where form C changes the text the rest is normalised apart and
// folded after.
NSString transliterated(const NSString& receiver, const std::uint32_t* combined)
{
    if (receiver.isNil() || !combined)
        return {};
    if (receiver.isEmpty())
        return NSString::empty();
    const std::size_t n = receiver.length();
    const unichar* in = receiver.characters();
    BulkBuffer buffer = BulkBuffer::allocate(n * sizeof(unichar));
    if (!buffer)
        return {};
    unichar* out = buffer.as<unichar>();
    for (std::size_t start = 0; start < n;) {
        std::size_t end = std::min(start + kBlockUnits, n);
        while (end < n && !mayCutBefore(in[end]))
            ++end;
        if (foldUnits(in + start, out + start, end - start, combined)) {
            const std::size_t normalized
                = start + normalizedPrefixLength({ in + start, end - start }, kCFStringNormalizationFormC);
            if (normalized < end) {
                NSMutableString rest(receiver.view().substr(normalized));
                CFStringNormalize(rest, kCFStringNormalizationFormC);
                const std::size_t length = normalized + rest.length();
                if (length > n) {
                    BulkBuffer larger = BulkBuffer::allocate(length * sizeof(unichar));
                    if (!larger)
                        return {};
                    std::memcpy(larger.data(), out, normalized * sizeof(unichar));
                    buffer = std::move(larger);
                    out = buffer.as<unichar>();
                }
                foldUnits(rest.characters(), out + normalized, rest.length(), combined);
                return NSString::withBulkUnits(std::move(buffer), length);
            }
        }
        start = end;
    }
    return NSString::withBulkUnits(std::move(buffer), n);
}

} // namespace

NSMutableString dump(const NSString& receiver, const NSString& separator)
{
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    NSMutableString result;
    std::u16string& text = result.units();
    text.reserve(receiver.length() * (4 + separator.length()));
    for (std::uint32_t i = 0; i < receiver.length(); ++i) {
        if (i > 0 && !separator.isNil())
            text.append(separator.view());
        const unichar c = receiver.characterAtIndex(i);
        const char16_t group[4] = { kDigits[c >> 12], kDigits[(c >> 8) & 15], kDigits[(c >> 4) & 15], kDigits[c & 15] };
        text.append(group, 4);
    }
    return result;
}

NSString normalizedString(const NSString& receiver) { return normalizedString(receiver, kCFStringNormalizationFormC); }

NSString normalizedString(const NSString& receiver, int form)
{
    if (receiver.isEmpty())
        return receiver;
    NSMutableString copy(receiver);
    normalizeString(copy, form);
    return NSString(std::move(copy.units()));
}

NSString nonUmlautedString(const NSString& receiver)
{
    static const std::uint32_t* const combined = withFormCChecks(initUmlautsCharsTable());
    return transliterated(receiver, combined);
}

NSString lowercaseNonUmlautedString(const NSString& receiver)
{
    static const std::uint32_t* const combined = withFormCChecks(initLowerUmlautsCharsTable());
    return transliterated(receiver, combined);
}

NSString uppercaseNonUmlautedString(const NSString& receiver)
{
    static const std::uint32_t* const combined = withFormCChecks(initUpperUmlautsCharsTable());
    return transliterated(receiver, combined);
}

NSString asciiString(const NSString& receiver)
{
    static const std::uint32_t* const combined = withFormCChecks(detail::asciiCharsTable());
    return transliterated(receiver, combined);
}

NSString lowercaseAsciiString(const NSString& receiver)
{
    static const std::uint32_t* const combined = withFormCChecks(detail::lowerAsciiCharsTable());
    return transliterated(receiver, combined);
}

NSString uppercaseAsciiString(const NSString& receiver)
{
    static const std::uint32_t* const combined = withFormCChecks(detail::upperAsciiCharsTable());
    return transliterated(receiver, combined);
}

NSMutableString reformattedString(const NSString& receiver)
{
    NSMutableString result;
    bool inParagraph = false;
    for (const NSString& line : lines(receiver)) {
        const NSString trimmed = stringByTrimmingWhiteSpaces(line);
        if (!trimmed.isEmpty()) {
            if (inParagraph)
                result.appendString(u" ");
            result.appendString(trimmed.view());
            inParagraph = true;
        } else if (inParagraph) {
            const NSString feed = feedOfLine(line);
            if (!feed.isEmpty()) {
                result.appendString(feed.view());
                result.appendString(feed.view());
                inParagraph = false;
            }
        }
    }
    removeMultipleSpacesAndFeeds(result, false);
    return result;
}

NSString reformattedMailing(const NSString& receiver)
{
    if (receiver.isNil())
        return receiver;
    const std::size_t n = receiver.length();
    if (n == 0)
        return NSString::empty();
    BulkBuffer buffer = BulkBuffer::allocate(n * sizeof(unichar));
    if (!buffer)
        return {};
    const unichar* u = receiver.characters();
    unichar* w = buffer.as<unichar>();
    const std::uint8_t* white = detail::whiteByteTable();
    const detail::FindFeed findFeed = detail::feedFinder();
    std::size_t i = 0, j = 0;
    while (i < n) {
        // Line ends; a CR LF pair counts as one.
        unsigned k = 0;
        while (i < n && isFeedCharacter(u[i])) {
            const unichar c = u[i++];
            ++k;
            if (c == u'\r' && i < n && u[i] == u'\n')
                ++i;
        }
        if (k >= 2) {
            w[j++] = u'\n';
            w[j++] = u'\n';
        } else if (k == 1 && i < n) {
            const unichar next = u[i];
            if (next == u'/' || next == u' ' || next == u'-' || next == u'>' || next == u'}')
                w[j++] = u'\n';
            else if (j > 0 && !white[w[j - 1]])
                w[j++] = u' ';
        }
        // Up to the next line end, each run of space characters becomes one
        // space and every other unit stays.
        const unichar* lineEnd = findFeed(u + i, u + n);
        j = static_cast<std::size_t>(detail::collapseBlanks(u + i, lineEnd, w + j, false) - w);
        i = static_cast<std::size_t>(lineEnd - u);
    }
    WELMO_ASSERT(j <= n);
    if (j == 0)
        return NSString::empty();
    return NSString::withBulkUnits(std::move(buffer), j);
}

} // namespace welmo
