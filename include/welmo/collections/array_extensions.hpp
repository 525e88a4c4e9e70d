#pragma once
// Small conveniences on arrays of objects: the first element, membership by
// identity, binary search with a caller's comparator, and three in-place edits
// of a mutable array (inserting a whole array, keeping or removing the
// elements found in another array).

#include "welmo/platform/foundation/objects.hpp"

#include <cstdint>

namespace welmo {

// Element 0, or nil for an empty array.
//   ("a", "b") => "a";   () => nil
id firstObject(const NSArray& receiver);
id firstObject(const NSMutableArray& receiver);

// The object itself (by identity, not by equality) is an element.
//   (s), s => YES;   (s), a distinct string equal to s => NO
bool containsObjectIdenticalTo(const NSArray& receiver, const id& object);
bool containsObjectIdenticalTo(const NSMutableArray& receiver, const id& object);

// Binary search over the whole array, which is sorted ascending by the
// comparator: the index of an element that compares equal to the object, or
// else the index at which it would be inserted to keep the order (the count
// when it sorts after every element).
//   (1, 3, 5), 3 => 1;   (1, 3, 5), 2 => 1;   (1, 3, 5), 9 => 3
std::uint32_t indexOfObject(const NSArray& receiver, const id& object, CFComparatorFunction comparator,
                            void* context);
std::uint32_t indexOfObject(const NSMutableArray& receiver, const id& object, CFComparatorFunction comparator,
                            void* context);

// Inserts the array's elements, in their order, starting at the index; an
// index past the end inserts nothing.
//   ("a", "b"), ("x", "y"), 1 => ("a", "x", "y", "b");   ("a", "b"), ("x"), 2 => ("a", "b", "x")
void insertObjectsFromArray(NSMutableArray& receiver, const NSArray& array, std::uint32_t index);

// Keeps only the elements that the array contains (by isEqual:); the rest keep
// their order and their repetitions.
//   ("a", "b", "c", "b"), ("b", "c") => ("b", "c", "b");   (...), () => ()
void joinWithObjectsFromArray(NSMutableArray& receiver, const NSArray& array);

// Removes every element that the array contains (by isEqual:).
//   ("a", "b", "c", "b"), ("b") => ("a", "c")
void removeObjectsFromArray(NSMutableArray& receiver, const NSArray& array);

} // namespace welmo
