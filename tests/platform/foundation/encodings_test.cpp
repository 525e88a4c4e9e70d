/*
 * Checks text conversion between bytes and NSString in both directions, along with the mapping
 * between NS and CF encoding numbers and the guessing of an encoding from raw bytes. Most tests
 * are tables: a row holds input, an encoding and an expected result, where std::nullopt stands for
 * nil, and a loop sends the row through expectString or expectData. Decoding rows take CF numbers
 * through runDecodeCases or NS numbers through initWithData, while encoding rows go through
 * dataUsingEncoding. ICU serves as an independent reference for UTF-8 and Windows-1252. The
 * round-trip tests then join the two directions, and the file tests exercise detection with and
 * without a disk.
 */
#include "welmo/platform/foundation/encodings.hpp"

#include "support/temporary_directory.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <random>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <vector>
#include <unistd.h>

namespace welmo {
namespace {

using testing::TemporaryDirectory;

using namespace std::literals;

// The returned span borrows the characters, so the storage behind the view must outlive its use.
// The length comes from the view and not from a terminator, which lets embedded zero bytes
// through.
std::span<const std::uint8_t> bytesOf(std::string_view bytes)
{
    return { reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() };
}

std::string hex(std::string_view bytes)
{
    // Each byte becomes two digits and a space, so "\xC3\xA9" reads "C3 A9 ". Callers rely on that
    // trailing space when they append "in CF" or "gave" directly.
    std::string text;
    for (const char byte : bytes) {
        // Four characters hold two digits, the space and the terminator. The cast to unsigned char
        // below keeps the value within two digits: where char is signed, E9 would otherwise be
        // widened to FFFFFFE9 and cut off by the buffer size.
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(byte));
        text += buffer;
    }
    return text;
}

// Quotes around real text keep an empty string ("") apart from nil in failure messages, and also
// from a string that happens to spell nil.
std::string describe(const NSString& string) { return string.isNil() ? "nil" : '"' + string.UTF8String() + '"'; }
std::string describe(const NSData& data) { return data.isNil() ? "nil" : hex(data.chars()); }

// nil is std::nullopt.
void expectString(const NSString& actual, std::optional<std::u16string_view> expected, const std::string& context)
{
    // These are EXPECT checks, not ASSERT ones, so a failing row is reported and the caller's loop
    // goes on to the next row. That is why the context has to identify the row by itself.
    if (!expected)
        EXPECT_TRUE(actual.isNil()) << context << " gave " << describe(actual);
    else
        EXPECT_EQ(actual, *expected) << context << " gave " << describe(actual);
}

void expectData(const NSData& actual, std::optional<std::string_view> expected, const std::string& context)
{
    // In the second branch isNil is tested before chars, so nil data fails outright and cannot
    // pass for empty data when the expected bytes are "".
    if (!expected)
        EXPECT_TRUE(actual.isNil()) << context << " gave " << describe(actual);
    else
        EXPECT_TRUE(!actual.isNil() && actual.chars() == *expected)
            << context << " gave " << describe(actual) << ", expected " << hex(*expected);
}

// ---- Numbers ----

TEST(EncodingsNumbers, NSAndCFNumbersMapBothWays)
{
    // Each row is checked in both directions, so no number may appear twice in either column. An
    // encoding that shares its NS number with another one cannot be added here;
    // kCFStringEncodingShiftJIS is left to the Availability test, since NSShiftJISStringEncoding
    // already pairs with kCFStringEncodingDOSJapanese.
    struct Case { NSStringEncoding ns; CFStringEncoding cf; };
    const Case cases[] = {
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
        { NSUTF16BigEndianStringEncoding, kCFStringEncodingUTF16BE },
        { NSUTF16LittleEndianStringEncoding, kCFStringEncodingUTF16LE },
        { NSUTF32StringEncoding, kCFStringEncodingUTF32 },
        { NSUTF32BigEndianStringEncoding, kCFStringEncodingUTF32BE },
        { NSUTF32LittleEndianStringEncoding, kCFStringEncodingUTF32LE },
        // Any CF number outside the classic ones travels with the top bit.
        { 0x80000001, 1 },
    };
    // The last row shows the rule for numbers outside the classic list: NS 0x80000001 loses its
    // top bit to become CF 1, and CF 1 gains it again on the way back.
    for (const Case& c : cases) {
        EXPECT_EQ(CFStringConvertNSStringEncodingToEncoding(c.ns), c.cf) << std::hex << "NS 0x" << c.ns;
        EXPECT_EQ(CFStringConvertEncodingToNSStringEncoding(c.cf), c.ns) << std::hex << "CF 0x" << c.cf;
    }
}

TEST(EncodingsNumbers, UnknownNumbers)
{
    // The two directions signal failure differently: an unknown NS number gives
    // kCFStringEncodingInvalidId, an unknown CF number gives 0. The value 0x0100 is refused as an
    // NS number because it lacks the top bit that marks a carried CF number.
    for (const NSStringEncoding ns : { 0u, 16u, 22u, 31u, 0x0100u })
        EXPECT_EQ(CFStringConvertNSStringEncodingToEncoding(ns), kCFStringEncodingInvalidId) << "NS " << ns;
    // These CF numbers already have the top bit set, so that bit could not mark them as carried.
    // Setting it on 0x80000000 would change nothing, and the result would read back as CF 0.
    for (const CFStringEncoding cf : { kCFStringEncodingInvalidId, 0x80000000u, 0x90000100u })
        EXPECT_EQ(CFStringConvertEncodingToNSStringEncoding(cf), 0u) << std::hex << "CF 0x" << cf;
}

TEST(EncodingsNumbers, Availability)
{
    // An available encoding must also turn zero bytes into an empty string, which expectString
    // distinguishes from a nil expectation.
    for (const CFStringEncoding cf :
         { kCFStringEncodingMacRoman, kCFStringEncodingWindowsLatin1, kCFStringEncodingISOLatin1,
           kCFStringEncodingASCII, kCFStringEncodingUnicode, kCFStringEncodingUTF8, kCFStringEncodingUTF16BE,
           kCFStringEncodingUTF16LE, kCFStringEncodingUTF32, kCFStringEncodingUTF32BE, kCFStringEncodingUTF32LE,
           kCFStringEncodingDOSJapanese, kCFStringEncodingShiftJIS, kCFStringEncodingEUC_JP,
           kCFStringEncodingISO_2022_JP, kCFStringEncodingISOLatin2, kCFStringEncodingWindowsLatin2,
           kCFStringEncodingWindowsCyrillic, kCFStringEncodingWindowsGreek, kCFStringEncodingWindowsLatin5 }) {
        EXPECT_TRUE(CFStringIsEncodingAvailable(cf)) << std::hex << "CF 0x" << cf;
        expectString(CFStringCreateWithBytes({}, cf), u"", "empty input");
    }
    // Having a number is not the same as having a converter: the first three map to NS numbers in
    // the table above, yet conversion with them gives nil. Empty input is tried too, so a shortcut
    // for zero bytes must come after the check of the encoding.
    for (const CFStringEncoding cf : { kCFStringEncodingNextStepLatin, kCFStringEncodingMacSymbol,
                                       kCFStringEncodingNonLossyASCII, kCFStringEncodingInvalidId, 1u }) {
        EXPECT_FALSE(CFStringIsEncodingAvailable(cf)) << std::hex << "CF 0x" << cf;
        expectString(CFStringCreateWithBytes(bytesOf("a"), cf), std::nullopt, "unsupported");
        expectString(CFStringCreateWithBytes({}, cf), std::nullopt, "unsupported, empty");
        // The lossy flag is true here to show that it replaces characters but does not rescue an
        // encoding without a converter. For kCFStringEncodingInvalidId the inner conversion gives
        // 0, and for 1 it gives 0x80000001; both must end in nil.
        expectData(dataUsingEncoding(u"a", CFStringConvertEncodingToNSStringEncoding(cf), true), std::nullopt,
                   "unsupported");
    }
}

// ---- Decoding ----

struct DecodeCase {
    // Literals with zero bytes need the sv suffix. "a\0"sv has two bytes, whereas a plain "a\0"
    // would be measured up to its first zero and arrive as one byte, quietly testing something
    // else.
    std::string_view bytes;
    CFStringEncoding encoding;
    // Passed on as the third argument of CFStringCreateWithBytes. It decides whether a leading
    // byte order mark is read and dropped or kept as a character, and which order unmarked UTF-16
    // and UTF-32 take.
    bool external;
    // An empty optional expects nil, meaning the bytes are refused as a whole. There is no way to
    // expect a partly decoded string, because one bad sequence rejects everything.
    std::optional<std::u16string_view> expected;
};

void runDecodeCases(std::span<const DecodeCase> cases)
{
    for (const DecodeCase& c : cases) {
        // The message carries the input bytes, the encoding in hexadecimal and the external flag,
        // because two rows may differ in the flag alone.
        std::ostringstream context;
        context << hex(c.bytes) << "in CF 0x" << std::hex << c.encoding << (c.external ? " (external)" : "");
        expectString(CFStringCreateWithBytes(bytesOf(c.bytes), c.encoding, c.external), c.expected, context.str());
    }
}

TEST(EncodingsDecoding, UTF8IsStrict)
{
    // Several rows sit on either side of a limit. F4 8F BF BF is U+10FFFF and passes, while F4 90
    // 80 80 would be 0x110000 and fails. U+FFFF is a noncharacter but still a valid code point, so
    // it is accepted. "a\x80" gives nil and not "a": good text before the error is not returned.
    const DecodeCase cases[] = {
        { "caf\xC3\xA9", kCFStringEncodingUTF8, false, u"café" },
        { "a\0b"sv, kCFStringEncodingUTF8, false, u"a\0b"sv },
        { "\xE2\x82\xAC \xF0\x9F\x98\x80", kCFStringEncodingUTF8, false, u"€ \U0001F600" },
        { "\xEF\xBF\xBF", kCFStringEncodingUTF8, false, u"\uFFFF" },
        { "\xF4\x8F\xBF\xBF", kCFStringEncodingUTF8, false, u"\U0010FFFF" },
        { "\xC3\x28", kCFStringEncodingUTF8, false, std::nullopt },         // lead byte without its continuation
        { "\xC0\x80", kCFStringEncodingUTF8, false, std::nullopt },         // overlong NUL
        { "\xC1\xBF", kCFStringEncodingUTF8, false, std::nullopt },         // overlong DEL
        { "\xE0\x80\xAF", kCFStringEncodingUTF8, false, std::nullopt },     // overlong '/'
        { "\xF0\x80\x80\xAF", kCFStringEncodingUTF8, false, std::nullopt }, // overlong '/'
        { "\xED\xA0\x80", kCFStringEncodingUTF8, false, std::nullopt },     // encoded lead surrogate
        { "\xED\xBF\xBF", kCFStringEncodingUTF8, false, std::nullopt },     // encoded trail surrogate
        { "\xED\xA0\xBD\xED\xB8\x80", kCFStringEncodingUTF8, false, std::nullopt }, // CESU-8 pair
        { "\xF4\x90\x80\x80", kCFStringEncodingUTF8, false, std::nullopt }, // above U+10FFFF
        { "\xE2\x82", kCFStringEncodingUTF8, false, std::nullopt },         // cut short
        { "a\x80", kCFStringEncodingUTF8, false, std::nullopt },            // stray continuation
        { "\xFF", kCFStringEncodingUTF8, false, std::nullopt },
        { "\xF8\x88\x80\x80\x80", kCFStringEncodingUTF8, false, std::nullopt }, // five-byte form
    };
    runDecodeCases(cases);
}

// The decoder's own loop (ASCII sixteen bytes at a time, the rest one
// sequence at a time) against ICU's u_strFromUTF8 on random mixes of ASCII
// runs of every length, sequences of each size, and ill-formed pieces.
TEST(EncodingsDecoding, UTF8AgreesWithICU)
{
    // The runs of 15 and 16 ASCII characters lie on either side of the sixteen-byte step, and "\0"
    // checks that a zero byte counts as ordinary ASCII. Neighbouring pieces may join: "\xC3"
    // followed by "\x80" is a valid character. The expected result must therefore come from ICU on
    // the whole string, not from which pieces were picked.
    const std::string_view pieces[] = {
        "a", "0123456789abcdef", "0123456789abcde", "\r\n", "\xC3\xA9", "\xDF\xBF", "\xE2\x82\xAC", "\xEF\xBF\xBF",
        "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\0"sv,
        // ill-formed
        "\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF", "\xC3",
    };
    // Must equal the number of entries ahead of the ill-formed group, from "a" to "\0". Adding a
    // well-formed piece means raising it; otherwise the last good entry is chosen only by the rare
    // pick over the whole table.
    constexpr std::size_t kWellFormed = 11;
    // The seed is fixed and the standard defines the sequence of mt19937, so a failing round comes
    // back identically on the next run. The values are reduced with % because the library's
    // distributions may differ between implementations.
    std::mt19937 random(20261216);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        const int count = int(random() % 40);
        // One pick in fifty draws from the whole table, where 7 of 18 pieces are ill-formed. With
        // about twenty pieces in a string, roughly one string in seven receives such a piece, so
        // both outcomes are exercised over 3000 rounds. A count of 0 tests the empty string.
        for (int k = 0; k < count; ++k) {
            // Mostly well-formed text, so that most strings decode.
            const std::size_t pick = random() % 50 == 0 ? random() % std::size(pieces) : random() % kWellFormed;
            // Only "a" repeats, 0 to 39 times. This moves whatever follows to differing offsets
            // within a sixteen-byte block, including runs that span two blocks and leave a
            // remainder.
            const int repeat = pick == 0 ? int(random() % 40) : 1;
            for (int r = 0; r < repeat; ++r)
                bytes += pieces[pick];
        }
        std::optional<std::u16string> expected;
        // UTF-16 never needs more units than UTF-8 needs bytes, and the extra unit holds ICU's
        // terminator. The buffer thus cannot overflow, and a failure code below means that the
        // bytes are ill-formed.
        std::vector<UChar> units(bytes.size() + 1);
        UErrorCode error = U_ZERO_ERROR;
        std::int32_t length = 0;
        // This ICU call does not substitute ill-formed sequences but reports an error for them,
        // which matches the strict rule under test. On an error, expected stays empty and stands
        // for nil.
        u_strFromUTF8(units.data(), std::int32_t(units.size()), &length, bytes.data(), std::int32_t(bytes.size()), &error);
        if (U_SUCCESS(error))
            expected = std::u16string(units.data(), std::size_t(length));
        expectString(CFStringCreateWithBytes(bytesOf(bytes), kCFStringEncodingUTF8, false), expected, hex(bytes));
    }
}

TEST(EncodingsDecoding, ByteOrderMarks)
{
    // Several literals are split, as in "\xEF\xBB\xBF" "a", because a hex escape takes all the hex
    // digits that follow and would swallow the letter a. For the kept mark, compare FE FF 00 61
    // read in little-endian order: the units are FFFE and 6100, so the wrong order shows as
    // different characters and not as an error.
    const DecodeCase cases[] = {
        // UTF-8: the mark is a character unless the bytes are an external representation.
        { "\xEF\xBB\xBF" "a", kCFStringEncodingUTF8, false, u"\uFEFFa" },
        { "\xEF\xBB\xBF" "a", kCFStringEncodingUTF8, true, u"a" },
        { "\xEF\xBB\xBF", kCFStringEncodingUTF8, true, u"" },
        // Unmarked UTF-16: host order (little-endian here), the mark kept...
        { "a\0"sv, kCFStringEncodingUnicode, false, u"a" },
        { "\xFF\xFE" "a\0"sv, kCFStringEncodingUnicode, false, u"\uFEFFa" },
        { "\xFE\xFF\0a"sv, kCFStringEncodingUnicode, false, u"\uFFFE\u6100" },
        // ...or, as an external representation, the mark picks the order and goes.
        { "\xFF\xFE" "a\0"sv, kCFStringEncodingUnicode, true, u"a" },
        { "\xFE\xFF\0a"sv, kCFStringEncodingUnicode, true, u"a" },
        { "\0a"sv, kCFStringEncodingUnicode, true, u"a" },
        // The explicit orders never read a mark.
        { "\xFE\xFF\0a"sv, kCFStringEncodingUTF16BE, true, u"\uFEFFa" },
        { "\xFF\xFE" "a\0"sv, kCFStringEncodingUTF16LE, false, u"\uFEFFa" },
        // Unmarked UTF-32 likewise.
        { "a\0\0\0"sv, kCFStringEncodingUTF32, false, u"a" },
        { "\xFF\xFE\0\0" "a\0\0\0"sv, kCFStringEncodingUTF32, false, u"\uFEFFa" },
        { "\xFF\xFE\0\0" "a\0\0\0"sv, kCFStringEncodingUTF32, true, u"a" },
        { "\0\0\xFE\xFF\0\0\0a"sv, kCFStringEncodingUTF32, true, u"a" },
        { "\0\0\0a"sv, kCFStringEncodingUTF32, true, u"a" },
        { "\0\0\xFE\xFF\0\0\0a"sv, kCFStringEncodingUTF32BE, true, u"\uFEFFa" },
    };
    runDecodeCases(cases);
}

TEST(EncodingsDecoding, UTF16AndUTF32Validity)
{
    // The surrogate pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. UTF-16 lets an
    // unpaired surrogate through as it stands, but UTF-32 refuses a surrogate value. A length that
    // is not a whole number of units makes the result nil instead of dropping the rest, and that
    // also holds for the single byte left after a mark.
    const DecodeCase cases[] = {
        { "\0a\xD8\x3D\xDE\x00"sv, kCFStringEncodingUTF16BE, false, u"a\U0001F600" },
        { "a\0\x3D\xD8\x00\xDE"sv, kCFStringEncodingUTF16LE, false, u"a\U0001F600" },
        { "a", kCFStringEncodingUTF16LE, false, std::nullopt },                 // odd length
        { "\0a\0"sv, kCFStringEncodingUTF16BE, false, std::nullopt },
        { "\xFF\xFE" "a"sv, kCFStringEncodingUnicode, true, std::nullopt },
        { "\xD8\x00\0a"sv, kCFStringEncodingUTF16BE, false, u"\xD800" "a" }, // unpaired surrogates pass
        { "\0\x01\xF6\0"sv, kCFStringEncodingUTF32BE, false, u"\U0001F600" },
        { "\0\xF6\x01\0"sv, kCFStringEncodingUTF32LE, false, u"\U0001F600" },
        { "\0\x10\xFF\xFF"sv, kCFStringEncodingUTF32BE, false, u"\U0010FFFF" },
        { "\0\x11\0\0"sv, kCFStringEncodingUTF32BE, false, std::nullopt },   // above U+10FFFF
        { "\xFF\xFF\xFF\xFF"sv, kCFStringEncodingUTF32BE, false, std::nullopt },
        { "\0\0\xD8\0"sv, kCFStringEncodingUTF32BE, false, std::nullopt },   // surrogate
        { "\0\0\0"sv, kCFStringEncodingUTF32BE, false, std::nullopt },       // not a multiple of 4
    };
    runDecodeCases(cases);
}

TEST(EncodingsDecoding, SingleByteEncodings)
{
    // The same byte is tried in several encodings to catch swapped tables: E9 is é in ISO Latin 1
    // and й in Windows Cyrillic. Likewise 81 is refused by Windows Latin 2 but becomes U+0081 in
    // ISO Latin 2.
    const DecodeCase cases[] = {
        { "abc", kCFStringEncodingASCII, false, u"abc" },
        { "ab\x80", kCFStringEncodingASCII, false, std::nullopt },
        { "\xE9\x80\xFF", kCFStringEncodingISOLatin1, false, u"é\u0080ÿ" },
        { "\xE9\x80\x9F", kCFStringEncodingWindowsLatin1, false, u"é€Ÿ" },
        { "\x81\x8D\x8F\x90\x9D", kCFStringEncodingWindowsLatin1, false, u"\u0081\u008D\u008F\u0090\u009D" },
        { "\xE9", kCFStringEncodingWindowsCyrillic, false, u"й" },
        // The Windows code pages refuse the bytes they leave unassigned; 1252 alone gives C1 controls.
        { "\x98", kCFStringEncodingWindowsCyrillic, false, std::nullopt },
        { "\x81", kCFStringEncodingWindowsLatin2, false, std::nullopt },
        { "\x81", kCFStringEncodingWindowsGreek, false, std::nullopt },
        { "\xD2", kCFStringEncodingWindowsGreek, false, std::nullopt },
        { "\x8D", kCFStringEncodingWindowsLatin5, false, std::nullopt },
        { "\x81", kCFStringEncodingISOLatin2, false, u"\u0081" },
        { "\x9A", kCFStringEncodingWindowsLatin2, false, u"š" },
        { "\xE1", kCFStringEncodingWindowsGreek, false, u"α" },
        { "\xFD", kCFStringEncodingWindowsLatin5, false, u"ı" },
        { "\xB1", kCFStringEncodingISOLatin2, false, u"ą" },
        { "\x8E\xDB", kCFStringEncodingMacRoman, false, u"é€" },
    };
    runDecodeCases(cases);
}

TEST(EncodingsDecoding, JapaneseEncodings)
{
    // EUC-JP and ISO-2022-JP carry the same two-byte codes here, differing in the top bit: C6 FC
    // without it is 46 7C, the "F|" of the escaped form. ISO-2022-JP switches sets with escapes,
    // ESC $ B for two-byte characters and ESC ( B for ASCII, and so admits no 8-bit byte. A lead
    // byte at the end of the input makes the result nil.
    const DecodeCase cases[] = {
        { "\x93\xFA\x96\x7B\x8C\xEA", kCFStringEncodingShiftJIS, false, u"日本語" },
        { "\x93\xFA\x96\x7B\x8C\xEA", kCFStringEncodingDOSJapanese, false, u"日本語" },
        { "\xB1", kCFStringEncodingDOSJapanese, false, u"ｱ" },
        { "\x93", kCFStringEncodingDOSJapanese, false, std::nullopt },  // cut short
        { "\xC6\xFC\xCB\xDC\xB8\xEC", kCFStringEncodingEUC_JP, false, u"日本語" },
        { "\xC6", kCFStringEncodingEUC_JP, false, std::nullopt },
        { "\xC6\x41", kCFStringEncodingEUC_JP, false, std::nullopt },
        { "a\x1B$BF|K\\8l\x1B(B", kCFStringEncodingISO_2022_JP, false, u"a日本語" },
        { "\x1B$B\x7F\x7F\x1B(B", kCFStringEncodingISO_2022_JP, false, std::nullopt },
        { "\xE9", kCFStringEncodingISO_2022_JP, false, std::nullopt },  // 8-bit byte
    };
    runDecodeCases(cases);
}

// The Windows-1252 table matches ICU's windows-1252 for every byte.
TEST(EncodingsDecoding, Windows1252MatchesICU)
{
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-1252", &error);
    ASSERT_TRUE(U_SUCCESS(error));
    // By default ICU would replace an unmapped byte with U+FFFD and report success. With the stop
    // callback it reports an error, so the assertions below would notice a byte for which ICU has
    // no mapping.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    for (unsigned value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        UChar unit = 0;
        // ICU functions return at once when handed a code that already signals failure, so the
        // code starts afresh for each byte.
        error = U_ZERO_ERROR;
        // The buffer holds exactly one unit and leaves no room for a terminator. ICU therefore
        // answers with U_STRING_NOT_TERMINATED_WARNING on a good conversion, which the next line
        // accepts.
        const std::int32_t length = ucnv_toUChars(converter, &unit, 1, &byte, 1, &error);
        ASSERT_TRUE(U_SUCCESS(error) || error == U_STRING_NOT_TERMINATED_WARNING) << value;
        ASSERT_EQ(length, 1) << value;
        EXPECT_EQ(CFStringCreateWithBytes(bytesOf(std::string_view(&byte, 1)), kCFStringEncodingWindowsLatin1),
                  std::u16string_view(&unit, 1))
            << "byte " << value;
    }
    ucnv_close(converter);
}

TEST(EncodingsDecoding, CStrings)
{
    // A null pointer gives nil while "" gives an empty string. Further down, the same bytes
    // "caf\xE9" are nil as UTF-8 and café as Windows-1252, so a failed decoding does not fall back
    // to another encoding.
    expectString(CFStringCreateWithCString(nullptr, kCFStringEncodingUTF8), std::nullopt, "null pointer");
    expectString(CFStringCreateWithCString("", kCFStringEncodingUTF8), u"", "empty");
    expectString(CFStringCreateWithCString("caf\xC3\xA9", kCFStringEncodingUTF8), u"café", "UTF-8");
    expectString(CFStringCreateWithCString("caf\xE9", kCFStringEncodingUTF8), std::nullopt, "invalid UTF-8");
    expectString(CFStringCreateWithCString("caf\xE9", kCFStringEncodingWindowsLatin1), u"café", "1252");
}

TEST(EncodingsDecoding, InitWithData)
{
    struct Case {
        std::string_view bytes;
        NSStringEncoding encoding;
        std::optional<std::u16string_view> expected;
    };
    // There is no external flag in this call, and the forms differ. Unmarked UTF-16 and UTF-32
    // drop their mark, whereas UTF-8 and the explicit byte orders keep it as U+FEFF. Reading a
    // UTF-8 file drops the mark, as the file tests below show, so the two routes are not
    // interchangeable.
    const Case cases[] = {
        // Unmarked UTF-16 and UTF-32 are external representations: big-endian unless marked.
        { "\xFF\xFE" "a\0"sv, NSUnicodeStringEncoding, u"a" },
        { "\xFE\xFF\0a"sv, NSUnicodeStringEncoding, u"a" },
        { "\0a"sv, NSUnicodeStringEncoding, u"a" },
        { "\xFF\xFE\0\0" "a\0\0\0"sv, NSUTF32StringEncoding, u"a" },
        { "\0\0\0a"sv, NSUTF32StringEncoding, u"a" },
        { "\xFF\xFE" "a\0"sv, NSUTF16LittleEndianStringEncoding, u"\uFEFFa" },
        { "\xEF\xBB\xBF" "a", NSUTF8StringEncoding, u"\uFEFFa" },
        { "caf\xC3\xA9", NSUTF8StringEncoding, u"café" },
        { "\xC3\x28", NSUTF8StringEncoding, std::nullopt },
        { "\x93\xFA\x96\x7B\x8C\xEA", NSShiftJISStringEncoding, u"日本語" },
        { "", NSUTF8StringEncoding, u"" },
        { "a", 0, std::nullopt },
        { "a", NSNEXTSTEPStringEncoding, std::nullopt },
    };
    for (const Case& c : cases)
        expectString(initWithData(NSData(bytesOf(c.bytes)), c.encoding), c.expected,
                     hex(c.bytes) + "in NS " + std::to_string(c.encoding));
    // Nil data stays nil, unlike the row above with zero bytes, which gives an empty string.
    expectString(initWithData(NSData(), NSUTF8StringEncoding), std::nullopt, "nil data");
}

// ---- Encoding ----

TEST(EncodingsEncoding, Bytes)
{
    struct Case {
        std::u16string_view string;
        NSStringEncoding encoding;
        bool lossy;
        // Empty means that the conversion is refused and yields nil, which a strict conversion
        // does as soon as one character has no form in the encoding.
        std::optional<std::string_view> expected;
    };
    // Empty text gets no byte order mark, even in the unmarked UTF-16 form that puts FF FE before
    // "a". In Windows-1252 the byte 80 belongs to €, so U+0080 has no byte and is refused, while
    // U+0081 and U+009D use the bytes that the code page leaves open. A replacement '?' takes the
    // width of the encoding: four bytes in UTF-32.
    const Case cases[] = {
        { u"café", NSUTF8StringEncoding, false, "caf\xC3\xA9" },
        { u"\U0001F600", NSUTF8StringEncoding, false, "\xF0\x9F\x98\x80" },
        { u"", NSUTF8StringEncoding, false, "" },
        // UTF-16 and UTF-32: marks only for the unmarked forms, in host order.
        { u"a", NSUnicodeStringEncoding, false, "\xFF\xFE" "a\0"sv },
        { u"", NSUnicodeStringEncoding, false, "" },
        { u"a\U0001F600", NSUTF16BigEndianStringEncoding, false, "\0a\xD8\x3D\xDE\x00"sv },
        { u"a\U0001F600", NSUTF16LittleEndianStringEncoding, false, "a\0\x3D\xD8\x00\xDE"sv },
        { u"a", NSUTF32StringEncoding, false, "\xFF\xFE\0\0" "a\0\0\0"sv },
        { u"a\U0001F600", NSUTF32BigEndianStringEncoding, false, "\0\0\0a\0\x01\xF6\0"sv },
        { u"a\U0001F600", NSUTF32LittleEndianStringEncoding, false, "a\0\0\0\0\xF6\x01\0"sv },
        // An unpaired surrogate: UTF-16 keeps it, the rest cannot say it.
        { u"\xD800" "a", NSUTF16BigEndianStringEncoding, false, "\xD8\x00\0a"sv },
        { u"\xD800" "a", NSUTF8StringEncoding, false, std::nullopt },
        { u"\xD800" "a", NSUTF8StringEncoding, true, "?a" },
        { u"a\xDC00", NSUTF32BigEndianStringEncoding, false, std::nullopt },
        { u"a\xDC00", NSUTF32BigEndianStringEncoding, true, "\0\0\0a\0\0\0?"sv },
        { u"\xD800", NSISOLatin1StringEncoding, true, "?" },
        // Single-byte encodings.
        { u"abc", NSASCIIStringEncoding, false, "abc" },
        { u"é", NSISOLatin1StringEncoding, false, "\xE9" },
        { u"€", NSISOLatin1StringEncoding, false, std::nullopt },
        { u"€", NSWindowsCP1252StringEncoding, false, "\x80" },
        { u"\u0081\u009D", NSWindowsCP1252StringEncoding, false, "\x81\x9D" },
        { u"\u0080", NSWindowsCP1252StringEncoding, false, std::nullopt },
        { u"\u0098", NSWindowsCP1251StringEncoding, false, std::nullopt },
        { u"й", NSWindowsCP1251StringEncoding, false, "\xE9" },
        { u"é€", NSMacOSRomanStringEncoding, false, "\x8E\xDB" },
        { u"ą", NSISOLatin2StringEncoding, false, "\xB1" },
        // Japanese encodings; ISO-2022-JP returns to ASCII at the end.
        { u"日本語", NSShiftJISStringEncoding, false, "\x93\xFA\x96\x7B\x8C\xEA" },
        { u"日本語", NSJapaneseEUCStringEncoding, false, "\xC6\xFC\xCB\xDC\xB8\xEC" },
        { u"a日本語", NSISO2022JPStringEncoding, false, "a\x1B$BF|K\\8l\x1B(B" },
        { u"日€", NSISO2022JPStringEncoding, false, std::nullopt },
    };
    for (const Case& c : cases)
        expectData(dataUsingEncoding(NSString(c.string), c.encoding, c.lossy), c.expected,
                   '"' + toUTF8(c.string) + "\" in NS " + std::to_string(c.encoding) + (c.lossy ? " (lossy)" : ""));
    // Nil input gives nil data even when lossy; it is not treated as empty text, which would give
    // empty data.
    expectData(dataUsingEncoding(NSString(), NSUTF8StringEncoding, true), std::nullopt, "nil string");
}

// A missing character becomes its base letter when only combining marks
// follow it in its decomposition, else '?'.
TEST(EncodingsEncoding, LossyConversion)
{
    struct Case {
        std::u16string_view string;
        NSStringEncoding encoding;
        std::string_view lossy;
    };
    // Decomposition is followed to the end: U+01D6 becomes ü and a macron, then u, a diaeresis and
    // a macron, so "u" remains. In the stateful ISO-2022-JP row, the '?' between two kanji must be
    // written in ASCII, which forces ESC ( B before it and ESC $ B after it; without the switch
    // the '?' would be read as half of a two-byte character.
    const Case cases[] = {
        { u"é", NSASCIIStringEncoding, "e" },
        { u"Á", NSASCIIStringEncoding, "A" },
        { u"Crème brûlée", NSASCIIStringEncoding, "Creme brulee" },
        { u"\u01D6", NSASCIIStringEncoding, "u" },   // u, diaeresis, macron
        { u"\u212B", NSASCIIStringEncoding, "A" },   // ANGSTROM SIGN: A, ring
        { u"€", NSISOLatin1StringEncoding, "?" },
        { u"日", NSWindowsCP1252StringEncoding, "?" },
        { u"\U0001F600", NSASCIIStringEncoding, "?" }, // one '?' for the pair
        { u"한", NSASCIIStringEncoding, "?" },       // decomposes to jamo, not marks
        { u"e\u0301", NSASCIIStringEncoding, "e?" }, // a lone mark has no base
        { u"ĉ", NSWindowsCP1252StringEncoding, "c" },
        // Through ICU converters, stateful ones included.
        { u"é", NSWindowsCP1251StringEncoding, "e" },
        { u"€", NSISOLatin2StringEncoding, "?" },
        { u"\u2126", NSWindowsCP1253StringEncoding, "\xD9" }, // OHM SIGN, a singleton for omega
        { u"日€本", NSISO2022JPStringEncoding, "\x1B$BF|\x1B(B?\x1B$BK\\\x1B(B" },
        { u"ñ€", NSShiftJISStringEncoding, "n?" },
        { u"ｱ", NSISO2022JPStringEncoding, "?" }, // halfwidth katakana are not in ISO-2022-JP
        { u"a\xD800", NSShiftJISStringEncoding, "a?" },
        { u"\xDC00日", NSISO2022JPStringEncoding, "?\x1B$BF|\x1B(B" },
    };
    // Each row is also converted strictly and must give nil, so a new row needs at least one
    // character that the encoding lacks.
    for (const Case& c : cases) {
        const std::string context = '"' + toUTF8(c.string) + "\" in NS " + std::to_string(c.encoding);
        expectData(dataUsingEncoding(NSString(c.string), c.encoding, true), c.lossy, context + " (lossy)");
        expectData(dataUsingEncoding(NSString(c.string), c.encoding, false), std::nullopt, context);
    }
}

TEST(EncodingsEncoding, CString)
{
    // Conversion to a C string is lossy UTF-8: an unpaired surrogate becomes '?' instead of
    // failing. A zero character stays inside the result, so its end is given by its length, not by
    // the first zero. Nil gives an empty string, unlike dataUsingEncoding, which gives nil.
    EXPECT_EQ(defaultCStringEncoding(), NSUTF8StringEncoding);
    EXPECT_EQ(cString(u"café"), "caf\xC3\xA9");
    EXPECT_EQ(cString(u"a\0b"sv), "a\0b"sv);
    EXPECT_EQ(cString(u"\xDC00" "a"), "?a");
    EXPECT_EQ(cString(NSString()), "");
}

// ---- Round trips ----

TEST(EncodingsRoundTrip, EncodeThenDecode)
{
    struct Case {
        std::u16string_view string;
        NSStringEncoding encoding;
    };
    // The last row starts with U+FEFF as a real character. It survives because the explicit byte
    // order neither writes nor reads a mark. The unmarked forms write FF FE when encoding, and
    // initWithData takes it off again.
    const Case cases[] = {
        { u"日本語", NSShiftJISStringEncoding },
        { u"日本語", NSJapaneseEUCStringEncoding },
        { u"日本語", NSISO2022JPStringEncoding },
        { u"ｱｲｳ 日本語 abc", NSShiftJISStringEncoding },
        { u"a\U0001F600b\u00E9", NSUTF8StringEncoding },
        { u"a\U0001F600b\u00E9", NSUnicodeStringEncoding },
        { u"a\U0001F600b\u00E9", NSUTF16BigEndianStringEncoding },
        { u"a\U0001F600b\u00E9", NSUTF16LittleEndianStringEncoding },
        { u"a\U0001F600b\u00E9", NSUTF32StringEncoding },
        { u"a\U0001F600b\u00E9", NSUTF32BigEndianStringEncoding },
        { u"a\U0001F600b\u00E9", NSUTF32LittleEndianStringEncoding },
        { u"\uFEFFa", NSUTF16BigEndianStringEncoding },
    };
    for (const Case& c : cases) {
        // Strict conversion is used so that a character the encoding lacks shows up as nil data
        // here, not as a '?' that fails the comparison later.
        const NSData data = dataUsingEncoding(NSString(c.string), c.encoding, false);
        ASSERT_FALSE(data.isNil()) << toUTF8(c.string) << " in NS " << c.encoding;
        EXPECT_EQ(initWithData(data, c.encoding), c.string) << toUTF8(c.string) << " in NS " << c.encoding;
    }
}

// Long text crosses the converters' internal buffers.
TEST(EncodingsRoundTrip, LongText)
{
    // One repetition is 17 UTF-16 units, 8 Japanese and 9 ASCII, so the text has 340,000 units and
    // about 500,000 bytes in EUC-JP. Mixing the two kinds moves the two-byte characters to
    // changing offsets and makes ISO-2022-JP change its state in each repetition.
    std::u16string text;
    for (int i = 0; i < 20000; ++i)
        text += u"日本語のテキスト, ascii. ";
    for (const NSStringEncoding encoding :
         { NSShiftJISStringEncoding, NSJapaneseEUCStringEncoding, NSISO2022JPStringEncoding, NSUTF8StringEncoding }) {
        const NSData data = dataUsingEncoding(NSString(text), encoding, false);
        ASSERT_FALSE(data.isNil()) << "NS " << encoding;
        // EXPECT_TRUE with == keeps a failure message short; EXPECT_EQ would try to print both
        // long strings.
        EXPECT_TRUE(initWithData(data, encoding) == std::u16string_view(text)) << "NS " << encoding;
    }
}

// Long UTF-8 is read in pieces; a piece never splits a character, and an
// error in a later piece still makes nil.
TEST(EncodingsRoundTrip, LongUTF8)
{
    // One repetition takes 2 + 3 + 4 + 1 + 1 = 11 bytes, with characters of each UTF-8 length. As
    // 11 is odd, the pattern shifts against boundaries at a power of two, so cuts fall at varying
    // places within the characters.
    std::u16string text;
    for (int i = 0; i < 300000; ++i)
        text += u"é日\U0001F600ab";
    const NSData data = dataUsingEncoding(NSString(text), NSUTF8StringEncoding, false);
    ASSERT_EQ(data.length(), 300000u * 11);
    EXPECT_TRUE(CFStringCreateWithBytes(data.span(), kCFStringEncodingUTF8) == std::u16string_view(text));

    // The text ends in "ab", so the second byte from the end is 'a'. Turning it into C3 makes a
    // lead byte followed by 'b', which is no continuation. The error thus lies at the very end,
    // after more than three million good bytes.
    std::string bad(data.chars());
    bad[bad.size() - 2] = '\xC3';
    EXPECT_TRUE(CFStringCreateWithBytes(bytesOf(bad), kCFStringEncodingUTF8).isNil());
    // Here the good text is complete and is followed by four stray continuation bytes, which must
    // not be ignored as a tail.
    bad = std::string(data.chars()) + "\x80\x80\x80\x80";
    EXPECT_TRUE(CFStringCreateWithBytes(bytesOf(bad), kCFStringEncodingUTF8).isNil());
}

// Every byte a single-byte encoding decodes encodes back to itself.
TEST(EncodingsRoundTrip, EverySingleByte)
{
    for (const NSStringEncoding encoding :
         { NSASCIIStringEncoding, NSISOLatin1StringEncoding, NSISOLatin2StringEncoding, NSWindowsCP1250StringEncoding,
           NSWindowsCP1251StringEncoding, NSWindowsCP1252StringEncoding, NSWindowsCP1253StringEncoding,
           NSWindowsCP1254StringEncoding, NSMacOSRomanStringEncoding }) {
        int decoded = 0;
        for (unsigned value = 0; value < 256; ++value) {
            const char byte = static_cast<char>(value);
            const NSString string = initWithData(NSData(&byte, 1), encoding);
            // A byte the encoding leaves unassigned decodes to nil and has nothing to encode back,
            // so it is skipped and not counted.
            if (string.isNil())
                continue;
            ++decoded;
            expectData(dataUsingEncoding(string, encoding, false), std::string_view(&byte, 1),
                       "byte " + std::to_string(value) + " in NS " + std::to_string(encoding));
        }
        // Without this count, an encoding that refused each byte would pass by skipping
        // everything. ASCII reaches exactly 128.
        EXPECT_GE(decoded, 128) << "NS " << encoding;
    }
}

// ---- Files ----

TEST(EncodingsFiles, DetectsTheEncoding)
{
    struct Case {
        std::string_view bytes;
        std::u16string_view expected;
        NSStringEncoding used;
    };
    // The order of the rules matters. The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF
    // FE, so it is tried first; when the two bytes after it make no UTF-32 unit, the same input is
    // read as UTF-16 and gives U+0000 and 'a'. Marked text reports the unmarked encoding, and
    // unmarked text reports an explicit order. One zero on the unexpected side, as in Ā (00 01),
    // is tolerated when nine others point the opposite way.
    const Case cases[] = {
        { "", u"", NSUTF8StringEncoding },
        { "caf\xC3\xA9", u"café", NSUTF8StringEncoding },
        { "\xEF\xBB\xBF" "caf\xC3\xA9", u"café", NSUTF8StringEncoding },
        { "\xEF\xBB\xBF", u"", NSUTF8StringEncoding },
        { "\xFF\xFE" "a\0"sv, u"a", NSUnicodeStringEncoding },
        { "\xFE\xFF\0a"sv, u"a", NSUnicodeStringEncoding },
        { "\xFF\xFE\0\0" "a\0\0\0"sv, u"a", NSUTF32StringEncoding },
        { "\0\0\xFE\xFF\0\0\0a"sv, u"a", NSUTF32StringEncoding },
        // A mark whose text does not decode falls to the next rule.
        { "\xFF\xFE\0\0" "a\0"sv, u"\0a"sv, NSUnicodeStringEncoding },
        { "\xFE\xFF" "a", u"þÿa", NSWindowsCP1252StringEncoding },
        { "\xEF\xBB\xBF" "caf\xE9", u"ï»¿café", NSWindowsCP1252StringEncoding },
        // Not UTF-8: Windows-1252, holes included.
        { "caf\xE9", u"café", NSWindowsCP1252StringEncoding },
        { "\xC3\x28\x81\x80", u"Ã(\u0081€", NSWindowsCP1252StringEncoding },
        // Zero bytes without a mark: UTF-32 or UTF-16 by where the zeros fall.
        { "a\0b\0"sv, u"ab", NSUTF16LittleEndianStringEncoding },
        { "\0a\0b"sv, u"ab", NSUTF16BigEndianStringEncoding },
        { "\0\x01" "a\0b\0c\0d\0e\0f\0g\0h\0i\0"sv, u"Āabcdefghi", NSUTF16LittleEndianStringEncoding },
        { "=\xD8\0\xDE" "a\0b\0c\0d\0e\0f\0g\0h\0i\0"sv, u"😀abcdefghi", NSUTF16LittleEndianStringEncoding },
        { "a\0\0\0b\0\0\0"sv, u"ab", NSUTF32LittleEndianStringEncoding },
        { "\0\0\0a\0\x01\xF6\x00"sv, u"a😀", NSUTF32BigEndianStringEncoding },
    };
    TemporaryDirectory directory;
    int index = 0;
    for (const Case& c : cases) {
        const NSString path = directory.file("f" + std::to_string(index++), c.bytes);
        // No row expects 0, so a call that left this variable untouched would fail the check
        // below.
        NSStringEncoding used = 0;
        const NSString text = stringWithContentsOfFile(path, &used);
        EXPECT_EQ(text, c.expected) << hex(c.bytes) << "gave " << describe(text);
        EXPECT_EQ(used, c.used) << hex(c.bytes);
    }
}

TEST(EncodingsFiles, BytesWithZerosThatNoFormExplainsAreNoText)
{
    // Text without a mark is held to more than its decoder demands. CFStringCreateWithBytes lets
    // an unpaired surrogate through in UTF-16, but here it rules the form out, and so does U+0000
    // in UTF-32. Once zero bytes are present, neither UTF-8 nor Windows-1252 serves as a last
    // resort, although both could represent "a\0b". One zero on each side, as in 00 01 61 00,
    // leaves the order undecided.
    const std::string_view cases[] = {
        "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"sv,
        "II*\0\x08\0\0\0"sv,             // a TIFF header
        "%PDF-1.4\n\0\0"sv,                 // a NUL in otherwise plain bytes
        "a\0b"sv,                            // no whole number of units
        "\0\x01" "a\0"sv,                   // zeros on both sides
        "\0\xD8" "a\0b\0c\0d\0e\0f\0g\0h\0i\0"sv, // an unpaired surrogate
        "a\0\0\0\0\0\0\0"sv,              // U+0000 in UTF-32
        "\0\0"sv,
    };
    for (const std::string_view bytes : cases) {
        // Starts at a real encoding so that the last check proves the call resets it to 0 on
        // failure.
        NSStringEncoding used = NSUTF8StringEncoding;
        EXPECT_TRUE(stringWithDataDetectingEncoding({ reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() },
                                                    &used)
                        .isNil())
            << hex(bytes);
        EXPECT_EQ(used, 0u) << hex(bytes);
    }
}

TEST(EncodingsFiles, UnreadablePaths)
{
    TemporaryDirectory directory;
    // A directory, a missing file, an empty path and a nil path all end the same way: nil text and
    // an encoding of 0, with no exception to handle.
    for (const NSString& path : { directory.pathString(), NSString::fromUTF8(directory.path().string() + "/missing"),
                                  NSString(u""), NSString() }) {
        NSStringEncoding used = NSUTF8StringEncoding;
        EXPECT_TRUE(stringWithContentsOfFile(path, &used).isNil()) << describe(path);
        EXPECT_EQ(used, 0u) << describe(path);
    }
}

} // namespace
} // namespace welmo
