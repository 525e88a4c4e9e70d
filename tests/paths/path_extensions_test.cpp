#include "welmo/paths/path_extensions.hpp"

#include "welmo/characters/folding_tables.hpp"
#include "welmo/collections/sorting.hpp"
#include "welmo/platform/foundation/encodings.hpp"
#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace welmo {
namespace {

int sign(std::int32_t value) { return (value > 0) - (value < 0); }

// The file-name order as its steps read, one unit at a time from the start,
// with the fold given as a table (null: exact units).
std::int32_t plainFileNameOrder(std::u16string_view a, std::u16string_view b, const unichar* table)
{
    const auto digit = [](unichar c) { return c >= u'0' && c <= u'9'; };
    const std::uint32_t len1 = static_cast<std::uint32_t>(a.size()), len2 = static_cast<std::uint32_t>(b.size());
    std::uint32_t i = 0, j = 0;
    while (i < len1 && j < len2) {
        const unichar c1 = a[i], c2 = b[j];
        if (digit(c1) && digit(c2)) {
            std::uint32_t value1 = c1 - u'0';
            for (++i; i < len1 && digit(a[i]); ++i)
                value1 = value1 * 10 + (a[i] - u'0');
            if (i < len1)
                --i;
            std::uint32_t value2 = c2 - u'0';
            for (++j; j < len2 && digit(b[j]); ++j)
                value2 = value2 * 10 + (b[j] - u'0');
            if (j < len2)
                --j;
            if (value1 < value2)
                return -1;
            if (value1 > value2)
                return 1;
        } else {
            const std::int32_t d = table ? std::int32_t(table[c1]) - std::int32_t(table[c2]) : std::int32_t(c1) - std::int32_t(c2);
            if (d)
                return d;
        }
        ++i;
        ++j;
    }
    return static_cast<std::int32_t>(len1) - static_cast<std::int32_t>(len2);
}

struct OrderCase {
    NSString a, b;
    int exact, caseInsensitive, nonUmlauted; // signs
};

// Each row runs in both orders; the sign must flip.
TEST(PathExtensions, FileNameOrderInThreeStrengths)
{
    const OrderCase cases[] = {
        { u"img2", u"img10", -1, -1, -1 },
        { u"img10", u"img9", 1, 1, 1 },
        { u"file9", u"file10", -1, -1, -1 },
        { u"abc", u"ABD", 1, -1, -1 },
        { u"abc", u"ABC", 1, 0, 0 },
        { u"a", u"a1", -1, -1, -1 },
        { u"", u"abc", -1, -1, -1 },
        { u"", u"", 0, 0, 0 },
        { u"x007", u"x7", 1, 1, 1 },           // the runs tie, then 4 - 2
        { u"file1.txt", u"file01.txt", -1, -1, -1 }, // the runs tie, then 9 - 10
        { u"007", u"7", 1, 1, 1 },
        { u"a0", u"a", 1, 1, 1 },
        { u"n4294967295", u"n1", 1, 1, 1 },    // 2^32 - 1, the largest value
        { u"n4294967296", u"n1", -1, -1, -1 }, // 2^32 wraps to 0
        { u"n4294967297", u"n1", 1, 1, 1 },   // wraps to 1: the runs tie, then 11 - 2
        { u"n99999999999", u"n1", 1, 1, 1 },   // 99999999999 mod 2^32 = 1215752191
        { u"a1b", u"a1c", -1, -1, -1 },
        { u"a12b", u"a12", 1, 1, 1 },
        { u"a5", u"aa", -1, -1, -1 },          // a digit facing a letter compares as a unit
        { u"5", u"a", -1, -1, -1 },
        { u"\u00e9cole2", u"Ecole10", 1, 1, -1 },
        { u"\u00e9cole", u"\u00c9COLE", 1, 0, 0 },
        { u"IMG_1234 (2).jpg", u"IMG_1234 (10).jpg", -1, -1, -1 },
        { u"chapter10.txt", u"Chapter9.txt", 1, 1, 1 },
        { u"\u0661", u"\u0662", -1, -1, -1 }, // Arabic-Indic digits are units, not digits
    };
    for (const OrderCase& c : cases) {
        for (bool swapped : { false, true }) {
            const NSString& a = swapped ? c.b : c.a;
            const NSString& b = swapped ? c.a : c.b;
            const int flip = swapped ? -1 : 1;
            EXPECT_EQ(sign(compareWithLastPathComponent(a, b)), flip * c.exact) << a << " / " << b;
            EXPECT_EQ(sign(caseInsensitiveCompareWithLastPathComponent(a, b)), flip * c.caseInsensitive) << a << " / " << b;
            EXPECT_EQ(sign(nonUmlautedCaseInsensitiveCompareWithLastPathComponent(a, b)), flip * c.nonUmlauted)
                << a << " / " << b;
        }
    }
}

TEST(PathExtensions, FileNameOrderMagnitudes)
{
    EXPECT_EQ(compareWithLastPathComponent(u"abc", u"ABD"), 0x61 - 0x41);
    EXPECT_EQ(caseInsensitiveCompareWithLastPathComponent(u"abc", u"ABD"), -1);
    EXPECT_EQ(compareWithLastPathComponent(u"a", u"a1"), -1);
    EXPECT_EQ(compareWithLastPathComponent(u"", u"abc"), -3);
    EXPECT_EQ(compareWithLastPathComponent(u"x007", u"x7"), 2);
    EXPECT_EQ(compareWithLastPathComponent(u"file1.txt", u"file01.txt"), -1);
    EXPECT_EQ(compareWithLastPathComponent(u"img10", u"img9"), 1);
    EXPECT_EQ(compareWithLastPathComponent(u"a", NSString()), -1);
    EXPECT_EQ(caseInsensitiveCompareWithLastPathComponent(u"a", NSString()), -1);
    EXPECT_EQ(nonUmlautedCaseInsensitiveCompareWithLastPathComponent(u"a", NSString()), -1);
}

TEST(PathExtensions, LastComponentForms)
{
    EXPECT_EQ(compareLastPathComponent(u"/b/z2", u"/a/z02"), -1); // "z2" with "z02": 2 - 3
    EXPECT_EQ(compareLastPathComponent(u"/a/z02", u"/b/z2"), 1);
    EXPECT_LT(compareLastPathComponent(u"/z/img9.png", u"/a/img10.png"), 0);
    EXPECT_EQ(caseInsensitiveCompareLastPathComponent(u"/x/ABC", u"/y/abc/"), 0);
    EXPECT_LT(compareLastPathComponent(u"/x/ABC", u"/y/abc/"), 0); // 'A' - 'a'
    EXPECT_EQ(nonUmlautedCaseInsensitiveCompareLastPathComponent(u"/x/\u00c4b", u"ab"), 0);
    EXPECT_EQ(compareLastPathComponent(u"/a", NSString()), -1);
}

// The comparisons skip the common prefix eight units at a time; random names
// over an alphabet heavy in digits and case pairs must still compare as the
// plain steps say, in all three strengths.
TEST(PathExtensions, FileNameOrderAgreesWithThePlainStepsOnRandomNames)
{
    const std::u16string_view alphabet = u"0123456789aAbB.\u00e9\u00c9_ ";
    const unichar* upper = initUpperCharsTable();
    const unichar* upperUmlauts = initUpperUmlautsCharsTable();
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        std::u16string a;
        const std::size_t length = random() % 30;
        for (std::size_t k = 0; k < length; ++k)
            a.push_back(alphabet[random() % alphabet.size()]);
        // Often a shared prefix, so that the skip does real work.
        std::u16string b = a.substr(0, random() % (a.size() + 1));
        const std::size_t more = random() % 12;
        for (std::size_t k = 0; k < more; ++k)
            b.push_back(alphabet[random() % alphabet.size()]);
        EXPECT_EQ(compareWithLastPathComponent(NSString(a), NSString(b)), plainFileNameOrder(a, b, nullptr))
            << toUTF8(a) << " / " << toUTF8(b);
        EXPECT_EQ(caseInsensitiveCompareWithLastPathComponent(NSString(a), NSString(b)), plainFileNameOrder(a, b, upper))
            << toUTF8(a) << " / " << toUTF8(b);
        EXPECT_EQ(nonUmlautedCaseInsensitiveCompareWithLastPathComponent(NSString(a), NSString(b)),
                  plainFileNameOrder(a, b, upperUmlauts))
            << toUTF8(a) << " / " << toUTF8(b);
    }
}

TEST(PathExtensions, FileNameOrderSortsNamesAsPeopleExpect)
{
    std::vector<NSString> names = { u"img12.png", u"img10.png", u"IMG2.png", u"img1.png", u"img02.png" };
    std::stable_sort(names.begin(), names.end(), sortPredicate<caseInsensitiveCompareWithLastPathComponent>);
    const std::vector<NSString> expected = { u"img1.png", u"IMG2.png", u"img02.png", u"img10.png", u"img12.png" };
    EXPECT_EQ(names, expected);
}

struct PathCase {
    NSString path;
    std::vector<NSString> components;
    NSString standardized, withoutFirst, withoutFile;
};

// The awkward inputs run through every path function.
// The positions std::stable_sort gives with the comparison itself.
template <auto comparator>
std::vector<std::size_t> plainSortOrder(const std::vector<NSString>& strings)
{
    std::vector<std::size_t> order(strings.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return comparator(strings[a], strings[b]) < 0; });
    return order;
}

TEST(PathExtensions, SortingInFileNameOrder)
{
    const std::vector<NSString> names = { u"img10", u"img9", u"a", u"IMG9" };
    EXPECT_EQ(fileNameSortOrder(names, FileNameOrder::Exact), (std::vector<std::size_t> { 3, 2, 1, 0 }));
    // "img9" and "IMG9" tie ignoring case and keep their order.
    EXPECT_EQ(fileNameSortOrder(names, FileNameOrder::CaseInsensitive), (std::vector<std::size_t> { 2, 1, 3, 0 }));
    EXPECT_TRUE(fileNameSortOrder({}, FileNameOrder::Exact).empty());

    std::vector<NSString> sorted = names;
    sortInFileNameOrder(sorted);
    ASSERT_EQ(sorted.size(), names.size());
    EXPECT_TRUE(sorted[0].isSameObject(names[3]));
    EXPECT_TRUE(sorted[3].isSameObject(names[0]));

    // Where the keys cannot decide alone: runs with leading zeros, whose
    // strings are longer than their values say; runs of ten digits and more,
    // which wrap ("4294967296" is 0); names longer than a key; a NUL unit;
    // nil, which compares as the argument always gives -1; and leading zeros
    // that make ties that are not transitive ("007" ties "07c" and "7aa").
    const std::vector<std::vector<NSString>> lists = {
        { u"x007z", u"x7y", u"x7", u"x007", u"x07", u"x7z", u"x0", u"x00", u"x" },
        { u"n4294967296", u"n0", u"n00", u"n4294967297", u"n1", u"n12345678901" },
        { u"a very long name that runs past the key 2", u"a very long name that runs past the key 10",
          u"a very long name that runs past the key 02", u"a very long name that runs past the key" },
        { NSString(std::u16string(u"a\0b", 3)), u"a", NSString(std::u16string(u"a\0", 2)), u"a0" },
        { u"b", NSString(), u"a", NSString(), u"" },
        { u"007", u"07c", u"7aa", u"7", u"07" },
    };
    for (const std::vector<NSString>& list : lists) {
        EXPECT_EQ(fileNameSortOrder(list, FileNameOrder::Exact), plainSortOrder<compareWithLastPathComponent>(list));
        EXPECT_EQ(fileNameSortOrder(list, FileNameOrder::CaseInsensitive),
                  plainSortOrder<caseInsensitiveCompareWithLastPathComponent>(list));
        EXPECT_EQ(fileNameSortOrder(list, FileNameOrder::NonUmlautedCaseInsensitive),
                  plainSortOrder<nonUmlautedCaseInsensitiveCompareWithLastPathComponent>(list));
    }
}

// Random lists over an alphabet heavy in digits, zeros, case pairs and
// accents, with shared prefixes and names longer than a key: the order must
// be the one std::stable_sort gives with the comparison, in all three strengths.
TEST(PathExtensions, SortingAgreesWithStableSortOnRandomLists)
{
    const std::u16string_view alphabet = u"00123456789aAbB.\u00e9\u00c9\u00c4\u00e4_ ";
    std::mt19937 random(23);
    for (int round = 0; round < 300; ++round) {
        std::vector<NSString> list;
        const std::size_t count = random() % 60;
        std::vector<std::u16string> made;
        for (std::size_t k = 0; k < count; ++k) {
            std::u16string name;
            // Often a copy of an earlier name's start, as in a folder of
            // numbered files.
            if (!made.empty() && random() % 2)
                name = made[random() % made.size()].substr(0, random() % 30);
            const std::size_t more = random() % 14;
            for (std::size_t m = 0; m < more; ++m)
                name.push_back(alphabet[random() % alphabet.size()]);
            if (random() % 8 == 0)
                name += u"4294967296";
            made.push_back(name);
            list.push_back(NSString(name));
        }
        EXPECT_EQ(fileNameSortOrder(list, FileNameOrder::Exact), plainSortOrder<compareWithLastPathComponent>(list))
            << "round " << round;
        EXPECT_EQ(fileNameSortOrder(list, FileNameOrder::CaseInsensitive),
                  plainSortOrder<caseInsensitiveCompareWithLastPathComponent>(list))
            << "round " << round;
        EXPECT_EQ(fileNameSortOrder(list, FileNameOrder::NonUmlautedCaseInsensitive),
                  plainSortOrder<nonUmlautedCaseInsensitiveCompareWithLastPathComponent>(list))
            << "round " << round;
    }
}

TEST(PathExtensions, StandardisingAndDeletingComponents)
{
    const PathCase cases[] = {
        { u"", {}, u"", u"", u"" },
        { u"/", { u"/" }, u"", u"", u"" },
        { u"//", { u"/" }, u"", u"", u"/" },
        { u"a/", { u"a" }, u"a", u"", u"a" },
        { u"./a", { u"a" }, u"a", u"", u"." },
        { u"../a", { u"a" }, u"a", u"", u".." },
        { u"a//b", { u"a", u"b" }, u"a/b", u"b", u"a" },
        { u"/a/./b/../c/", { u"/", u"a", u"c" }, u"/a/c", u"c", u"/a/./b/../c" },
        { u"../x", { u"x" }, u"x", u"", u".." },
        { u"/..", {}, u"", u"", u"/" },
        { u"/a/b/c", { u"/", u"a", u"b", u"c" }, u"/a/b/c", u"b/c", u"/a/b" },
        { u"a/b", { u"a", u"b" }, u"a/b", u"b", u"a" },
        { u"/a/b", { u"/", u"a", u"b" }, u"/a/b", u"b", u"/a" },
        { u"/a/b/", { u"/", u"a", u"b" }, u"/a/b", u"b", u"/a/b" },
        { u"a/../../b", { u"b" }, u"b", u"", u"a/../.." },
        { u"/a/../../b", { u"b" }, u"b", u"", u"/a/../.." }, // the second ".." cancels the root
        { u"x/./.", { u"x" }, u"x", u"", u"x/." },
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(standardizedPathComponents(c.path), c.components) << c.path;
        EXPECT_EQ(standardizedPath(c.path), c.standardized) << c.path;
        EXPECT_EQ(stringByDeletingFirstPathComponent(c.path), c.withoutFirst) << c.path;
        EXPECT_EQ(stringByDeletingFileComponent(c.path), c.withoutFile) << c.path;
    }
    const NSString clean(u"/a/b");
    EXPECT_TRUE(standardizedPath(clean).isSameObject(clean));
    const NSString empty(u"");
    EXPECT_TRUE(stringByDeletingFileComponent(empty).isSameObject(empty));
    EXPECT_TRUE(standardizedPath(NSString()).isNil());
    EXPECT_TRUE(standardizedPathComponents(NSString()).empty());
}

TEST(PathExtensions, AppendingAnExtensionOnlyWhereMissing)
{
    const NSString upper(u"a.TXT");
    EXPECT_TRUE(stringByAppendingPathExtensionIfNecessary(upper, u"txt").isSameObject(upper));
    EXPECT_EQ(stringByAppendingPathExtensionIfNecessary(u"a", u"txt"), u"a.txt");
    EXPECT_EQ(stringByAppendingPathExtensionIfNecessary(u"a.md", u"txt"), u"a.md.txt");
    EXPECT_EQ(stringByAppendingPathExtensionIfNecessary(u"/d/a.tx", u"txt"), u"/d/a.tx.txt");
    // Two empty extensions are equal.
    const NSString plain(u"a");
    EXPECT_TRUE(stringByAppendingPathExtensionIfNecessary(plain, u"").isSameObject(plain));
    EXPECT_TRUE(stringByAppendingPathExtensionIfNecessary(u"a", NSString()).isNil());
}

TEST(PathExtensions, UnpaddedBase64)
{
    const struct {
        NSString input;
        std::u16string_view expected;
    } cases[] = {
        { u"", u"" },
        { u"M", u"TQ" },
        { u"Ma", u"TWE" },
        { u"Man", u"TWFu" },
        { u"Many", u"TWFueQ" },
        { u"\u00e9", u"w6k" },          // UTF-8 C3 A9
        { u"\u00ff\u00ff\u00ff", u"w7/Dv8O/" }, // C3 BF C3 BF C3 BF: the '+' and '/' end of the alphabet
        { u"any carnal pleas", u"YW55IGNhcm5hbCBwbGVhcw" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodebase64(c.input), c.expected) << c.input;
        EXPECT_EQ(encodebase64(c.input).length(), (4 * cString(c.input).size() + 2) / 3) << c.input;
    }
    EXPECT_TRUE(encodebase64(NSString()).isNil());
}

TEST(PathExtensions, HFSAndPOSIXPaths)
{
    const struct {
        NSString posix, hfs;
    } roundTrips[] = {
        { u"/Users/me/a.txt", u"Macintosh HD:Users:me:a.txt" },
        { u"/Volumes/Disk/x", u"Disk:x" },
        { u"/a:b", u"Macintosh HD:a/b" },
    };
    for (const auto& c : roundTrips) {
        EXPECT_EQ(HFSPath(c.posix), c.hfs) << c.posix;
        EXPECT_EQ(POSIXPath(c.hfs), c.posix) << c.hfs;
        EXPECT_EQ(POSIXPath(HFSPath(c.posix)), c.posix) << c.posix;
    }
    // Relative paths go over with a leading ':'; the way back starts from '/'
    // only when there is no ':' at all.
    EXPECT_EQ(HFSPath(u"a/b"), u":a:b");
    EXPECT_EQ(POSIXPath(u":a:b"), u"a/b");
    EXPECT_EQ(HFSPath(u"/a/b/"), u"Macintosh HD:a:b"); // converted as a file: no trailing ':'

    const NSString documents(u"Documents");
    EXPECT_TRUE(HFSPath(documents).isSameObject(documents));
    EXPECT_EQ(POSIXPath(documents), u"/Documents");
    const NSString empty(u"");
    EXPECT_TRUE(POSIXPath(empty).isSameObject(empty));
    EXPECT_TRUE(HFSPath(empty).isSameObject(empty));
    // An HFS name "." has no URL: the fallback is '/' before the receiver.
    EXPECT_EQ(POSIXPath(u"Disk:.:x"), u"/Disk:.:x");
    // '/' and '~' paths are only tilde-expanded.
    EXPECT_EQ(POSIXPath(u"/a//b"), u"/a//b");
    const char* home = std::getenv("HOME");
    if (home && *home) {
        EXPECT_EQ(POSIXPath(u"~/x"), NSString::fromUTF8(std::string(home) + "/x"));
    }
    EXPECT_TRUE(HFSPath(NSString()).isNil());
    EXPECT_TRUE(POSIXPath(NSString()).isNil());
}

TEST(PathExtensions, MatchingExtensions)
{
    const NSArray images { u"jpg", u"png", u"'PDF '" };
    const struct {
        NSString path;
        bool path_, url;
    } cases[] = {
        { u"a.JPG", true, true },
        { u"/x/a.png", true, true },
        { u"a.JPG?w=2", false, true },
        { u"http://host/a.jpg?w=2&h=3", false, true },
        { u"a.gif", false, false },
        { u"a", false, false },
        { u"a.?x", false, false },
        { u"", false, false },
        { u"a.jpg/", true, true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathMatchingExtensions(c.path, images), c.path_) << c.path;
        EXPECT_EQ(stringURLMatchingExtensions(c.path, images), c.url) << c.path;
    }
    EXPECT_FALSE(pathMatchingExtensions(u"a.jpg", NSArray {}));
}

TEST(PathExtensions, MatchingExtensionsOrFileTypes)
{
    testing::TemporaryDirectory folder;
    const NSString plain = folder.file("plain", "x");
    const NSString photo = folder.file("photo.JPG", "x");
    // Files here have the empty HFS type "''".
    EXPECT_TRUE(pathMatchingExtensionsOrTypes(photo, NSArray { u"jpg" }));
    EXPECT_FALSE(pathMatchingExtensionsOrTypes(plain, NSArray { u"jpg" }));
    EXPECT_TRUE(pathMatchingExtensionsOrTypes(plain, NSArray { u"jpg", u"''" }));
    EXPECT_FALSE(pathMatchingExtensionsOrTypes(plain, NSArray { u"jpg", u"'PDF '" }));
    // A missing file has no type, but its extension still counts.
    EXPECT_TRUE(pathMatchingExtensionsOrTypes(u"/no/such/file.png", NSArray { u"PNG" }));
    EXPECT_FALSE(pathMatchingExtensionsOrTypes(u"/no/such/file", NSArray { u"''" }));
    EXPECT_FALSE(pathMatchingExtensionsOrTypes(photo, NSArray {}));
    EXPECT_FALSE(pathMatchingExtensionsOrTypes(u"", NSArray { u"''" }));
}

TEST(PathExtensions, ValidPathExtension)
{
    const struct {
        NSString path;
        std::u16string_view expected;
    } cases[] = {
        { u"photo.JPG", u"JPG" },
        { u"page.php?id=3", u"php" },
        { u"a.b-c", u"" },
        { u"a.abcdefghijklmnop", u"" }, // 16 letters
        { u"a.abcdefghijklmno", u"abcdefghijklmno" },
        { u"README", u"" },
        { u"a.\u00e9", u"" },
        { u"a.mp3", u"mp3" },
        { u"a.?q", u"" },
        { u"", u"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(validPathExtension(c.path), c.expected) << c.path;
}

TEST(PathExtensions, TemporaryDirectory)
{
    EXPECT_EQ(temporaryDirectory(), u"/tmp");
    EXPECT_EQ(temporaryDirectory(), temporaryDirectory());
}

} // namespace
} // namespace welmo
