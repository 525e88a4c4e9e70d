#pragma once
// Strings of UTF-16 code units: the immutable, shared NSString handle and the
// NSMutableString edited in place. Every length, index and range counts code
// units.

#include "welmo/platform/foundation/bulk_memory.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

using unichar = char16_t;

// Location and length in code units; a search that finds nothing answers
// { NSNotFound, 0 }.
inline constexpr std::uint32_t NSNotFound = 0x7FFFFFFF;

struct NSRange {
    std::uint32_t location = 0;
    std::uint32_t length = 0;

    constexpr std::uint32_t end() const { return location + length; }
    friend constexpr bool operator==(NSRange, NSRange) = default;
};

constexpr NSRange NSMakeRange(std::uint32_t location, std::uint32_t length) { return { location, length }; }

class NSMutableString;

// An immutable UTF-16 string, or nil. Copying a handle shares the buffer, so
// "the receiver itself" is a handle copy, told apart from an equal string by
// isSameObject(). Storage is always contiguous.
//   NSString()        => nil
//   NSString(u"")     => the empty string (not nil)
//   NSString(u"abc")  => a string of 3 units
class NSString {
public:
    // The longest string a handle holds; longer input makes nil.
    static constexpr std::size_t kMaxLength = NSNotFound - 1;

    NSString() = default;
    NSString(std::nullptr_t) {}
    NSString(std::u16string_view units);
    // A null pointer makes nil.
    NSString(const char16_t* units);
    NSString(const std::u16string& units) : NSString(std::u16string_view(units)) {}
    // Takes the buffer over without copying.
    explicit NSString(std::u16string&& units);
    explicit NSString(const NSMutableString& string);

    // The string of UTF-8 text; ill-formed sequences become U+FFFD.
    static NSString fromUTF8(std::string_view utf8);
    // A string over a heap buffer of `length` units that it then owns and
    // frees with free(); nil (and the buffer freed) when length is too long.
    static NSString withCharactersNoCopy(char16_t* mallocedUnits, std::size_t length);
    // A string over the first `length` units of a bulk buffer, which it takes
    // over; nil when the buffer is empty or too small.
    static NSString withBulkUnits(BulkBuffer&& buffer, std::size_t length);
    // The one shared empty string.
    static const NSString& empty();

    bool isNil() const { return !m_units; }
    explicit operator bool() const { return static_cast<bool>(m_units); }

    std::uint32_t length() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }
    // The unit at index; index must be below length().
    unichar characterAtIndex(std::uint32_t index) const { return m_units.get()[index]; }
    // The contiguous units; null for nil.
    const unichar* characters() const { return m_units.get(); }
    std::u16string_view view() const { return { m_units.get(), m_length }; }
    // Copies the units of range (which must lie inside the string) to buffer.
    void getCharacters(unichar* buffer, NSRange range) const;
    // A copy of the units in range (which must lie inside the string).
    NSString substringWithRange(NSRange range) const;
    // Makes new string objects over ranges of one string's buffer, without
    // copying. The pieces keep the whole buffer alive, so they suit pieces
    // that together cover the string; each is an object of its own.
    class PieceMaker {
    public:
        explicit PieceMaker(const NSString& whole);
        // The units of range, which must lie inside the string.
        NSString piece(NSRange range) const;

    private:
        std::shared_ptr<const std::shared_ptr<const unichar>> m_keeper;
    };

    std::u16string u16string() const { return std::u16string(view()); }
    // The UTF-8 form; lone surrogates become U+FFFD.
    std::string UTF8String() const;

    // Identity: both handles refer to one string object (two nils are the same).
    bool isSameObject(const NSString& other) const
    {
        return m_units.get() == other.m_units.get() && m_length == other.m_length
            && !m_units.owner_before(other.m_units) && !other.m_units.owner_before(m_units);
    }
    // Equal units; nil equals only nil.
    bool isEqualToString(const NSString& other) const;
    std::size_t hash() const;

    friend bool operator==(const NSString& a, const NSString& b) { return a.isEqualToString(b); }
    friend bool operator==(const NSString& a, std::u16string_view b) { return !a.isNil() && a.view() == b; }
    friend bool operator==(const NSString& a, const char16_t* b) { return b ? a == std::u16string_view(b) : a.isNil(); }
    friend bool operator==(const NSString& a, const std::u16string& b) { return a == std::u16string_view(b); }
    // Code-unit order; nil sorts first.
    friend std::strong_ordering operator<=>(const NSString& a, const NSString& b);

private:
    std::shared_ptr<const unichar> m_units;
    std::uint32_t m_length = 0;
};

// A string edited in place. Never nil: an optional or a pointer stands for a
// missing one.
class NSMutableString {
public:
    NSMutableString() = default;
    explicit NSMutableString(std::u16string_view units) : m_units(units) {}
    explicit NSMutableString(const char16_t* units) : m_units(units) {}
    explicit NSMutableString(std::u16string&& units) : m_units(std::move(units)) {}
    explicit NSMutableString(const NSString& string) : m_units(string.view()) {}

    std::uint32_t length() const { return static_cast<std::uint32_t>(m_units.size()); }
    bool isEmpty() const { return m_units.empty(); }
    unichar characterAtIndex(std::uint32_t index) const { return m_units[index]; }
    const unichar* characters() const { return m_units.data(); }
    unichar* mutableCharacters() { return m_units.data(); }
    std::u16string_view view() const { return m_units; }
    std::u16string& units() { return m_units; }
    const std::u16string& units() const { return m_units; }

    void appendString(std::u16string_view units) { m_units.append(units); }
    void appendCharacters(const unichar* units, std::size_t count) { m_units.append(units, count); }
    void insertString(std::u16string_view units, std::uint32_t index) { m_units.insert(index, units); }
    void deleteCharactersInRange(NSRange range) { m_units.erase(range.location, range.length); }
    void replaceCharactersInRange(NSRange range, std::u16string_view units)
    {
        m_units.replace(range.location, range.length, units);
    }
    void setString(std::u16string_view units) { m_units.assign(units); }

    // An immutable copy.
    NSString copy() const { return NSString(std::u16string_view(m_units)); }
    std::string UTF8String() const { return NSString(std::u16string_view(m_units)).UTF8String(); }

    friend bool operator==(const NSMutableString& a, std::u16string_view b) { return a.m_units == b; }
    friend bool operator==(const NSMutableString& a, const char16_t* b) { return a.m_units == b; }

private:
    std::u16string m_units;
};

// UTF-8 text for messages and tests.
std::string toUTF8(std::u16string_view units);

// Writes the UTF-8 form, or "(nil)".
std::ostream& operator<<(std::ostream& stream, const NSString& string);
std::ostream& operator<<(std::ostream& stream, const NSMutableString& string);

} // namespace welmo

template <>
struct std::hash<welmo::NSString> {
    std::size_t operator()(const welmo::NSString& string) const { return string.hash(); }
};
