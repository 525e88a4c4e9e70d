#pragma once
// How objects travel over D-Bus. A value's wire type follows its kind:
//
//   NSString      "s" when it is valid UTF-16 without U+0000; otherwise "aq",
//                 the UTF-16 units as they are, so that a lone surrogate or a
//                 NUL is neither lost nor altered
//   NSData        "ay"
//   NSNumber      "b" (bool), "i" (int), "t" (unsigned long), "d" (float, double)
//   NSValue       "(dd)" for a size or a point, "((dd)(dd))" for a rectangle
//   NSNull        "()"
//   NSArray       "av"
//   NSDictionary  "a{sv}", entries in the dictionary's key order
//
// A result that may be nil travels as an array of zero or one element
// ("aa{sv}" for a dictionary, "aay" for data): nil is the empty array.

#include "welmo/platform/foundation/objects.hpp"

#include <glib.h>

namespace welmo {

// A new floating GVariant of the declared wire type for the object; a nil
// object gives the nil form of that type ([] for an array of one, false for
// "b"). Null when the object does not fit the type.
GVariant* variantWithObject(const id& object, const GVariantType* type);

// The object a GVariant stands for; a one-or-none array becomes its element
// or nil. Types no object stands for give nil.
id objectWithVariant(GVariant* variant);

// The objects the values of a container (a call's arguments, an "av") stand
// for, in order.
//   ("a.png", true) => [@"a.png", YES]
NSArray objectsOfChildren(GVariant* container);

// The largest array a D-Bus message may hold, in marshalled bytes (2^26).
inline constexpr std::size_t kMaximumDBusArrayBytes = std::size_t(1) << 26;

// Whether a message body passes what a bus checks before it drops the sender:
// marshalled at most maxBodyBytes long, no array past kMaximumDBusArrayBytes,
// and no deeper than 32 nested arrays, 32 nested structures and 64 containers
// in all. Sizes are counted from the value's types without marshalling it.
//   (ay) of 2^26 bytes           => true
//   (ay) of 2^26 + 1 bytes       => false
//   (ayayay) of 3 × 50 MiB, 128 MiB allowed => false
bool fitsInOneDBusMessage(GVariant* body, std::size_t maxBodyBytes);

} // namespace welmo
