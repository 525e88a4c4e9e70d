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
    { 0, 1252 },   { 77, 10000 }, { 128, 932 },  { 129, 949 },  { 134, 936 },  { 136, 950 },  { 161, 1253 },
    { 162, 1254 }, { 163, 1258 }, { 177, 1255 }, { 178, 1256 }, { 186, 1257 }, { 204, 1251 }, { 222, 874 },
    { 238, 1250 }, { 254, 437 },  { 255, 850 },
};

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
