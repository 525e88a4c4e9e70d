#include "welmo/platform/foundation/encodings.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <utility>
#include <vector>

namespace welmo {

namespace {

// ---- Encoding numbers ----

struct NumberPair {
    NSStringEncoding ns;
    CFStringEncoding cf;
};

// The NS numbers that predate the CF numbering, each with its own CF number.
constexpr NumberPair kClassicNumbers[] = {
    { NSASCIIStringEncoding, kCFStringEncodingASCII },
    { NSNEXTSTEPStringEncoding, kCFStringEncodingNextStepLatin },
    { NSJapaneseEUCStringEncoding, kCFStringEncodingEUC_JP },
    { NSUTF8StringEncoding, kCFStringEncodingUTF8 },
    { NSISOLatin1StringEncoding, kCFStringEncodingISOLatin1 },
    { NSSymbolStringEncoding, kCFStringEncodingMacSymbol },
    { NSNonLossyASCIIStringEncoding, kCFStringEncodingNonLossyASCII },
    { NSShiftJISStringEncoding, kCFStringEncodingDOSJapanese },
    { NSISOLatin2StringEncoding, kCFStringEncodingISOLatin2 },
    { NSUnicodeStringEncoding, kCFStringEncodingUnicode },
    { NSWindowsCP1251StringEncoding, kCFStringEncodingWindowsCyrillic },
    { NSWindowsCP1252StringEncoding, kCFStringEncodingWindowsLatin1 },
    { NSWindowsCP1253StringEncoding, kCFStringEncodingWindowsGreek },
    { NSWindowsCP1254StringEncoding, kCFStringEncodingWindowsLatin5 },
    { NSWindowsCP1250StringEncoding, kCFStringEncodingWindowsLatin2 },
    { NSISO2022JPStringEncoding, kCFStringEncodingISO_2022_JP },
    { NSMacOSRomanStringEncoding, kCFStringEncodingMacRoman },
};

// NS numbers outside the classic ones are CF numbers with this bit set.
constexpr std::uint32_t kNSFromCFBit = 0x80000000;

// ---- Supported encodings ----

// How an encoding is read and written.
enum class Form : std::uint8_t {
    UTF8,
    UTF16, // byte order from a mark or the host
    UTF16BE,
    UTF16LE,
    UTF32, // byte order from a mark or the host
    UTF32BE,
    UTF32LE,
    SingleByte, // through a table of 256 units
    Converter,  // through an ICU converter
};

struct Encoding {
    CFStringEncoding cf;
    Form form;
    // ICU's name: the converter, or where a single-byte table comes from
    // (none for the tables we hold ourselves).
    const char* icuName = nullptr;
    // ICU fills the unassigned bytes of the Windows code pages with the C1
    // control of the same value; these code pages refuse them instead.
    bool c1Holes = false;
};

constexpr Encoding kEncodings[] = {
    { kCFStringEncodingUTF8, Form::UTF8 },
    { kCFStringEncodingUnicode, Form::UTF16 },
    { kCFStringEncodingUTF16BE, Form::UTF16BE },
    { kCFStringEncodingUTF16LE, Form::UTF16LE },
    { kCFStringEncodingUTF32, Form::UTF32 },
    { kCFStringEncodingUTF32BE, Form::UTF32BE },
    { kCFStringEncodingUTF32LE, Form::UTF32LE },
    { kCFStringEncodingASCII, Form::SingleByte },
    { kCFStringEncodingISOLatin1, Form::SingleByte },
    { kCFStringEncodingWindowsLatin1, Form::SingleByte },
    { kCFStringEncodingMacRoman, Form::SingleByte, "macintosh" },
    { kCFStringEncodingISOLatin2, Form::SingleByte, "ISO-8859-2" },
    { kCFStringEncodingWindowsLatin2, Form::SingleByte, "windows-1250", true },
    { kCFStringEncodingWindowsCyrillic, Form::SingleByte, "windows-1251", true },
    { kCFStringEncodingWindowsGreek, Form::SingleByte, "windows-1253", true },
    { kCFStringEncodingWindowsLatin5, Form::SingleByte, "windows-1254", true },
    { kCFStringEncodingEUC_JP, Form::Converter, "EUC-JP" },
    { kCFStringEncodingShiftJIS, Form::Converter, "Shift_JIS" },
    { kCFStringEncodingDOSJapanese, Form::Converter, "windows-31j" },
    { kCFStringEncodingISO_2022_JP, Form::Converter, "ISO-2022-JP" },
};

const Encoding* findEncoding(CFStringEncoding cf)
{
    for (const Encoding& encoding : kEncodings) {
        if (encoding.cf == cf)
            return &encoding;
    }
    return nullptr;
}

// ---- ICU converters ----

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openConverter(const char* name)
{
    UErrorCode error = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &error));
    if (U_FAILURE(error))
        return {};
    return converter;
}

// ---- Single-byte tables ----

// Windows-1252 bytes 0x80-0x9F; the other bytes are those of Latin 1. Copied
// from ICU's windows-1252 (ibm-5348), which, like the WHATWG index, gives the
// five unassigned bytes 81 8D 8F 90 9D the C1 control of the same value. The
// tests check the table against ICU.
constexpr char16_t kWindows1252High[32] = {
    /* 0x80 */ 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    /* 0x88 */ 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    /* 0x90 */ 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    /* 0x98 */ 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// A noncharacter that no table maps a byte to: marks an unassigned byte.
constexpr char16_t kUnassigned = 0xFFFF;

struct SingleByteTable {
    bool available = false;
    std::array<char16_t, 256> units {};
    // (unit, byte) for every assigned byte, sorted; the first byte wins a tie.
    std::vector<std::pair<char16_t, std::uint8_t>> bytesByUnit;

    // The byte for a code point, or -1 when the table has none.
    int byteOf(char32_t c) const
    {
        if (c < 0x80 && units[c] == c)
            return static_cast<int>(c);
        if (c > 0xFFFF)
            return -1;
        const auto unit = static_cast<char16_t>(c);
        const auto found = std::lower_bound(bytesByUnit.begin(), bytesByUnit.end(), std::pair(unit, std::uint8_t(0)));
        return found != bytesByUnit.end() && found->first == unit ? found->second : -1;
    }
};

// Each byte decoded alone by ICU's converter; false when ICU lacks it.
bool fillFromICU(std::array<char16_t, 256>& units, const Encoding& encoding)
{
    Converter converter = openConverter(encoding.icuName);
    if (!converter)
        return false;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error))
        return false;
    for (unsigned value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        UChar decoded[2];
        error = U_ZERO_ERROR;
        ucnv_resetToUnicode(converter.get());
        const std::int32_t length = ucnv_toUChars(converter.get(), decoded, 2, &byte, 1, &error);
        const bool filledHole = encoding.c1Holes && value >= 0x80 && value <= 0x9F && decoded[0] == value;
        units[value] = U_SUCCESS(error) && length == 1 && !filledHole ? decoded[0] : kUnassigned;
    }
    return true;
}

SingleByteTable buildSingleByteTable(const Encoding& encoding)
{
    SingleByteTable table;
    if (encoding.icuName) {
        table.available = fillFromICU(table.units, encoding);
    } else {
        for (unsigned value = 0; value < 256; ++value) {
            char16_t unit = static_cast<char16_t>(value);
            if (encoding.cf == kCFStringEncodingASCII && value > 0x7F)
                unit = kUnassigned;
            if (encoding.cf == kCFStringEncodingWindowsLatin1 && value >= 0x80 && value <= 0x9F)
                unit = kWindows1252High[value - 0x80];
            table.units[value] = unit;
        }
        table.available = true;
    }
    for (unsigned value = 0; value < 256; ++value) {
        if (table.units[value] != kUnassigned)
            table.bytesByUnit.emplace_back(table.units[value], static_cast<std::uint8_t>(value));
    }
    std::stable_sort(table.bytesByUnit.begin(), table.bytesByUnit.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return table;
}

// The table of a single-byte encoding; all are built on first use.
const SingleByteTable& singleByteTable(const Encoding& encoding)
{
    static const auto tables = [] {
        std::array<SingleByteTable, std::size(kEncodings)> built;
        for (std::size_t i = 0; i < std::size(kEncodings); ++i) {
            if (kEncodings[i].form == Form::SingleByte)
                built[i] = buildSingleByteTable(kEncodings[i]);
        }
        return built;
    }();
    return tables[static_cast<std::size_t>(&encoding - kEncodings)];
}

// ICU measures buffers in int32_t; conversions walk long input in windows of
// this many units or bytes.
constexpr std::size_t kWindow = std::size_t(1) << 28;

// ---- Decoding ----

enum class ByteOrder { Big, Little };
constexpr ByteOrder kHostOrder = std::endian::native == std::endian::big ? ByteOrder::Big : ByteOrder::Little;

bool startsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// UTF-16 units in bulk memory that becomes the string's own storage without
// a copy.
class UnitBuffer {
public:
    // Room for `capacity` units, keeping those already written; false when
    // memory runs out.
    bool reserve(std::size_t capacity)
    {
        capacity = std::max<std::size_t>(capacity, 1);
        if (capacity <= this->capacity())
            return true;
        if (capacity > SIZE_MAX / sizeof(char16_t))
            return false;
        BulkBuffer larger = BulkBuffer::allocate(capacity * sizeof(char16_t));
        if (!larger)
            return false;
        if (m_buffer)
            std::memcpy(larger.data(), m_buffer.data(), m_buffer.size());
        m_buffer = std::move(larger);
        return true;
    }

    char16_t* data() { return m_buffer.as<char16_t>(); }
    std::size_t capacity() const { return m_buffer.size() / sizeof(char16_t); }

    // The first `length` units as a string, which takes the buffer over.
    NSString take(std::size_t length)
    {
        if (length == 0)
            return NSString::empty();
        return NSString::withBulkUnits(std::move(m_buffer), length);
    }

private:
    BulkBuffer m_buffer;
};

// Well-formed UTF-8 as UTF-16 units into out, which has room for one unit a
// byte (no sequence spells more units than it has bytes); the number of units,
// or −1 at the first ill-formed sequence. Runs of ASCII go sixteen bytes at a
// time; every other sequence through ICU's strict U8_NEXT, which refuses what
// u_strFromUTF8 refuses (overlong forms, surrogates, past U+10FFFF, cut short).
std::ptrdiff_t decodeUTF8Units(std::span<const std::uint8_t> bytes, char16_t* out)
{
    const std::uint8_t* in = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    char16_t* o = out;
    while (i < n) {
#if defined(__SSE2__)
        // o − out ≤ i, so sixteen units always fit, even past the ASCII run.
        const __m128i zero = _mm_setzero_si128();
        while (i + 16 <= n) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(block, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(block, zero));
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
            const std::size_t ascii = high ? std::size_t(__builtin_ctz(high)) : 16;
            i += ascii;
            o += ascii;
            if (high)
                break;
        }
        if (i >= n)
            break;
#endif
        if (in[i] < 0x80) {
            *o++ = in[i++];
            continue;
        }
        UChar32 c;
        U8_NEXT(in, i, n, c);
        if (c < 0)
            return -1;
        if (c <= 0xFFFF) {
            *o++ = static_cast<char16_t>(c);
        } else {
            *o++ = U16_LEAD(c);
            *o++ = U16_TRAIL(c);
        }
    }
    return o - out;
}

NSString decodeUTF8(std::span<const std::uint8_t> bytes)
{
    UnitBuffer units;
    if (!units.reserve(bytes.size()))
        return {};
    const std::ptrdiff_t length = decodeUTF8Units(bytes, units.data());
    if (length < 0)
        return {};
    return units.take(std::size_t(length));
}

NSString decodeUTF16(std::span<const std::uint8_t> bytes, ByteOrder order)
{
    if (bytes.size() % 2)
        return {};
    const std::size_t count = bytes.size() / 2;
    UnitBuffer units;
    if (!units.reserve(count))
        return {};
    char16_t* out = units.data();
    const std::uint8_t* in = bytes.data();
    if (order == kHostOrder) {
        std::memcpy(out, in, bytes.size());
    } else if (order == ByteOrder::Big) {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<char16_t>(in[2 * i] << 8 | in[2 * i + 1]);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<char16_t>(in[2 * i] | in[2 * i + 1] << 8);
    }
    return units.take(count);
}

NSString decodeUTF32(std::span<const std::uint8_t> bytes, ByteOrder order)
{
    if (bytes.size() % 4)
        return {};
    const std::size_t count = bytes.size() / 4;
    UnitBuffer units;
    if (!units.reserve(count * 2))
        return {};
    char16_t* out = units.data();
    const std::uint8_t* in = bytes.data();
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i, in += 4) {
        const std::uint32_t c = order == ByteOrder::Big
            ? std::uint32_t(in[0]) << 24 | std::uint32_t(in[1]) << 16 | std::uint32_t(in[2]) << 8 | in[3]
            : std::uint32_t(in[3]) << 24 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[1]) << 8 | in[0];
        if (c > 0x10FFFF || U_IS_SURROGATE(c))
            return {};
        if (c <= 0xFFFF) {
            out[length++] = static_cast<char16_t>(c);
        } else {
            out[length++] = U16_LEAD(c);
            out[length++] = U16_TRAIL(c);
        }
    }
    return units.take(length);
}

NSString decodeSingleBytes(std::span<const std::uint8_t> bytes, const SingleByteTable& table)
{
    if (!table.available)
        return {};
    UnitBuffer units;
    if (!units.reserve(bytes.size()))
        return {};
    char16_t* out = units.data();
    for (const std::uint8_t byte : bytes) {
        const char16_t unit = table.units[byte];
        if (unit == kUnassigned)
            return {};
        *out++ = unit;
    }
    return units.take(bytes.size());
}

NSString decodeWithConverter(std::span<const std::uint8_t> bytes, const char* name)
{
    Converter converter = openConverter(name);
    if (!converter)
        return {};
    UErrorCode error = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error))
        return {};

    // The encodings served here spell at most one unit per byte, so the
    // first guess rarely grows.
    UnitBuffer units;
    if (!units.reserve(bytes.size() + 16))
        return {};
    std::size_t length = 0;
    const char* source = reinterpret_cast<const char*>(bytes.data());
    const char* const end = source + bytes.size();
    for (;;) {
        if (length == units.capacity() && !units.reserve(units.capacity() + units.capacity() / 2))
            return {};
        const char* sourceLimit = source + std::min<std::size_t>(end - source, kWindow);
        const bool flush = sourceLimit == end;
        UChar* target = units.data() + length;
        UChar* targetLimit = target + std::min(units.capacity() - length, kWindow);
        error = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, targetLimit, &source, sourceLimit, nullptr, flush, &error);
        length = static_cast<std::size_t>(target - units.data());
        if (error == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(error))
            return {};
        if (flush)
            break;
    }
    return units.take(length);
}

NSString decode(std::span<const std::uint8_t> bytes, const Encoding& encoding, bool isExternalRepresentation)
{
    switch (encoding.form) {
    case Form::UTF8:
        if (isExternalRepresentation && startsWith(bytes, { 0xEF, 0xBB, 0xBF }))
            bytes = bytes.subspan(3);
        return decodeUTF8(bytes);
    case Form::UTF16:
        if (!isExternalRepresentation)
            return decodeUTF16(bytes, kHostOrder);
        if (startsWith(bytes, { 0xFF, 0xFE }))
            return decodeUTF16(bytes.subspan(2), ByteOrder::Little);
        if (startsWith(bytes, { 0xFE, 0xFF }))
            return decodeUTF16(bytes.subspan(2), ByteOrder::Big);
        return decodeUTF16(bytes, ByteOrder::Big);
    case Form::UTF16BE:
        return decodeUTF16(bytes, ByteOrder::Big);
    case Form::UTF16LE:
        return decodeUTF16(bytes, ByteOrder::Little);
    case Form::UTF32:
        if (!isExternalRepresentation)
            return decodeUTF32(bytes, kHostOrder);
        if (startsWith(bytes, { 0xFF, 0xFE, 0x00, 0x00 }))
            return decodeUTF32(bytes.subspan(4), ByteOrder::Little);
        if (startsWith(bytes, { 0x00, 0x00, 0xFE, 0xFF }))
            return decodeUTF32(bytes.subspan(4), ByteOrder::Big);
        return decodeUTF32(bytes, ByteOrder::Big);
    case Form::UTF32BE:
        return decodeUTF32(bytes, ByteOrder::Big);
    case Form::UTF32LE:
        return decodeUTF32(bytes, ByteOrder::Little);
    case Form::SingleByte:
        return decodeSingleBytes(bytes, singleByteTable(encoding));
    case Form::Converter:
        return decodeWithConverter(bytes, encoding.icuName);
    }
    return {};
}

// ---- Encoding ----

// The code point at units[i], moving i past it; an unpaired surrogate comes
// back as itself.
char32_t nextCodePoint(std::u16string_view units, std::size_t& i)
{
    const char16_t unit = units[i++];
    if (U16_IS_LEAD(unit) && i < units.size() && U16_IS_TRAIL(units[i]))
        return static_cast<char32_t>(U16_GET_SUPPLEMENTARY(unit, units[i++]));
    return unit;
}

// What lossy conversion writes for a character the encoding lacks: the
// character its canonical decomposition starts with when the encoding has it
// and only combining marks follow, else '?'.
//   u'é' with ASCII => 'e'
//   u'€' with Latin 1 => '?'
template <typename Representable>
char32_t lossyReplacement(char32_t c, const Representable& representable)
{
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&error);
    if (U_FAILURE(error))
        return U'?';
    UChar decomposition[32];
    const std::int32_t length = unorm2_getDecomposition(nfd, static_cast<UChar32>(c), decomposition,
                                                        static_cast<std::int32_t>(std::size(decomposition)), &error);
    if (U_FAILURE(error) || length <= 0)
        return U'?';
    std::int32_t i = 0;
    UChar32 base;
    U16_NEXT(decomposition, i, length, base);
    if (!representable(static_cast<char32_t>(base)))
        return U'?';
    while (i < length) {
        UChar32 mark;
        U16_NEXT(decomposition, i, length, mark);
        if (!(U_GET_GC_MASK(mark) & U_GC_M_MASK))
            return U'?';
    }
    return static_cast<char32_t>(base);
}

NSData dataOf(const std::string& bytes) { return NSData(bytes.data(), bytes.size()); }

NSData encodeSingleBytes(std::u16string_view units, const SingleByteTable& table, bool lossy)
{
    if (!table.available)
        return {};
    std::string bytes;
    bytes.reserve(units.size());
    for (std::size_t i = 0; i < units.size();) {
        const char32_t c = nextCodePoint(units, i);
        int byte = table.byteOf(c);
        if (byte < 0) {
            if (!lossy)
                return {};
            byte = table.byteOf(lossyReplacement(c, [&](char32_t base) { return table.byteOf(base) >= 0; }));
            if (byte < 0)
                return {};
        }
        bytes.push_back(static_cast<char>(byte));
    }
    return dataOf(bytes);
}

// Collects UTF-8 bytes, or UTF-16 and UTF-32 code units in one byte order.
class UnicodeWriter {
public:
    UnicodeWriter(std::size_t byteCapacity, ByteOrder order) : m_order(order) { m_bytes.reserve(byteCapacity); }

    void putUTF8(char32_t c)
    {
        char buffer[4];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(buffer, n, c);
        m_bytes.append(buffer, static_cast<std::size_t>(n));
    }
    void put16(char16_t unit) { put(unit, 2); }
    void put32(char32_t c) { put(c, 4); }
    NSData data() const { return dataOf(m_bytes); }

private:
    void put(std::uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i) {
            const int shift = m_order == ByteOrder::Big ? 8 * (size - 1 - i) : 8 * i;
            m_bytes.push_back(static_cast<char>(value >> shift & 0xFF));
        }
    }

    ByteOrder m_order;
    std::string m_bytes;
};

NSData encodeUTF8(std::u16string_view units, bool lossy)
{
    // Measured first, so that the bytes go once into a buffer of the right size.
    std::size_t size = 0;
    for (std::size_t i = 0; i < units.size();) {
        const char32_t c = nextCodePoint(units, i);
        if (U_IS_SURROGATE(c) && !lossy)
            return {};
        size += U_IS_SURROGATE(c) ? 1 : U8_LENGTH(c);
    }
    UnicodeWriter writer(size, ByteOrder::Big);
    for (std::size_t i = 0; i < units.size();) {
        const char32_t c = nextCodePoint(units, i);
        writer.putUTF8(U_IS_SURROGATE(c) ? U'?' : c);
    }
    return writer.data();
}

NSData encodeUTF16(std::u16string_view units, ByteOrder order, bool mark)
{
    UnicodeWriter writer(units.size() * 2 + 2, order);
    if (mark)
        writer.put16(0xFEFF);
    for (const char16_t unit : units)
        writer.put16(unit);
    return writer.data();
}

NSData encodeUTF32(std::u16string_view units, ByteOrder order, bool mark, bool lossy)
{
    UnicodeWriter writer(units.size() * 4 + 4, order);
    if (mark)
        writer.put32(0xFEFF);
    for (std::size_t i = 0; i < units.size();) {
        const char32_t c = nextCodePoint(units, i);
        if (U_IS_SURROGATE(c) && !lossy)
            return {};
        writer.put32(U_IS_SURROGATE(c) ? U'?' : c);
    }
    return writer.data();
}

// The context of the lossy callback: what the converter can write, asked of
// ICU the first time a character is missing.
class LossyContext {
public:
    LossyContext() = default;
    LossyContext(const LossyContext&) = delete;
    LossyContext& operator=(const LossyContext&) = delete;
    ~LossyContext()
    {
        if (m_representable)
            uset_close(m_representable);
    }

    bool has(UConverter* converter, char32_t c) const
    {
        if (!m_representable) {
            m_representable = uset_openEmpty();
            if (!m_representable)
                return false;
            UErrorCode error = U_ZERO_ERROR;
            ucnv_getUnicodeSet(converter, m_representable, UCNV_ROUNDTRIP_SET, &error);
            if (U_FAILURE(error))
                uset_clear(m_representable);
        }
        return uset_contains(m_representable, static_cast<UChar32>(c));
    }

private:
    // The callback receives the context as const.
    mutable USet* m_representable = nullptr;
};

void writeLossyReplacement(const void* context, UConverterFromUnicodeArgs* args, const UChar*, std::int32_t,
                           UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* error)
{
    // Reset, close and clone calls carry no character.
    if (reason > UCNV_IRREGULAR)
        return;
    const auto& lossy = *static_cast<const LossyContext*>(context);
    const char32_t replacement = lossyReplacement(static_cast<char32_t>(codePoint),
                                                  [&](char32_t base) { return lossy.has(args->converter, base); });
    UChar units[2];
    std::int32_t length = 0;
    U16_APPEND_UNSAFE(units, length, replacement);
    // Written through the converter, so stateful encodings switch modes as needed.
    *error = U_ZERO_ERROR;
    const UChar* source = units;
    ucnv_cbFromUWriteUChars(args, &source, units + length, 0, error);
}

NSData encodeWithConverter(std::u16string_view units, const char* name, bool lossy)
{
    Converter converter = openConverter(name);
    if (!converter)
        return {};
    LossyContext context;
    UErrorCode error = U_ZERO_ERROR;
    if (lossy)
        ucnv_setFromUCallBack(converter.get(), writeLossyReplacement, &context, nullptr, nullptr, &error);
    else
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error))
        return {};

    std::string bytes;
    bytes.reserve(units.size());
    char chunk[16384];
    const UChar* source = units.data();
    const UChar* const end = source + units.size();
    for (;;) {
        const UChar* sourceLimit = source + std::min<std::size_t>(end - source, kWindow);
        const bool flush = sourceLimit == end;
        char* target = chunk;
        error = U_ZERO_ERROR;
        ucnv_fromUnicode(converter.get(), &target, chunk + sizeof chunk, &source, sourceLimit, nullptr, flush,
                         &error);
        bytes.append(chunk, static_cast<std::size_t>(target - chunk));
        if (error == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(error))
            return {};
        if (flush)
            break;
    }
    return dataOf(bytes);
}

NSData encode(std::u16string_view units, const Encoding& encoding, bool lossy)
{
    switch (encoding.form) {
    case Form::UTF8:
        return encodeUTF8(units, lossy);
    case Form::UTF16:
        return encodeUTF16(units, kHostOrder, !units.empty());
    case Form::UTF16BE:
        return encodeUTF16(units, ByteOrder::Big, false);
    case Form::UTF16LE:
        return encodeUTF16(units, ByteOrder::Little, false);
    case Form::UTF32:
        return encodeUTF32(units, kHostOrder, !units.empty(), lossy);
    case Form::UTF32BE:
        return encodeUTF32(units, ByteOrder::Big, false, lossy);
    case Form::UTF32LE:
        return encodeUTF32(units, ByteOrder::Little, false, lossy);
    case Form::SingleByte:
        return encodeSingleBytes(units, singleByteTable(encoding), lossy);
    case Form::Converter:
        return encodeWithConverter(units, encoding.icuName, lossy);
    }
    return {};
}

// ---- Files ----

struct Detected {
    NSString text;
    NSStringEncoding encoding = 0;
};

// Text as a file of text holds it: no U+0000, no unpaired surrogate.
bool isPlausibleText(const NSString& text)
{
    const std::u16string_view units = text.view();
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        if (c == 0)
            return false;
        if (U16_IS_SURROGATE(c)) {
            if (!U16_IS_SURROGATE_LEAD(c) || i + 1 == units.size() || !U16_IS_TRAIL(units[i + 1]))
                return false;
            ++i;
        }
    }
    return true;
}

// Bytes with zeros and no mark: UTF-32 or UTF-16 recognised by where their
// zero bytes fall, as editors do, or no text at all. Text in these forms has
// zero bytes in the high half of most units (ASCII, Latin); a unit that
// decodes to U+0000, or a byte count that is no whole number of units, shows
// bytes of some other kind.
Detected decodeUnmarkedWideText(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() % 4 == 0) {
        // Every unit below 0x110000: its top byte is zero.
        const bool little = bytes[3] == 0, big = bytes[0] == 0;
        const CFStringEncoding order = little ? kCFStringEncodingUTF32LE : kCFStringEncodingUTF32BE;
        if (little != big) {
            NSString text = CFStringCreateWithBytes(bytes, order, false);
            if (text && isPlausibleText(text))
                return { text, little ? NSUTF32LittleEndianStringEncoding : NSUTF32BigEndianStringEncoding };
        }
    }
    if (bytes.size() % 2 != 0)
        return {};
    std::size_t zerosAtEven = 0, zerosAtOdd = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        zerosAtEven += bytes[i] == 0;
        zerosAtOdd += bytes[i + 1] == 0;
    }
    // The high bytes hold nearly all the zeros: a few characters such as
    // U+0100 or U+4E00 have a zero low byte too.
    const bool little = zerosAtOdd >= 9 * zerosAtEven, big = zerosAtEven >= 9 * zerosAtOdd;
    if (little == big)
        return {};
    NSString text = CFStringCreateWithBytes(bytes, little ? kCFStringEncodingUTF16LE : kCFStringEncodingUTF16BE, false);
    if (!text || !isPlausibleText(text))
        return {};
    return { text, little ? NSUTF16LittleEndianStringEncoding : NSUTF16BigEndianStringEncoding };
}

// The first reading of the rules in the header that decodes the bytes.
Detected decodeDetectingEncoding(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return { NSString::empty(), NSUTF8StringEncoding };
    if (startsWith(bytes, { 0x00, 0x00, 0xFE, 0xFF }) || startsWith(bytes, { 0xFF, 0xFE, 0x00, 0x00 })) {
        if (NSString text = CFStringCreateWithBytes(bytes, kCFStringEncodingUTF32, true))
            return { text, NSUTF32StringEncoding };
    }
    if (startsWith(bytes, { 0xEF, 0xBB, 0xBF })) {
        if (NSString text = CFStringCreateWithBytes(bytes, kCFStringEncodingUTF8, true))
            return { text, NSUTF8StringEncoding };
    }
    if (startsWith(bytes, { 0xFE, 0xFF }) || startsWith(bytes, { 0xFF, 0xFE })) {
        if (NSString text = CFStringCreateWithBytes(bytes, kCFStringEncodingUnicode, true))
            return { text, NSUnicodeStringEncoding };
    }
    if (std::memchr(bytes.data(), 0, bytes.size()))
        return decodeUnmarkedWideText(bytes);
    if (NSString text = decodeUTF8(bytes))
        return { text, NSUTF8StringEncoding };
    return { CFStringCreateWithBytes(bytes, kCFStringEncodingWindowsLatin1), NSWindowsCP1252StringEncoding };
}

} // namespace

CFStringEncoding CFStringConvertNSStringEncodingToEncoding(NSStringEncoding encoding)
{
    if (encoding & kNSFromCFBit)
        return encoding & ~kNSFromCFBit;
    for (const NumberPair& pair : kClassicNumbers) {
        if (pair.ns == encoding)
            return pair.cf;
    }
    return kCFStringEncodingInvalidId;
}

NSStringEncoding CFStringConvertEncodingToNSStringEncoding(CFStringEncoding encoding)
{
    for (const NumberPair& pair : kClassicNumbers) {
        if (pair.cf == encoding)
            return pair.ns;
    }
    if (encoding & kNSFromCFBit)
        return 0;
    return encoding | kNSFromCFBit;
}

bool CFStringIsEncodingAvailable(CFStringEncoding encoding)
{
    const Encoding* found = findEncoding(encoding);
    if (!found)
        return false;
    switch (found->form) {
    case Form::SingleByte:
        return singleByteTable(*found).available;
    case Form::Converter:
        return openConverter(found->icuName) != nullptr;
    default:
        return true;
    }
}

NSString CFStringCreateWithBytes(std::span<const std::uint8_t> bytes, CFStringEncoding encoding,
                                 bool isExternalRepresentation)
{
    const Encoding* found = findEncoding(encoding);
    if (!found)
        return {};
    if (bytes.empty())
        return NSString::empty();
    return decode(bytes, *found, isExternalRepresentation);
}

NSString CFStringCreateWithCString(const char* cString, CFStringEncoding encoding)
{
    if (!cString)
        return {};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(cString);
    return CFStringCreateWithBytes({ bytes, std::strlen(cString) }, encoding);
}

NSString initWithData(const NSData& data, NSStringEncoding encoding)
{
    if (data.isNil())
        return {};
    const CFStringEncoding cf = CFStringConvertNSStringEncodingToEncoding(encoding);
    const bool external = cf == kCFStringEncodingUnicode || cf == kCFStringEncodingUTF32;
    return CFStringCreateWithBytes(data.span(), cf, external);
}

NSData dataUsingEncoding(const NSString& string, NSStringEncoding encoding, bool allowLossyConversion)
{
    if (string.isNil())
        return {};
    const Encoding* found = findEncoding(CFStringConvertNSStringEncodingToEncoding(encoding));
    if (!found)
        return {};
    return encode(string.view(), *found, allowLossyConversion);
}

NSStringEncoding defaultCStringEncoding() { return NSUTF8StringEncoding; }

std::string cString(const NSString& string)
{
    const NSData data = dataUsingEncoding(string, defaultCStringEncoding(), true);
    return std::string(data.chars());
}

NSString stringWithDataDetectingEncoding(std::span<const std::uint8_t> bytes, NSStringEncoding* usedEncoding)
{
    const Detected detected = decodeDetectingEncoding(bytes);
    if (usedEncoding)
        *usedEncoding = detected.text.isNil() ? 0 : detected.encoding;
    return detected.text;
}

NSString stringWithContentsOfFile(const NSString& path, NSStringEncoding* usedEncoding)
{
    const NSData data = NSData::dataWithContentsOfFile(path);
    if (data.isNil()) {
        if (usedEncoding)
            *usedEncoding = 0;
        return {};
    }
    return stringWithDataDetectingEncoding(data.span(), usedEncoding);
}

} // namespace welmo
