#include "welmo/platform/richtext/code_pages.hpp"

#include <string>

#include <unicode/ucnv.h>

namespace welmo {

namespace {

struct CharsetCodePage {
    int charset;
    int codePage;
};

// \fcharset numbers and the code pages they stand for.
constexpr CharsetCodePage kCharsets[] = {
    { 0, 1252 },   { 2, kSymbolCodePage }, { 77, 10000 }, { 128, 932 },  { 129, 949 },  { 134, 936 },  { 136, 950 },  { 161, 1253 },
    { 162, 1254 }, { 163, 1258 }, { 177, 1255 }, { 178, 1256 }, { 186, 1257 }, { 204, 1251 }, { 222, 874 },
    { 238, 1250 }, { 254, 437 },  { 255, 850 },
};

// The Symbol encoding, 0x20-0x7F and 0xA0-0xFF; 0 where it has no character.
// Made from Unicode's copy of Adobe's table "Adobe Symbol Encoding to Unicode"
// (version 1.0, 2011 July 12; unicode.org Public/MAPPINGS/VENDORS/ADOBE/
// symbol.txt). Where the table gives a code two characters we take the Greek
// letter or the plain character: 0x20 U+0020 (not U+00A0), 0x44 U+0394 (not
// U+2206), 0x57 U+03A9 (not U+2126), 0x6D U+03BC (not U+00B5), 0xA4 U+2044
// (not U+2215). The 29 glyphs the table puts in the Corporate Use Subarea
// (U+F6D9-U+F6DB, U+F8E5-U+F8FE: bracket pieces, serif and sans-serif
// (R) (C) TM) keep those values.
constexpr char16_t kSymbolLow[96] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, // 0x20
    0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, // 0x40
    0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F,
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, // 0x50
    0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F,
    0xF8E5, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, // 0x60
    0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF,
    0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, // 0x70
    0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0,
};
constexpr char16_t kSymbolHigh[96] = {
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, // 0xA0
    0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, // 0xB0
    0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0xF8E6, 0xF8E7, 0x21B5,
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, // 0xC0
    0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209,
    0x2220, 0x2207, 0xF6DA, 0xF6D9, 0xF6DB, 0x220F, 0x221A, 0x22C5, // 0xD0
    0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3,
    0x25CA, 0x2329, 0xF8E8, 0xF8E9, 0xF8EA, 0x2211, 0xF8EB, 0xF8EC, // 0xE0
    0xF8ED, 0xF8EE, 0xF8EF, 0xF8F0, 0xF8F1, 0xF8F2, 0xF8F3, 0xF8F4,
    0,      0x232A, 0x222B, 0x2320, 0xF8F5, 0x2321, 0xF8F6, 0xF8F7, // 0xF0
    0xF8F8, 0xF8F9, 0xF8FA, 0xF8FB, 0xF8FC, 0xF8FD, 0xF8FE, 0,
};

char16_t symbolCharacter(std::uint8_t byte)
{
    char16_t character = 0;
    if (byte < 0x20)
        return byte;
    if (byte < 0x80)
        character = kSymbolLow[byte - 0x20];
    else if (byte >= 0xA0)
        character = kSymbolHigh[byte - 0xA0];
    return character ? character : u'\uFFFD';
}

std::string converterName(int codePage)
{
    if (codePage == 10000)
        return "macintosh";
    if (codePage < 1000 && codePage != 874 && !isDoubleByteCodePage(codePage))
        return "ibm-" + std::to_string(codePage);
    return "windows-" + std::to_string(codePage);
}

UConverter* openConverter(int codePage)
{
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(converterName(codePage).c_str(), &error);
    if (U_FAILURE(error))
        return nullptr;
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    return converter;
}

// The one character that bytes decode to, or U+FFFD.
void decodeWith(UConverter* converter, const char* bytes, std::int32_t count, std::u16string& output)
{
    UErrorCode error = U_ZERO_ERROR;
    UChar units[4];
    ucnv_resetToUnicode(converter);
    const std::int32_t length = ucnv_toUChars(converter, units, 4, bytes, count, &error);
    if (U_FAILURE(error) || length <= 0 || length > 2)
        output.push_back(u'\uFFFD');
    else
        output.append(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(length));
}

} // namespace

int codePageOfCharset(int charset)
{
    for (const CharsetCodePage& entry : kCharsets)
        if (entry.charset == charset)
            return entry.codePage;
    return 0;
}

bool isDoubleByteCodePage(int codePage)
{
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

bool isLeadByte(int codePage, std::uint8_t byte)
{
    if (codePage == 932)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    if (isDoubleByteCodePage(codePage))
        return byte >= 0x81 && byte <= 0xFE;
    return false;
}

struct CodePageDecoder::Page {
    std::array<char16_t, 256> table {};
    UConverter* converter = nullptr;
    ~Page()
    {
        if (converter)
            ucnv_close(converter);
    }
};

CodePageDecoder::CodePageDecoder() = default;
CodePageDecoder::~CodePageDecoder() = default;

CodePageDecoder::Page& CodePageDecoder::page(int codePage)
{
    auto found = m_pages.find(codePage);
    if (found != m_pages.end())
        return *found->second;
    auto made = std::make_unique<Page>();
    if (codePage == kSymbolCodePage) {
        for (int byte = 0; byte < 256; ++byte)
            made->table[byte] = symbolCharacter(static_cast<std::uint8_t>(byte));
        return *m_pages.emplace(codePage, std::move(made)).first->second;
    }
    made->converter = openConverter(codePage);
    if (!made->converter && codePage != 1252)
        made->converter = openConverter(1252);
    std::u16string decoded;
    for (int byte = 0; byte < 256; ++byte) {
        decoded.clear();
        const char single = static_cast<char>(byte);
        if (made->converter)
            decodeWith(made->converter, &single, 1, decoded);
        made->table[byte] = decoded.size() == 1 ? decoded[0] : (byte < 0x80 ? char16_t(byte) : u'\uFFFD');
    }
    return *m_pages.emplace(codePage, std::move(made)).first->second;
}

char16_t CodePageDecoder::decodeByte(int codePage, std::uint8_t byte) { return page(codePage).table[byte]; }

void CodePageDecoder::appendPair(int codePage, std::uint8_t lead, std::uint8_t trail, std::u16string& output)
{
    Page& found = page(codePage);
    if (!found.converter) {
        output.push_back(u'\uFFFD');
        return;
    }
    const char bytes[2] = { static_cast<char>(lead), static_cast<char>(trail) };
    decodeWith(found.converter, bytes, 2, output);
}

} // namespace welmo
