#pragma once
// Small constructors and accessors: emptiness tests that accept nil, strings
// of one unit, strings from files and byte strings in a given encoding, the
// terminated byte form of a string, and the first and last unit.
// Encodings are NSStringEncoding numbers (encodings.hpp).

#include "welmo/platform/foundation/encodings.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>
#include <string>

namespace welmo {

// YES when the string is nil or has no units; isStringNotEmpty is the opposite.
//   nil => YES;   u"" => YES;   u" " => NO
bool isStringEmpty(const NSString& string);
bool isStringNotEmpty(const NSString& string);

// A string of the one unit.
//   U+0000 => a string of length 1
NSString stringWithCharacter(unichar c);

// The file's bytes decoded in the encoding; nil when the file cannot be read
// or its bytes are not valid in the encoding. An encoding with its top bit set
// (0xFFFFFFFF, say) leaves the choice of encoding to the platform's reader:
// a byte-order mark, else valid UTF-8, else Windows-1252.
NSString stringWithContentsOfFile(const NSString& path, NSStringEncoding encoding);

// `length` bytes decoded in the encoding, a byte-order mark kept as U+FEFF; nil
// when they are not valid in it.
//   "", 0, UTF-8 => u"";   "\xC3\x28", 2, UTF-8 => nil
NSString stringWithCString(const char* bytes, std::uint32_t length, NSStringEncoding encoding);
// The same for a zero-terminated byte string.
NSString stringWithCString(const char* cString, NSStringEncoding encoding);

// The string's bytes in the encoding, lossy where it must be (see encodings.hpp),
// followed by the zero byte that std::string keeps after them; never fails.
//   u"é", ASCII => "e";   u"", any => ""
std::string cStringUsingEncoding(const NSString& string, NSStringEncoding encoding);

// The receiver itself.
NSString string(const NSString& receiver);

// The first and the last unit, or 0 for an empty string.
//   u"ab" => u'a', u'b';   u"" => 0, 0
unichar firstCharacter(const NSString& receiver);
unichar lastCharacter(const NSString& receiver);

} // namespace welmo
