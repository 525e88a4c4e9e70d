/*
 * Checks the hex dump, the platform normalisation, the six transliterations and the two text
 * reflows, first through tables of exact results and then through random text compared with slow
 * references written here. Every transliteration is listed once in kTransliterations beside the
 * one-unit fold it must equal, and that table drives the empty, nil, surrogate and random checks.
 * The expected text of the random check comes from reference(), which composes first and folds
 * afterwards. The random generators are built with a constant seed inside the lambda given to
 * forEachVectorUnits, so each run of the lambda sees the same texts.
 */
#include "welmo/strings/transliteration.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/characters/folding_tables.hpp"
#include "welmo/platform/foundation/string_services.hpp"

#include "support/vector_units.hpp"

#include <gtest/gtest.h>
#include <random>

namespace welmo {
namespace {

using Transliteration = NSString (*)(const NSString&);

// The name is more than a label for messages: SurrogatePairsStayWhole searches it to decide what a
// surrogate must become, so renaming an entry can change what is expected of it.
struct Named {
    const char* name;
    Transliteration operation;
    // Has to be the one-unit counterpart of operation, since the random test demands that both
    // give equal text.
    unichar (*fold)(unichar);
};
const Named kTransliterations[] = {
    { "nonUmlautedString", nonUmlautedString, umlautsToAscii },
    { "lowercaseNonUmlautedString", lowercaseNonUmlautedString, umlautsToLowerAscii },
    { "uppercaseNonUmlautedString", uppercaseNonUmlautedString, umlautsToUpperAscii },
    { "asciiString", asciiString, toAscii },
    { "lowercaseAsciiString", lowercaseAsciiString, toLowerAscii },
    { "uppercaseAsciiString", uppercaseAsciiString, toUpperAscii },
};

// Form C by the platform, then every unit through the one-unit fold.
std::u16string reference(std::u16string_view text, unichar (*fold)(unichar))
{
    NSMutableString normalised(text);
    // Composing must come before the fold. The pair e, U+0301 becomes the single unit U+00E9 and
    // then folds to one letter; folded first, it would still be two units.
    CFStringNormalize(normalised, kCFStringNormalizationFormC);
    std::u16string folded(normalised.view());
    // One unit in, one unit out: after normalisation the length is fixed, and the halves of a
    // surrogate pair are folded separately.
    for (unichar& c : folded)
        c = fold(c);
    return folded;
}

TEST(Transliteration, Dump)
{
    EXPECT_EQ(dump(u"AB", u" "), u"0041 0042");
    // A nil separator and an empty one both join the groups directly.
    EXPECT_EQ(dump(u"AB", NSString()), u"00410042");
    EXPECT_EQ(dump(u"AB", u""), u"00410042");
    EXPECT_EQ(dump(u"\u00e9", u", "), u"00e9");
    // U+FEFF is dumped like any other unit, and U+1F600 appears as its two surrogates, so four
    // groups come from three characters.
    EXPECT_EQ(dump(u"\uFEFFa\U0001F600", u"-"), u"feff-0061-d83d-de00");
    EXPECT_EQ(dump(u"", u" "), u"");
    EXPECT_EQ(dump(NSString(), u" "), u"");
}

TEST(Transliteration, Normalisation)
{
    const NSString decomposed(u"e\u0301");
    EXPECT_EQ(normalizedString(decomposed), u"\u00e9");
    EXPECT_EQ(decomposed, u"e\u0301");
    // The number selects the CFString form: 0 is D, 1 is KD, 2 is C and 3 is KC. Only the K forms
    // split the ligature U+FB01 into two letters, which tells 1 from 0 and 3 from 2.
    EXPECT_EQ(normalizedString(u"\u00e9", 0), u"e\u0301");
    EXPECT_EQ(normalizedString(u"\ufb01", 1), u"fi");
    EXPECT_EQ(normalizedString(u"\ufb01", 2), u"\ufb01");
    EXPECT_EQ(normalizedString(u"\ufb01", 3), u"fi");
    // Form 12 lies outside those four; the text comes back still decomposed, not composed as by
    // default.
    EXPECT_EQ(normalizedString(decomposed, 12), u"e\u0301");
    const NSString empty(u"");
    EXPECT_TRUE(normalizedString(empty).isSameObject(empty));
    EXPECT_TRUE(normalizedString(empty, 0).isSameObject(empty));
    EXPECT_TRUE(normalizedString(NSString()).isNil());
    // A copy even when the text is in the form already.
    const NSString composed(u"\u00e9");
    EXPECT_FALSE(normalizedString(composed).isSameObject(composed));
}

TEST(Transliteration, Cases)
{
    struct Case {
        Transliteration operation;
        std::u16string_view input, expected;
    };
    // The umlaut folds keep a unit they have no letter for, such as U+0152, while the ASCII folds
    // put one space in its place. U+00DF becomes a single s, so the length holds. Case mapping
    // reaches past ASCII in the umlaut folds (U+0394 to U+03B4), and the rows with braces,
    // brackets and @ check the units next to the letter ranges, which must not change case.
    const Case cases[] = {
        { nonUmlautedString, u"Cr\u00e8me Br\u00fbl\u00e9e", u"Creme Brulee" },
        { nonUmlautedString, u"e\u0301", u"e" },
        { nonUmlautedString, u"\u0152uvre", u"\u0152uvre" },
        { nonUmlautedString, u"a\u0301\u0316", u"a\u0316" }, // composed around the mark below, which stays
        { nonUmlautedString, u"\u1161", u"\u1161" },
        { asciiString, u"\u0152uvre", u" uvre" },
        { asciiString, u"na\u00efve \u00df", u"naive s" },
        { asciiString, u"\u4e2d\u6587", u"  " },
        { asciiString, u"x\u0316", u"x " },
        { asciiString, u"u\u0308ber", u"uber" },
        { uppercaseNonUmlautedString, u"stra\u00dfe", u"STRASE" },
        { lowercaseNonUmlautedString, u"\u00c4RGER \u0394", u"arger \u03b4" },
        { lowercaseAsciiString, u"\u00c0\u00c9\u00ce", u"aei" },
        { uppercaseAsciiString, u"\u00e0\u00e9\u00ee", u"AEI" },
        { uppercaseAsciiString, u"\u00e0{z}", u"A{Z}" },
        { lowercaseAsciiString, u"[A]@Z", u"[a]@z" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.operation(NSString(c.input)), c.expected) << NSString(c.input);
    for (const Named& t : kTransliterations) {
        const NSString empty(u"");
        EXPECT_TRUE(t.operation(empty).isSameObject(NSString::empty())) << t.name;
        EXPECT_TRUE(t.operation(NSString()).isNil()) << t.name;
        // Four of the six operations have nothing to change in this text, yet they too must answer
        // a new object.
        const NSString plain(u"abc");
        EXPECT_FALSE(t.operation(plain).isSameObject(plain)) << t.name;
    }
}

// Each half of a surrogate pair goes the same way: both kept, or both
// spaces; a pair is never cut in two.
TEST(Transliteration, SurrogatePairsStayWhole)
{
    // Nine units, none of which form C joins or splits, so index i names the same character before
    // and after the operation.
    const NSString text(u"a\U0001F600\u00e9\U00020000\U0001D11Ez");
    for (const Named& t : kTransliterations) {
        const NSString result = t.operation(text);
        ASSERT_EQ(result.length(), text.length()) << t.name;
        // Leaving out the first letter lets one search match both asciiString and names such as
        // lowercaseAsciiString.
        const bool ascii = std::string_view(t.name).find("scii") != std::string_view::npos;
        for (std::uint32_t i = 0; i < text.length(); ++i) {
            const unichar c = text.characterAtIndex(i);
            if (c >= 0xD800 && c <= 0xDFFF) {
                EXPECT_EQ(result.characterAtIndex(i), ascii ? u' ' : c) << t.name << " at " << i;
            }
        }
    }
}

// Random text of every kind of unit that form C and the tables treat apart,
// from a few units up to several blocks, against form C and a unit-by-unit
// fold. Long runs of plain text put the changes at every distance from a
// block's end.
TEST(Transliteration, AgreesWithFormCAndAUnitByUnitFold)
{
    testing::forEachVectorUnits([] {
        // Form C changes the length of some pieces: e, U+0301 shrinks to one unit, U+0344 grows to
        // two, and U+1D15E grows from two units to four. The lone halves D800 and DC00 can land
        // side by side and make a valid pair.
        const std::u16string_view pieces[] = {
            u"a", u"Z", u" ", u"\n", u"\u00e9", u"\u00df", u"\u0152", u"e\u0301", u"a\u0301\u0316", u"\u0344",
            u"\u1100\u1161", u"\uf900", u"\u4e2d", u"\U0001F600", u"\U0001D15E", u"\xD800", u"\xDC00", u"\u0301",
            u"\u0394\u03ac", u"abcdefghij",
        };
        std::mt19937 random(29);
        for (int round = 0; round < 300; ++round) {
            std::u16string text;
            // Every tenth round asks for 9000 to 12999 units, the others for at most 59. Pieces
            // are appended whole, so the text may run a little past this length.
            const std::size_t length = round % 10 == 0 ? 9000 + random() % 4000 : random() % 60;
            const bool mostlyPlain = round % 3 == 0;
            while (text.size() < length) {
                const std::size_t pick = random() % std::size(pieces);
                text.append(mostlyPlain && random() % 50 ? std::u16string_view(u"plain text ") : pieces[pick]);
            }
            for (const Named& t : kTransliterations)
                ASSERT_EQ(t.operation(NSString(text)), reference(text, t.fold)) << t.name << " round " << round;
        }
    });
}

TEST(Transliteration, ReformattedString)
{
    struct Case {
        std::u16string_view input, expected;
    };
    // Only \n is a line end here: one becomes a space, two or more become exactly two, and those
    // at either end are dropped. Blanks between two of them do not separate them, so a, \n, two
    // spaces, \n, b still gives a paragraph break. The \r\n and U+2028 rows come back unchanged,
    // unlike in reformattedMailing.
    const Case cases[] = {
        { u"one\ntwo\n\nthree\n", u"one two\n\nthree" },
        { u"\n\nfirst", u"first" },
        { u"a\r\n\r\nb", u"a\r\n\r\nb" },
        { u"a\n\n\n\nb", u"a\n\nb" },
        { u"  one  \t two \n  three\n", u"one two three" },
        { u"a\n   ", u"a" },
        { u"a\n  \nb", u"a\n\nb" },
        { u"a\u2028\u2028b", u"a\u2028\u2028b" },
        { u"", u"" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(reformattedString(NSString(c.input)), c.expected) << NSString(c.input);
}

TEST(Transliteration, ReformattedMailing)
{
    struct Case {
        std::u16string_view input, expected;
    };
    // In the row with \n and a tab, the feed gives one space and the tab run another, hence two
    // spaces. In the "-- " row the space before the feed already separates the words, so no second
    // one is added.
    const Case cases[] = {
        { u"Hello\nworld\n\n> quoted\n> more\n-- \nme", u"Hello world\n\n> quoted\n> more\n-- me" },
        { u"a\n b", u"a\n b" },
        { u"a  b\n", u"a b" },
        { u"a\r\nb", u"a b" },
        { u"a \nb", u"a b" },
        { u"a\n\tb", u"a  b" },
        { u"a\n\n\n", u"a\n\n" },
        { u"a\r\n\r\nb", u"a\n\nb" },
        { u"a\n/b\n}c\n-d\n>e", u"a\n/b\n}c\n-d\n>e" },
        { u"\nb", u"b" },
        { u"\n\nb", u"\n\nb" },
        { u"  a", u" a" },
        { u"a\u2028b\u00a0\u00a0c", u"a b c" },
        { u"a\r\rb", u"a\n\nb" },
        { u"", u"" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(reformattedMailing(NSString(c.input)), c.expected) << NSString(c.input);
    EXPECT_TRUE(reformattedMailing(u"").isSameObject(NSString::empty()));
    EXPECT_TRUE(reformattedMailing(u"\n").isSameObject(NSString::empty()));
    EXPECT_TRUE(reformattedMailing(NSString()).isNil());
}

// The reflow of a mail body copies plain text eight units at a time; on
// random text it must agree with the rule applied one unit at a time.
TEST(Transliteration, ReformattedMailingAgreesWithTheRuleOneUnitAtATime)
{
    testing::forEachVectorUnits([] {
        const std::uint8_t* space = spaceCharacterSetRep();
        const std::uint8_t* white = whiteCharacterSetRep();
        auto reflow = [&](std::u16string_view u) {
            std::u16string w;
            const std::size_t n = u.size();
            std::size_t i = 0;
            while (i < n) {
                // Counts line ends, not units: \r\n is one, so a\r\n\r\nb gives 2, as does a\r\rb.
                int k = 0;
                while (i < n && isFeedCharacter(u[i])) {
                    const unichar c = u[i++];
                    ++k;
                    if (c == u'\r' && i < n && u[i] == u'\n')
                        ++i;
                }
                // Two or more line ends become exactly two newlines, at the start and end of the
                // text as well; a single one there leaves nothing unless a kept line start
                // follows.
                if (k >= 2) {
                    w += u"\n\n";
                } else if (k == 1 && i < n) {
                    // A line that opens with a slash, space, hyphen, > or } keeps its break.
                    // Otherwise the break turns into a space, unless the output is empty or
                    // already ends in white, so "a \nb" gives "a b".
                    if (std::u16string_view(u"/ ->}").find(u[i]) != std::u16string_view::npos)
                        w += u'\n';
                    else if (!w.empty() && !isCharacterInBitmap(white, w.back()))
                        w += u' ';
                }
                if (i < n) {
                    const std::size_t from = i;
                    while (i < n && isCharacterInBitmap(space, u[i]))
                        ++i;
                    if (i > from)
                        w += u' ';
                    // A run of blanks may stop at a feed, which must go back to the counting loop
                    // above instead of being copied. Each pass still advances, by the blanks or by
                    // this unit.
                    if (i < n && !isFeedCharacter(u[i]))
                        w += u[i++];
                }
            }
            return w;
        };
        // A piece ending in \r may be followed by one starting with \n, so \r\n also arises across
        // pieces.
        const std::u16string_view pieces[] = {
            u"word", u"longer words of plain text", u" ", u"  ", u"\t", u"\n", u"\r\n", u"\r", u"\u2028", u"\u00a0",
            u"> ", u"-", u"/", u"}", u"\u00e9t\u00e9", u"\u4e2d", u"\x7f", u"\u0003",
        };
        std::mt19937 random(37);
        for (int round = 0; round < 3000; ++round) {
            std::u16string text;
            for (std::size_t count = random() % 30; count > 0; --count)
                text += pieces[random() % std::size(pieces)];
            ASSERT_EQ(reformattedMailing(NSString(text)), reflow(text)) << NSString(text);
        }
    });
}

} // namespace
} // namespace welmo
