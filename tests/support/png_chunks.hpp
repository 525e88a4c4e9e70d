#pragma once
// PNG files written chunk by chunk, for headers no encoder would write (a
// picture of 100000 × 100000 pixels in a few dozen bytes).

#include <cstdint>
#include <string>
#include <string_view>

namespace welmo::testing {

// The CRC-32 of PNG chunks (the polynomial 0xEDB88320, bit by bit).
inline std::uint32_t pngCRC(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= std::uint8_t(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

inline std::string bigEndian32(std::uint32_t value)
{
    return { char(value >> 24), char(value >> 16 & 0xFF), char(value >> 8 & 0xFF), char(value & 0xFF) };
}

// Length, type, data and CRC.
inline std::string pngChunk(std::string_view type, std::string_view data)
{
    const std::string body = std::string(type) + std::string(data);
    return bigEndian32(std::uint32_t(data.size())) + body + bigEndian32(pngCRC(body));
}

// The signature, an IHDR of an 8-bit RGB picture of the size, a few bytes of
// image data and the end chunk: a header that promises far more than the file.
inline std::string pngWithHeaderOnly(std::uint32_t width, std::uint32_t height)
{
    const std::string header = bigEndian32(width) + bigEndian32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", std::string("\x78\x9c\x03\x00", 4))
        + pngChunk("IEND", "");
}

} // namespace welmo::testing
