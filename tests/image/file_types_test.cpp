#include "welmo/image/file_types.hpp"

#include "image_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace welmo {
namespace {

using testing::kVersionThatFails;
using testing::kVersionThatHolds;
using testing::PlatformVersion;

std::vector<std::u16string> stringsOf(const NSArray& array)
{
    std::vector<std::u16string> strings;
    for (const id& object : array)
        strings.push_back(object.stringValue().u16string());
    return strings;
}

std::string utf8(const NSString& string) { return string.isNil() ? "(nil)" : string.UTF8String(); }

TEST(ImageFileTypes, PlatformVersionTest)
{
    const std::pair<double, bool> cases[] = {
        { 463.0, true }, { 463.9, true }, { 1000.5, true }, { 462.99, false }, { 462.0, false }, { 0.0, false },
    };
    for (const auto& [version, holds] : cases) {
        PlatformVersion set(version);
        EXPECT_EQ(platformVersionTestHolds(), holds) << version;
    }
}

TEST(ImageFileTypes, PlatformTypesThenJPEGThenPostScript)
{
    std::vector<std::u16string> expected;
    for (const NSString& type : NSImage::imageFileTypes())
        expected.push_back(type.u16string());
    ASSERT_FALSE(expected.empty());
    for (const char16_t* extra : { u"jpe", u"JPE", u"ps", u"PS", u"eps", u"EPS" })
        expected.push_back(extra);
    const NSArray types = ImageFileTypes();
    EXPECT_EQ(stringsOf(types), expected);

    // Built once: a later platform version changes nothing.
    PlatformVersion set(kVersionThatFails);
    EXPECT_TRUE(ImageFileTypes().isSameObject(types));
    EXPECT_TRUE(isImageExtension(NSString(u"eps"), {}));
}

TEST(ImageFileTypesDeathTest, ListBuiltWhereTheVersionTestFailsHasNoPostScript)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process builds the list under the failing version.
    EXPECT_EXIT(
        {
            NSFoundationVersionNumber = kVersionThatFails;
            const NSArray types = ImageFileTypes();
            NSFoundationVersionNumber = kVersionThatHolds;
            const bool sound = types.count() == NSImage::imageFileTypes().size() + 2
                && isImageExtension(NSString(u"JPE"), {}) && !isImageExtension(NSString(u"eps"), {})
                && !isImageExtension(NSString(u"PS"), {});
            std::exit(sound ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ImageFileTypes, ImageExtensionAndType)
{
    struct Case {
        const char16_t* extension;
        const char16_t* type;
        bool expected;
    };
    const Case cases[] = {
        { u"jpe", nullptr, true },     { u"JPE", nullptr, true },      { u"jPe", u"", true },
        { u"png", nullptr, true },     { u"PnG", nullptr, true },      { u"TIFF", u"''", true },
        { u"eps", nullptr, true },     { u"Ps", nullptr, true },       { u"pdf", nullptr, false },
        { u"txt", nullptr, false },    { u"", nullptr, false },        { u"", u"", false },
        { nullptr, u"", false },       { nullptr, nullptr, false },    { nullptr, u"'TIFF'", true },
        { nullptr, u"'tiff'", false }, { u"txt", u"'PNGf'", true },    { u"txt", u"'BMP '", true },
        { u"txt", u"'BMP'", false },   { u"txt", u"''", false },       { u"jpg ", nullptr, false },
        { u"'TIFF'", nullptr, true },  { u"'tiff'", nullptr, true },   { u"txt", u"jpg", true },
        // Photoshop, Targa, SGI and MacPaint, by extension and by their rows of the HFS table.
        { u"psd", nullptr, true },     { u"PSB", nullptr, true },      { u"tga", nullptr, true },
        { u"sgi", nullptr, true },     { u"rgba", nullptr, true },     { u"pntg", nullptr, true },
        { u"txt", u"'8BPS'", true },   { u"txt", u"'TPIC'", true },    { u"txt", u"'.SGI'", true },
        { u"txt", u"'PNTG'", true },   { u"txt", u"'8bps'", false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isImageExtension(NSString(c.extension), NSString(c.type)), c.expected)
            << utf8(NSString(c.extension)) << " " << utf8(NSString(c.type));
    }
}

TEST(ImageFileTypes, ImageFiles)
{
    testing::TemporaryDirectory folder;
    const auto png = testing::solidBitmap(2, 2, { 10, 20, 30, 255 })->representationUsingType(NSPNGFileType);
    const std::string bytes(png.chars());
    const std::pair<std::string, bool> cases[] = {
        { "photo.png", true }, { "photo.JPE", true }, { "photo.Tif", true }, { "drawing.eps", true },
        { "photo", false },    { "notes.txt", false }, { "photo.png.txt", false }, { "document.pdf", false },
        { "layers.psd", true }, { "render.TGA", true }, { "iris.rgb", true }, { "old drawing.mac", true },
    };
    for (const auto& [name, expected] : cases) {
        const NSString path = folder.file(name, bytes);
        EXPECT_EQ(isImageFile(path), expected) << name;
    }
    // The name alone decides; the file need not exist.
    EXPECT_TRUE(isImageFile(NSString(u"/no/such/folder/photo.gif")));
    EXPECT_FALSE(isImageFile(NSString()));
    EXPECT_FALSE(isImageFile(NSString(u"")));
}

TEST(ImageFileTypes, IconsNetpbmQOIAndXBitmapsAreImageFiles)
{
    for (const char16_t* name : { u"/x/App.icns", u"/x/favicon.ico", u"/x/Pointer.CUR", u"/x/scan.pbm", u"/x/scan.pgm",
                                  u"/x/photo.ppm", u"/x/any.pnm", u"/x/alpha.pam", u"/x/fast.qoi", u"/x/glyph.xbm",
                                  u"/x/-icon \"1\".XPM" })
        EXPECT_TRUE(isImageFile(NSString(name))) << utf8(NSString(name));
    EXPECT_TRUE(isImageExtension(NSString(), NSString(u"'icns'")));
    EXPECT_TRUE(isImageExtension(NSString(), NSString(u"'ICO '")));
    // The HFS type table is as it was: the icon types map to no extension there.
    EXPECT_TRUE(fileExtensionForHFSType(NSString(u"'icns'")).isNil());
}

TEST(ImageFileTypes, PDFTypes)
{
    {
        PlatformVersion set(kVersionThatHolds);
        const std::vector<std::u16string> expected { u"'PDF '", u"pdf", u"PDF", u"ps", u"PS", u"eps", u"EPS" };
        EXPECT_EQ(stringsOf(PDFFileTypes()), expected);
        EXPECT_FALSE(PDFFileTypes().isSameObject(PDFFileTypes()));
    }
    PlatformVersion set(kVersionThatFails);
    const std::vector<std::u16string> expected { u"'PDF '", u"pdf", u"PDF" };
    EXPECT_EQ(stringsOf(PDFFileTypes()), expected);
}

TEST(ImageFileTypes, PDFAndRealPDFExtensions)
{
    struct Case {
        const char16_t* extension;
        const char16_t* type;
        bool pdfWhereHolds, pdfWhereFails, realPDF;
    };
    const Case cases[] = {
        { u"pdf", nullptr, true, true, true },      { u"PdF", nullptr, true, true, true },
        { nullptr, u"'PDF '", true, true, true },   { u"", u"'PDF '", true, true, true },
        { u"txt", u"'PDF '", true, true, true },    { nullptr, u"'pdf '", false, false, false },
        { nullptr, u"'PDF'", false, false, false }, { u"eps", nullptr, true, false, false },
        { u"EPS", u"", true, false, false },        { u"ps", nullptr, true, false, false },
        { u"Ps", u"''", true, false, false },       { u"epsf", nullptr, false, false, false },
        { u"pdfx", nullptr, false, false, false },  { u"", u"", false, false, false },
        { nullptr, nullptr, false, false, false },  { u"png", u"'PNGf'", false, false, false },
    };
    for (const Case& c : cases) {
        const NSString extension(c.extension), type(c.type);
        {
            PlatformVersion set(kVersionThatHolds);
            EXPECT_EQ(isPDFExtension(extension, type), c.pdfWhereHolds) << utf8(extension) << " " << utf8(type);
            EXPECT_EQ(isRealPDFExtension(extension, type), c.realPDF) << utf8(extension) << " " << utf8(type);
        }
        PlatformVersion set(kVersionThatFails);
        EXPECT_EQ(isPDFExtension(extension, type), c.pdfWhereFails) << utf8(extension) << " " << utf8(type);
        EXPECT_EQ(isRealPDFExtension(extension, type), c.realPDF) << utf8(extension) << " " << utf8(type);
    }
}

TEST(ImageFileTypes, PDFFiles)
{
    testing::TemporaryDirectory folder;
    const NSString pdf = folder.file("document.PDF", "%PDF-1.4\n");
    const NSString eps = folder.file("drawing.eps", std::string(testing::kHalfBlackEPS));
    const NSString png = folder.file("picture.png", "not really");
    {
        PlatformVersion set(kVersionThatHolds);
        EXPECT_TRUE(isPDFFile(pdf));
        EXPECT_TRUE(isPDFFile(eps));
        EXPECT_FALSE(isPDFFile(png));
        EXPECT_TRUE(isRealPDFFile(pdf));
        EXPECT_FALSE(isRealPDFFile(eps));
    }
    PlatformVersion set(kVersionThatFails);
    EXPECT_TRUE(isPDFFile(pdf));
    EXPECT_FALSE(isPDFFile(eps));
    EXPECT_FALSE(isPDFFile(NSString()));
    EXPECT_FALSE(isRealPDFFile(NSString()));
}

TEST(ImageFileTypes, FileExtensionForHFSType)
{
    const std::pair<const char16_t*, const char16_t*> rows[] = {
        { u"'PDF '", u"pdf" }, { u"'TIFF'", u"tiff" }, { u"'BMPf'", u"bmp" }, { u"'BMP '", u"bmp" },
        { u"'GIFf'", u"gif" }, { u"'JPEG'", u"jpeg" }, { u"'PICT'", u"pict" }, { u"'PNGf'", u"png" },
        { u"'qtif'", u"qtif" }, { u"'TPIC'", u"tga" }, { u"'.SGI'", u"sgi" }, { u"'8BPS'", u"psd" },
        { u"'PNTG'", u"pntg" },
    };
    for (const auto& [type, extension] : rows)
        EXPECT_EQ(fileExtensionForHFSType(NSString(type)), extension) << utf8(NSString(type));

    for (const char16_t* unknown : { u"'ABCD'", u"'tiff'", u"'PDF'", u"'", u"''", u"'PDF ' " })
        EXPECT_TRUE(fileExtensionForHFSType(NSString(unknown)).isNil()) << utf8(NSString(unknown));

    // Anything without a leading quote is an extension already: the argument itself.
    for (const char16_t* extension : { u"tiff", u"PDF ", u" 'PDF '", u"" }) {
        const NSString argument(extension);
        EXPECT_TRUE(fileExtensionForHFSType(argument).isSameObject(argument)) << utf8(argument);
    }
    EXPECT_TRUE(fileExtensionForHFSType(NSString()).isNil());
}

} // namespace
} // namespace welmo
