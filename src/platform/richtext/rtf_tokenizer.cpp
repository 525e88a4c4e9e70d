#include "welmo/platform/richtext/rtf_tokenizer.hpp"

#include "url_escapes.hpp"

#include <limits>

namespace welmo {

namespace {

bool isLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

} // namespace

RTFToken RTFTokenizer::next()
{
    RTFToken token;
    const std::size_t size = m_bytes.size();
    // CR and LF outside control symbols carry no meaning.
    while (m_offset < size && (m_bytes[m_offset] == '\r' || m_bytes[m_offset] == '\n'))
        ++m_offset;
    if (m_offset >= size)
        return token;
    const std::uint8_t c = m_bytes[m_offset];
    if (c == '{') {
        ++m_offset;
        token.kind = RTFToken::Kind::GroupStart;
        return token;
    }
    if (c == '}') {
        ++m_offset;
        token.kind = RTFToken::Kind::GroupEnd;
        return token;
    }
    if (c == '\\')
        return readControl();
    const std::size_t start = m_offset;
    while (m_offset < size) {
        const std::uint8_t b = m_bytes[m_offset];
        if (b == '\\' || b == '{' || b == '}' || b == '\r' || b == '\n')
            break;
        ++m_offset;
    }
    token.kind = RTFToken::Kind::Text;
    token.bytes = m_bytes.subspan(start, m_offset - start);
    return token;
}

RTFToken RTFTokenizer::readControl()
{
    RTFToken token;
    const std::size_t size = m_bytes.size();
    ++m_offset; // the backslash
    if (m_offset >= size)
        return token;
    const std::uint8_t first = m_bytes[m_offset];
    if (!isLetter(first)) {
        ++m_offset;
        if (first == '\'') {
            const int high = m_offset < size ? rtfHexDigitValue(m_bytes[m_offset]) : -1;
            const int low = m_offset + 1 < size ? rtfHexDigitValue(m_bytes[m_offset + 1]) : -1;
            if (high < 0 || low < 0) {
                // A broken \'h: drop it and what digit there is.
                if (high >= 0)
                    ++m_offset;
                token.kind = RTFToken::Kind::ControlSymbol;
                token.symbol = '\'';
                return token;
            }
            m_offset += 2;
            token.kind = RTFToken::Kind::HexByte;
            token.byte = static_cast<std::uint8_t>(high << 4 | low);
            return token;
        }
        token.kind = RTFToken::Kind::ControlSymbol;
        token.symbol = first == '\r' ? '\n' : static_cast<char>(first);
        if (first == '\r' && m_offset < size && m_bytes[m_offset] == '\n')
            ++m_offset;
        return token;
    }
    const std::size_t nameStart = m_offset;
    while (m_offset < size && isLetter(m_bytes[m_offset]))
        ++m_offset;
    token.kind = RTFToken::Kind::ControlWord;
    token.name = std::string_view(reinterpret_cast<const char*>(m_bytes.data()) + nameStart, m_offset - nameStart);
    const bool negative = m_offset + 1 < size && m_bytes[m_offset] == '-' && isDigit(m_bytes[m_offset + 1]);
    if (negative)
        ++m_offset;
    if (m_offset < size && isDigit(m_bytes[m_offset])) {
        constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
        std::int64_t value = 0;
        while (m_offset < size && isDigit(m_bytes[m_offset])) {
            if (value <= kLimit)
                value = value * 10 + (m_bytes[m_offset] - '0');
            ++m_offset;
        }
        if (value > kLimit)
            value = kLimit;
        token.hasParameter = true;
        token.parameter = static_cast<std::int32_t>(negative ? -value : value);
    }
    if (m_offset < size && m_bytes[m_offset] == ' ')
        ++m_offset;
    if (token.name == "bin") {
        if (token.parameter < 0 || static_cast<std::size_t>(token.parameter) > size - m_offset) {
            token.kind = RTFToken::Kind::BadBinary;
            return token;
        }
        token.kind = RTFToken::Kind::Binary;
        token.bytes = m_bytes.subspan(m_offset, static_cast<std::size_t>(token.parameter));
        m_offset += static_cast<std::size_t>(token.parameter);
    }
    return token;
}

int rtfHexDigitValue(std::uint8_t c) { return detail::hexDigitValue(static_cast<char>(c)); }

} // namespace welmo
