/*
 * Fixes what the trimming and collapsing operations answer, both as text and as object identity.
 * Each table row pairs one input with an Expected for several operations, and expectResult turns
 * that into an identity check or a comparison of text. The range functions are compared by
 * location and length instead. Two further tests set the collapsing and digit removal against
 * plain loops, one at lengths around 512 units and one, for the collapse of blanks, on random text
 * from a constant seed.
 */
#include "welmo/strings/trimming.hpp"

#include "welmo/characters/character_classes.hpp"

#include "support/vector_units.hpp"

#include <gtest/gtest.h>
#include <random>

namespace welmo {
namespace {

// What a result is: the receiver itself, the shared empty string, or new text.
struct Expected {
    // Receiver and Empty are judged by identity alone, so an equal copy or a fresh string of
    // length zero fails them. Text needs equal units in an object other than the receiver.
    enum Kind { Receiver, Empty, Text } kind;
    // A view that owns nothing; the tables fill it from literals, which outlive every use. It
    // stays empty for the two identity kinds.
    std::u16string_view text = {};
};
constexpr Expected kReceiver { Expected::Receiver };
constexpr Expected kEmpty { Expected::Empty };
constexpr Expected text(std::u16string_view t) { return { Expected::Text, t }; }

// The operation string is only a label for the failure message; the caller has already made the
// call and passes its result.
void expectResult(const NSString& receiver, const NSString& result, const Expected& expected, const char* operation)
{
    switch (expected.kind) {
    case Expected::Receiver:
        EXPECT_TRUE(result.isSameObject(receiver)) << operation << " on '" << receiver << "' gave '" << result << "'";
        break;
    case Expected::Empty:
        EXPECT_TRUE(result.isSameObject(NSString::empty())) << operation << " on '" << receiver << "' gave '" << result << "'";
        break;
    case Expected::Text:
        // Matters where the text comes out equal to the input: collapsing "a b" gives "a b" again,
        // but as a new string.
        EXPECT_FALSE(result.isSameObject(receiver)) << operation << " on '" << receiver << "'";
        EXPECT_EQ(result, expected.text) << operation << " on '" << receiver << "'";
        break;
    }
}

TEST(Trimming, CollapsingRuns)
{
    struct Case {
        std::u16string_view input;
        Expected spaces, white, feeds;
    };
    // The first column collapses blanks and leaves feeds, the second turns blanks and feeds
    // together into one space, the third turns a run of feeds into one \n. So \r\n\r\n, four
    // units, is untouched in the first, one space in the second and one \n in the third. U+2028
    // counts as a feed. A lone space is a run too, which is why "a b" gives new text in the first
    // two columns and the receiver in the third.
    const Case cases[] = {
        { u"  a \t b\n\nc ", text(u" a b\n\nc "), text(u" a b c "), text(u"  a \t b\nc ") },
        { u"abc", kReceiver, kReceiver, kReceiver },
        { u"", kReceiver, kReceiver, kReceiver },
        { u"\t", text(u" "), text(u" "), kReceiver },
        { u"a\r\n\r\nb\rc", kReceiver, text(u"a b c"), text(u"a\nb\nc") },
        { u"a b", text(u"a b"), text(u"a b"), kReceiver },
        { u"\u00a0\u3000x\u2028", text(u" x\u2028"), text(u" x "), text(u"\u00a0\u3000x\n") },
    };
    for (const Case& c : cases) {
        const NSString receiver(c.input);
        // The flag says whether feeds belong to the runs; it picks the first or second column.
        expectResult(receiver, stringByRemovingMultipleSpacesAndFeeds(receiver, false), c.spaces, "spaces");
        expectResult(receiver, stringByRemovingMultipleSpacesAndFeeds(receiver, true), c.white, "white");
        expectResult(receiver, stringByRemovingMultipleFeeds(receiver), c.feeds, "feeds");
    }
}

TEST(Trimming, EndsByClass)
{
    struct Case {
        std::u16string_view input;
        Expected feeds, leftSpaces, leftWhite, rightSpaces, rightWhite, bothSpaces, bothWhite;
    };
    // The feeds column trims the right end only: \nab\n\r keeps its first \n. The space columns
    // stop at a feed, so " \n a" loses one unit on the left, while the white columns go through it
    // to the a. When nothing is trimmed the receiver itself comes back, but an empty receiver
    // gives the shared empty string, where the collapsing test above expects the receiver.
    const Case cases[] = {
        { u"\nab\n\r", text(u"\nab"), kReceiver, text(u"ab\n\r"), kReceiver, text(u"\nab"), kReceiver, text(u"ab") },
        { u"\n\n", kEmpty, kReceiver, kEmpty, kReceiver, kEmpty, kReceiver, kEmpty },
        { u" \n a", kReceiver, text(u"\n a"), text(u"a"), kReceiver, kReceiver, text(u"\n a"), text(u"a") },
        { u" \t\n ", kReceiver, text(u"\n "), kEmpty, text(u" \t\n"), kEmpty, text(u"\n"), kEmpty },
        { u"a", kReceiver, kReceiver, kReceiver, kReceiver, kReceiver, kReceiver, kReceiver },
        { u"", kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty },
        { u"\u00a0a\u00a0", kReceiver, text(u"a\u00a0"), text(u"a\u00a0"), text(u"\u00a0a"), text(u"\u00a0a"), text(u"a"), text(u"a") },
    };
    for (const Case& c : cases) {
        const NSString receiver(c.input);
        expectResult(receiver, stringByTrimmingFeeds(receiver), c.feeds, "feeds");
        expectResult(receiver, stringByTrimmingSpacesOfLeftSideAndFeeds(receiver, false), c.leftSpaces, "left spaces");
        expectResult(receiver, stringByTrimmingSpacesOfLeftSideAndFeeds(receiver, true), c.leftWhite, "left white");
        expectResult(receiver, stringByTrimmingSpacesOfRightSideAndFeeds(receiver, false), c.rightSpaces, "right spaces");
        expectResult(receiver, stringByTrimmingSpacesOfRightSideAndFeeds(receiver, true), c.rightWhite, "right white");
        expectResult(receiver, stringByTrimmingSpacesAndFeeds(receiver, false), c.bothSpaces, "both spaces");
        expectResult(receiver, stringByTrimmingSpacesAndFeeds(receiver, true), c.bothWhite, "both white");
    }
}

TEST(Trimming, InsideARange)
{
    struct Case {
        std::u16string_view input;
        NSRange range;
        // Positions count from the start of the receiver, not from the start of the given range.
        NSRange white, spaces;
        Expected spacesText;
    };
    // In the first row units 0 to 4 are two blanks, ab and a blank, which leaves { 2, 2 }. A range
    // of blanks alone shrinks to length zero at its end, { 2, 0 }, and not at its start. Blanks
    // outside the range play no part, and an empty range at the very end of the text is accepted.
    const Case cases[] = {
        { u"  ab  x", { 0, 5 }, { 2, 2 }, { 2, 2 }, text(u"ab") },
        { u"  ab  x", { 0, 2 }, { 2, 0 }, { 2, 0 }, kEmpty },
        { u"  ab  x", { 0, 7 }, { 2, 5 }, { 2, 5 }, text(u"ab  x") },
        { u"\na\n", { 0, 3 }, { 1, 1 }, { 0, 3 }, text(u"\na\n") },
        { u"abc", { 1, 1 }, { 1, 1 }, { 1, 1 }, text(u"b") },
        { u"abc", { 3, 0 }, { 3, 0 }, { 3, 0 }, kEmpty },
        { u"abc", { 0, 3 }, { 0, 3 }, { 0, 3 }, text(u"abc") }, // a new string, even when whole
    };
    for (const Case& c : cases) {
        const NSString receiver(c.input);
        EXPECT_EQ(trimWhiteSpacesInRange(receiver, c.range), c.white) << receiver;
        // With the flag set, trimSpacesInRange must agree with trimWhiteSpacesInRange, so both are
        // held to the same column.
        EXPECT_EQ(trimSpacesInRange(receiver, c.range, true), c.white) << receiver;
        EXPECT_EQ(trimSpacesInRange(receiver, c.range, false), c.spaces) << receiver;
        expectResult(receiver, stringByTrimmingSpacesInRange(receiver, c.range, false), c.spacesText, "in range");
    }
}

TEST(Trimming, PlatformTrimIsANewString)
{
    const NSString receiver(u"a");
    const NSString trimmed = stringByTrimmingWhiteSpaces(receiver);
    EXPECT_EQ(trimmed, u"a");
    // Differs from stringByTrimmingSpacesAndFeeds, which answers the receiver itself for this same
    // text.
    EXPECT_FALSE(trimmed.isSameObject(receiver));
    EXPECT_EQ(stringByTrimmingWhiteSpaces(u" \t\n x y \u3000"), u"x y");
    EXPECT_TRUE(stringByTrimmingWhiteSpaces(NSString()).isNil());
}

TEST(Trimming, CharactersAndDigits)
{
    struct Case {
        std::u16string_view input;
        unichar c;
        Expected both, prefix, suffix;
    };
    // The whole run at an end goes, and the * between a and b stays. A text made only of the
    // character, like an empty one, gives the shared empty string from all three operations.
    const Case cases[] = {
        { u"**a*b**", u'*', text(u"a*b"), text(u"a*b**"), text(u"**a*b") },
        { u"***", u'*', kEmpty, kEmpty, kEmpty },
        { u"", u'*', kEmpty, kEmpty, kEmpty },
        { u"007", u'0', text(u"7"), text(u"7"), kReceiver },
        { u"000", u'0', kEmpty, kEmpty, kEmpty },
        { u"a//", u'/', text(u"a"), kReceiver, text(u"a") },
    };
    for (const Case& c : cases) {
        const NSString receiver(c.input);
        expectResult(receiver, stringByTrimmingCharacter(receiver, c.c), c.both, "character");
        expectResult(receiver, stringByTrimmingPrefixCharacter(receiver, c.c), c.prefix, "prefix");
        expectResult(receiver, stringByTrimmingSuffixCharacter(receiver, c.c), c.suffix, "suffix");
    }

    struct DigitCase {
        std::u16string_view input;
        Expected trimmed, removed;
    };
    // Trimming stops at the first non-digit from either end, so a1b2 keeps its 1, while removing
    // drops both digits. For 1234 the trim must answer the shared empty string; the removal need
    // only give a zero-length string that is not the receiver. The Arabic-Indic digits U+0661 and
    // U+0662 count as digits.
    const DigitCase digitCases[] = {
        { u"12ab34", text(u"ab"), text(u"ab") },
        { u"1234", kEmpty, text(u"") },
        { u"a1b2", text(u"a1b"), text(u"ab") },
        { u"ab", kReceiver, kReceiver },
        { u"\u0661a\u0662", text(u"a"), text(u"a") },
    };
    for (const DigitCase& c : digitCases) {
        const NSString receiver(c.input);
        expectResult(receiver, stringByTrimmingDigits(receiver), c.trimmed, "trim digits");
        expectResult(receiver, stringByRemovingDigits(receiver), c.removed, "remove digits");
    }
}

// The compacting operations give the same text whatever the length of the
// receiver; 512 and 513 units sit on either side of a work-buffer size.
TEST(Trimming, BufferOperationsAgreeAcrossLengths)
{
    for (std::size_t length : { 511u, 512u, 513u, 1025u }) {
        std::u16string input, collapsedWhite, collapsedFeeds, withoutDigits;
        for (std::size_t i = 0; input.size() < length; ++i) {
            // The pattern repeats every nine units. At length 512 the text ends with a full run of
            // blanks and feeds in units 506 to 511, and at 513 the digit after that run is the one
            // unit beyond 512.
            const char16_t c = u"ab  \t\n\r\n9"[i % 9];
            input.push_back(c);
        }
        // Reference: one pass, written plainly.
        auto collapse = [&](auto inRun, char16_t replacement) {
            std::u16string out;
            for (std::size_t i = 0; i < input.size(); ++i) {
                if (!inRun(input[i])) {
                    out.push_back(input[i]);
                } else if (i == 0 || !inRun(input[i - 1])) {
                    // Written at the first unit of a run only. The test looks back into the input,
                    // not the output, so unit 0 needs its own condition.
                    out.push_back(replacement);
                }
            }
            return out;
        };
        // Four units suffice because the pattern holds no other blanks. One period, ab, two
        // spaces, \t\n\r\n and 9, becomes "ab 9" here; collapsing feeds alone keeps the spaces and
        // the tab and leaves one \n.
        collapsedWhite = collapse([](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }, u' ');
        collapsedFeeds = collapse([](char16_t c) { return c == u'\n' || c == u'\r'; }, u'\n');
        for (char16_t c : input) {
            if (c != u'9')
                withoutDigits.push_back(c);
        }
        const NSString receiver(input);
        EXPECT_EQ(stringByRemovingMultipleSpacesAndFeeds(receiver, true), collapsedWhite) << length;
        EXPECT_EQ(stringByRemovingMultipleFeeds(receiver), collapsedFeeds) << length;
        EXPECT_EQ(stringByRemovingDigits(receiver), withoutDigits) << length;
    }
}

// The collapse takes eight units at a time where it can; random text over an
// alphabet of blanks and non-blanks of every width must come out as the plain
// one-unit-at-a-time reference says.
TEST(Trimming, CollapsingAgreesWithAPlainReferenceOnRandomText)
{
    testing::forEachVectorUnits([] {
        // U+1F600 takes up two units of this view, so a draw by index can pick either half alone,
        // and unpaired surrogates occur in the input.
        const std::u16string_view alphabet = u" \t\n\r\u0003\u000b\u0085\u00a0\u1680\u2000\u2028\u3000\ufeffa\u00e9\u4e2d\U0001F600";
        std::mt19937 random(7);
        for (int round = 0; round < 2000; ++round) {
            std::u16string input;
            // Odd rounds stay below 40 units and even ones below 120, starting from zero, so empty
            // text is drawn as well.
            const std::size_t length = random() % (round % 2 ? 40 : 120);
            // Every third round only ASCII, which the blocks decide by comparisons alone.
            for (std::size_t i = 0; i < length; ++i)
                input.push_back(round % 3 == 0 ? u"ab \t\n\r\u0003"[random() % 7] : alphabet[random() % alphabet.size()]);
            for (bool feeds : { false, true }) {
                const std::uint8_t* bits = feeds ? whiteCharacterSetRep() : spaceCharacterSetRep();
                std::u16string expected;
                // True while the unit before was in the class; only the first unit of a run writes
                // a space.
                bool previous = false;
                for (char16_t c : input) {
                    const bool in = isCharacterInBitmap(bits, c);
                    if (!in)
                        expected.push_back(c);
                    else if (!previous)
                        expected.push_back(u' ');
                    previous = in;
                }
                EXPECT_EQ(stringByRemovingMultipleSpacesAndFeeds(NSString(input), feeds), expected)
                    << "round " << round << (feeds ? " with feeds" : "");
            }
        }
    });
}

} // namespace
} // namespace welmo
