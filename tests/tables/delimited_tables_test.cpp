#include "welmo/tables/delimited_tables.hpp"

#include "welmo/characters/character_classes.hpp"
#include "welmo/strings/editing.hpp"
#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <random>

namespace welmo {
namespace {

// The splitter as its steps read: one unit at a time over a copy of the text,
// fields made by copying, doubled quotes made single afterwards.
Table plainSplit(std::u16string_view text, unichar separator, bool quoted, std::uint32_t& columns)
{
    Table table;
    TableRow row;
    std::size_t fieldStart = 0, largest = 0;
    bool inQuotes = false, doubled = false;
    const auto take = [&](std::size_t end) {
        std::u16string_view units = text.substr(fieldStart, end - fieldStart);
        if (quoted && !units.empty() && units[0] == u'"')
            units = units.size() >= 2 ? units.substr(1, units.size() - 2) : std::u16string_view();
        NSMutableString field(units);
        if (doubled)
            replaceString(field, NSString(u"\"\""), NSString(u"\""));
        row.push_back(NSString(field));
    };
    const auto endRow = [&](std::size_t i) {
        if (i > fieldStart)
            take(i);
        if (!row.empty()) {
            largest = std::max(largest, row.size());
            table.push_back(row);
            row.clear();
        }
        doubled = false;
        fieldStart = i + 1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unichar c = text[i];
        if (quoted && c == u'"') {
            if (inQuotes && i + 1 < text.size() && text[i + 1] == u'"') {
                doubled = true;
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
        } else if (isFeedCharacter(c) && !inQuotes) {
            endRow(i);
        } else if (c == separator && !inQuotes) {
            take(i);
            doubled = false;
            fieldStart = i + 1;
        }
    }
    if (!inQuotes)
        endRow(text.size());
    columns = static_cast<std::uint32_t>(largest);
    return table;
}

struct SplitCase {
    std::u16string_view text;
    unichar separator;
    bool quoted;
    Table rows;
    std::uint32_t columns;
};

TEST(DelimitedTables, Splitting)
{
    using namespace std::literals;
    const SplitCase cases[] = {
        { u"", u',', true, {}, 0 },
        { u"a,b\nc,d\n", u',', true, { { u"a", u"b" }, { u"c", u"d" } }, 2 },
        { u"a,\"b,c\",d", u',', true, { { u"a", u"b,c", u"d" } }, 3 },
        { u"\"\"\"hi\"\"\"", u',', true, { { u"\"hi\"" } }, 1 },                // doubled quotes
        { u"\"a\"\"\",b", u',', true, { { u"a\"", u"b" } }, 2 },
        { u"\"\"\"\"", u',', true, { { u"\"" } }, 1 },
        { u"\"\",x", u',', true, { { u"", u"x" } }, 2 },                       // an empty quoted field
        { u"a,,b", u',', true, { { u"a", u"", u"b" } }, 3 },
        { u"a,b,\n", u',', true, { { u"a", u"b" } }, 2 },                      // no empty trailing field
        { u",\n", u',', true, { { u"" } }, 1 },
        { u"a\n\nb\r\nc", u',', true, { { u"a" }, { u"b" }, { u"c" } }, 1 },    // empty lines, CR LF
        { u"a\n1,2,3\n", u',', true, { { u"a" }, { u"1", u"2", u"3" } }, 3 },   // ragged rows
        { u"\"x\ny\",z", u',', true, { { u"x\ny", u"z" } }, 2 },               // a quoted line end
        { u"\"x\r\ny\"", u',', true, { { u"x\r\ny" } }, 1 },
        { u"a,b", u',', true, { { u"a", u"b" } }, 2 },                         // no final line end
        { u"a,\"b\"", u',', true, { { u"a", u"b" } }, 2 },                     // ends with a closing quote
        { u"a\nb,\"c\nd", u',', true, { { u"a" } }, 1 },                       // ends in an unclosed quote
        { u"a\"b,c\"d,e", u',', true, { { u"a\"b,c\"d", u"e" } }, 2 },        // a quote inside an unquoted field
        { u"\"ab\"cd,e", u',', true, { { u"ab\"c", u"e" } }, 2 },              // loses its first and last unit
        { u"\"a\"\tb", u'\t', false, { { u"\"a\"", u"b" } }, 2 },             // quoting off
        { u"a\"\tb\n", u'\t', false, { { u"a\"", u"b" } }, 2 },
        { u"a\u2028b\u2029c\u0003d\u000ce\ufeffg\ufffch", u',', true,
          { { u"a" }, { u"b" }, { u"c" }, { u"d" }, { u"e" }, { u"g" }, { u"h" } }, 1 }, // every feed
        { u"a;b;c", u';', true, { { u"a", u"b", u"c" } }, 3 },
        { u"\u00e9,\u4e2d\n", u',', true, { { u"\u00e9", u"\u4e2d" } }, 2 },
        // Units near the feeds that are none: other controls, U+2027, U+202A.
        { u"a\u000bb,c\u0001\u000e\n\u2027\u202a\ufffd,\u0000x"sv, u',', true,
          { { u"a\u000bb", u"c\u0001\u000e" }, { u"\u2027\u202a\ufffd", u"\u0000x"sv } }, 2 },
        { u"a\tb\u0009c,d", u',', true, { { u"a\tb\tc", u"d" } }, 2 },
    };
    for (const SplitCase& c : cases) {
        std::uint32_t columns = 99;
        EXPECT_EQ(dataSeparatedByCharacter(NSString(c.text), c.separator, c.quoted, &columns), c.rows) << toUTF8(c.text);
        EXPECT_EQ(columns, c.columns) << toUTF8(c.text);
    }
    EXPECT_TRUE(dataSeparatedByCharacter(NSString(u"a,b"), u',', true, nullptr).size() == 1);
    EXPECT_TRUE(dataSeparatedByCharacter(NSString(), u',', true, nullptr).empty());
}

// The split scans eight units at a time for the units that matter; random
// text over an alphabet of quotes, separators, feeds and letters must split
// as the plain steps say, quoting on and off.
TEST(DelimitedTables, SplittingAgreesWithThePlainStepsOnRandomText)
{
    const std::u16string_view alphabet = u"\"\"\",,,\t\n\r\u2028\u2029\ufeff\ufffc\u000c\u0003ab\u00e9 \u000b\u0001\u000e\u2027\u202a\ufffd";
    std::mt19937 random(5);
    for (int round = 0; round < 20000; ++round) {
        std::u16string text;
        const std::size_t length = random() % 60;
        for (std::size_t k = 0; k < length; ++k)
            text.push_back(alphabet[random() % alphabet.size()]);
        for (unichar separator : { u',', u'\t' }) {
            for (bool quoted : { true, false }) {
                std::uint32_t expectedColumns = 0, columns = 99;
                const Table expected = plainSplit(text, separator, quoted, expectedColumns);
                EXPECT_EQ(dataSeparatedByCharacter(NSString(text), separator, quoted, &columns), expected)
                    << "round " << round;
                EXPECT_EQ(columns, expectedColumns) << "round " << round;
            }
        }
    }
}

// The split looks at blocks of 64 units; longer random text puts quotes,
// doubled quotes, separators and feeds across the block edges (a doubled
// quote split by an edge among them), and some units outside the alphabet of
// special ones in long stretches.
TEST(DelimitedTables, SplittingAgreesWithThePlainStepsAcrossBlocks)
{
    const std::u16string_view alphabet = u"\"\"\",,,\t\n\r\u2028\u2029\ufeff\ufffc\u000c\u0003ab\u00e9 \u000b\u0001\u000e\u2027\u202a\ufffd";
    std::mt19937 random(17);
    for (int round = 0; round < 4000; ++round) {
        std::u16string text;
        const std::size_t length = 60 + random() % 240;
        // Runs of plain letters of random length between the special units.
        while (text.size() < length) {
            text.append(random() % 40, u'x');
            text.push_back(alphabet[random() % alphabet.size()]);
        }
        for (unichar separator : { u',', u'\t' }) {
            for (bool quoted : { true, false }) {
                std::uint32_t expectedColumns = 0, columns = 99;
                const Table expected = plainSplit(text, separator, quoted, expectedColumns);
                EXPECT_EQ(dataSeparatedByCharacter(NSString(text), separator, quoted, &columns), expected)
                    << "round " << round;
                EXPECT_EQ(columns, expectedColumns) << "round " << round;
            }
        }
    }
    // A doubled quote whose second half opens the next block.
    std::u16string edge = u"\"" + std::u16string(62, u'y') + u"\"\"z\",w";
    ASSERT_EQ(edge[63], u'"');
    EXPECT_EQ(dataSeparatedByCharacter(NSString(edge), u',', true, nullptr),
              (Table { { NSString(std::u16string(62, u'y') + u"\"z"), u"w" } }));
}

// Fields with doubled quotes are written to blocks that many of them share;
// enough of them to fill several blocks, and one longer than a block, must
// keep their own units.
TEST(DelimitedTables, ManyFieldsWithDoubledQuotes)
{
    std::u16string text;
    for (int k = 0; k < 6000; ++k)
        text += u"\"a\"\"" + std::u16string(k % 7, u'b') + u"\"\"c\"," + (k % 5 == 4 ? u"\r\n" : u"");
    text += u"\"" + std::u16string(40000, u'd') + u"\"\"e\"\n\"\"\"\"\n";
    std::uint32_t expectedColumns = 0, columns = 99;
    const Table expected = plainSplit(text, u',', true, expectedColumns);
    Table table = dataSeparatedByCharacter(NSString(text), u',', true, &columns);
    EXPECT_EQ(table, expected);
    EXPECT_EQ(columns, expectedColumns);
    ASSERT_EQ(table.size(), 1202u);
    EXPECT_EQ(table[1200][0].length(), 40002u);
    // The fields outlive the table and the text they were split from.
    const NSString first = table[0][0], last = table.back()[0];
    table = Table();
    EXPECT_EQ(first, u"a\"\"c");
    EXPECT_EQ(last, u"\"");
}

TEST(DelimitedTables, ExtensionLists)
{
    const NSMutableArray sheets = SheetFileTypes();
    const NSArray expected { u"CSV", u"csv", u"TSV", u"tsv", u"TAB", u"tab", u"bibtex", u"BIBTEX", u"bibTeX", u"id2xf", u"ID2XF" };
    EXPECT_TRUE(sheets.copy().isEqualToArray(expected));
    EXPECT_TRUE(FormFileTypes().copy().isEqualToArray(NSArray { u"vcf", u"VCF" }));

    const struct {
        NSString extension;
        bool sheet, form;
    } cases[] = {
        { u"csv", true, false }, { u"Tsv", true, false }, { u"TAB", true, false }, { u"BibTeX", true, false },
        { u"id2XF", true, false }, { u"Vcf", false, true }, { u"VCF", false, true }, { u"txt", false, false },
        { u"cs", false, false }, { u"", false, false }, { NSString(), false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSheetExtension(c.extension), c.sheet) << c.extension;
        EXPECT_EQ(isFormExtension(c.extension), c.form) << c.extension;
    }
    EXPECT_TRUE(isSheetFile(u"/a/b.Tsv"));
    EXPECT_FALSE(isSheetFile(u"/a/b.txt"));
    EXPECT_FALSE(isSheetFile(u"/a/csv"));
    EXPECT_TRUE(isFormFile(u"card.vcf"));
    EXPECT_FALSE(isFormFile(u"card.csv"));
}

TEST(DelimitedTables, ReadingSheetFiles)
{
    testing::TemporaryDirectory folder;
    bool definition = true;
    std::uint32_t columns = 99;

    auto table = sheetWithContentsOfFile(folder.file("x.Csv", "a,\"b,c\"\n1,2,3\n"), &definition, &columns);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (Table { { u"a", u"b,c" }, { u"1", u"2", u"3" } }));
    EXPECT_EQ(columns, 3u);
    EXPECT_FALSE(definition);

    table = sheetWithContentsOfFile(folder.file("x.id2xf", "\"a\"\tb\n"), &definition, &columns);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (Table { { u"\"a\"", u"b" } }));
    EXPECT_TRUE(definition);

    table = sheetWithContentsOfFile(folder.file("x.TAB", "a,b\tc\n"), &definition, &columns);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (Table { { u"a,b", u"c" } }));
    EXPECT_FALSE(definition);
    EXPECT_EQ(columns, 2u);

    // The platform's detection: a UTF-16 file with a mark, Windows-1252 bytes.
    table = sheetWithContentsOfFile(folder.file("u.tsv", std::string("\xFF\xFE" "a\0\t\0\xE9\0", 8)), nullptr, &columns);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (Table { { u"a", u"\u00e9" } }));
    table = sheetWithContentsOfFile(folder.file("w.csv", "caf\xE9,x"), nullptr, nullptr);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (Table { { u"caf\u00e9", u"x" } }));

    columns = 99;
    definition = true;
    EXPECT_FALSE(sheetWithContentsOfFile(folder.file("x.bibtex", "a,b\n"), &definition, &columns));
    EXPECT_EQ(columns, 0u);
    EXPECT_FALSE(definition);

    // An unreadable file is nil and leaves the column count alone.
    columns = 99;
    EXPECT_FALSE(sheetWithContentsOfFile(NSString(folder.pathString().u16string() + u"/missing.csv"), &definition, &columns));
    EXPECT_EQ(columns, 99u);
    definition = false;
    EXPECT_FALSE(sheetWithContentsOfFile(NSString(folder.pathString().u16string() + u"/missing.id2xf"), &definition, nullptr));
    EXPECT_TRUE(definition);

    const auto empty = sheetWithContentsOfFile(folder.file("e.csv", ""), nullptr, &columns);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(columns, 0u);
}

} // namespace
} // namespace welmo
