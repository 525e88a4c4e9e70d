#pragma once
// The RTFD data codec: a package serialized as "rtfd", a zero word and a
// folder node; integers are 32-bit little-endian.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/richtext/file_wrapper.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace welmo {

// Whether the bytes start with the RTFD signature ("rtfd" and a zero word).
bool looksLikeRTFDData(std::span<const std::uint8_t> bytes);

// The package in RTFD data. Entries are looked up by name in any order; "."
// and "__@…@__" entries are not files of the package (the preferred-name
// entries give preferredFilename); files in the padded form are accepted;
// subfolders and entries with invalid names are left out. nullopt when the
// signature is missing, the top node is no folder, or any count or length
// runs past the bytes that remain.
//   the serialized empty folder "Test1" => no files, preferredFilename u"Test1"
//   "rtfd" 0 3 0x7FFFFFFF ...            => nullopt
std::optional<NSFileWrapper> parseRTFDData(std::span<const std::uint8_t> bytes);

// The plain form: the files in order, no "." table, the preferred name
// entries only when the package has one.
NSData serializeRTFDData(const NSFileWrapper& wrapper);

} // namespace welmo
