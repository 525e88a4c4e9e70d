/*
 * Checks the operations that change an NSMutableString in place: removing, collapsing, tab
 * conversion, replacing, inserting, trimming, case and normalisation. Most cases are rows of an
 * operation, an input and the expected text, each run on a new receiver. The random tests need no
 * stored answers: they compare an edit with a plain filter, with the copying form of the same
 * operation, or with the input after an edit and its reverse. Several tests also read the
 * characters() pointer before and after an edit to see that the storage stayed in place.
 */
#include "welmo/strings/editing.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/strings/trimming.hpp"

#include "support/vector_units.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace welmo {
namespace {

using Edit = std::function<void(NSMutableString&)>;

// The operation is only a label for the failure message. A plain function such as removeFeeds and
// a lambda that binds extra arguments both fit the edit field. The views point at string literals,
// which outlive the test.
struct EditCase {
    const char* operation;
    Edit edit;
    std::u16string_view input, expected;
};

// Each case builds its own receiver, so one edit can't affect the next case.
void expectEdits(std::initializer_list<EditCase> cases)
{
    for (const EditCase& c : cases) {
        NSMutableString receiver(c.input);
        c.edit(receiver);
        EXPECT_EQ(receiver, c.expected) << c.operation << " on '" << NSString(c.input) << "' gave '" << receiver << "'";
    }
}

TEST(Editing, RemovingMembersOfAClass)
{
    // The classes overlap without being equal. removeFeeds also drops U+2028, U+0003 and U+FEFF
    // but keeps the tab, while removeSpaces drops the tab and U+00A0 but keeps the line feed.
    // Digits include those of other scripts. removeCharactersOfString takes its argument as a set:
    // "banana" without a and n leaves "b", where deleting the substring "an" would leave "ba".
    expectEdits({
        { "removeCharacters", [](auto& s) { removeCharacters(s, u'a'); }, u"banana", u"bnn" },
        { "removeCharacters", [](auto& s) { removeCharacters(s, u'a'); }, u"aaabaaa", u"b" },
        { "removeCharacters", [](auto& s) { removeCharacters(s, u'a'); }, u"aaaa", u"" },
        { "removeCharactersOfString", [](auto& s) { removeCharactersOfString(s, u"an"); }, u"banana", u"b" },
        { "removeCharactersOfString", [](auto& s) { removeCharactersOfString(s, u""); }, u"banana", u"banana" },
        { "removeCharactersOfString", [](auto& s) { removeCharactersOfString(s, NSString()); }, u"banana", u"banana" },
        { "removeFeeds", removeFeeds, u"a\r\nb", u"ab" },
        { "removeFeeds", removeFeeds, u"\u2028a\tb\u0003\ufeff", u"a\tb" },
        { "removeSpaces", removeSpaces, u" a \t\u00a0b\n ", u"ab\n" },
        { "removeWhiteCharacters", removeWhiteCharacters, u" a \t\u00a0b\n\r", u"ab" },
        { "removeDigits", removeDigits, u"a1b22", u"ab" },
        { "removeDigits", removeDigits, u"\u0661x\u0967", u"x" },
        { "removeDigits", removeDigits, u"", u"" },
    });
}

// Runs of members deleted one run at a time must keep every other unit in its
// order, wherever the runs sit.
TEST(Editing, RemovingAgreesWithAFilterOnRandomText)
{
    const std::u16string_view alphabet = u"ab \t\n\r1\u00a0\u2028\u0663";
    // Membership is read from these bitmaps, so this test shows that the edits agree with them and
    // keep the order. Which units belong to a class is fixed by the rows of the test above.
    const std::uint8_t* white = whiteCharacterSetRep();
    const std::uint8_t* digits = digitCharacterSetRep();
    std::mt19937 random(11);
    for (int round = 0; round < 500; ++round) {
        std::u16string input;
        for (std::size_t i = random() % 30; i > 0; --i)
            input.push_back(alphabet[random() % alphabet.size()]);
        // The filter reads the untouched input on each call, never the receiver, which has been
        // edited by then.
        auto without = [&](auto isMember) {
            std::u16string kept;
            for (char16_t c : input) {
                if (!isMember(c))
                    kept.push_back(c);
            }
            return kept;
        };
        NSMutableString receiver { std::u16string_view(input) };
        removeWhiteCharacters(receiver);
        EXPECT_EQ(receiver, without([&](char16_t c) { return isCharacterInBitmap(white, c); })) << round;
        // The removal before this one shortened the receiver, so it is built again from the input.
        receiver = NSMutableString(std::u16string_view(input));
        removeDigits(receiver);
        EXPECT_EQ(receiver, without([&](char16_t c) { return isCharacterInBitmap(digits, c); })) << round;
        receiver = NSMutableString(std::u16string_view(input));
        removeCharactersOfString(receiver, u"a\n");
        EXPECT_EQ(receiver, without([](char16_t c) { return c == u'a' || c == u'\n'; })) << round;
    }
}

TEST(Editing, CollapsingInPlaceAnswersTheNewLength)
{
    struct Case {
        std::u16string_view input;
        bool feeds;
        std::u16string_view expected;
    };
    const Case blanks[] = {
        { u"a \t b\nc", false, u"a b\nc" },
        { u"a \t b\nc", true, u"a b c" },
        { u"  ", false, u" " },
        { u"", true, u"" },
        { u"abc", true, u"abc" },
        { u"\n\r\n x \u3000", true, u" x " },
    };
    for (const Case& c : blanks) {
        NSMutableString receiver(c.input);
        // The return value and the text are checked apart, since either could be wrong alone.
        EXPECT_EQ(removeMultipleSpacesAndFeeds(receiver, c.feeds), c.expected.size()) << NSString(c.input);
        EXPECT_EQ(receiver, c.expected) << NSString(c.input);
    }
    struct FeedCase {
        std::u16string_view input, expected;
    };
    // A run of line ends of any kind becomes one line feed. A lone \r is rewritten too, so "a\rb"
    // changes although its length doesn't.
    const FeedCase feeds[] = {
        { u"a\r\n\r\nb", u"a\nb" }, { u"a\rb", u"a\nb" }, { u"a\n\n", u"a\n" }, { u"\u2028\u2029", u"\n" },
        { u"ab", u"ab" }, { u"", u"" },
    };
    for (const FeedCase& c : feeds) {
        NSMutableString receiver(c.input);
        EXPECT_EQ(removeMultipleFeeds(receiver), c.expected.size()) << NSString(c.input);
        EXPECT_EQ(receiver, c.expected) << NSString(c.input);
    }
}

// The in-place collapse works in the receiver's own storage (it never moves)
// and gives exactly the copying operation's text, across the lengths where
// the eight-unit blocks start and end.
TEST(Editing, CollapsingInPlaceMatchesTheCopyAndKeepsTheStorage)
{
    testing::forEachVectorUnits([] {
        // The emoji takes two units and the draw picks single units, so the inputs also hold lone
        // surrogate halves. The generator is created inside the callback, which gives each call
        // the same texts.
        const std::u16string_view alphabet = u" \t\n\r\u00a0\u2028\u3000ab\u00e9\u4e2d\U0001F600";
        std::mt19937 random(5);
        // Lengths go up to 69, that is eight blocks of eight and a tail of five.
        for (int round = 0; round < 1000; ++round) {
            std::u16string input;
            for (std::size_t i = random() % 70; i > 0; --i)
                input.push_back(alphabet[random() % alphabet.size()]);
            // The copying form reads this string, which the edits never touch, so it can serve
            // both settings of feeds.
            const NSString original(input);
            for (bool feeds : { false, true }) {
                NSMutableString receiver { std::u16string_view(input) };
                // The pointer has to be taken before the edit; finding it unchanged afterwards
                // shows that the buffer was not replaced.
                const unichar* storage = receiver.characters();
                const std::uint32_t length = removeMultipleSpacesAndFeeds(receiver, feeds);
                EXPECT_EQ(receiver, stringByRemovingMultipleSpacesAndFeeds(original, feeds).view()) << round;
                EXPECT_EQ(length, receiver.length());
                EXPECT_EQ(receiver.characters(), storage) << round;
            }
            NSMutableString receiver { std::u16string_view(input) };
            const unichar* storage = receiver.characters();
            const std::uint32_t length = removeMultipleFeeds(receiver);
            EXPECT_EQ(length, receiver.length());
            EXPECT_EQ(receiver, stringByRemovingMultipleFeeds(original).view()) << round;
            EXPECT_EQ(receiver.characters(), storage) << round;
        }
    });
}

TEST(Editing, Tabs)
{
    // A tab reaches to the next multiple of the width, counted from the last line end. At width 4
    // the tab in "ab\tc" stands at column 2 and becomes two blanks, and the one in "abcd\te"
    // stands at column 4 and becomes four. Encoding replaces blanks only when they reach a stop:
    // in "abc d" the single blank at column 3 does, in "a  b" the two at columns 1 and 2 don't. A
    // blank before an existing tab is absorbed by it. Width 0 changes nothing.
    expectEdits({
        { "decodeTabs 4", [](auto& s) { decodeTabs(s, 4); }, u"ab\tc", u"ab  c" },
        { "decodeTabs 4", [](auto& s) { decodeTabs(s, 4); }, u"abcd\te", u"abcd    e" },
        { "decodeTabs 4", [](auto& s) { decodeTabs(s, 4); }, u"a\n\tb", u"a\n    b" },
        { "decodeTabs 4", [](auto& s) { decodeTabs(s, 4); }, u"\t\t", u"        " },
        { "decodeTabs 4", [](auto& s) { decodeTabs(s, 4); }, u"a\r\n\tb\t", u"a\r\n    b   " },
        { "decodeTabs 1", [](auto& s) { decodeTabs(s, 1); }, u"a\tb", u"a b" },
        { "decodeTabs 0", [](auto& s) { decodeTabs(s, 0); }, u"a\tb", u"a\tb" },
        { "encodeTabs 4", [](auto& s) { encodeTabs(s, 4); }, u"ab  c", u"ab\tc" },
        { "encodeTabs 4", [](auto& s) { encodeTabs(s, 4); }, u"abc d", u"abc\td" },
        { "encodeTabs 4", [](auto& s) { encodeTabs(s, 4); }, u"a  b", u"a  b" },
        { "encodeTabs 4", [](auto& s) { encodeTabs(s, 4); }, u"        x", u"\t\tx" },
        { "encodeTabs 4", [](auto& s) { encodeTabs(s, 4); }, u"a \t b", u"a\t b" },
        { "encodeTabs 4", [](auto& s) { encodeTabs(s, 4); }, u"ab\n  c  d", u"ab\n  c\t d" },
        { "encodeTabs 4", [](auto& s) { encodeTabs(s, 4); }, u"", u"" },
        { "encodeTabs 0", [](auto& s) { encodeTabs(s, 0); }, u"    x", u"    x" },
    });
}

// Compressing and then expanding gives back text of letters, blanks and line
// ends: each tab stands for exactly the blanks it replaced.
TEST(Editing, TabsRoundTrip)
{
    std::mt19937 random(3);
    for (int round = 0; round < 500; ++round) {
        // The input must hold no tabs of its own, since decoding would turn them into blanks and
        // the text would not come back.
        std::u16string input;
        // Three of the five units to draw from are blanks, which makes runs long enough to cross
        // tab stops.
        for (std::size_t i = random() % 40; i > 0; --i)
            input.push_back(u"a   \n"[random() % 5]);
        // At width 1 each column is a stop, so each blank turns into a tab of its own.
        for (std::uint32_t width : { 1u, 2u, 4u, 8u }) {
            NSMutableString receiver { std::u16string_view(input) };
            encodeTabs(receiver, width);
            // A tab replaces at least one blank, so encoding can't lengthen the text.
            EXPECT_LE(receiver.length(), input.size());
            // Decoding needs the width used for encoding, or the tabs would stand for other
            // numbers of blanks.
            decodeTabs(receiver, width);
            EXPECT_EQ(receiver, input) << "width " << width << " on '" << NSString(input) << "'";
        }
    }
}

TEST(Editing, Replacing)
{
    // The last argument asks for matching case: true tells A from a, false doesn't, and leaving it
    // out acts like true. Matches are taken from the left and don't overlap, so "aaaaa" with aa
    // turned into b gives two matches and a leftover a, "bba". A nil replacement deletes the
    // matches, and an empty search text matches nothing.
    expectEdits({
        { "replaceCharacter", [](auto& s) { replaceCharacter(s, u'a', u'x'); }, u"Aa", u"Ax" },
        { "replaceCharacter NO", [](auto& s) { replaceCharacter(s, u'a', u'x', false); }, u"Aa", u"xx" },
        { "replaceCharacter YES", [](auto& s) { replaceCharacter(s, u'a', u'x', true); }, u"Aa", u"Ax" },
        { "replaceCharacter NO", [](auto& s) { replaceCharacter(s, u'\u00e9', u'e', false); }, u"\u00c9t\u00e9", u"ete" },
        { "replaceString", [](auto& s) { replaceString(s, u".", u"::"); }, u"a.b.c", u"a::b::c" },
        { "replaceString", [](auto& s) { replaceString(s, u"aa", u"b"); }, u"aaaaa", u"bba" },
        { "replaceString", [](auto& s) { replaceString(s, u"x", NSString()); }, u"axbx", u"ab" },
        { "replaceString NO", [](auto& s) { replaceString(s, u"hello", u"bye", false); }, u"Hello HELLO", u"bye bye" },
        { "replaceString YES", [](auto& s) { replaceString(s, u"hello", u"bye", true); }, u"Hello hello", u"Hello bye" },
        { "deleteString", [](auto& s) { deleteString(s, u"ab"); }, u"xabyab", u"xy" },
        { "deleteString", [](auto& s) { deleteString(s, u""); }, u"xab", u"xab" },
    });
}

// An edit that finds nothing to change leaves the text and its storage as
// they were.
TEST(Editing, NothingMatchedLeavesTheReceiver)
{
    // The text has no x, z, digit, tab or line end in it, so none of the edits below finds
    // anything.
    const std::u16string_view text = u"hello, world";
    const Edit edits[] = {
        [](auto& s) { replaceCharacter(s, u'x', u'y'); },
        [](auto& s) { replaceCharacter(s, u'X', u'y', false); },
        [](auto& s) { replaceString(s, u"xyz", u"abc"); },
        [](auto& s) { replaceString(s, u"XYZ", u"abc", false); },
        [](auto& s) { deleteString(s, u"zz"); },
        [](auto& s) { removeCharacters(s, u'z'); },
        [](auto& s) { removeDigits(s); },
        [](auto& s) { removeFeeds(s); },
        [](auto& s) { removeMultipleFeeds(s); },
        [](auto& s) { trimDigits(s); },
        [](auto& s) { decodeTabs(s, 4); },
    };
    for (const Edit& edit : edits) {
        NSMutableString receiver(text);
        const unichar* storage = receiver.characters();
        edit(receiver);
        EXPECT_EQ(receiver, text);
        // Equal text is not enough here: an edit that wrote the same units into a new buffer would
        // fail on the pointer.
        EXPECT_EQ(receiver.characters(), storage);
    }
}

TEST(Editing, UnitsCaseTrimmingAndNormalisation)
{
    // The lambdas below capture this array by reference, which holds because they run before the
    // test returns.
    const unichar two[] = { u'x', u'y' };
    // An index equal to the length is valid for inserting and ignored for deleting; anything
    // beyond is ignored by both. A zero unit is appended like any other, so its expected view
    // carries an explicit length. Case changes can lengthen the text: İ becomes i and U+0307, ß
    // becomes SS. Normalising composes by default, 0 decomposes, 3 also splits the fi ligature,
    // and 9 leaves the text alone.
    expectEdits({
        { "deleteCharacter", [](auto& s) { deleteCharacter(s, 1); }, u"abc", u"ac" },
        { "deleteCharacter past the end", [](auto& s) { deleteCharacter(s, 3); }, u"abc", u"abc" },
        { "insertCharacter", [](auto& s) { insertCharacter(s, u'b', 1); }, u"ac", u"abc" },
        { "insertCharacter at the end", [](auto& s) { insertCharacter(s, u'c', 2); }, u"ab", u"abc" },
        { "insertCharacter past the end", [](auto& s) { insertCharacter(s, u'c', 3); }, u"ab", u"ab" },
        { "appendCharacter", [](auto& s) { appendCharacter(s, u'\0'); }, u"a", std::u16string_view(u"a\0", 2) },
        { "appendCharacters", [&](auto& s) { appendCharacters(s, two, 2); }, u"a", u"axy" },
        { "appendCharacters 0", [&](auto& s) { appendCharacters(s, two, 0); }, u"a", u"a" },
        { "appendCharacters null", [](auto& s) { appendCharacters(s, nullptr, 3); }, u"a", u"a" },
        { "appendTrimmedString", [](auto& s) { appendTrimmedString(s, u" x "); }, u"a", u"ax" },
        { "appendTrimmedString", [](auto& s) { appendTrimmedString(s, u"\r\n x y\t"); }, u"a", u"ax y" },
        { "appendTrimmedString nil", [](auto& s) { appendTrimmedString(s, NSString()); }, u"a", u"a" },
        { "lowercase", lowercase, u"\u00c4BC\u0130", u"\u00e4bci\u0307" },
        { "uppercase", uppercase, u"stra\u00dfe", u"STRASSE" },
        { "capitalize", capitalize, u"hello wORLD", u"Hello World" },
        { "trimWhiteSpaces", trimWhiteSpaces, u" \n a b \t", u"a b" },
        { "trimDigits", trimDigits, u"12ab34", u"ab" },
        { "trimDigits", trimDigits, u"1a2", u"a" },
        { "trimDigits", trimDigits, u"123", u"" },
        { "trimDigits", trimDigits, u"\u0661a\u0662", u"a" },
        { "normalizeString", [](auto& s) { normalizeString(s); }, u"e\u0301", u"\u00e9" },
        { "normalizeString D", [](auto& s) { normalizeString(s, 0); }, u"\u00e9", u"e\u0301" },
        { "normalizeString KC", [](auto& s) { normalizeString(s, 3); }, u"\ufb01", u"fi" },
        { "normalizeString 9", [](auto& s) { normalizeString(s, 9); }, u"e\u0301", u"e\u0301" },
    });
}

} // namespace
} // namespace welmo
