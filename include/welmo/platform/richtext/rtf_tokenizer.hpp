#pragma once
// Splitting RTF bytes into tokens: group braces, control words with their
// numeric parameter, control symbols, \'hh bytes, runs of text and \binN data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace welmo {

struct RTFToken {
    enum class Kind : std::uint8_t {
        GroupStart,
        GroupEnd,
        ControlWord,   // name, and parameter when hasParameter
        ControlSymbol, // symbol: the character after the backslash; '\n' for a backslash before CR or LF
        HexByte,       // byte
        Text,          // bytes: a run without backslashes, braces, CR or LF
        Binary,        // bytes: the data of \binN
        BadBinary,     // \binN with N negative or past the end of the data
        End,
    };
    Kind kind = Kind::End;
    bool hasParameter = false;
    char symbol = 0;
    std::uint8_t byte = 0;
    std::int32_t parameter = 0;
    std::string_view name;
    std::span<const std::uint8_t> bytes;
};

// Reads tokens in order, without allocating. Parameters beyond the 32-bit
// range are clamped; a space after a control word is its delimiter and is
// consumed.
//   "{\b1 x}"   => GroupStart, ControlWord b 1, Text "x", GroupEnd, End
//   "\'e9"      => HexByte 0xE9
//   "\bin2 ab"  => Binary "ab"
//   "\bin9 ab"  => BadBinary
//   "\fs99999999999" => ControlWord fs 2147483647
class RTFTokenizer {
public:
    // Control words longer than this are read whole but never match a known word.
    static constexpr std::size_t kMaxWordLength = 32;

    explicit RTFTokenizer(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    RTFToken next();
    std::size_t offset() const { return m_offset; }

private:
    RTFToken readControl();

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};

// The value of one hexadecimal digit, or -1.
//   '7' => 7;   'b' => 11;   'G' => -1
int rtfHexDigitValue(std::uint8_t c);

} // namespace welmo
