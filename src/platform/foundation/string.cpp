/*
 * Stores immutable UTF-16 text as a shared pointer to the units plus a 32-bit length, and
 * compares, prints and converts it to and from UTF-8. The ways to build a string differ in whether
 * they copy the units or take over memory the caller hands in: a std::u16string, a malloc block or
 * a bulk buffer. In each case the shared pointer keeps the real owner alive while pointing at the
 * units, so readers need not know where they came from. Input that is too long yields nil, not
 * shortened text.
 */
#include "welmo/platform/foundation/string.hpp"

#include "welmo/platform/foundation/encodings.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace welmo {

namespace {

// A copy of the units: short ones in one allocation right behind the control
// block, long ones in bulk memory.
std::shared_ptr<const unichar> copyUnits(std::u16string_view units)
{
    const std::size_t bytes = units.size() * sizeof(unichar);
    if (bytes >= BulkBuffer::kHugeBlockSize) {
        BulkBuffer buffer = BulkBuffer::allocate(bytes);
        if (!buffer)
            throw std::bad_alloc();
        std::memcpy(buffer.data(), units.data(), bytes);
        auto shared = std::move(buffer).share();
        // The aliasing constructor shares ownership of the bulk memory while pointing at it as
        // units.
        return std::shared_ptr<const unichar>(shared, reinterpret_cast<const unichar*>(shared.get()));
    }
    // One unit at least, so that the empty string still has an address.
    // An empty view may hold no address at all, which memcpy must not see.
    auto buffer = std::make_shared_for_overwrite<unichar[]>(std::max<std::size_t>(units.size(), 1));
    if (bytes)
        std::memcpy(buffer.get(), units.data(), bytes);
    return std::shared_ptr<const unichar>(buffer, buffer.get());
}

// Takes the string's own buffer over.
std::shared_ptr<const unichar> adoptUnits(std::u16string&& units)
{
    // The string is moved to its final place before data() is read. A short string keeps its units
    // inside the object, so a pointer taken before the move would not point into the owner.
    auto owner = std::make_shared<const std::u16string>(std::move(units));
    return std::shared_ptr<const unichar>(owner, owner->data());
}

} // namespace

NSString::NSString(std::u16string_view units)
{
    // Returning early leaves the object nil; the length must also fit the 32-bit field below.
    if (units.size() > kMaxLength)
        return;
    m_units = copyUnits(units);
    m_length = static_cast<std::uint32_t>(units.size());
}

NSString::NSString(const char16_t* units)
{
    if (units)
        *this = NSString(std::u16string_view(units));
}

NSString::NSString(std::u16string&& units)
{
    if (units.size() > kMaxLength)
        return;
    // The length has to be read before adoptUnits moves the string away, which leaves its size
    // unspecified.
    m_length = static_cast<std::uint32_t>(units.size());
    m_units = adoptUnits(std::move(units));
}

NSString::NSString(const NSMutableString& string) : NSString(string.view()) {}

// Takes ownership whatever the outcome: the block is freed even when the string is refused, so the
// caller must not free it. The length counts units, not bytes, and the block must come from
// malloc.
NSString NSString::withCharactersNoCopy(char16_t* mallocedUnits, std::size_t length)
{
    if (!mallocedUnits || length > kMaxLength) {
        std::free(mallocedUnits);
        return {};
    }
    NSString string;
    string.m_units = std::shared_ptr<const unichar>(mallocedUnits, [](const unichar* units) {
        std::free(const_cast<unichar*>(units));
    });
    string.m_length = static_cast<std::uint32_t>(length);
    return string;
}

NSString NSString::withBulkUnits(BulkBuffer&& buffer, std::size_t length)
{
    // The buffer's size is in bytes and the length in units. On refusal the buffer has not been
    // moved from, so it stays with the caller.
    if (!buffer || buffer.size() < length * sizeof(unichar) || length > kMaxLength)
        return {};
    auto shared = std::move(buffer).share();
    NSString string;
    string.m_units = std::shared_ptr<const unichar>(shared, reinterpret_cast<const unichar*>(shared.get()));
    string.m_length = static_cast<std::uint32_t>(length);
    return string;
}

const NSString& NSString::empty()
{
    static const NSString shared(std::u16string_view(u""));
    return shared;
}

NSString NSString::fromUTF8(std::string_view utf8)
{
    // Well-formed text, nearly all there is, takes the strict decoder's
    // sixteen-bytes-at-a-time path; the rest is read sequence by sequence.
    if (!utf8.empty()) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
        if (NSString strict = CFStringCreateWithBytes(bytes, kCFStringEncodingUTF8, false))
            return strict;
    }
    std::u16string units;
    // One byte yields at most one unit, since a four-byte sequence makes a surrogate pair and a
    // bad byte at most one U+FFFD. The reserve therefore suffices.
    units.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    // ICU indexes with 32-bit integers, so this loop reads no more than INT32_MAX bytes.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Moves `i` past one sequence and sets `c` to U+FFFD if it is ill-formed, so bad input is
        // replaced and the loop keeps advancing.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        if (U_IS_BMP(c)) {
            units.push_back(static_cast<char16_t>(c));
        } else {
            units.push_back(U16_LEAD(c));
            units.push_back(U16_TRAIL(c));
        }
    }
    return NSString(std::move(units));
}

void NSString::getCharacters(unichar* buffer, NSRange range) const
{
    // The range is not checked, so it must lie within the string. An empty range skips the memcpy,
    // which must not be given a null pointer.
    if (range.length)
        std::memcpy(buffer, m_units.get() + range.location, range.length * sizeof(unichar));
}

NSString NSString::substringWithRange(NSRange range) const
{
    if (isNil())
        return {};
    // Copies the units, unlike a piece. A length past the end is cut short, but a location past
    // the end makes substr throw std::out_of_range.
    return NSString(view().substr(range.location, range.length));
}

// One owner for all the pieces, apart from the string's own: pieces are told
// apart from the string, and from each other, by where they start and their
// length.
NSString::PieceMaker::PieceMaker(const NSString& whole)
{
    if (!whole.isNil())
        m_keeper = std::make_shared<const std::shared_ptr<const unichar>>(whole.m_units);
}

NSString NSString::PieceMaker::piece(NSRange range) const
{
    NSString piece;
    if (m_keeper) {
        // Shares the keeper instead of copying, so one small piece keeps the units of the whole
        // string in memory. The range is not checked.
        piece.m_units = std::shared_ptr<const unichar>(m_keeper, m_keeper->get() + range.location);
        piece.m_length = range.length;
    }
    return piece;
}

std::string NSString::UTF8String() const { return toUTF8(view()); }

bool NSString::isEqualToString(const NSString& other) const
{
    // Nil equals nil and nothing else, so it differs from the empty string.
    if (isNil() || other.isNil())
        return isNil() && other.isNil();
    return view() == other.view();
}

std::size_t NSString::hash() const { return std::hash<std::u16string_view>()(view()); }

std::strong_ordering operator<=>(const NSString& a, const NSString& b)
{
    // Nil sorts before any string, the empty one included. Others are ordered by unit value, which
    // puts surrogate pairs ahead of U+E000 to U+FFFF, unlike code point order.
    if (a.isNil() || b.isNil())
        return !a.isNil() <=> !b.isNil();
    return a.view() <=> b.view();
}

std::string toUTF8(std::u16string_view units)
{
    std::string utf8;
    utf8.reserve(units.size());
    const std::size_t length = units.size();
    std::size_t i = 0;
    while (i < length) {
        UChar32 c = units[i++];
        // A lead and a trail make one character: D83D DE00 becomes U+1F600, four bytes of UTF-8. A
        // surrogate without its partner has no UTF-8 form and becomes U+FFFD.
        if (U16_IS_LEAD(c) && i < length && U16_IS_TRAIL(units[i]))
            c = U16_GET_SUPPLEMENTARY(c, units[i++]);
        else if (U16_IS_SURROGATE(c))
            c = 0xFFFD;
        char buffer[4];
        std::int32_t n = 0;
        // The macro does not check the buffer's bounds; four bytes are the most a code point
        // needs.
        U8_APPEND_UNSAFE(buffer, n, c);
        utf8.append(buffer, static_cast<std::size_t>(n));
    }
    return utf8;
}

std::ostream& operator<<(std::ostream& stream, const NSString& string)
{
    return string.isNil() ? stream << "(nil)" : stream << string.UTF8String();
}

std::ostream& operator<<(std::ostream& stream, const NSMutableString& string) { return stream << string.UTF8String(); }

} // namespace welmo
