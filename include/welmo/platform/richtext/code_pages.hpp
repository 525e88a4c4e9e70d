#pragma once
// Windows code pages as RTF uses them: the code page of a font's \fcharset,
// and decoding single bytes and double-byte pairs. Tables are built with ICU
// the first time a code page is met and kept by the decoder.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace welmo {

// The number that stands for the Symbol encoding (Windows' CP_SYMBOL): Adobe's
// Symbol font encoding, its Greek letters and mathematical signs on the byte
// values of ASCII and Latin-1. Unlike other code pages it maps ASCII bytes too.
//   0x61 => u"α";   0xB7 => u"•";   0xF0 => U+FFFD
inline constexpr int kSymbolCodePage = 42;

// The code page of an RTF character set; 0 when the set names none (the
// document's \ansicpg then applies).
//   0 => 1252;   128 => 932;   204 => 1251;   77 => 10000 (Mac Roman);   2 => kSymbolCodePage;   3 => 0
int codePageOfCharset(int charset);

// Whether the code page uses two bytes for some characters (932, 936, 949, 950).
bool isDoubleByteCodePage(int codePage);

// Whether byte starts a two-byte character in the double-byte code page.
//   932, 0x82 => true;   932, 0xA4 => false (half-width katakana);   1252, any => false
bool isLeadByte(int codePage, std::uint8_t byte);

// Decodes bytes in code pages (and kSymbolCodePage); an unknown code page
// reads as 1252 and a byte the page leaves unassigned as U+FFFD. Not shared
// between threads.
//   1252, 0xE9 => u"é";   1251, 0xE9 => u"й";   932, 0x82 0xA0 => u"あ"
class CodePageDecoder {
public:
    CodePageDecoder();
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;

    char16_t decodeByte(int codePage, std::uint8_t byte);
    // Appends the character of a lead and trail byte (U+FFFD when invalid).
    void appendPair(int codePage, std::uint8_t lead, std::uint8_t trail, std::u16string& output);

private:
    struct Page;
    Page& page(int codePage);

    std::unordered_map<int, std::unique_ptr<Page>> m_pages;
};

} // namespace welmo
