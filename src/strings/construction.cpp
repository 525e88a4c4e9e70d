/*
 * Makes strings from units, bytes and files, encodes them as C strings, and answers their first
 * and last units.
 */
#include "welmo/strings/construction.hpp"

#include <cstring>

namespace welmo {

bool isStringEmpty(const NSString& string) { return string.isNil() || string.isEmpty(); }
bool isStringNotEmpty(const NSString& string) { return !isStringEmpty(string); }

NSString stringWithCharacter(unichar c) { return NSString(std::u16string_view(&c, 1)); }

NSString stringWithContentsOfFile(const NSString& path, NSStringEncoding encoding)
{
    // With the top bit set, encoding is not used for decoding; the overload that takes only a path
    // reads the file.
    if (encoding & 0x80000000u)
        return stringWithContentsOfFile(path);
    return initWithData(NSData::dataWithContentsOfFile(path), encoding);
}

NSString stringWithCString(const char* bytes, std::uint32_t length, NSStringEncoding encoding)
{
    // A null pointer is accepted only with length 0, where there are no bytes to read.
    if (!bytes && length)
        return {};
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes);
    return CFStringCreateWithBytes({ data, length }, CFStringConvertNSStringEncodingToEncoding(encoding));
}

NSString stringWithCString(const char* cString, NSStringEncoding encoding)
{
    return CFStringCreateWithCString(cString, CFStringConvertNSStringEncodingToEncoding(encoding));
}

std::string cStringUsingEncoding(const NSString& string, NSStringEncoding encoding)
{
    const NSData data = dataUsingEncoding(string, encoding, true);
    return std::string(data.chars());
}

NSString string(const NSString& receiver) { return receiver; }

// The 0 for an empty string looks the same as a real U+0000 at the front.
unichar firstCharacter(const NSString& receiver) { return receiver.isEmpty() ? 0 : receiver.characterAtIndex(0); }

unichar lastCharacter(const NSString& receiver)
{
    // The empty test comes first because length() - 1 would wrap at 0.
    return receiver.isEmpty() ? 0 : receiver.characterAtIndex(receiver.length() - 1);
}

} // namespace welmo
