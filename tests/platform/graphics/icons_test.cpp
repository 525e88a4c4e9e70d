/*
 * Checks icon lookup from both ends. The shared workspace is asked for icons by file type,
 * answered from what the machine has installed, while lookupIconPath and iconImageAtPath work on
 * three small themes in a temporary folder. The fixture writes those themes anew before each of
 * its tests: child inherits from parent, and hicolor is named by neither. Path lookup needs only
 * file names and the index files, so most icons there are not real pictures; the one SVG is real
 * because it gets rendered.
 */
#include "welmo/platform/graphics/icons.hpp"

#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::TemporaryDirectory;

TEST(Icons, FoundForPNGAndNilForAMadeUpType)
{
    NSWorkspace& workspace = NSWorkspace::sharedWorkspace();
    // The same kind of file may be named by extension in either case, by a quoted four-character
    // type code or by MIME type.
    for (std::u16string_view type : { u"png", u"PNG", u"'PNGf'", u"image/png", u"pdf", u"txt" }) {
        const NSImage icon = workspace.iconForFileType(NSString(type));
        ASSERT_FALSE(icon.isNil()) << toUTF8(type);
        EXPECT_EQ(icon.size(), NSMakeSize(32, 32));
        ASSERT_FALSE(icon.representations().empty());
        // Only the size in points is fixed at 32; the pixel count depends on the icon that was
        // found.
        EXPECT_GT(icon.representations().front()->pixelsWide(), 0);
    }
    for (std::u16string_view type : { u"no-such-type-qzx", u"'ZZZZ'", u"", u"no/such-mime" })
        EXPECT_TRUE(workspace.iconForFileType(NSString(type)).isNil()) << toUTF8(type);
    EXPECT_TRUE(workspace.iconForFileType(NSString()).isNil());
}

constexpr std::string_view kSquareSVG = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
                                        R"(<rect x="0" y="0" width="8" height="16" fill="#000"/></svg>)";

class IconTheme : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The theme also names itself as a parent, so a lookup that follows Inherits must not go
        // round in circles.
        write("child/index.theme", "[Icon Theme]\nName=Child\nInherits=parent,child\n"
                                   "Directories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n");
        // The first directory states no Type, which the icon theme format reads as Threshold, with
        // a default threshold of 2.
        write("parent/index.theme",
              "[Icon Theme]\nName=Parent\nDirectories=32x32/apps,scalable/apps,32x32@2/apps\n\n"
              "[32x32/apps]\nSize=32\n\n[scalable/apps]\nSize=64\nType=Scalable\nMinSize=16\nMaxSize=256\n\n"
              "[32x32@2/apps]\nSize=32\nScale=2\n");
        write("hicolor/index.theme",
              "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
        for (const char* file : { "child/16x16/apps/a.png", "parent/32x32/apps/a.png", "parent/32x32/apps/b.png",
                                  "parent/32x32@2/apps/e.png", "hicolor/48x48/apps/d.png" })
            write(file, "png");
        write("parent/scalable/apps/c.svg", kSquareSVG);
    }
    void write(const std::string& name, std::string_view bytes)
    {
        // The subfolders must exist before the file can be written into them.
        std::filesystem::create_directories((m_folder.path() / name).parent_path());
        m_folder.write(name, bytes);
    }
    std::string lookup(std::vector<std::string> names, int size) const
    {
        const std::string found = lookupIconPath(names, size, { { m_folder.path().string() }, "child" });
        // Cuts off the temporary folder and the slash after it, so that tests compare short
        // relative paths. An empty result is returned as it is, because substr would throw on it.
        return found.empty() ? found : found.substr(m_folder.path().string().size() + 1);
    }
    TemporaryDirectory m_folder;
};

TEST_F(IconTheme, LookupBySizeInheritanceAndHicolor)
{
    // A theme's closest size wins over its parent's exact one.
    EXPECT_EQ(lookup({ "a" }, 16), "child/16x16/apps/a.png");
    EXPECT_EQ(lookup({ "a" }, 32), "child/16x16/apps/a.png");
    EXPECT_EQ(lookup({ "b" }, 32), "parent/32x32/apps/b.png");
    EXPECT_EQ(lookup({ "b" }, 34), "parent/32x32/apps/b.png"); // within the threshold of 2
    // A scalable directory matches its whole range, and 48 lies between 16 and 256.
    EXPECT_EQ(lookup({ "c" }, 48), "parent/scalable/apps/c.svg");
    EXPECT_EQ(lookup({ "missing", "b" }, 32), "parent/32x32/apps/b.png");
    // Found although no Inherits line mentions hicolor: it is searched last, and its 48 pixel icon
    // is taken for a request of 16.
    EXPECT_EQ(lookup({ "d" }, 16), "hicolor/48x48/apps/d.png");
    EXPECT_EQ(lookup({ "e" }, 32), "");   // only in a directory of scale 2
    EXPECT_EQ(lookup({ "nothing" }, 32), "");
    EXPECT_EQ(lookup({}, 32), "");
}

TEST_F(IconTheme, SVGIconsAreRenderedAtTheirSize)
{
    const NSImage icon = iconImageAtPath((m_folder.path() / "parent/scalable/apps/c.svg").string(), 32);
    ASSERT_FALSE(icon.isNil());
    EXPECT_EQ(icon.size(), NSMakeSize(32, 32));
    const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(icon.representations().front());
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->pixelsWide(), 32);
    // Four bytes a pixel with alpha last; rows are stepped by bytesPerRow because they may be
    // padded.
    const auto alphaAt = [&](int x, int y) { return bitmap->bitmapData()[y * bitmap->bytesPerRow() + x * 4 + 3]; };
    // Drawn at 32, the 16-unit picture doubles: the 8-unit rectangle covers columns 0 to 15, so 2
    // is inside and 30 outside.
    EXPECT_EQ(alphaAt(2, 10), 255); // the left half is black
    EXPECT_EQ(alphaAt(30, 10), 0);
    EXPECT_TRUE(iconImageAtPath((m_folder.path() / "child/16x16/apps/a.png").string(), 32).isNil()); // not a PNG
}

} // namespace
} // namespace welmo
