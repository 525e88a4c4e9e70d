// libFuzzer target: bytes decoded as text in every encoding this library
// knows, strictly and as files whose encoding is detected.
//
// The first byte picks the encoding (a supported one, or one answered with
// nil), the second chooses an external representation and the encoding that
// the decoded text is then written in, lossily. Text decoded strictly must
// encode back without loss and decode to the same string, except in the
// Japanese encodings, whose tables map several byte sequences to one
// character; a lossy encoding into a supported encoding never fails.

#include "text_encodings.hpp"

#include "welmo/platform/foundation/encodings.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace welmo;
using fuzz::Encoding;

// A file in memory for the detection, named by its /proc path.
int g_file = -1;

NSString stringOfFile(const std::uint8_t* bytes, std::size_t size, NSStringEncoding* used)
{
    if (g_file < 0) {
        g_file = ::memfd_create("welmo-text-fuzz", MFD_CLOEXEC);
        if (g_file < 0)
            __builtin_trap();
    }
    if (::ftruncate(g_file, 0) != 0 || ::pwrite(g_file, bytes, size, 0) != ssize_t(size))
        __builtin_trap();
    static const std::string path = "/proc/self/fd/" + std::to_string(g_file);
    return stringWithContentsOfFile(NSString::fromUTF8(path), used);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 2)
        return 0;
    const Encoding& encoding = fuzz::kEncodings[bytes[0] % fuzz::kEncodingCount];
    const bool external = bytes[1] & 0x80;
    const Encoding& target = fuzz::kEncodings[(bytes[1] & 0x7F) % fuzz::kEncodingCount];
    const std::span<const std::uint8_t> text(bytes + 2, size - 2);
    const NSData data(text);

    const CFStringEncoding cf = CFStringConvertNSStringEncodingToEncoding(encoding.encoding);
    CFStringConvertEncodingToNSStringEncoding(cf);
    const NSString created = CFStringCreateWithBytes(text, cf, external);
    if (!created.isNil() && !encoding.supported)
        __builtin_trap();

    const NSString decoded = initWithData(data, encoding.encoding);
    if (!decoded.isNil() && decoded.length() > 0) {
        if (!encoding.supported)
            __builtin_trap();
        const NSData encoded = dataUsingEncoding(decoded, encoding.encoding, false);
        if (encoding.roundTrips && (!encoded || !(initWithData(encoded, encoding.encoding) == decoded)))
            __builtin_trap();
        const NSData lossy = dataUsingEncoding(decoded, target.encoding, true);
        if (target.supported && !lossy)
            __builtin_trap();
        cString(decoded);
    }

    NSStringEncoding used = 0;
    const NSString detected = stringOfFile(text.data(), text.size(), &used);
    // Detection answers every file, but for bytes with zeros that are no
    // text in any form it knows.
    if (detected.isNil()) {
        if (used != 0 || std::find(text.begin(), text.end(), 0) == text.end())
            __builtin_trap();
        return 0;
    }
    const NSStringEncoding detectable[] = {
        NSUTF32StringEncoding, NSUTF8StringEncoding, NSUnicodeStringEncoding, NSWindowsCP1252StringEncoding,
        NSUTF16LittleEndianStringEncoding, NSUTF16BigEndianStringEncoding,
        NSUTF32LittleEndianStringEncoding, NSUTF32BigEndianStringEncoding,
    };
    if (std::find(std::begin(detectable), std::end(detectable), used) == std::end(detectable))
        __builtin_trap();
    return 0;
}
