#include "welmo/platform/foundation/path_utilities.hpp"

#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace welmo {
namespace {

// Quoted text or nil, so that a failure shows what came back.
std::string describe(const NSString& string) { return string.isNil() ? "nil" : '"' + string.UTF8String() + '"'; }
std::string describe(const char16_t* string) { return describe(NSString(string)); }

std::vector<std::string> describeAll(const std::vector<NSString>& strings)
{
    std::vector<std::string> described;
    for (const NSString& string : strings)
        described.push_back(describe(string));
    return described;
}

std::vector<std::string> describeAll(const std::vector<std::u16string_view>& strings)
{
    std::vector<std::string> described;
    for (const std::u16string_view string : strings)
        described.push_back(describe(NSString(string)));
    return described;
}

// The path's URL in `from` style, written back in `to` style; nil when no URL
// is made.
NSString convert(const NSString& path, CFURLPathStyle from, CFURLPathStyle to, bool isDirectory)
{
    const std::optional<CFURL> url = CFURLCreateWithFileSystemPath(path, from, isDirectory);
    return url ? CFURLCopyFileSystemPath(*url, to) : NSString();
}

// The awkward inputs, each through every path function: the extension
// appended is "tiff", the component appended is "c", and the path is also
// appended to "/tmp". Null means nil.
struct AwkwardCase {
    std::u16string_view path;
    std::vector<std::u16string_view> components;
    const char16_t* rejoined; // pathWithComponents(pathComponents(path))
    const char16_t* lastComponent;
    const char16_t* extension;
    const char16_t* withoutLastComponent;
    const char16_t* withoutExtension;
    const char16_t* withComponentC;
    const char16_t* appendedToTmp;
    const char16_t* withExtensionTiff;
    const char16_t* tildeExpanded;
    const char16_t* posixOfURL; // a file URL made from the POSIX path
    const char16_t* hfsOfURL;
    const char16_t* hfsType; // cwd holds a/b, and ../a exists
};

const std::vector<AwkwardCase>& awkwardCases()
{
    static const std::vector<AwkwardCase> cases = {
        { .path = u"", .components = {}, .rejoined = u"", .lastComponent = u"", .extension = u"",
          .withoutLastComponent = u"", .withoutExtension = u"", .withComponentC = u"c", .appendedToTmp = u"/tmp",
          .withExtensionTiff = nullptr, .tildeExpanded = u"", .posixOfURL = nullptr, .hfsOfURL = nullptr,
          .hfsType = nullptr },
        { .path = u"/", .components = { u"/" }, .rejoined = u"/", .lastComponent = u"/", .extension = u"",
          .withoutLastComponent = u"/", .withoutExtension = u"/", .withComponentC = u"/c", .appendedToTmp = u"/tmp",
          .withExtensionTiff = nullptr, .tildeExpanded = u"/", .posixOfURL = u"/", .hfsOfURL = u"Macintosh HD:",
          .hfsType = u"''" },
        { .path = u"//", .components = { u"/" }, .rejoined = u"/", .lastComponent = u"/", .extension = u"",
          .withoutLastComponent = u"/", .withoutExtension = u"/", .withComponentC = u"/c", .appendedToTmp = u"/tmp",
          .withExtensionTiff = nullptr, .tildeExpanded = u"//", .posixOfURL = u"/", .hfsOfURL = u"Macintosh HD:",
          .hfsType = u"''" },
        { .path = u"a/", .components = { u"a", u"/" }, .rejoined = u"a/", .lastComponent = u"a", .extension = u"",
          .withoutLastComponent = u"", .withoutExtension = u"a", .withComponentC = u"a/c",
          .appendedToTmp = u"/tmp/a", .withExtensionTiff = u"a.tiff", .tildeExpanded = u"a/", .posixOfURL = u"a",
          .hfsOfURL = u":a", .hfsType = u"''" },
        { .path = u"./a", .components = { u".", u"a" }, .rejoined = u"./a", .lastComponent = u"a", .extension = u"",
          .withoutLastComponent = u".", .withoutExtension = u"./a", .withComponentC = u"./a/c",
          .appendedToTmp = u"/tmp/./a", .withExtensionTiff = u"./a.tiff", .tildeExpanded = u"./a",
          .posixOfURL = u"a", .hfsOfURL = u":a", .hfsType = u"''" },
        { .path = u"../a", .components = { u"..", u"a" }, .rejoined = u"../a", .lastComponent = u"a",
          .extension = u"", .withoutLastComponent = u"..", .withoutExtension = u"../a", .withComponentC = u"../a/c",
          .appendedToTmp = u"/tmp/../a", .withExtensionTiff = u"../a.tiff", .tildeExpanded = u"../a",
          .posixOfURL = u"../a", .hfsOfURL = u"::a", .hfsType = u"''" },
        { .path = u"a//b", .components = { u"a", u"b" }, .rejoined = u"a/b", .lastComponent = u"b", .extension = u"",
          .withoutLastComponent = u"a", .withoutExtension = u"a//b", .withComponentC = u"a/b/c",
          .appendedToTmp = u"/tmp/a/b", .withExtensionTiff = u"a//b.tiff", .tildeExpanded = u"a//b",
          .posixOfURL = u"a/b", .hfsOfURL = u":a:b", .hfsType = u"''" },
    };
    return cases;
}

TEST(PathAwkwardInputs, ThroughEveryStringFunction)
{
    for (const AwkwardCase& c : awkwardCases()) {
        SCOPED_TRACE("path " + describe(NSString(c.path)));
        const NSString path(c.path);
        const std::vector<NSString> components = pathComponents(path);
        EXPECT_EQ(describeAll(components), describeAll(c.components));
        EXPECT_EQ(describe(pathWithComponents(components)), describe(c.rejoined));
        EXPECT_EQ(describe(lastPathComponent(path)), describe(c.lastComponent));
        EXPECT_EQ(describe(pathExtension(path)), describe(c.extension));
        EXPECT_EQ(describe(stringByDeletingLastPathComponent(path)), describe(c.withoutLastComponent));
        EXPECT_EQ(describe(stringByDeletingPathExtension(path)), describe(c.withoutExtension));
        EXPECT_EQ(describe(stringByAppendingPathComponent(path, u"c")), describe(c.withComponentC));
        EXPECT_EQ(describe(stringByAppendingPathComponent(u"/tmp", path)), describe(c.appendedToTmp));
        EXPECT_EQ(describe(stringByAppendingPathExtension(path, u"tiff")), describe(c.withExtensionTiff));
        EXPECT_EQ(describe(stringByExpandingTildeInPath(path)), describe(c.tildeExpanded));
        EXPECT_EQ(describe(convert(path, kCFURLPOSIXPathStyle, kCFURLPOSIXPathStyle, false)), describe(c.posixOfURL));
        EXPECT_EQ(describe(convert(path, kCFURLPOSIXPathStyle, kCFURLHFSPathStyle, false)), describe(c.hfsOfURL));
    }
}

TEST(PathNil, GivesNil)
{
    const NSString nil;
    EXPECT_TRUE(pathComponents(nil).empty());
    EXPECT_TRUE(lastPathComponent(nil).isNil());
    EXPECT_TRUE(pathExtension(nil).isNil());
    EXPECT_TRUE(stringByDeletingLastPathComponent(nil).isNil());
    EXPECT_TRUE(stringByDeletingPathExtension(nil).isNil());
    EXPECT_TRUE(stringByAppendingPathComponent(nil, u"a").isNil());
    EXPECT_TRUE(stringByAppendingPathComponent(u"a", nil).isNil());
    EXPECT_TRUE(stringByAppendingPathExtension(nil, u"tiff").isNil());
    EXPECT_TRUE(stringByAppendingPathExtension(u"a", nil).isNil());
    EXPECT_TRUE(stringByExpandingTildeInPath(nil).isNil());
    EXPECT_TRUE(NSHFSTypeOfFile(nil).isNil());
    const NSString withNil[] = { u"a", nil };
    EXPECT_TRUE(pathWithComponents(withNil).isNil());
}

TEST(PathUnchanged, SharesTheReceiver)
{
    const NSString scratch(u"scratch");
    EXPECT_TRUE(lastPathComponent(scratch).isSameObject(scratch));
    EXPECT_TRUE(pathComponents(scratch).at(0).isSameObject(scratch));
    const NSString noExtension(u"/tmp/scratch");
    EXPECT_TRUE(stringByDeletingPathExtension(noExtension).isSameObject(noExtension));
    const NSString noTilde(u"/a/~");
    EXPECT_TRUE(stringByExpandingTildeInPath(noTilde).isSameObject(noTilde));
    const NSString root(u"/");
    EXPECT_TRUE(stringByDeletingLastPathComponent(root).isSameObject(root));
}

TEST(PathComponents, SplitAndJoin)
{
    struct Case {
        std::u16string_view path;
        std::vector<std::u16string_view> components;
    };
    const Case cases[] = {
        { u"tmp/scratch", { u"tmp", u"scratch" } },
        { u"/tmp/scratch", { u"/", u"tmp", u"scratch" } },
        { u"scratch", { u"scratch" } },
        { u"tmp/scratch/", { u"tmp", u"scratch", u"/" } },
        { u"/tmp/", { u"/", u"tmp", u"/" } },
        { u"//tmp///scratch//", { u"/", u"tmp", u"scratch", u"/" } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeAll(pathComponents(NSString(c.path))), describeAll(c.components))
            << describe(NSString(c.path));
    }
    // Joining what a clean path splits into gives the path back.
    for (const std::u16string_view path : { u"tmp/scratch", u"/tmp/scratch", u"tmp/scratch/", u"/tmp/", u"/" })
        EXPECT_EQ(describe(pathWithComponents(pathComponents(NSString(path)))), describe(NSString(path)));
}

TEST(PathComponents, JoinWithoutCleaningUp)
{
    struct Case {
        std::vector<NSString> components;
        std::u16string_view expected;
    };
    const Case cases[] = {
        { { u"/", u"tmp", u"scratch" }, u"/tmp/scratch" },
        { { u"tmp", u"scratch" }, u"tmp/scratch" },
        { { u"tmp", u"" }, u"tmp/" },
        { { u"/", u"tmp", u"/" }, u"/tmp/" },
        { { u"/" }, u"/" },
        { {}, u"" },
        { { u"a", u"", u"b" }, u"a//b" },
        { { u"a/b", u"c" }, u"a/b/c" },
        { { u"", u"a" }, u"/a" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(pathWithComponents(c.components)), describe(NSString(c.expected)));
}

TEST(PathLastComponent, DocumentedExamples)
{
    struct Case {
        std::u16string_view path, expected;
    };
    const Case cases[] = {
        { u"/tmp/scratch.tiff", u"scratch.tiff" }, { u"/tmp/scratch", u"scratch" }, { u"/tmp/", u"tmp" },
        { u"scratch///", u"scratch" }, { u"/", u"/" }, { u"scratch", u"scratch" }, { u"", u"" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(lastPathComponent(NSString(c.path))), describe(NSString(c.expected))) << toUTF8(c.path);
}

TEST(PathExtension, FindAndDelete)
{
    struct Case {
        std::u16string_view path, extension, withoutExtension;
    };
    const Case cases[] = {
        // The documented examples of both operations.
        { u"/tmp/scratch.tiff", u"tiff", u"/tmp/scratch" },
        { u".scratch.tiff", u"tiff", u".scratch" },
        { u"/tmp/scratch", u"", u"/tmp/scratch" },
        { u"/tmp/", u"", u"/tmp" },
        { u"/tmp/scratch..tiff", u"tiff", u"/tmp/scratch." },
        { u"scratch.bundle/", u"bundle", u"scratch" },
        { u"scratch..tiff", u"tiff", u"scratch." },
        { u".tiff", u"", u".tiff" },
        { u"/", u"", u"/" },
        // Only the last extension of the last component counts.
        { u"a.tar.gz", u"gz", u"a.tar" },
        { u"/a/b", u"", u"/a/b" },
        { u"dir.d/file", u"", u"dir.d/file" },
        { u"/tmp/scratch.tiff///", u"tiff", u"/tmp/scratch" },
        { u"scratch.", u"", u"scratch" },
        { u"a.b c", u"b c", u"a" },
        // Periods with only periods before them start a name.
        { u".", u"", u"." },
        { u"..", u"", u".." },
        { u"/tmp/..", u"", u"/tmp/.." },
        { u"..tiff", u"", u"..tiff" },
        { u".a.", u"", u".a" },
    };
    for (const Case& c : cases) {
        const NSString path(c.path);
        EXPECT_EQ(describe(pathExtension(path)), describe(NSString(c.extension))) << toUTF8(c.path);
        EXPECT_EQ(describe(stringByDeletingPathExtension(path)), describe(NSString(c.withoutExtension)))
            << toUTF8(c.path);
    }
}

TEST(PathDeletingLastComponent, DocumentedExamples)
{
    struct Case {
        std::u16string_view path, expected;
    };
    const Case cases[] = {
        { u"/tmp/scratch.tiff", u"/tmp" }, { u"/tmp/lock/", u"/tmp" }, { u"/tmp/", u"/" },
        { u"/tmp", u"/" }, { u"/", u"/" }, { u"scratch.tiff", u"" },
        { u"/tmp//lock", u"/tmp" }, { u"//tmp", u"/" }, { u"a/b/c", u"a/b" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(stringByDeletingLastPathComponent(NSString(c.path))), describe(NSString(c.expected)))
            << toUTF8(c.path);
    }
}

TEST(PathAppendingComponent, JoinsAndCleans)
{
    struct Case {
        std::u16string_view path, component, expected;
    };
    const Case cases[] = {
        // Documented with "scratch.tiff".
        { u"/tmp", u"scratch.tiff", u"/tmp/scratch.tiff" },
        { u"/tmp/", u"scratch.tiff", u"/tmp/scratch.tiff" },
        { u"/", u"scratch.tiff", u"/scratch.tiff" },
        { u"", u"scratch.tiff", u"scratch.tiff" },
        // Doubled and trailing separators go, wherever they come from.
        { u"/tmp", u"/scratch", u"/tmp/scratch" },
        { u"/tmp//a", u"b//c/", u"/tmp/a/b/c" },
        { u"/tmp", u"", u"/tmp" },
        { u"", u"", u"" },
        { u"", u"/", u"/" },
        { u"/", u"/", u"/" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(stringByAppendingPathComponent(NSString(c.path), NSString(c.component))),
                  describe(NSString(c.expected)))
            << toUTF8(c.path) << " + " << toUTF8(c.component);
    }
}

TEST(PathAppendingExtension, AppendsOrRefuses)
{
    struct Case {
        std::u16string_view path, extension;
        const char16_t* expected;
    };
    const Case cases[] = {
        // Documented with "tiff".
        { u"/tmp/scratch.old", u"tiff", u"/tmp/scratch.old.tiff" },
        { u"/tmp/scratch.", u"tiff", u"/tmp/scratch..tiff" },
        { u"/tmp/", u"tiff", u"/tmp.tiff" },
        { u"scratch", u"tiff", u"scratch.tiff" },
        { u"/tmp/scratch.tiff///", u"gz", u"/tmp/scratch.tiff.gz" },
        { u"scratch", u"", u"scratch." },
        // No name to extend, or an extension that would be a new component.
        { u"", u"tiff", nullptr },
        { u"/", u"tiff", nullptr },
        { u"///", u"tiff", nullptr },
        { u"scratch", u"a/b", nullptr },
        { u"scratch", u"/", nullptr },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(stringByAppendingPathExtension(NSString(c.path), NSString(c.extension))),
                  describe(c.expected))
            << toUTF8(c.path) << " + " << toUTF8(c.extension);
    }
}

// Sets HOME (or unsets it, for null) for the scope, then puts it back.
class HomeVariable {
public:
    explicit HomeVariable(const char* value)
    {
        if (const char* saved = std::getenv("HOME"))
            m_saved = saved;
        set(value);
    }
    ~HomeVariable() { set(m_saved ? m_saved->c_str() : nullptr); }
    HomeVariable(const HomeVariable&) = delete;
    HomeVariable& operator=(const HomeVariable&) = delete;

private:
    static void set(const char* value)
    {
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
    }
    std::optional<std::string> m_saved;
};

struct UserEntry {
    std::string name, home;
};

std::optional<UserEntry> currentUserEntry()
{
    std::vector<char> buffer(1 << 16);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return UserEntry { found->pw_name, found->pw_dir };
}

TEST(PathTilde, ExpandsFromHome)
{
    struct Case {
        const char* home;
        std::u16string_view path, expected;
    };
    const Case cases[] = {
        { "/home/tester", u"~", u"/home/tester" },
        { "/home/tester", u"~/", u"/home/tester" },
        { "/home/tester", u"~/Documents/a.txt", u"/home/tester/Documents/a.txt" },
        { "/home/tester", u"~/x/", u"/home/tester/x" },
        { "/home/tester/", u"~/x", u"/home/tester/x" },
        { "/", u"~/x", u"/x" },
        { "/", u"~", u"/" },
        // Not a tilde first, or a user nobody knows: unchanged.
        { "/home/tester", u"/a/~", u"/a/~" },
        { "/home/tester", u"a~", u"a~" },
        { "/home/tester", u"~no-such-user-of-welmo/x/", u"~no-such-user-of-welmo/x/" },
        { "/home/tester", u"", u"" },
    };
    for (const Case& c : cases) {
        const HomeVariable home(c.home);
        EXPECT_EQ(describe(stringByExpandingTildeInPath(NSString(c.path))), describe(NSString(c.expected)))
            << "HOME=" << c.home << " " << toUTF8(c.path);
    }
}

TEST(PathTilde, ExpandsFromTheUserDatabase)
{
    const std::optional<UserEntry> user = currentUserEntry();
    if (!user || user->home.empty() || user->home == "/")
        GTEST_SKIP() << "the current user has no home of its own";

    const NSString home = NSString::fromUTF8(user->home);
    const NSString expectedFile = NSString::fromUTF8(user->home + "/a.txt");
    const NSString byName = NSString::fromUTF8("~" + user->name + "/a.txt");
    EXPECT_EQ(describe(stringByExpandingTildeInPath(byName)), describe(expectedFile));

    // Without HOME, "~" is the current user's entry.
    for (const char* value : { static_cast<const char*>(nullptr), "" }) {
        const HomeVariable unset(value);
        EXPECT_EQ(describe(stringByExpandingTildeInPath(u"~")), describe(home));
        EXPECT_EQ(describe(stringByExpandingTildeInPath(u"~/a.txt")), describe(expectedFile));
    }
}

TEST(PathStyles, ConvertBothWays)
{
    struct Case {
        std::u16string_view posix, hfs;
        bool isDirectory;
    };
    const Case cases[] = {
        { u"/Users/me/a.txt", u"Macintosh HD:Users:me:a.txt", false },
        { u"/Users/me/", u"Macintosh HD:Users:me:", true },
        { u"/Volumes/Disk/x", u"Disk:x", false },
        { u"/Volumes/Disk", u"Disk:", false },
        { u"/Volumes/Disk/", u"Disk:", true },
        { u"/", u"Macintosh HD:", false },
        { u"/", u"Macintosh HD:", true },
        { u"/Volumes", u"Macintosh HD:Volumes", false },
        { u"/Volumes/Macintosh HD/x", u"Macintosh HD:Volumes:Macintosh HD:x", false },
        { u"a/b", u":a:b", false },
        { u"a/b/", u":a:b:", true },
        { u"/a:b", u"Macintosh HD:a/b", false },
        { u"/Volumes/a:b/c:d", u"a/b:c/d", false },
        { u"../a", u"::a", false },
        { u"../../a", u":::a", false },
        { u"..", u"::", false },
        { u"a/..", u":a::", false },
        { u"/a/../b", u"Macintosh HD:a::b", false },
        { u".", u":", false },
        { u"./", u":", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUTF8(c.posix) + " <=> " + toUTF8(c.hfs));
        const NSString posix(c.posix), hfs(c.hfs);
        EXPECT_EQ(describe(convert(posix, kCFURLPOSIXPathStyle, kCFURLHFSPathStyle, c.isDirectory)), describe(hfs));
        EXPECT_EQ(describe(convert(hfs, kCFURLHFSPathStyle, kCFURLPOSIXPathStyle, c.isDirectory)), describe(posix));
        const NSString hfsForm = convert(posix, kCFURLPOSIXPathStyle, kCFURLHFSPathStyle, c.isDirectory);
        EXPECT_EQ(describe(convert(hfsForm, kCFURLHFSPathStyle, kCFURLPOSIXPathStyle, c.isDirectory)),
                  describe(posix));
    }
}

TEST(PathStyles, NormaliseTheirInput)
{
    struct Case {
        std::u16string_view path;
        CFURLPathStyle style;
        bool isDirectory;
        std::u16string_view posix, hfs;
    };
    const Case cases[] = {
        { u"/tmp//a/./b/", kCFURLPOSIXPathStyle, false, u"/tmp/a/b", u"Macintosh HD:tmp:a:b" },
        { u"/tmp/a", kCFURLPOSIXPathStyle, true, u"/tmp/a/", u"Macintosh HD:tmp:a:" },
        { u"/./Volumes/Disk/x", kCFURLPOSIXPathStyle, false, u"/Volumes/Disk/x", u"Disk:x" },
        { u"/Volumes/../x", kCFURLPOSIXPathStyle, false, u"/Volumes/../x", u"Macintosh HD:Volumes::x" },
        { u"Macintosh HD:Volumes:Disk:x", kCFURLHFSPathStyle, false, u"/Volumes/Disk/x", u"Disk:x" },
        { u"Macintosh HD", kCFURLHFSPathStyle, false, u"/", u"Macintosh HD:" },
        { u"Disk", kCFURLHFSPathStyle, false, u"/Volumes/Disk", u"Disk:" },
        { u":a:b:", kCFURLHFSPathStyle, false, u"a/b", u":a:b" },
        { u":a:b", kCFURLHFSPathStyle, true, u"a/b/", u":a:b:" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUTF8(c.path));
        const std::optional<CFURL> url = CFURLCreateWithFileSystemPath(NSString(c.path), c.style, c.isDirectory);
        ASSERT_TRUE(url);
        EXPECT_EQ(describe(CFURLCopyFileSystemPath(*url, kCFURLPOSIXPathStyle)), describe(NSString(c.posix)));
        EXPECT_EQ(describe(CFURLCopyFileSystemPath(*url, kCFURLHFSPathStyle)), describe(NSString(c.hfs)));
    }
}

TEST(PathStyles, URLFields)
{
    EXPECT_EQ(CFURLCreateWithFileSystemPath(u"/tmp//a/./b", kCFURLPOSIXPathStyle, false),
              (CFURL { true, { u"tmp", u"a", u"b" }, false }));
    EXPECT_EQ(CFURLCreateWithFileSystemPath(u"Disk:x:", kCFURLHFSPathStyle, true),
              (CFURL { true, { u"Volumes", u"Disk", u"x" }, true }));
    EXPECT_EQ(CFURLCreateWithFileSystemPath(u"::a", kCFURLHFSPathStyle, false), (CFURL { false, { u"..", u"a" }, false }));
    EXPECT_EQ(CFURLCreateWithFileSystemPath(u"./", kCFURLPOSIXPathStyle, true), (CFURL { false, {}, true }));
}

TEST(PathStyles, RefuseWhatTheyCannotRead)
{
    const auto unknownStyle = static_cast<CFURLPathStyle>(2);
    EXPECT_FALSE(CFURLCreateWithFileSystemPath(NSString(), kCFURLPOSIXPathStyle, false));
    EXPECT_FALSE(CFURLCreateWithFileSystemPath(u"", kCFURLPOSIXPathStyle, false));
    EXPECT_FALSE(CFURLCreateWithFileSystemPath(NSString(), kCFURLHFSPathStyle, false));
    EXPECT_FALSE(CFURLCreateWithFileSystemPath(u"", kCFURLHFSPathStyle, false));
    EXPECT_FALSE(CFURLCreateWithFileSystemPath(u"/tmp", unknownStyle, false));
    // "." and ".." are HFS names with no POSIX form.
    for (const std::u16string_view hfs : { u":.:a", u"::..", u"..:x", u".", u"Disk:a:.." })
        EXPECT_FALSE(CFURLCreateWithFileSystemPath(NSString(hfs), kCFURLHFSPathStyle, false)) << toUTF8(hfs);

    const CFURL url { true, { u"tmp" }, false };
    EXPECT_TRUE(CFURLCopyFileSystemPath(url, unknownStyle).isNil());
}

// Works in another folder for the scope.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : m_saved(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_saved, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path m_saved;
};

TEST(PathHFSType, EmptyTypeForWhatExists)
{
    const testing::TemporaryDirectory scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::filesystem::path work = scratch.path() / "work";
    std::filesystem::create_directories(scratch.path() / "a");
    std::filesystem::create_directories(work / "a");
    std::FILE* file = std::fopen((work / "a" / "b").c_str(), "w");
    ASSERT_TRUE(file);
    std::fclose(file);
    std::filesystem::create_symlink(scratch.path() / "missing", work / "dangling");
    const WorkingFolder folder(work);

    for (const AwkwardCase& c : awkwardCases())
        EXPECT_EQ(describe(NSHFSTypeOfFile(NSString(c.path))), describe(c.hfsType)) << toUTF8(c.path);

    struct Case {
        std::u16string_view path;
        const char16_t* expected;
    };
    const Case cases[] = {
        { u"dangling", u"''" }, { u"missing", nullptr }, { u"a/b/c", nullptr }, { u"a/b/", nullptr },
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(NSHFSTypeOfFile(NSString(c.path))), describe(c.expected)) << toUTF8(c.path);
    const NSString absolute = NSString::fromUTF8((work / "a" / "b").string());
    EXPECT_EQ(describe(NSHFSTypeOfFile(absolute)), "\"''\"");
}

TEST(PathFileSystemRepresentation, BytesComeBackAsTheyWere)
{
    struct Case {
        std::string_view bytes;
        std::u16string_view units;
    };
    const Case cases[] = {
        { "/tmp/a b.png", u"/tmp/a b.png" },
        { "/tmp/caf\xC3\xA9 \xF0\x9F\x93\xB7.png", u"/tmp/caf\u00E9 \U0001F4F7.png" },
        { "/tmp/caf\xE9.png", u"/tmp/caf\xDCE9.png" },          // Latin-1
        { "\xFF\xFE bytes.jpg", u"\xDCFF\xDCFE bytes.jpg" },
        { "a\xC3", u"a\xDCC3" },                                // cut short
        { "\xE2\x82", u"\xDCE2\xDC82" },
        { "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80" },              // an encoded surrogate is no UTF-8
        { "\xC0\xAF", u"\xDCC0\xDCAF" },                        // nor is an overlong "/"
        { "\x80" "a\x80", u"\xDC80" u"a\xDC80" },
        { "", u"" },
    };
    for (const Case& c : cases) {
        const NSString string = stringWithFileSystemRepresentation(c.bytes);
        EXPECT_EQ(string.view(), c.units) << c.bytes;
        EXPECT_EQ(fileSystemRepresentation(string), c.bytes) << c.bytes;
    }
    // Every byte, alone and after a lead byte, comes back.
    for (int byte = 1; byte < 256; ++byte) {
        for (const std::string& bytes : { std::string(1, char(byte)), std::string("\xC3") + char(byte),
                                          std::string("\xF0\x9F") + char(byte) + "x" }) {
            EXPECT_EQ(fileSystemRepresentation(stringWithFileSystemRepresentation(bytes)), bytes) << byte;
        }
    }
    // Other lone surrogates have no bytes of their own.
    EXPECT_EQ(fileSystemRepresentation(NSString(u"a\xD800" u"b\xDC7F")), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(fileSystemRepresentation(NSString()), "");
}

} // namespace
} // namespace welmo
