#pragma once
// Inside the graphics platform: PackBits, Apple's run-length scheme, as
// Photoshop and MacPaint files keep their rows. A count byte n is followed
// by n + 1 bytes as they are (n from 0 to 127), or by one byte to repeat
// 1 - n times (n from -127 to -1); -128 is nothing.
//   02 41 42 43        => "ABC"
//   FE 41              => "AAA"
//   80 00 41           => "A"

#include "codecs.hpp"

#include <cstring>
#include <optional>

namespace welmo::detail {

// Unpacks from `in` until `out` is exactly full; the count of input bytes
// used, or nothing when the input ends first or a run passes out's end.
inline std::optional<std::size_t> unpackBits(Bytes in, std::span<std::uint8_t> out)
{
    std::size_t from = 0, to = 0;
    while (to < out.size()) {
        if (from >= in.size())
            return std::nullopt;
        const int count = static_cast<std::int8_t>(in[from++]);
        if (count >= 0) {
            const std::size_t length = std::size_t(count) + 1;
            if (length > in.size() - from || length > out.size() - to)
                return std::nullopt;
            std::memcpy(out.data() + to, in.data() + from, length);
            from += length, to += length;
        } else if (count != -128) {
            const std::size_t length = std::size_t(1 - count);
            if (from >= in.size() || length > out.size() - to)
                return std::nullopt;
            std::memset(out.data() + to, in[from++], length);
            to += length;
        }
    }
    return from;
}

} // namespace welmo::detail
