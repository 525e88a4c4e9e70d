#pragma once
// String encodings: the NSStringEncoding and CFStringEncoding numbers, decoding
// bytes into strings, encoding strings into bytes, and reading text files.
//
// Supported (both directions):
//   UTF-8; UTF-16 (Unicode, BE, LE); UTF-32 (unmarked, BE, LE); ASCII;
//   ISO Latin 1 and 2; Windows-1250, 1251, 1252, 1253, 1254; Mac OS Roman;
//   Japanese EUC-JP, Shift-JIS, DOS Japanese (code page 932) and ISO-2022-JP.
//   NSShiftJISStringEncoding is DOS Japanese (code page 932), as the platform
//   maps it; kCFStringEncodingShiftJIS uses the same ICU table here. NEXTSTEP,
//   Symbol and non-lossy ASCII are not supported: decoding and encoding in
//   them answer nil.
//
// Decoding is strict: bytes that are not valid in the encoding make nil, never
// U+FFFD. Ill-formed UTF-8 (overlong forms, encoded surrogates, stray or
// missing continuation bytes), ASCII bytes above 0x7F, UTF-16 of odd length,
// UTF-32 of a length not a multiple of 4 or holding surrogates or values above
// 0x10FFFF, and bytes a single-byte table leaves unassigned all make nil.
// UTF-16 input may hold unpaired surrogates: they become code units as they
// are. ISO Latin 1 and 2 read 0x80-0x9F as the C1 controls. Windows-1250,
// 1251, 1253 and 1254 refuse the bytes they leave unassigned (0x98 in 1251,
// for one). Windows-1252 alone decodes its five unassigned bytes (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) to the C1 control of the same value, as the WHATWG
// Encoding Standard does, so decoding Windows-1252 never fails; it encodes
// those controls back to the same bytes. Empty input is the empty string, not
// nil.
//
// Byte-order marks, when decoding:
//   - not an external representation: a leading mark is a character like any
//     other and stays as U+FEFF (UTF-8 EF BB BF too); unmarked UTF-16 and
//     UTF-32 read in host byte order.
//   - an external representation: a leading mark of unmarked UTF-16 or UTF-32
//     picks the byte order and is dropped (big-endian when there is none); a
//     UTF-8 mark is dropped too.
//   - the explicit BE and LE variants never read a mark: U+FEFF stays.
// When encoding, unmarked UTF-16 (NSUnicodeStringEncoding) and UTF-32
// (NSUTF32StringEncoding) write a mark first, in host byte order, unless the
// string is empty; UTF-8 and the BE and LE variants write none.
//
// Lossy encoding: a character the encoding cannot represent (an unpaired
// surrogate counts as one everywhere but UTF-16) becomes its base letter when
// its canonical decomposition is a representable character followed only by
// combining marks, and '?' otherwise.
//   u"Á" in ASCII          => "A"
//   u"€" in ISO Latin 1    => "?"
//   u"日" in Windows-1252  => "?"

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace welmo {

using NSStringEncoding = std::uint32_t;

inline constexpr NSStringEncoding NSASCIIStringEncoding = 1;
inline constexpr NSStringEncoding NSNEXTSTEPStringEncoding = 2;
inline constexpr NSStringEncoding NSJapaneseEUCStringEncoding = 3;
inline constexpr NSStringEncoding NSUTF8StringEncoding = 4;
inline constexpr NSStringEncoding NSISOLatin1StringEncoding = 5;
inline constexpr NSStringEncoding NSSymbolStringEncoding = 6;
inline constexpr NSStringEncoding NSNonLossyASCIIStringEncoding = 7;
inline constexpr NSStringEncoding NSShiftJISStringEncoding = 8;
inline constexpr NSStringEncoding NSISOLatin2StringEncoding = 9;
inline constexpr NSStringEncoding NSUnicodeStringEncoding = 10;
inline constexpr NSStringEncoding NSWindowsCP1251StringEncoding = 11;
inline constexpr NSStringEncoding NSWindowsCP1252StringEncoding = 12;
inline constexpr NSStringEncoding NSWindowsCP1253StringEncoding = 13;
inline constexpr NSStringEncoding NSWindowsCP1254StringEncoding = 14;
inline constexpr NSStringEncoding NSWindowsCP1250StringEncoding = 15;
inline constexpr NSStringEncoding NSISO2022JPStringEncoding = 21;
inline constexpr NSStringEncoding NSMacOSRomanStringEncoding = 30;
inline constexpr NSStringEncoding NSUTF16StringEncoding = NSUnicodeStringEncoding;
inline constexpr NSStringEncoding NSUTF16BigEndianStringEncoding = 0x90000100;
inline constexpr NSStringEncoding NSUTF16LittleEndianStringEncoding = 0x94000100;
inline constexpr NSStringEncoding NSUTF32StringEncoding = 0x8c000100;
inline constexpr NSStringEncoding NSUTF32BigEndianStringEncoding = 0x98000100;
inline constexpr NSStringEncoding NSUTF32LittleEndianStringEncoding = 0x9c000100;

using CFStringEncoding = std::uint32_t;

inline constexpr CFStringEncoding kCFStringEncodingMacRoman = 0;
inline constexpr CFStringEncoding kCFStringEncodingWindowsLatin1 = 0x0500;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin1 = 0x0201;
inline constexpr CFStringEncoding kCFStringEncodingNextStepLatin = 0x0B01;
inline constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;
inline constexpr CFStringEncoding kCFStringEncodingUnicode = 0x0100;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
inline constexpr CFStringEncoding kCFStringEncodingNonLossyASCII = 0x0BFF;
inline constexpr CFStringEncoding kCFStringEncodingUTF16 = kCFStringEncodingUnicode;
inline constexpr CFStringEncoding kCFStringEncodingUTF16BE = 0x10000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF16LE = 0x14000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF32 = 0x0c000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF32BE = 0x18000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF32LE = 0x1c000100;
inline constexpr CFStringEncoding kCFStringEncodingMacSymbol = 33;
inline constexpr CFStringEncoding kCFStringEncodingDOSJapanese = 0x0420;
inline constexpr CFStringEncoding kCFStringEncodingShiftJIS = 0x0A01;
inline constexpr CFStringEncoding kCFStringEncodingEUC_JP = 0x0920;
inline constexpr CFStringEncoding kCFStringEncodingISO_2022_JP = 0x0820;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin2 = 0x0202;
inline constexpr CFStringEncoding kCFStringEncodingWindowsLatin2 = 0x0501;
inline constexpr CFStringEncoding kCFStringEncodingWindowsCyrillic = 0x0502;
inline constexpr CFStringEncoding kCFStringEncodingWindowsGreek = 0x0503;
inline constexpr CFStringEncoding kCFStringEncodingWindowsLatin5 = 0x0504;
inline constexpr CFStringEncoding kCFStringEncodingInvalidId = 0xFFFFFFFF;

// The CF number of an NS encoding: the seventeen classic NS numbers have their
// own CF numbers, a number with the top bit set drops that bit, and any other
// number is kCFStringEncodingInvalidId.
//   NSUTF8StringEncoding           => kCFStringEncodingUTF8
//   NSShiftJISStringEncoding       => kCFStringEncodingDOSJapanese
//   NSUTF16BigEndianStringEncoding => kCFStringEncodingUTF16BE
//   0x80000001                     => 1
//   16                             => kCFStringEncodingInvalidId
CFStringEncoding CFStringConvertNSStringEncodingToEncoding(NSStringEncoding encoding);

// The NS number of a CF encoding, so that converting it back gives the CF
// number again: a classic CF number gives its NS number, any other number
// without the top bit gains it, and a number with the top bit set (among them
// kCFStringEncodingInvalidId) is 0, "no encoding".
//   kCFStringEncodingWindowsLatin1 => NSWindowsCP1252StringEncoding
//   kCFStringEncodingUTF32LE       => NSUTF32LittleEndianStringEncoding
//   kCFStringEncodingInvalidId     => 0
NSStringEncoding CFStringConvertEncodingToNSStringEncoding(CFStringEncoding encoding);

// Whether this library decodes and encodes the CF encoding.
//   kCFStringEncodingEUC_JP        => true
//   kCFStringEncodingNextStepLatin => false
bool CFStringIsEncodingAvailable(CFStringEncoding encoding);

// The string the bytes spell in the encoding; nil when they are not valid in
// it or the encoding is not supported. isExternalRepresentation decides the
// byte-order mark rules above.
//   { 0x63, 0x61, 0x66, 0xC3, 0xA9 }, UTF8       => u"café"
//   { 0xC3, 0x28 }, UTF8                         => nil
//   { 0xEF, 0xBB, 0xBF, 0x61 }, UTF8             => u"\uFEFFa"
//   { 0xFE, 0xFF, 0x00, 0x61 }, Unicode, true    => u"a"
//   { 0x61, 0x00 }, Unicode, false               => u"a"  (host order, little-endian)
//   { 0x81 }, WindowsLatin1                      => u"\u0081"
//   {}, any supported encoding                   => u""
NSString CFStringCreateWithBytes(std::span<const std::uint8_t> bytes, CFStringEncoding encoding,
                                 bool isExternalRepresentation = false);

// CFStringCreateWithBytes over the bytes before the terminating NUL, not an
// external representation; nil for a null pointer.
//   "caf\xC3\xA9", UTF8 => u"café"
NSString CFStringCreateWithCString(const char* cString, CFStringEncoding encoding);

// NSString's initWithData:encoding:: the data decoded, nil for nil data or
// when decoding fails. Unmarked UTF-16 (NSUnicodeStringEncoding) and UTF-32
// (NSUTF32StringEncoding) are read as external representations: a mark picks
// the byte order and is dropped, big-endian without one. A UTF-8 mark stays.
//   { 0xFF, 0xFE, 0x61, 0x00 }, NSUnicodeStringEncoding => u"a"
//   { 0x00, 0x61 }, NSUnicodeStringEncoding             => u"a"
NSString initWithData(const NSData& data, NSStringEncoding encoding);

// The string's bytes in the encoding; nil for a nil string, an unsupported
// encoding, or (without lossy conversion) a character the encoding cannot
// represent. The rules on marks and lossy conversion are above.
//   u"é", NSASCIIStringEncoding, true        => "e"
//   u"é", NSASCIIStringEncoding, false       => nil
//   u"a", NSUnicodeStringEncoding, false     => { 0xFF, 0xFE, 0x61, 0x00 }
NSData dataUsingEncoding(const NSString& string, NSStringEncoding encoding, bool allowLossyConversion);

// The encoding of C strings on this platform: NSUTF8StringEncoding.
NSStringEncoding defaultCStringEncoding();

// The string's bytes in defaultCStringEncoding(), lossy: unpaired surrogates
// become '?'. A NUL in the string stays; a nil string gives "".
//   u"café" => "caf\xC3\xA9"
std::string cString(const NSString& string);

// The text of a file in the encoding its bytes suggest; nil when the file
// cannot be read. The first rule that decodes the whole file wins:
//   a UTF-32 mark (00 00 FE FF or FF FE 00 00) => UTF-32 in that order,
//   a UTF-8 mark (EF BB BF)                    => UTF-8,
//   a UTF-16 mark (FE FF or FF FE)             => UTF-16 in that order,
//   zero bytes, no mark                        => UTF-32 or UTF-16 without a mark,
//                                                 told by where the zeros fall
//                                                 (UTF-32: each unit's top byte;
//                                                 UTF-16: nine in ten of them in
//                                                 the units' high bytes), when it
//                                                 decodes to text without U+0000
//                                                 or unpaired surrogates; else
//                                                 nil: bytes with zeros that no
//                                                 such form explains are no text
//   valid UTF-8                                => UTF-8,
//   anything else                              => Windows-1252, which never fails.
//   "a\0b\0"          => u"ab" in UTF-16LE
//   "\x89PNG\r\n..."  => nil
// The mark is dropped. usedEncoding, when given, receives NSUTF32StringEncoding,
// NSUTF8StringEncoding, NSUnicodeStringEncoding, NSWindowsCP1252StringEncoding or
// the byte-ordered UTF-16 and UTF-32 forms, and 0 when the answer is nil. An
// empty file is u"" in UTF-8.
NSString stringWithContentsOfFile(const NSString& path, NSStringEncoding* usedEncoding = nullptr);
// The same reading of bytes already in memory.
NSString stringWithDataDetectingEncoding(std::span<const std::uint8_t> bytes, NSStringEncoding* usedEncoding = nullptr);

} // namespace welmo
