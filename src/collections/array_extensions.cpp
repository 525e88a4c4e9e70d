/*
 * Adds identity tests, sorted search, block insertion and filtering by another array to the
 * platform's arrays. The overloads for fixed and mutable arrays run the same code, and the two
 * filters differ only in the predicate they hand to the shared backward walk.
 */
#include "welmo/collections/array_extensions.hpp"

namespace welmo {

namespace {

bool containsIdentical(std::span<const id> elements, const id& object)
{
    for (const id& element : elements) {
        // Identity decides here, so an equal but distinct object does not count, unlike in the
        // filters, which ask containsObject.
        if (element.isSameObject(object))
            return true;
    }
    return false;
}

// Both filters walk backward, so that a removal never shifts an element that
// is still to be visited.
template <typename Remove>
void removeFromEnd(NSMutableArray& receiver, Remove remove)
{
    for (std::uint32_t index = receiver.count(); index-- > 0;) {
        if (remove(receiver.objectAtIndex(index)))
            receiver.removeObjectAtIndex(index);
    }
}

} // namespace

id firstObject(const NSArray& receiver) { return receiver.count() ? receiver.objectAtIndex(0) : id(); }

id firstObject(const NSMutableArray& receiver) { return receiver.count() ? receiver.objectAtIndex(0) : id(); }

bool containsObjectIdenticalTo(const NSArray& receiver, const id& object)
{
    return containsIdentical(receiver.objects(), object);
}

bool containsObjectIdenticalTo(const NSMutableArray& receiver, const id& object)
{
    return containsIdentical(receiver.objects(), object);
}

std::uint32_t indexOfObject(const NSArray& receiver, const id& object, CFComparatorFunction comparator,
                            void* context)
{
    // A binary search: the array must already be sorted by this comparator. When the object is
    // absent the result is the place where it would be inserted, so callers must check the element
    // there.
    return CFArrayBSearchValues(receiver.objects(), NSRange { 0, receiver.count() }, object, comparator, context);
}

std::uint32_t indexOfObject(const NSMutableArray& receiver, const id& object, CFComparatorFunction comparator,
                            void* context)
{
    return CFArrayBSearchValues(receiver.objects(), NSRange { 0, receiver.count() }, object, comparator, context);
}

void insertObjectsFromArray(NSMutableArray& receiver, const NSArray& array, std::uint32_t index)
{
    // An index equal to the count is allowed and appends; a larger one leaves the receiver
    // unchanged.
    if (index > receiver.count())
        return;
    for (const id& element : array)
        receiver.insertObjectAtIndex(element, index++);
}

void joinWithObjectsFromArray(NSMutableArray& receiver, const NSArray& array)
{
    // Keeps order and duplicates: [a, b, a] joined with [a] becomes [a, a].
    removeFromEnd(receiver, [&array](const id& element) { return !array.containsObject(element); });
}

void removeObjectsFromArray(NSMutableArray& receiver, const NSArray& array)
{
    removeFromEnd(receiver, [&array](const id& element) { return array.containsObject(element); });
}

} // namespace welmo
