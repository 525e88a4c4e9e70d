#pragma once
// Percent escapes, as URLs and package part names write bytes.

#include <string>
#include <string_view>

namespace welmo::detail {

// The value of a hexadecimal digit, or -1.
//   'a' => 10;   '7' => 7;   'g' => -1
inline int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text with every %XX made the byte it stands for; a '%' not followed by
// two hexadecimal digits stays.
//   "a%20b" => "a b";   "100%" => "100%";   "%zz" => "%zz"
inline std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 && hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace welmo::detail
