/*
 * Checks resource lookup in NSBundle against real folders built for each test. Files are written
 * first, then the bundle is opened on the folder, and the paths it returns are compared with those
 * the filesystem library builds. The cases cover a folder with a Resources subfolder, one without,
 * paths that do not exist, and the bundle of the running program.
 */
#include "welmo/platform/graphics/bundle.hpp"

#include "support/temporary_directory.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::TemporaryDirectory;

// A 1 × 1 grey PNG, written by our codec.
std::string smallPNG()
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 1, 1, 8, 1, false, false,
                                                             NSCalibratedWhiteColorSpace, 0, 0);
    return std::string(bitmap->representationUsingType(NSPNGFileType).chars());
}

TEST(Bundle, ResourcesIdentifierAndImages)
{
    TemporaryDirectory folder;
    std::filesystem::create_directories(folder.path() / "Resources");
    // The trailing newline is deliberate: the identifier read back must come without it.
    folder.write("Identifier", "org.welmo.test\n");
    folder.write("Resources/logo.png", smallPNG());
    folder.write("Resources/notes.txt", "text");
    // Lies beside Resources, not in it, so neither its plain name nor a path climbing out with
    // ".." may find it.
    folder.write("outside.png", smallPNG());

    const NSBundle bundle = NSBundle::bundleWithPath(folder.pathString());
    ASSERT_FALSE(bundle.isNil());
    EXPECT_EQ(bundle.bundleIdentifier().view(), u"org.welmo.test");
    EXPECT_EQ(bundle.resourcePath().view(), (folder.path() / "Resources").u16string());
    const std::u16string logo = (folder.path() / "Resources/logo.png").u16string();
    // An image is found with or without its extension, and both spellings give the same path.
    EXPECT_EQ(bundle.pathForImageResource(NSString(u"logo")).view(), logo);
    EXPECT_EQ(bundle.pathForImageResource(NSString(u"logo.png")).view(), logo);
    EXPECT_EQ(bundle.pathForResource(NSString(u"notes"), NSString(u"txt")).view(),
              (folder.path() / "Resources/notes.txt").u16string());
    // A file called notes exists, but as text, so an image lookup must pass over it.
    EXPECT_TRUE(bundle.pathForImageResource(NSString(u"notes")).isNil());
    EXPECT_TRUE(bundle.pathForImageResource(NSString(u"outside")).isNil());
    EXPECT_TRUE(bundle.pathForImageResource(NSString(u"../outside.png")).isNil());
    EXPECT_TRUE(bundle.pathForImageResource(NSString(u"missing")).isNil());

    const NSImage image = bundle.imageForResource(NSString(u"logo"));
    ASSERT_FALSE(image.isNil());
    EXPECT_EQ(image.size(), NSMakeSize(1, 1));
    EXPECT_TRUE(bundle.imageForResource(NSString(u"missing")).isNil());
}

TEST(Bundle, FolderWithoutResourcesOrIdentifier)
{
    TemporaryDirectory folder;
    folder.write("logo.png", smallPNG());
    const NSBundle bundle = NSBundle::bundleWithPath(folder.pathString());
    ASSERT_FALSE(bundle.isNil());
    EXPECT_TRUE(bundle.bundleIdentifier().isNil());
    // Without a Resources folder, the bundle's own folder is searched.
    EXPECT_FALSE(bundle.pathForImageResource(NSString(u"logo")).isNil());
    EXPECT_TRUE(NSBundle::bundleWithPath(NSString(u"/no/such/folder")).isNil());
    EXPECT_TRUE(NSBundle::bundleWithPath(NSString()).isNil());
}

TEST(Bundle, ClassesBelongToTheProgramsBundle)
{
    struct AnyClass {};
    const NSBundle main = NSBundle::mainBundle();
    ASSERT_FALSE(main.isNil());
    // The class is local to this test, so nothing can have registered it beforehand; it must still
    // resolve to the main bundle.
    EXPECT_EQ(NSBundle::bundleForClass<AnyClass>().bundlePath().view(), main.bundlePath().view());
}

} // namespace
} // namespace welmo
