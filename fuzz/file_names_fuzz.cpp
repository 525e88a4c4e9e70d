// libFuzzer target: bytes as a file name, as Linux hands them over (any
// bytes but NUL, UTF-8 or not), into a path string and back.
//
// The bytes must come back as they were; valid UTF-8 must read as the
// string UTF-8 decoding makes, and bytes that are not must show only as
// the lone surrogates U+DC80-U+DCFF.

#include "welmo/platform/foundation/path_utilities.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <glib.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    using namespace welmo;
    const std::string_view name(reinterpret_cast<const char*>(bytes), size);
    const NSString path = stringWithFileSystemRepresentation(name);
    if (fileSystemRepresentation(path) != name)
        __builtin_trap();
    // No name holds a NUL, which GLib's check counts as no UTF-8.
    if (name.find('\0') != std::string_view::npos)
        return 0;
    if (g_utf8_validate(name.data(), gssize(name.size()), nullptr)) {
        if (path.view() != NSString::fromUTF8(name).view())
            __builtin_trap();
        return 0;
    }
    bool escaped = false;
    for (const char16_t unit : path.view()) {
        const bool surrogate = unit >= 0xD800 && unit < 0xE000;
        if (surrogate && (unit < 0xDC80 || unit > 0xDCFF))
            continue; // half of a pair: the other half tells
        escaped |= unit >= 0xDC80 && unit <= 0xDCFF;
    }
    if (!escaped)
        __builtin_trap();
    return 0;
}
