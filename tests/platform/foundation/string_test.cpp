/*
 * Pins down how NSString and NSMutableString behave where bugs would be quiet: nil against empty,
 * sharing against copying, and conversion between UTF-8 and UTF-16. Two checks recur and mean
 * different things: operator== compares contents, while isSameObject compares identity. Comparing
 * characters() pointers additionally shows whether a construction copied the units or adopted the
 * buffer. The tests share no state, so each can run alone and in any order.
 */
#include "welmo/platform/foundation/string.hpp"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include <random>

namespace welmo {
namespace {

TEST(String, NilIsDistinctFromEmpty)
{
    const NSString nil;
    const NSString empty(u"");
    EXPECT_TRUE(nil.isNil());
    EXPECT_FALSE(empty.isNil());
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_NE(nil, empty);
    EXPECT_EQ(nil, NSString(nullptr));
    // The cast picks the character-pointer constructor instead of the nullptr one, so both routes
    // to nil are covered.
    EXPECT_TRUE(NSString(static_cast<const char16_t*>(nullptr)).isNil());
    // An empty view need not hold an address; it still makes the empty string.
    const NSString fromNoAddress { std::u16string_view() };
    EXPECT_FALSE(fromNoAddress.isNil());
    EXPECT_EQ(fromNoAddress.length(), 0u);
    EXPECT_FALSE(NSString::empty().isNil());
    // Two separate calls must yield one and the same object, not merely equal ones.
    EXPECT_TRUE(NSString::empty().isSameObject(NSString::empty()));
}

TEST(String, HandlesShareTheBufferAndIdentityTellsCopiesApart)
{
    const NSString a(u"text");
    const NSString shared = a;
    // Built from the same literal but separately, so it equals a in content and hash yet has its
    // own identity.
    const NSString equal(u"text");
    EXPECT_TRUE(shared.isSameObject(a));
    EXPECT_EQ(shared.characters(), a.characters());
    EXPECT_FALSE(equal.isSameObject(a));
    EXPECT_EQ(equal, a);
    EXPECT_EQ(std::hash<NSString>()(equal), std::hash<NSString>()(a));
}

TEST(String, UnitsAndRanges)
{
    const NSString s(u"a\u00e9\U0001F600z");
    // The units are a, é, D83D, DE00 and z, so indexes 2 and 3 hold the two halves of the emoji.
    ASSERT_EQ(s.length(), 5u); // the emoji is two units
    EXPECT_EQ(s.characterAtIndex(1), u'\u00e9');
    EXPECT_EQ(s.characterAtIndex(2), 0xD83D);
    EXPECT_EQ(s.view(), std::u16string_view(s.characters(), 5));
    char16_t buffer[2] = {};
    // A range is a start and a length, not a start and an end: (2, 2) copies units 2 and 3, which
    // fills the buffer exactly.
    s.getCharacters(buffer, NSMakeRange(2, 2));
    EXPECT_EQ(std::u16string_view(buffer, 2), u"\U0001F600");
    EXPECT_EQ(s.substringWithRange(NSMakeRange(1, 1)), u"\u00e9");
    // An empty range of nil stays nil and does not turn into the empty string.
    EXPECT_TRUE(NSString().substringWithRange(NSMakeRange(0, 0)).isNil());
}

TEST(String, Utf8BothWays)
{
    struct Case {
        std::string_view utf8;
        std::u16string_view units;
    };
    // The split literal in the third case ends the hex escape before the e, which would otherwise
    // be read as another hex digit. The last case passes its length because a view made from a
    // bare pointer would stop at the zero.
    const Case cases[] = {
        { "", u"" },
        { "abc", u"abc" },
        { "stra\xC3\x9F" "e", u"stra\u00dfe" },
        { "\xF0\x9F\x98\x80", u"\U0001F600" },
        { std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3) },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NSString::fromUTF8(c.utf8), c.units) << c.utf8;
        EXPECT_EQ(NSString(c.units).UTF8String(), c.utf8);
    }
}

// Long texts mix ASCII runs that the decoder takes sixteen bytes at a time
// with sequences of every length and bytes that are no UTF-8, at every offset.
TEST(String, LongTextsDecodeAsTheirPieces)
{
    struct Piece {
        std::string_view utf8;
        std::u16string_view units;
    };
    const Piece pieces[] = {
        { "abcdefghijklmnopqrstuvwxyz0123456789", u"abcdefghijklmnopqrstuvwxyz0123456789" },
        { "x", u"x" },
        { "\xC3\xA9", u"\u00E9" },
        { "\xE2\x82\xAC", u"\u20AC" },
        { "\xF0\x9F\x98\x80", u"\U0001F600" },
        { "\xFF", u"\uFFFD" },
        { "\xC3", u"\uFFFD" }, // cut short: the next piece starts with no continuation byte
    };
    // The fixed seed gives the same texts on every run, so a failing round number can be
    // reproduced.
    std::mt19937 random(5);
    for (int round = 0; round < 50; ++round) {
        std::string utf8;
        std::u16string expected;
        bool wellFormed = true;
        for (int k = 0; k < 60; ++k) {
            // Even rounds draw from the first five pieces and are well-formed; odd rounds draw
            // from all seven, including the two malformed ones. Lengths of 36, 1, 2, 3 and 4 bytes
            // keep shifting where the next piece starts within a block of sixteen.
            const Piece& piece = pieces[random() % (round % 2 ? std::size(pieces) : std::size(pieces) - 2)];
            utf8 += piece.utf8;
            expected += piece.units;
            wellFormed = wellFormed && piece.units != u"\uFFFD";
        }
        utf8 += "end"; // a cut-short sequence is never last
        expected += u"end";
        EXPECT_EQ(NSString::fromUTF8(utf8), expected) << "round " << round << (wellFormed ? " (well-formed)" : "");
    }
}

TEST(String, MalformedTextBecomesReplacementCharacters)
{
    // C3 announces a two-byte sequence, but the parenthesis is no continuation byte. Only the C3
    // is replaced, and the parenthesis must survive as itself.
    EXPECT_EQ(NSString::fromUTF8("a\xC3(b"), u"a\uFFFD(b");
    EXPECT_EQ(NSString::fromUTF8("\xFF"), u"\uFFFD");
    const char16_t lone[] = { u'x', 0xD800, u'y', 0 };
    EXPECT_EQ(NSString(lone).UTF8String(), "x\xEF\xBF\xBDy");
}

TEST(String, TakesOverAMallocedBuffer)
{
    // The test never frees this block, because the string made from it takes ownership. There is
    // no terminator, so the length passed along is all that bounds the text.
    auto* units = static_cast<char16_t*>(std::malloc(3 * sizeof(char16_t)));
    std::memcpy(units, u"xyz", 3 * sizeof(char16_t));
    const NSString s = NSString::withCharactersNoCopy(units, 3);
    EXPECT_EQ(s.characters(), units);
    EXPECT_EQ(s, u"xyz");
    EXPECT_TRUE(NSString::withCharactersNoCopy(nullptr, 0).isNil());
}

TEST(String, PiecesShareTheBufferAndAreObjectsOfTheirOwn)
{
    const NSString whole(u"line one\nline two");
    // Pieces are given as start and length. The newline is unit 8, so the first line takes 9 units
    // and the second starts at 9 with 8 more, 17 in all.
    const NSString::PieceMaker pieces(whole);
    const NSString first = pieces.piece({ 0, 9 });
    const NSString second = pieces.piece({ 9, 8 });
    const NSString all = pieces.piece({ 0, 17 });
    EXPECT_EQ(first, u"line one\n");
    EXPECT_EQ(second, u"line two");
    EXPECT_EQ(all, whole);
    EXPECT_EQ(first.characters(), whole.characters()); // no copy
    EXPECT_FALSE(first.isSameObject(whole));
    EXPECT_FALSE(first.isSameObject(second));
    // Even a piece covering the whole text is a new object, equal to the original but not
    // identical.
    EXPECT_FALSE(all.isSameObject(whole));
    const NSString copy = second;
    EXPECT_TRUE(copy.isSameObject(second));
    EXPECT_TRUE(NSString::PieceMaker(NSString()).piece({ 0, 0 }).isNil());

    // Declared outside the block so that both the source string and the piece maker are gone
    // before the text is read.
    NSString outlived;
    {
        const NSString temporary(u"abcdef");
        outlived = NSString::PieceMaker(temporary).piece({ 2, 3 });
    }
    EXPECT_EQ(outlived, u"cde"); // a piece keeps the buffer alive
}

TEST(String, BulkUnitsOfEverySize)
{
    // The last length is one unit more than fits in a huge block, since a unit takes two bytes; it
    // reaches the path for large buffers.
    for (std::size_t length : { std::size_t(0), std::size_t(10), BulkBuffer::kHugeBlockSize / 2 + 1 }) {
        // The 8 spare bytes make the buffer larger than its text, which must be allowed, and give
        // length 0 a real allocation.
        BulkBuffer buffer = BulkBuffer::allocate(length * sizeof(unichar) + 8);
        ASSERT_TRUE(buffer);
        for (std::size_t i = 0; i < length; ++i)
            buffer.as<unichar>()[i] = static_cast<unichar>(u'a' + i % 26);
        // Taken before the move, as the buffer gives up its memory there; the pointer check below
        // then proves that nothing was copied.
        const unichar* units = buffer.as<unichar>();
        const NSString s = NSString::withBulkUnits(std::move(buffer), length);
        ASSERT_FALSE(s.isNil());
        EXPECT_EQ(s.characters(), units);
        EXPECT_EQ(s.length(), length);
        // With length 0 there is no last unit, and length - 1 would wrap round. For length 10 the
        // last unit is index 9, a j.
        if (length) {
            EXPECT_EQ(s.characterAtIndex(static_cast<std::uint32_t>(length - 1)), u'a' + (length - 1) % 26);
        }
        // A long copy lands in bulk memory and reads back the same.
        EXPECT_EQ(NSString(s.view()), s);
    }
    // Three units need 6 bytes and the buffer has 4.
    EXPECT_TRUE(NSString::withBulkUnits(BulkBuffer::allocate(4), 3).isNil()); // too small
    EXPECT_TRUE(NSString::withBulkUnits(BulkBuffer(), 0).isNil());
}

TEST(String, OrderIsCodeUnitOrderWithNilFirst)
{
    EXPECT_LT(NSString(), NSString(u""));
    EXPECT_LT(NSString(u"a"), NSString(u"b"));
    EXPECT_LT(NSString(u"ab"), NSString(u"abc"));
    // The emoji starts with unit D83D, which is below FFFF, although its code point 1F600 is
    // above.
    EXPECT_GT(NSString(u"\uFFFF"), NSString(u"\U0001F600")); // units, not code points
}

// The text goes from "hello world" to ">hello world", ">ello world", "<<ello world" and finally
// "<<ello world!?". A copy taken then must not follow the later setString.
TEST(MutableString, EditsInPlace)
{
    NSMutableString s(u"hello");
    s.appendString(u" world");
    s.insertString(u">", 0);
    s.deleteCharactersInRange(NSMakeRange(1, 1));
    s.replaceCharactersInRange(NSMakeRange(0, 1), u"<<");
    const char16_t more[] = { u'!', u'?' };
    s.appendCharacters(more, 2);
    EXPECT_EQ(s, u"<<ello world!?");
    const NSString copy = s.copy();
    s.setString(u"x");
    EXPECT_EQ(copy, u"<<ello world!?");
    EXPECT_EQ(NSString(s), u"x");
}

} // namespace
} // namespace welmo
