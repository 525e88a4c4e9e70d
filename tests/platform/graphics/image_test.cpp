#include "welmo/platform/graphics/image.hpp"

#include "welmo/platform/foundation/path_utilities.hpp"

#include "codec_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace welmo {
namespace {

using testing::TemporaryDirectory;

std::shared_ptr<NSBitmapImageRep> greyBitmap(int wide, int high)
{
    return NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, 1, false, false,
                                                      NSCalibratedWhiteColorSpace, 0, 0);
}

std::string_view chars(const testing::Bytes& bytes)
{
    return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

TEST(Image, NilAnswersNothing)
{
    const NSImage nil;
    EXPECT_TRUE(nil.isNil());
    EXPECT_EQ(nil.size(), NSSize());
    EXPECT_TRUE(nil.representations().empty());
    EXPECT_TRUE(nil.TIFFRepresentation().isNil());
    EXPECT_FALSE(NSImage(nil).setName(NSString(u"nil image")));
}

TEST(Image, SizeAndFlags)
{
    NSImage image = NSImage::initWithSize(NSMakeSize(30, 20));
    ASSERT_FALSE(image.isNil());
    EXPECT_EQ(image.size(), NSMakeSize(30, 20));
    EXPECT_FALSE(image.scalesWhenResized());
    EXPECT_FALSE(image.cachedSeparately());
    EXPECT_FALSE(image.isFlipped());
    EXPECT_EQ(image.backgroundColor(), NSColor::clearColor());
    image.setSize(NSMakeSize(15, 10));
    image.setScalesWhenResized(true);
    image.setCachedSeparately(true);
    image.setFlipped(true);
    const NSImage same = image;
    EXPECT_TRUE(same.isSameObject(image));
    EXPECT_EQ(same.size(), NSMakeSize(15, 10));
    EXPECT_TRUE(same.scalesWhenResized());
    EXPECT_TRUE(same.cachedSeparately());
    EXPECT_TRUE(same.isFlipped());
}

TEST(Image, SizeComesFromTheFirstRepresentationUntilSet)
{
    NSImage image = NSImage::initWithSize(NSSize());
    auto first = greyBitmap(40, 30);
    first->setSize(NSMakeSize(20, 15));
    image.addRepresentation(first);
    image.addRepresentation(greyBitmap(80, 60));
    EXPECT_EQ(image.size(), NSMakeSize(20, 15));
    image.setSize(NSMakeSize(7, 7));
    EXPECT_EQ(image.size(), NSMakeSize(7, 7));
}

TEST(Image, RepresentationsKeepTheirOrder)
{
    NSImage image = NSImage::initWithSize(NSMakeSize(1, 1));
    const NSImage::Representation a = greyBitmap(1, 1), b = NSCachedImageRep::initWithSize(NSMakeSize(1, 1)),
                                  c = greyBitmap(2, 2);
    image.addRepresentation(a);
    image.addRepresentation(b);
    image.addRepresentation(c);
    image.addRepresentation(nullptr);
    EXPECT_EQ(image.representations(), (std::vector { a, b, c }));
    image.removeRepresentation(b);
    EXPECT_EQ(image.representations(), (std::vector { a, c }));
    image.removeRepresentation(b);
    EXPECT_EQ(image.representations().size(), 2u);
}

TEST(Image, NamesAreProcessWide)
{
    NSImage image = NSImage::initWithSize(NSMakeSize(1, 1));
    NSImage other = NSImage::initWithSize(NSMakeSize(2, 2));
    EXPECT_TRUE(NSImage::imageNamed(NSString(u"welmo-test-name")).isNil());
    EXPECT_TRUE(image.setName(NSString(u"welmo-test-name")));
    EXPECT_TRUE(NSImage::imageNamed(NSString(u"welmo-test-name")).isSameObject(image));
    EXPECT_EQ(image.name(), u"welmo-test-name");
    EXPECT_FALSE(other.setName(NSString(u"welmo-test-name")));
    EXPECT_TRUE(image.setName(NSString(u"welmo-test-renamed")));
    EXPECT_TRUE(NSImage::imageNamed(NSString(u"welmo-test-name")).isNil());
    EXPECT_TRUE(other.setName(NSString(u"welmo-test-name")));
    EXPECT_TRUE(image.setName(NSString()));
    EXPECT_TRUE(other.setName(NSString()));
    EXPECT_TRUE(NSImage::imageNamed(NSString(u"welmo-test-renamed")).isNil());
    EXPECT_TRUE(NSImage::imageNamed(NSString()).isNil());
}

TEST(Image, FileTypesHoldExtensionsAndHFSTypes)
{
    const std::vector<NSString>& types = NSImage::imageFileTypes();
    for (std::u16string_view type : { u"tiff", u"tif", u"TIFF", u"jpg", u"jpeg", u"JPG", u"png", u"gif", u"bmp",
                                      u"webp", u"jp2", u"'TIFF'", u"'JPEG'", u"'PNGf'", u"'GIFf'", u"'BMP '", u"'BMPf'" })
        EXPECT_NE(std::find(types.begin(), types.end(), NSString(type)), types.end()) << toUTF8(type);
    EXPECT_EQ(std::find(types.begin(), types.end(), NSString(u"'tiff'")), types.end());
    EXPECT_TRUE(&types == &NSImage::imageFileTypes());
}

TEST(Image, ReadsFilesPathsAndURLs)
{
    TemporaryDirectory directory;
    testing::PNGOptions png;
    png.width = 6, png.height = 4;
    const NSString path = directory.file("a picture.png", chars(testing::makePNG(png)));
    const std::string base = directory.path().string();

    const NSImage image = NSImage::initWithContentsOfFile(path);
    ASSERT_FALSE(image.isNil());
    EXPECT_EQ(image.size(), NSMakeSize(6, 4));
    ASSERT_EQ(image.representations().size(), 1u);
    EXPECT_TRUE(image.representations()[0]->isKindOfClass<NSBitmapImageRep>());

    for (const std::string& url : { "file://" + base + "/a%20picture.png", "file://localhost" + base + "/a%20picture.png",
                                    "FILE://" + base + "/a%20picture.png" })
        EXPECT_EQ(NSImage::initWithContentsOfURL(NSString::fromUTF8(url)).size(), NSMakeSize(6, 4)) << url;
    for (const std::string& url : { std::string("http://example.com/a.png"), base + "/a picture.png", "file://" + base + "/a%2",
                                    std::string("file:relative.png") })
        EXPECT_TRUE(NSImage::initWithContentsOfURL(NSString::fromUTF8(url)).isNil()) << url;

    EXPECT_TRUE(NSImage::initWithContentsOfFile(NSString::fromUTF8(base + "/missing.png")).isNil());
    EXPECT_TRUE(NSImage::initWithContentsOfFile(directory.pathString()).isNil());
    EXPECT_TRUE(NSImage::initWithContentsOfFile(directory.file("empty.png", "")).isNil());
    EXPECT_TRUE(NSImage::initWithContentsOfFile(NSString()).isNil());
}

TEST(Image, ReadsNamesThatAreNotUTF8)
{
    TemporaryDirectory directory;
    testing::PNGOptions png;
    png.width = 6, png.height = 4;
    // A Latin-1 "é" beside a character outside the BMP.
    directory.write("caf\xE9 \xF0\x9F\x93\xB7.png", chars(testing::makePNG(png)));
    const std::string base = directory.path().string();
    const NSString path = stringWithFileSystemRepresentation(base + "/caf\xE9 \xF0\x9F\x93\xB7.png");

    EXPECT_EQ(NSImage::initWithContentsOfFile(path).size(), NSMakeSize(6, 4));
    EXPECT_EQ(NSImage::initByReferencingFile(path).size(), NSMakeSize(6, 4));
    EXPECT_EQ(NSData::dataWithContentsOfFile(path).length(), testing::makePNG(png).size());
    for (const std::string& url : { "file://" + base + "/caf%E9%20%F0%9F%93%B7.png",
                                    "file://" + base + "/caf%E9 \xF0\x9F\x93\xB7.png" })
        EXPECT_EQ(NSImage::initWithContentsOfURL(NSString::fromUTF8(url)).size(), NSMakeSize(6, 4)) << url;
    // The name made UTF-8 is another name.
    EXPECT_TRUE(NSImage::initWithContentsOfFile(NSString::fromUTF8(base + "/caf\xE9 \xF0\x9F\x93\xB7.png")).isNil());
}

TEST(Image, ReferencedFilesDecodeOnFirstUse)
{
    TemporaryDirectory directory;
    testing::TIFFOptions tiff;
    tiff.pages = 2;
    const testing::Bytes bytes = testing::makeTIFF(tiff);
    const NSString path = directory.file("two.tif", chars(bytes));
    const NSImage read = NSImage::initWithContentsOfFile(path);
    const NSImage referenced = NSImage::initByReferencingFile(path);
    ASSERT_FALSE(referenced.isNil());
    ASSERT_EQ(referenced.representations().size(), 2u);
    for (int page = 0; page < 2; ++page) {
        const auto bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(referenced.representations()[page]);
        const auto decoded = std::dynamic_pointer_cast<NSBitmapImageRep>(read.representations()[page]);
        ASSERT_TRUE(bitmap && decoded);
        EXPECT_FALSE(bitmap->isDecoded());
        EXPECT_EQ(bitmap->pixelsWide(), 8);
        EXPECT_EQ(bitmap->bytesPerRow(), 24);
        ASSERT_NE(bitmap->bitmapData(), nullptr);
        EXPECT_TRUE(bitmap->isDecoded());
        EXPECT_EQ(std::memcmp(bitmap->bitmapData(), decoded->bitmapData(), 24 * 6), 0) << page;
    }
    EXPECT_TRUE(NSImage::initByReferencingFile(directory.file("junk.tif", "II*\0junk")).isNil());
}

} // namespace
} // namespace welmo
