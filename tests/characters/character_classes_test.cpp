/*
 * Checks the character bitmaps, and the lookups that go with them, across the 16-bit range of
 * units. The bitmaps are first held against the platform's sets plus a few extra characters. The
 * byte tables and the last alphabetic character are then held against the bitmaps, so a wrong
 * bitmap can show up in several tests.
 */
#include "welmo/characters/character_classes.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace welmo {
namespace {

TEST(CharacterClasses, BitmapsCopyThePlatformSetsAndAddTheirExtras)
{
    struct Case {
        const char* name;
        const std::uint8_t* (*rep)();
        const NSCharacterSet* platform; // null: no platform set
        // Units that must be members even if the platform's set lacks them.
        std::u16string_view added;
    };
    const Case cases[] = {
        { "space", spaceCharacterSetRep, &NSCharacterSet::whitespaceCharacterSet(), u"\t" },
        { "white", whiteCharacterSetRep, &NSCharacterSet::whitespaceAndNewlineCharacterSet(),
          u"\f\n\r\u2028\u2029\u0003\uFFFC\t\uFEFF\u00A0" },
        { "alpha", alphaCharacterSetRep, &NSCharacterSet::letterCharacterSet(), u"" },
        { "alphanumeric", alphaNumCharacterSetRep, &NSCharacterSet::alphanumericCharacterSet(), u"" },
        { "digit", digitCharacterSetRep, &NSCharacterSet::decimalDigitCharacterSet(), u"" },
        { "lower", lowerCharacterSetRep, &NSCharacterSet::lowercaseLetterCharacterSet(), u"" },
        { "upper", upperCharacterSetRep, &NSCharacterSet::uppercaseLetterCharacterSet(), u"" },
        { "empty", emptyCharacterSetRep, nullptr, u"" },
    };
    for (const Case& c : cases) {
        const std::uint8_t* bits = c.rep();
        EXPECT_EQ(bits, c.rep()) << c.name << ": built once, then shared";
        // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the
        // loop would not end.
        for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
            const auto unit = static_cast<unichar>(u);
            const bool expected = (c.platform && c.platform->characterIsMember(unit))
                || c.added.find(unit) != std::u16string_view::npos;
            // ASSERT ends the test at the first wrong unit, which spares the log up to 65536
            // failures.
            ASSERT_EQ(isCharacterInBitmap(bits, unit), expected) << c.name << " U+" << std::hex << u;
        }
    }
}

TEST(CharacterClasses, WhiteAndFeedMembership)
{
    struct Case {
        unichar c;
        bool space, white, feed;
    };
    // U+000B and U+0085 are white without being feeds, and no row is both space and feed.
    const Case cases[] = {
        { u' ', true, true, false },      { u'\t', true, true, false },     { u'\u00A0', true, true, false },
        { u'\n', false, true, true },     { u'\r', false, true, true },     { u'\f', false, true, true },
        { u'\u2028', false, true, true }, { u'\u2029', false, true, true }, { u'\u0003', false, true, true },
        { u'\uFFFC', false, true, true }, { u'\uFEFF', false, true, true }, { u'\u000B', false, true, false },
        { u'\u0085', false, true, false }, { u'\u3000', true, true, false }, { u'a', false, false, false },
    };
    for (const Case& c : cases) {
        // Unary plus promotes the unit to int, so the message shows its number in hex.
        EXPECT_EQ(isCharacterInBitmap(spaceCharacterSetRep(), c.c), c.space) << std::hex << +c.c;
        EXPECT_EQ(isCharacterInBitmap(whiteCharacterSetRep(), c.c), c.white) << std::hex << +c.c;
        EXPECT_EQ(isFeedCharacter(c.c), c.feed) << std::hex << +c.c;
    }
    // Exactly the eight feed characters, and every one of them is white.
    const std::u16string_view feeds = u"\f\n\r\u2028\u2029\u0003\uFFFC\uFEFF";
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        const auto c = static_cast<unichar>(u);
        ASSERT_EQ(isFeedCharacter(c), feeds.find(c) != std::u16string_view::npos) << std::hex << u;
        // One direction alone is required, since white also holds spaces, tabs and U+000B.
        if (isFeedCharacter(c)) {
            EXPECT_TRUE(isCharacterInBitmap(whiteCharacterSetRep(), c)) << std::hex << u;
        }
    }
}

TEST(CharacterClasses, ByteTablesMatchTheBitmaps)
{
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        const auto c = static_cast<unichar>(u);
        ASSERT_EQ(detail::spaceByteTable()[u], isCharacterInBitmap(spaceCharacterSetRep(), c)) << std::hex << u;
        ASSERT_EQ(detail::whiteByteTable()[u], isCharacterInBitmap(whiteCharacterSetRep(), c)) << std::hex << u;
    }
}

TEST(CharacterClasses, PlatformSetBitmapIsItsRepresentation)
{
    const NSCharacterSet& set = NSCharacterSet::decimalDigitCharacterSet();
    // The local keeps the data alive while memcmp reads through bytes().
    const NSData representation = set.bitmapRepresentation();
    // 65536 units at one bit each make 8192 bytes.
    EXPECT_EQ(std::memcmp(bitmap(set), representation.bytes(), 8192), 0);
}

TEST(CharacterClasses, AlphaExtremes)
{
    EXPECT_EQ(firstAlphaCharacter(), u'A');
    EXPECT_EQ(firstAlphaCharacter(), u'A'); // cached
    const unichar last = lastAlphaCharacter();
    EXPECT_TRUE(isCharacterInBitmap(alphaCharacterSetRep(), last));
    // last + 1u is computed in unsigned int, so a last of 0xFFFF would skip the loop instead of
    // wrapping to 0.
    for (std::uint32_t u = last + 1u; u <= 0xFFFF; ++u)
        ASSERT_FALSE(isCharacterInBitmap(alphaCharacterSetRep(), static_cast<unichar>(u))) << std::hex << u;
}

} // namespace
} // namespace welmo
