#pragma once
// Numbers, the null object, and the collections that hold objects: `id` (any
// object or nil), arrays and dictionaries that keep their key order.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace welmo {

// A boxed number that remembers the type it was made from.
class NSNumber {
public:
    enum class Type : std::uint8_t { Bool, Int, UnsignedLong, Float, Double };

    static NSNumber numberWithBool(bool value) { return NSNumber(Type::Bool, value ? 1.0 : 0.0, value ? 1 : 0); }
    static NSNumber numberWithInt(int value) { return NSNumber(Type::Int, value, static_cast<std::uint64_t>(value)); }
    static NSNumber numberWithUnsignedLong(std::uint64_t value)
    {
        return NSNumber(Type::UnsignedLong, static_cast<double>(value), value);
    }
    static NSNumber numberWithFloat(float value) { return NSNumber(Type::Float, value, 0); }
    static NSNumber numberWithDouble(double value) { return NSNumber(Type::Double, value, 0); }

    Type type() const { return m_value->type; }
    bool boolValue() const { return isInteger() ? m_value->integer != 0 : m_value->real != 0.0; }
    int intValue() const { return isInteger() ? static_cast<int>(m_value->integer) : static_cast<int>(m_value->real); }
    std::uint64_t unsignedLongValue() const;
    float floatValue() const { return static_cast<float>(m_value->real); }
    double doubleValue() const { return m_value->real; }

    bool isSameObject(const NSNumber& other) const { return m_value == other.m_value; }
    // Equal numeric values, whatever the types.
    bool isEqualToNumber(const NSNumber& other) const;
    friend bool operator==(const NSNumber& a, const NSNumber& b) { return a.isEqualToNumber(b); }

private:
    struct Value {
        Type type;
        double real;
        std::uint64_t integer;
    };
    NSNumber(Type type, double real, std::uint64_t integer)
        : m_value(std::make_shared<const Value>(Value { type, real, integer }))
    {
    }
    bool isInteger() const { return m_value->type != Type::Float && m_value->type != Type::Double; }

    std::shared_ptr<const Value> m_value;
};

// A boxed geometry value: a size, a point or a rectangle.
class NSValue {
public:
    static NSValue valueWithSize(NSSize size) { return NSValue(size); }
    static NSValue valueWithPoint(NSPoint point) { return NSValue(point); }
    static NSValue valueWithRect(NSRect rect) { return NSValue(rect); }

    // The value, or null when it holds another kind.
    const NSSize* sizeValue() const { return std::get_if<NSSize>(m_value.get()); }
    const NSPoint* pointValue() const { return std::get_if<NSPoint>(m_value.get()); }
    const NSRect* rectValue() const { return std::get_if<NSRect>(m_value.get()); }

    bool isSameObject(const NSValue& other) const { return m_value == other.m_value; }
    friend bool operator==(const NSValue& a, const NSValue& b) { return *a.m_value == *b.m_value; }

private:
    using Value = std::variant<NSSize, NSPoint, NSRect>;
    explicit NSValue(Value value) : m_value(std::make_shared<const Value>(value)) {}
    std::shared_ptr<const Value> m_value;
};

// The one null object, which stands for "no value" inside collections.
class NSNull {
public:
    static NSNull null() { return {}; }
    friend bool operator==(NSNull, NSNull) { return true; }
};

class id;

// An immutable ordered list of objects; never nil. Copying shares the list.
class NSArray {
public:
    NSArray();
    NSArray(std::initializer_list<id> objects);
    explicit NSArray(std::vector<id> objects);

    std::uint32_t count() const;
    const id& objectAtIndex(std::uint32_t index) const;
    const id& operator[](std::uint32_t index) const { return objectAtIndex(index); }
    std::span<const id> objects() const;
    const id* begin() const;
    const id* end() const;

    // YES when an element isEqual: the object.
    bool containsObject(const id& object) const;
    // The index of the object itself (by identity), or NSNotFound.
    std::uint32_t indexOfObjectIdenticalTo(const id& object) const;
    // The elements' text forms joined by the separator.
    NSString componentsJoinedByString(std::u16string_view separator) const;

    bool isSameObject(const NSArray& other) const;
    bool isEqualToArray(const NSArray& other) const;

private:
    std::shared_ptr<const std::vector<id>> m_objects;
};

// A list of objects edited in place.
class NSMutableArray {
public:
    NSMutableArray() = default;
    NSMutableArray(std::initializer_list<id> objects);
    explicit NSMutableArray(const NSArray& array);

    std::uint32_t count() const;
    const id& objectAtIndex(std::uint32_t index) const;
    const id& operator[](std::uint32_t index) const { return objectAtIndex(index); }
    std::span<const id> objects() const;
    const id* begin() const;
    const id* end() const;

    void addObject(id object);
    void insertObjectAtIndex(id object, std::uint32_t index);
    void removeObjectAtIndex(std::uint32_t index);
    void replaceObjectAtIndex(std::uint32_t index, id object);
    void removeAllObjects();

    bool containsObject(const id& object) const;
    std::uint32_t indexOfObjectIdenticalTo(const id& object) const;
    NSString componentsJoinedByString(std::u16string_view separator) const;

    NSArray copy() const;

private:
    std::vector<id> m_objects;
};

// An immutable dictionary with string keys that keeps the order in which its
// keys were first set; never nil. Copying shares the entries.
class NSDictionary {
public:
    using Entry = std::pair<NSString, id>;

    NSDictionary();

    std::uint32_t count() const;
    // The value of the key, or nil; it lives as long as the dictionary.
    const id& objectForKey(std::u16string_view key) const;
    // The keys in their order.
    std::vector<NSString> allKeys() const;
    std::span<const Entry> entries() const;

    bool isSameObject(const NSDictionary& other) const;
    // The same keys with equal values, whatever the order.
    bool isEqualToDictionary(const NSDictionary& other) const;

private:
    friend class NSMutableDictionary;
    std::shared_ptr<const std::vector<Entry>> m_entries;
};

// A dictionary edited in place; setting an existing key keeps its position.
class NSMutableDictionary {
public:
    NSMutableDictionary() = default;

    std::uint32_t count() const;
    const id& objectForKey(std::u16string_view key) const;
    // A nil object removes the key.
    void setObject(id object, const NSString& key);
    void removeObjectForKey(std::u16string_view key);

    NSDictionary copy() const;

private:
    std::vector<NSDictionary::Entry> m_entries;
};

// Any object, or nil. Copying shares the object, so identity survives.
class id {
public:
    id() = default;
    id(std::nullptr_t) {}
    // A nil string or data makes a nil id.
    id(NSString string);
    id(const char16_t* string) : id(NSString(string)) {}
    id(NSData data);
    id(NSNumber number) : m_object(std::move(number)) {}
    id(NSValue value) : m_object(std::move(value)) {}
    id(NSNull null) : m_object(null) {}
    id(NSArray array) : m_object(std::move(array)) {}
    id(NSDictionary dictionary) : m_object(std::move(dictionary)) {}

    bool isNil() const { return std::holds_alternative<std::monostate>(m_object); }
    explicit operator bool() const { return !isNil(); }

    template <typename T>
    bool isKindOf() const
    {
        return std::holds_alternative<T>(m_object);
    }
    // The object as T, or null when it is another kind.
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&m_object);
    }
    // The string, or nil when the object is no string.
    NSString stringValue() const;

    // Identity: the same object (two nils are the same; NSNull is one object).
    bool isSameObject(const id& other) const;
    // Equal objects of one kind; nil equals only nil.
    bool isEqual(const id& other) const;
    friend bool operator==(const id& a, const id& b) { return a.isEqual(b); }

    // A short text form: strings as they are, numbers in decimal, others by kind.
    NSString description() const;

private:
    std::variant<std::monostate, NSString, NSData, NSNumber, NSValue, NSNull, NSArray, NSDictionary> m_object;
};

// The reply builder: a dictionary made from value–key pairs in order, which
// stops at the first nil value.
//   { {u"a", "A"}, {nil, "B"}, {u"c", "C"} } => { A: a }
struct ObjectAndKey {
    id object;
    NSString key;
};
NSDictionary dictionaryWithObjectsAndKeys(std::initializer_list<ObjectAndKey> pairs);

enum CFComparisonResult : int { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };
using NSComparisonResult = CFComparisonResult;
using CFComparatorFunction = CFComparisonResult (*)(const id& a, const id& b, void* context);

// Binary search over objects[range], which is sorted by the comparator: the
// index of an element equal to value, or else the index at which value would be
// inserted (range.location + range.length when it sorts after every element).
//   (1, 3, 5), 3 => 1;   (1, 3, 5), 2 => 1;   (1, 3, 5), 9 => 3
std::uint32_t CFArrayBSearchValues(std::span<const id> objects, NSRange range, const id& value,
                                   CFComparatorFunction comparator, void* context);

// Strings joined by a separator.
//   ("a", "b", "c"), "/" => "a/b/c";   (), "/" => ""
NSString componentsJoinedByString(std::span<const NSString> strings, std::u16string_view separator);

inline const id* NSArray::begin() const { return objects().data(); }
inline const id* NSArray::end() const { return objects().data() + objects().size(); }
inline const id* NSMutableArray::begin() const { return m_objects.data(); }
inline const id* NSMutableArray::end() const { return m_objects.data() + m_objects.size(); }
inline std::uint32_t NSMutableArray::count() const { return static_cast<std::uint32_t>(m_objects.size()); }
inline const id& NSMutableArray::objectAtIndex(std::uint32_t index) const { return m_objects[index]; }
inline std::span<const id> NSMutableArray::objects() const { return m_objects; }
inline void NSMutableArray::removeAllObjects() { m_objects.clear(); }
inline std::uint32_t NSMutableDictionary::count() const { return static_cast<std::uint32_t>(m_entries.size()); }

} // namespace welmo
