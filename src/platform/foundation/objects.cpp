/*
 * Implements array, dictionary and number objects plus id, a variant that can hold any of them.
 * Immutable containers read a const vector through a shared pointer, while mutable ones own a
 * plain vector and hand out a snapshot through copy(). Lookups and comparisons go through id,
 * which dispatches on the held type and calls back into the containers, so equality recurses
 * through nested collections.
 */
#include "welmo/platform/foundation/objects.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace welmo {

namespace {

const std::vector<id>& emptyObjects()
{
    static const std::vector<id> empty;
    return empty;
}

bool containsEqual(std::span<const id> objects, const id& object)
{
    return std::any_of(objects.begin(), objects.end(), [&](const id& element) { return element.isEqual(object); });
}

// Matches by identity, so a separately built array with equal contents is passed over. Returns
// NSNotFound when nothing matches, including for an empty span.
std::uint32_t indexOfIdentical(std::span<const id> objects, const id& object)
{
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i].isSameObject(object))
            return static_cast<std::uint32_t>(i);
    }
    return NSNotFound;
}

NSString joinDescriptions(std::span<const id> objects, std::u16string_view separator)
{
    std::u16string joined;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The separator goes before each element but the first, so none trails. A nil element
        // still contributes its description, "(null)".
        if (i)
            joined.append(separator);
        joined.append(objects[i].description().view());
    }
    return NSString(std::move(joined));
}

// Widens char by char without decoding, which is right only for ASCII. The callers here pass
// digits and fixed ASCII text.
std::u16string asciiToUnits(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

} // namespace

// Numbers

std::uint64_t NSNumber::unsignedLongValue() const
{
    if (isInteger())
        return m_value->integer;
    const double real = m_value->real;
    // The negated test also catches NaN, which becomes 0. Negatives go through a signed integer
    // because casting a negative double straight to unsigned is undefined; -1.5 truncates to -1
    // and wraps to UINT64_MAX.
    if (!(real > 0.0))
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::isnan(real) ? 0.0 : real));
    // The bound is 2^64, since UINT64_MAX itself has no exact double. Anything from there up,
    // infinity included, saturates.
    return real >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(real);
}

bool NSNumber::isEqualToNumber(const NSNumber& other) const
{
    // Integers are compared without going through double, which cannot tell 9007199254740993 from
    // 9007199254740992. A mixed pair is compared as doubles.
    if (isInteger() && other.isInteger())
        return m_value->integer == other.m_value->integer;
    return doubleValue() == other.doubleValue();
}

// Arrays

NSArray::NSArray() : m_objects(std::shared_ptr<const std::vector<id>>(), &emptyObjects()) {}

NSArray::NSArray(std::initializer_list<id> objects) : NSArray(std::vector<id>(objects)) {}

NSArray::NSArray(std::vector<id> objects) : m_objects(std::make_shared<const std::vector<id>>(std::move(objects)))
{
}

std::uint32_t NSArray::count() const { return static_cast<std::uint32_t>(m_objects->size()); }
// The index is not checked, so it must be below count(). The reference points into the array's
// storage and lives only as long as that does.
const id& NSArray::objectAtIndex(std::uint32_t index) const { return (*m_objects)[index]; }
std::span<const id> NSArray::objects() const { return *m_objects; }
bool NSArray::containsObject(const id& object) const { return containsEqual(objects(), object); }
std::uint32_t NSArray::indexOfObjectIdenticalTo(const id& object) const { return indexOfIdentical(objects(), object); }

NSString NSArray::componentsJoinedByString(std::u16string_view separator) const
{
    return joinDescriptions(objects(), separator);
}

// Identity is the address of the storage. Default-constructed arrays share one static vector and
// so count as the same object, while an array built from an empty vector gets storage of its own.
bool NSArray::isSameObject(const NSArray& other) const { return m_objects.get() == other.m_objects.get(); }

bool NSArray::isEqualToArray(const NSArray& other) const
{
    // The four-iterator form also yields false when the lengths differ. Order matters.
    return std::equal(begin(), end(), other.begin(), other.end(),
                      [](const id& a, const id& b) { return a.isEqual(b); });
}

NSMutableArray::NSMutableArray(std::initializer_list<id> objects) : m_objects(objects) {}
NSMutableArray::NSMutableArray(const NSArray& array) : m_objects(array.begin(), array.end()) {}

void NSMutableArray::addObject(id object) { m_objects.push_back(std::move(object)); }

void NSMutableArray::insertObjectAtIndex(id object, std::uint32_t index)
{
    // An index equal to the current size appends; a larger one is out of bounds.
    m_objects.insert(m_objects.begin() + index, std::move(object));
}

void NSMutableArray::removeObjectAtIndex(std::uint32_t index) { m_objects.erase(m_objects.begin() + index); }
void NSMutableArray::replaceObjectAtIndex(std::uint32_t index, id object) { m_objects[index] = std::move(object); }
bool NSMutableArray::containsObject(const id& object) const { return containsEqual(m_objects, object); }

std::uint32_t NSMutableArray::indexOfObjectIdenticalTo(const id& object) const
{
    return indexOfIdentical(m_objects, object);
}

NSString NSMutableArray::componentsJoinedByString(std::u16string_view separator) const
{
    return joinDescriptions(m_objects, separator);
}

// Copies the vector into fresh storage, so later edits here do not show in the returned array.
NSArray NSMutableArray::copy() const { return NSArray(m_objects); }

// Dictionaries

namespace {

const std::vector<NSDictionary::Entry>& emptyEntries()
{
    static const std::vector<NSDictionary::Entry> empty;
    return empty;
}

// Linear scan comparing key text. Being a template, it gives a const iterator for immutable
// entries and a mutable one where setObject must overwrite the value.
template <typename Entries>
auto findKey(Entries& entries, std::u16string_view key)
{
    return std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first.view() == key; });
}

} // namespace

// A shared pointer with an empty owner aliases the static vector: nothing is allocated or counted,
// yet readers can dereference it without a null check.
NSDictionary::NSDictionary()
    : m_entries(std::shared_ptr<const std::vector<Entry>>(), &emptyEntries())
{
}

std::uint32_t NSDictionary::count() const { return static_cast<std::uint32_t>(m_entries->size()); }

const id& NSDictionary::objectForKey(std::u16string_view key) const
{
    // The result is a reference, so a missing key needs an object that outlives the call.
    static const id none;
    auto found = findKey(*m_entries, key);
    return found == m_entries->end() ? none : found->second;
}

std::vector<NSString> NSDictionary::allKeys() const
{
    std::vector<NSString> keys;
    keys.reserve(m_entries->size());
    for (const Entry& entry : *m_entries)
        keys.push_back(entry.first);
    return keys;
}

std::span<const NSDictionary::Entry> NSDictionary::entries() const { return *m_entries; }

bool NSDictionary::isSameObject(const NSDictionary& other) const
{
    return m_entries.get() == other.m_entries.get();
}

// Entry order is irrelevant. Equal counts plus a match for each entry are enough because setObject
// keeps keys unique; without the count check, a subset would equal its superset.
bool NSDictionary::isEqualToDictionary(const NSDictionary& other) const
{
    if (count() != other.count())
        return false;
    return std::all_of(m_entries->begin(), m_entries->end(),
                       [&](const Entry& entry) { return other.objectForKey(entry.first.view()).isEqual(entry.second); });
}

const id& NSMutableDictionary::objectForKey(std::u16string_view key) const
{
    static const id none;
    auto found = findKey(m_entries, key);
    return found == m_entries.end() ? none : found->second;
}

void NSMutableDictionary::setObject(id object, const NSString& key)
{
    if (key.isNil())
        return;
    // Storing nil removes the key, so setObject never leaves a nil value in an entry.
    if (object.isNil()) {
        removeObjectForKey(key.view());
        return;
    }
    // Overwriting keeps the entry's position and its original key; new keys go at the end, so
    // entries stay in insertion order.
    auto found = findKey(m_entries, key.view());
    if (found != m_entries.end())
        found->second = std::move(object);
    else
        m_entries.emplace_back(key, std::move(object));
}

void NSMutableDictionary::removeObjectForKey(std::u16string_view key)
{
    auto found = findKey(m_entries, key);
    if (found != m_entries.end())
        m_entries.erase(found);
}

NSDictionary NSMutableDictionary::copy() const
{
    NSDictionary dictionary;
    // Replaces the static empty vector with a new one, so even a copy of an empty dictionary is
    // not the same object as a default-constructed one.
    dictionary.m_entries = std::make_shared<const std::vector<NSDictionary::Entry>>(m_entries);
    return dictionary;
}

NSDictionary dictionaryWithObjectsAndKeys(std::initializer_list<ObjectAndKey> pairs)
{
    NSMutableDictionary dictionary;
    for (const ObjectAndKey& pair : pairs) {
        // A nil object ends the list, as a terminator would: (1, a), (nil, b), (2, c) yields only
        // a. A nil key merely skips its own pair, and a repeated key keeps the last value.
        if (pair.object.isNil())
            break;
        dictionary.setObject(pair.object, pair.key);
    }
    return dictionary.copy();
}

// Objects

id::id(NSString string)
{
    // A nil string leaves m_object in its default state instead of storing a nil NSString inside
    // the variant.
    if (!string.isNil())
        m_object = std::move(string);
}

id::id(NSData data)
{
    if (!data.isNil())
        m_object = std::move(data);
}

NSString id::stringValue() const
{
    // Numbers and other types are not converted; they give a default NSString.
    const NSString* string = as<NSString>();
    return string ? *string : NSString();
}

bool id::isSameObject(const id& other) const
{
    // Must come before the visit, because std::get throws when the other variant holds a different
    // type. The two stateless types then match on type alone.
    if (m_object.index() != other.m_object.index())
        return false;
    return std::visit(
        [&](const auto& object) -> bool {
            using T = std::decay_t<decltype(object)>;
            const T& that = std::get<T>(other.m_object);
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, NSNull>)
                return true;
            else
                return object.isSameObject(that);
        },
        m_object);
}

// Different held types are never equal, so the number 1 differs from the string "1". Unlike
// isSameObject, arrays and dictionaries are compared by content.
bool id::isEqual(const id& other) const
{
    if (m_object.index() != other.m_object.index())
        return false;
    return std::visit(
        [&](const auto& object) -> bool {
            using T = std::decay_t<decltype(object)>;
            const T& that = std::get<T>(other.m_object);
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, NSNull>)
                return true;
            else if constexpr (std::is_same_v<T, NSArray>)
                return object.isEqualToArray(that);
            else if constexpr (std::is_same_v<T, NSDictionary>)
                return object.isEqualToDictionary(that);
            else
                return object == that;
        },
        m_object);
}

// Collections are summarised by size and not expanded, so an array nested in a joined array
// appears as, say, "(2 objects)".
NSString id::description() const
{
    return std::visit(
        [](const auto& object) -> NSString {
            using T = std::decay_t<decltype(object)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return NSString(u"(null)");
            else if constexpr (std::is_same_v<T, NSString>)
                return object;
            else if constexpr (std::is_same_v<T, NSNull>)
                return NSString(u"<null>");
            else if constexpr (std::is_same_v<T, NSData>)
                return NSString(asciiToUnits("<" + std::to_string(object.length()) + " bytes>"));
            else if constexpr (std::is_same_v<T, NSValue>) {
                if (const NSSize* size = object.sizeValue())
                    return NSStringFromSize(*size);
                if (const NSRect* rect = object.rectValue())
                    return NSStringFromRect(*rect);
                // A point is what remains once size and rectangle are ruled out, so the pointer is
                // used without a check. Adding another kind of NSValue needs a branch before this
                // one.
                const NSPoint* point = object.pointValue();
                return NSStringFromSize({ point->x, point->y });
            }
            else if constexpr (std::is_same_v<T, NSArray>)
                return NSString(asciiToUnits("(" + std::to_string(object.count()) + " objects)"));
            else if constexpr (std::is_same_v<T, NSDictionary>)
                return NSString(asciiToUnits("{" + std::to_string(object.count()) + " entries}"));
            else {
                // Large enough for the shortest form of any double and for 20-digit integers, so
                // the error code is not consulted.
                char buffer[64];
                std::to_chars_result result {};
                switch (object.type()) {
                case NSNumber::Type::Float:
                    // Formatting at float precision keeps 0.1f as "0.1"; widened to double it
                    // would print as 0.10000000149011612.
                    result = std::to_chars(buffer, buffer + sizeof buffer, object.floatValue());
                    break;
                case NSNumber::Type::Double:
                    result = std::to_chars(buffer, buffer + sizeof buffer, object.doubleValue());
                    break;
                case NSNumber::Type::Int:
                    result = std::to_chars(buffer, buffer + sizeof buffer, object.intValue());
                    break;
                default:
                    result = std::to_chars(buffer, buffer + sizeof buffer, object.unsignedLongValue());
                    break;
                }
                // to_chars writes no terminator, so the length comes from the end pointer.
                return NSString(asciiToUnits(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer))));
            }
        },
        m_object);
}

// Searching and joining

std::uint32_t CFArrayBSearchValues(std::span<const id> objects, NSRange range, const id& value,
                                   CFComparatorFunction comparator, void* context)
{
    // Clamps the range to the span: with 5 objects, location 3 and length 10 search indexes 3 and
    // 4, while location 8 leaves an empty range and returns 5.
    const std::size_t end = std::min<std::size_t>(objects.size(), std::size_t(range.location) + range.length);
    std::size_t low = std::min<std::size_t>(range.location, end);
    std::size_t high = end;
    // Invariant: elements before low sort before value, elements from high on after it.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const CFComparisonResult order = comparator(objects[middle], value, context);
        // With duplicates this is whichever match is probed first, not necessarily the lowest
        // index.
        if (order == kCFCompareEqualTo)
            return static_cast<std::uint32_t>(middle);
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    // With no match, this is the insertion point. Searching 10, 20, 30, 40 for 25 probes 30, then
    // 20, and returns 2. The result alone does not tell a hit from a miss, so callers must compare
    // the element there, after checking the bound.
    return static_cast<std::uint32_t>(low);
}

NSString componentsJoinedByString(std::span<const NSString> strings, std::u16string_view separator)
{
    std::u16string joined;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        // Empty strings still get their separators: "a", "" and "b" joined with "-" give "a--b".
        if (i)
            joined.append(separator);
        joined.append(strings[i].view());
    }
    return NSString(std::move(joined));
}

} // namespace welmo
