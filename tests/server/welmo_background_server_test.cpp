// The helper end to end: a dbus-daemon of the test's own, welmo-server on it,
// and requests through the client.
#include "welmo/server/welmo_background_server.hpp"
#include "welmo/server/welmo_client.hpp"

#include "welmo/platform/richtext/text_storage.hpp"
#include "image/image_fixtures.hpp"
#include "icon_netpbm_and_x_files.hpp"
#include "platform/graphics/camera_fixtures.hpp"
#include "support/command_line.hpp"
#include "support/external_tools.hpp"
#include "support/temporary_directory.hpp"
#include "support/zip_writer.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <glib.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <thread>

namespace welmo {
namespace {

using testing::CommandResult;
using testing::runCLI;
using testing::TemporaryDirectory;

// A PNG signature and header: enough for a picture to become an attachment.
const std::string kPNGBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class Helper : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        // These requests wait as long as they need (big documents under
        // sanitizers); the time-out has tests of its own.
        s_client = WelmoClient::connectPrivately({ WELMO_SERVER_PATH, "--request-timeout", "600" }, &error).release();
        ASSERT_NE(s_client, nullptr) << error;
    }
    static void TearDownTestSuite()
    {
        delete s_client;
        s_client = nullptr;
    }

    static id rich(const NSString& path)
    {
        const id reply = s_client->RichDataWithContentsOfFile(path);
        EXPECT_EQ(s_client->lastError(), "") << "the call itself failed";
        return reply;
    }
    static const NSDictionary& dictionary(const id& reply)
    {
        static const NSDictionary none;
        const NSDictionary* d = reply.as<NSDictionary>();
        return d ? *d : none;
    }
    static id image(const NSString& path, bool withPDF = false)
    {
        const id reply = withPDF ? s_client->ImageAndPDFWithContentsOfFile(path) : s_client->ImageWithContentsOfFile(path);
        EXPECT_EQ(s_client->lastError(), "") << "the call itself failed";
        return reply;
    }
    static NSData pdf(const NSString& path)
    {
        const NSData data = s_client->PDFImageRepOfFile(path);
        EXPECT_EQ(s_client->lastError(), "") << "the call itself failed";
        return data;
    }
    static std::vector<NSString> keysOf(const id& reply)
    {
        const NSDictionary* d = reply.as<NSDictionary>();
        return d ? d->allKeys() : std::vector<NSString> {};
    }
    // The thumbnail of an image reply, read back.
    static std::shared_ptr<NSBitmapImageRep> thumbnailOf(const id& reply)
    {
        const NSData* data = dictionary(reply).objectForKey(u"Thumb").as<NSData>();
        if (!data)
            return nullptr;
        EXPECT_TRUE(data->chars().substr(0, 4) == std::string_view("MM\0*", 4)
                    || data->chars().substr(0, 4) == std::string_view("II*\0", 4))
            << "the thumbnail is no TIFF";
        return NSBitmapImageRep::initWithData(*data);
    }
    // The helper still answers: a plain text file gives a reply.
    void expectServing()
    {
        const id reply = rich(m_directory.file("alive.txt", "still here"));
        EXPECT_FALSE(reply.isNil()) << "the helper no longer answers";
    }

    static WelmoClient* s_client;
    TemporaryDirectory m_directory;
};

WelmoClient* Helper::s_client = nullptr;

TEST_F(Helper, UnreadableDocumentsAnswerNilAndTheHelperGoesOn)
{
    std::filesystem::create_directory(m_directory.path() / "folder");
    const NSString paths[] = {
        NSString::fromUTF8((m_directory.path() / "missing.txt").string()),
        m_directory.file("empty.txt", ""),
        NSString::fromUTF8((m_directory.path() / "folder").string()),
        NSString(u""),
    };
    for (const NSString& path : paths) {
        EXPECT_TRUE(rich(path).isNil()) << path;
        expectServing();
    }
}

TEST_F(Helper, PlainTextGivesRTFWithLengthInUTF16Units)
{
    const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80\nsecond line";
    const id reply = rich(m_directory.file("plain.txt", text));
    const NSDictionary& d = dictionary(reply);
    const auto keys = d.allKeys();
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys[0], u"Data");
    EXPECT_EQ(keys[1], u"Length");
    EXPECT_EQ(keys[2], u"Rtfd");
    EXPECT_EQ(keys[3], u"String");
    EXPECT_EQ(keys[4], u"DocumentAttributes");
    const NSString expected = NSString::fromUTF8(text);
    EXPECT_EQ(d.objectForKey(u"Length").as<NSNumber>()->unsignedLongValue(), expected.length()); // the emoji counts 2
    EXPECT_FALSE(d.objectForKey(u"Rtfd").as<NSNumber>()->boolValue());
    EXPECT_EQ(d.objectForKey(u"String").stringValue(), expected);
    const NSData* data = d.objectForKey(u"Data").as<NSData>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->chars().substr(0, 5), "{\\rtf");
    const auto readBack = NSTextStorage::initWithRTF(*data, nullptr);
    ASSERT_TRUE(readBack.has_value());
    EXPECT_EQ(readBack->string(), expected);
    const NSDictionary* attributes = d.objectForKey(u"DocumentAttributes").as<NSDictionary>();
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->objectForKey(u"DocumentType").stringValue(), u"NSPlainText");
}

TEST_F(Helper, RTFWithAPictureGivesRTFD)
{
    const std::string rtf = "{\\rtf1\\ansi A picture: {\\pict\\pngblip\\picw1\\pich1 " + hex(kPNGBytes) + "} done.}";
    const id reply = rich(m_directory.file("picture.rtf", rtf));
    const NSDictionary& d = dictionary(reply);
    ASSERT_EQ(d.count(), 5u);
    EXPECT_TRUE(d.objectForKey(u"Rtfd").as<NSNumber>()->boolValue());
    const NSData* data = d.objectForKey(u"Data").as<NSData>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->chars().substr(0, 4), "rtfd");
    EXPECT_NE(d.objectForKey(u"String").stringValue().view().find(u'\uFFFC'), std::u16string_view::npos);
}

TEST_F(Helper, ManyPicturesAreAllKept)
{
    // Serialising RTFD data appends a few times per picture: storage that grew
    // on every append asked for tens of gigabytes by the ninth.
    std::string rtf = "{\\rtf1\\ansi";
    for (int i = 0; i < 12; ++i)
        rtf += " {\\pict\\pngblip\\picw1\\pich1 " + hex(kPNGBytes) + "}";
    rtf += "}";
    const id reply = rich(m_directory.file("pictures.rtf", rtf));
    const NSDictionary& d = dictionary(reply);
    ASSERT_EQ(d.count(), 5u);
    EXPECT_TRUE(d.objectForKey(u"Rtfd").as<NSNumber>()->boolValue());
    const std::u16string_view text = d.objectForKey(u"String").stringValue().view();
    EXPECT_EQ(std::count(text.begin(), text.end(), u'\uFFFC'), 12);
}

TEST_F(Helper, BinaryFilesAreNoText)
{
    const std::string png = kPNGBytes + std::string(64, '\0');
    const std::string utf16 = std::string("H\0e\0l\0l\0o\0", 10);
    EXPECT_TRUE(rich(m_directory.file("picture.png", png)).isNil());
    EXPECT_TRUE(rich(m_directory.file("bytes.bin", std::string("%PDF-1.4\n\0\0\x01\x02", 14))).isNil());
    const id reply = rich(m_directory.file("utf16.txt", utf16));
    const NSDictionary& d = dictionary(reply);
    EXPECT_EQ(d.objectForKey(u"String").stringValue(), u"Hello");
}

TEST_F(Helper, RTFWithoutInformationStillHasItsDocumentType)
{
    const id reply = rich(m_directory.file("bare.rtf", "{\\rtf1\\ansi Hello}"));
    const NSDictionary& d = dictionary(reply);
    ASSERT_EQ(d.count(), 5u);
    const NSDictionary* attributes = d.objectForKey(u"DocumentAttributes").as<NSDictionary>();
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->objectForKey(u"DocumentType").stringValue(), u"NSRTF");
    EXPECT_EQ(d.objectForKey(u"String").stringValue(), u"Hello");
}

TEST_F(Helper, WordAndOpenDocumentFilesGiveTheirTextAndType)
{
    using testing::makeZip;
    const std::string word
        = makeZip({ { "word/document.xml",
                      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
                      R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
                      R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><w:body>)"
                      R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Word</w:t></w:r></w:p>)"
                      R"(<w:p><w:r><w:drawing><a:blip r:embed="rId1"/></w:drawing></w:r></w:p></w:body></w:document>)" },
                    { "word/_rels/document.xml.rels",
                      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                      R"(<Relationship Id="rId1" Type="image" Target="media/a.png"/></Relationships>)" },
                    { "word/media/a.png", kPNGBytes, false },
                    { "docProps/core.xml",
                      R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties")"
                      R"( xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Memo</dc:title></cp:coreProperties>)" } });
    const std::string openDocument
        = makeZip({ { "mimetype", "application/vnd.oasis.opendocument.text", false },
                    { "content.xml",
                      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
                      R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text>)"
                      R"(<text:p>Open</text:p><text:p>Document</text:p></office:text></office:body></office:document-content>)" } });
    const struct {
        const char* name;
        const std::string& bytes;
        const char16_t* text;
        bool rtfd;
        const char16_t* documentType;
        std::uint32_t attributeCount;
    } cases[] = {
        { "memo.docx", word, u"Word\n\uFFFC", true, u"NSOfficeOpenXML", 2 },
        { "notes.odt", openDocument, u"Open\nDocument", false, u"NSOpenDocument", 1 },
    };
    for (const auto& c : cases) {
        const id reply = rich(m_directory.file(c.name, c.bytes));
        const NSDictionary& d = dictionary(reply);
        ASSERT_EQ(d.count(), 5u) << c.name;
        EXPECT_EQ(d.objectForKey(u"String").stringValue(), c.text) << c.name;
        EXPECT_EQ(d.objectForKey(u"Rtfd").as<NSNumber>()->boolValue(), c.rtfd) << c.name;
        const NSData* data = d.objectForKey(u"Data").as<NSData>();
        ASSERT_NE(data, nullptr) << c.name;
        EXPECT_EQ(data->chars().substr(0, 4), c.rtfd ? "rtfd" : "{\\rt") << c.name;
        const NSDictionary* attributes = d.objectForKey(u"DocumentAttributes").as<NSDictionary>();
        ASSERT_NE(attributes, nullptr) << c.name;
        EXPECT_EQ(attributes->objectForKey(u"DocumentType").stringValue(), c.documentType) << c.name;
        EXPECT_EQ(attributes->count(), c.attributeCount) << c.name;
        if (c.rtfd) {
            EXPECT_EQ(attributes->objectForKey(u"Title").stringValue(), u"Memo");
        }
    }

    // A zip bomb and a damaged package: nil, and the helper goes on.
    const std::string bomb = makeZip({ { "word/document.xml", std::string(100u << 20, ' ') } });
    EXPECT_TRUE(rich(m_directory.file("bomb.docx", bomb)).isNil());
    expectServing();
    EXPECT_TRUE(rich(m_directory.file("cut.docx", word.substr(0, word.size() - 30))).isNil());
    expectServing();
}

TEST_F(Helper, WritesRTFDPackagesThatReadBack)
{
    const std::string rtf = "{\\rtf1\\ansi Before {\\pict\\pngblip " + hex(kPNGBytes) + "} after}";
    const id sourceReply = rich(m_directory.file("source.rtf", rtf));
    const NSDictionary& source = dictionary(sourceReply);
    const NSData* rtfd = source.objectForKey(u"Data").as<NSData>();
    ASSERT_NE(rtfd, nullptr);

    const NSString missingFolder = NSString::fromUTF8((m_directory.path() / "no" / "such" / "a.rtfd").string());
    EXPECT_EQ(s_client->writeRTFDDataToFile(*rtfd, missingFolder), std::optional<bool>(false));
    EXPECT_EQ(s_client->writeRTFDDataToFile(NSData("not rtfd", 8), m_directory.file("x", "")),
              std::optional<bool>(false));

    const NSString package = NSString::fromUTF8((m_directory.path() / "copy.rtfd").string());
    EXPECT_EQ(s_client->writeRTFDDataToFile(*rtfd, package), std::optional<bool>(true));
    const id copyReply = rich(package);
    const NSDictionary& copy = dictionary(copyReply);
    ASSERT_EQ(copy.count(), 5u);
    EXPECT_EQ(copy.objectForKey(u"String").stringValue(), source.objectForKey(u"String").stringValue());
    EXPECT_TRUE(copy.objectForKey(u"Rtfd").as<NSNumber>()->boolValue());
}

TEST_F(Helper, DamagedRTFNeverStopsTheHelper)
{
    const std::string damaged[] = {
        "{\\rtf1 {{{{{{ unbalanced",
        "{\\rtf1 \\bin999999999 x}",
        "{\\rtf1 {\\pict\\pngblip zz} \\u-99999999 \\'",
        "{\\rtf1" + std::string(100000, '{'),
        std::string("{\\rtf1 \0\0\0\xff\xfe}", 12),
    };
    int index = 0;
    for (const std::string& bytes : damaged) {
        rich(m_directory.file("damaged" + std::to_string(index++) + ".rtf", bytes)); // nil or a reply
        expectServing();
    }
}

TEST_F(Helper, ASecondHelperKeepsRunningWhileTheFirstAnswers)
{
    std::string error;
    const auto second = s_client->privateBus()->spawn({ WELMO_SERVER_PATH }, &error);
    ASSERT_TRUE(second.has_value()) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(s_client->privateBus()->isRunning(*second));
    expectServing();
}

TEST_F(Helper, RepliesTheBusWouldRefuseAnswerNilAndTheHelperGoesOn)
{
    // A plain-text reply carries the text twice (its string and its RTF), and
    // all of it lies in one array, which D-Bus limits to 64 MiB; a message
    // holds 128 MiB. Big documents take a while under sanitizers: these calls
    // wait as long as they need.
    constexpr std::size_t MiB = std::size_t(1) << 20;
    struct Case {
        std::size_t textBytes;
        bool answered;
    };
    const Case cases[] = { { 31 * MiB, true }, { 33 * MiB, false }, { 63 * MiB, false }, { 65 * MiB, false } };
    s_client->proxy().setTimeout(600);
    for (const Case& c : cases) {
        const NSString path = m_directory.file("big.txt", std::string(c.textBytes, 'x'));
        const id reply = rich(path);
        EXPECT_EQ(!reply.isNil(), c.answered) << c.textBytes / MiB << " MiB of text";
        if (c.answered) {
            EXPECT_EQ(dictionary(reply).objectForKey(u"Length").as<NSNumber>()->unsignedLongValue(), c.textBytes);
        }
        expectServing();
    }
    s_client->proxy().setTimeout(kServerTimeout);
}

// A bitmap of one colour as a file of the type; its size in points is set
// from dpi.
NSString writeBitmap(const TemporaryDirectory& directory, const std::string& name, int wide, int high, double dpi,
                     bool alpha, NSBitmapImageFileType type)
{
    const auto bitmap = testing::solidBitmap(wide, high, { 200, 40, 20, 255 }, alpha);
    bitmap->setSize({ float(wide * 72 / dpi), float(high * 72 / dpi) });
    const NSData data = bitmap->representationUsingType(type);
    return directory.file(name, data.chars());
}

TEST_F(Helper, ImageRepliesGiveSizesFlagsAndAThumbnailThatFitsTheBox)
{
    struct Case {
        const char* name;
        int wide, high;
        double dpi;
        bool alpha;
        NSBitmapImageFileType type;
        const char16_t* size;
        const char16_t* pixelSize;
        int thumbWide, thumbHigh;
    };
    const Case cases[] = {
        { "wide.png", 2000, 1000, 72, false, NSPNGFileType, u"{2000, 1000}", u"{2000, 1000}", 256, 128 },
        { "tall.jpg", 300, 1200, 72, false, NSJPEGFileType, u"{300, 1200}", u"{300, 1200}", 64, 256 },
        { "fine.tiff", 200, 100, 144, false, NSTIFFFileType, u"{100, 50}", u"{200, 100}", 200, 100 },
        { "small.png", 100, 80, 72, true, NSPNGFileType, u"{100, 80}", u"{100, 80}", 100, 80 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NSString path = writeBitmap(m_directory, c.name, c.wide, c.high, c.dpi, c.alpha, c.type);
        const id reply = image(path);
        const NSDictionary& d = dictionary(reply);
        EXPECT_EQ(keysOf(reply), (std::vector<NSString> { u"Size", u"PixelSize", u"Bitmap", u"Alpha", u"Thumb" }));
        EXPECT_EQ(d.objectForKey(u"Size").stringValue(), c.size);
        EXPECT_EQ(d.objectForKey(u"PixelSize").stringValue(), c.pixelSize);
        EXPECT_TRUE(d.objectForKey(u"Bitmap").as<NSNumber>()->boolValue());
        EXPECT_EQ(d.objectForKey(u"Alpha").as<NSNumber>()->boolValue(), c.alpha);
        const auto thumbnail = thumbnailOf(reply);
        ASSERT_NE(thumbnail, nullptr);
        EXPECT_EQ(thumbnail->pixelsWide(), c.thumbWide);
        EXPECT_EQ(thumbnail->pixelsHigh(), c.thumbHigh);
        // The picture itself, not an empty frame: the middle keeps its colour.
        const std::uint8_t* middle = thumbnail->bitmapData() + (c.thumbHigh / 2) * thumbnail->bytesPerRow()
            + (c.thumbWide / 2) * thumbnail->bitsPerPixel() / 8;
        EXPECT_NEAR(middle[0], 200, 3);
        EXPECT_NEAR(middle[1], 40, 3);

        // A bitmap has no PDF data: five keys, and nil from the PDF request.
        const id withPDF = image(path, true);
        EXPECT_EQ(keysOf(withPDF), keysOf(reply));
        EXPECT_TRUE(pdf(path).isNil());
    }
}

TEST_F(Helper, PhotoshopTargaSGIAndMacPaintFilesGiveImageReplies)
{
    // Files of a flat colour written by ImageMagick and netpbm; a bare
    // MacPaint file is known by its rows, whatever its name.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char16_t* size;
        const char16_t* pixelSize;
        bool alpha;
        int thumbWide, thumbHigh;
        int red, green; // of the thumbnail's middle
    };
    const Case cases[] = {
        { "picture.psd", { "-density", "144", "-units", "PixelsPerInch" }, u"{150, 100}", u"{300, 200}", false, 256, 170, 200, 40 },
        { "press.psd", { "-colorspace", "CMYK" }, u"{300, 200}", u"{300, 200}", false, 256, 170, -1, -1 },
        { "clear.psd", { "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%" }, u"{300, 200}", u"{300, 200}", true, 256, 170, -1, -1 },
        { "render.tga", { "-compress", "RLE" }, u"{300, 200}", u"{300, 200}", false, 256, 170, 200, 40 },
        { "iris.sgi", {}, u"{300, 200}", u"{300, 200}", false, 256, 170, 200, 40 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command { "convert", "-size", "300x200", "xc:rgb(200,40,90)" };
        command.insert(command.end(), c.options.begin(), c.options.end());
        const std::string path = (m_directory.path() / c.name).string();
        command.push_back(path);
        ASSERT_TRUE(testing::outputOf(command, m_directory));
        const id reply = image(NSString::fromUTF8(path));
        const NSDictionary& d = dictionary(reply);
        ASSERT_EQ(keysOf(reply), (std::vector<NSString> { u"Size", u"PixelSize", u"Bitmap", u"Alpha", u"Thumb" }));
        EXPECT_EQ(d.objectForKey(u"Size").stringValue(), c.size);
        EXPECT_EQ(d.objectForKey(u"PixelSize").stringValue(), c.pixelSize);
        EXPECT_EQ(d.objectForKey(u"Alpha").as<NSNumber>()->boolValue(), c.alpha);
        const auto thumbnail = thumbnailOf(reply);
        ASSERT_NE(thumbnail, nullptr);
        EXPECT_EQ(thumbnail->pixelsWide(), c.thumbWide);
        EXPECT_EQ(thumbnail->pixelsHigh(), c.thumbHigh);
        if (c.red >= 0) {
            const std::uint8_t* middle = thumbnail->bitmapData() + (c.thumbHigh / 2) * thumbnail->bytesPerRow()
                + (c.thumbWide / 2) * thumbnail->bitsPerPixel() / 8;
            EXPECT_NEAR(middle[0], c.red, 2);
            EXPECT_NEAR(middle[1], c.green, 2);
        }
    }
    const std::string paint = (m_directory.path() / "drawing").string();
    ASSERT_TRUE(testing::outputOf({ "sh", "-c", "pbmmake -black 576 720 | pbmtomacp > \"$0\"", paint }, m_directory));
    const id reply = image(NSString::fromUTF8(paint));
    EXPECT_EQ(dictionary(reply).objectForKey(u"PixelSize").stringValue(), u"{576, 720}");
    const auto thumbnail = thumbnailOf(reply);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->pixelsHigh(), 256);
    EXPECT_EQ(thumbnail->bitmapData()[thumbnail->bytesPerRow() * 100 + 50 * thumbnail->bitsPerPixel() / 8], 0) << "black";
}

TEST_F(Helper, IconsNetpbmQOIAndXBitmapsAnswerTheirSizesAndAThumbnail)
{
    for (const testing::PictureFile& file : testing::iconNetpbmAndXFiles()) {
        SCOPED_TRACE(file.name);
        const id reply = image(m_directory.file(file.name, file.bytes));
        const NSDictionary& d = dictionary(reply);
        EXPECT_EQ(keysOf(reply), (std::vector<NSString> { u"Size", u"PixelSize", u"Bitmap", u"Alpha", u"Thumb" }));
        EXPECT_EQ(d.objectForKey(u"Size").stringValue(), u"{40, 30}");
        EXPECT_EQ(d.objectForKey(u"PixelSize").stringValue(), u"{40, 30}");
        EXPECT_TRUE(d.objectForKey(u"Bitmap").as<NSNumber>()->boolValue());
        EXPECT_EQ(d.objectForKey(u"Alpha").as<NSNumber>()->boolValue(), file.alpha);
        const auto thumbnail = thumbnailOf(reply);
        ASSERT_NE(thumbnail, nullptr);
        EXPECT_EQ(thumbnail->pixelsWide(), 40);
        EXPECT_EQ(thumbnail->pixelsHigh(), 30);
        const std::uint8_t* middle = thumbnail->bitmapData() + 15 * thumbnail->bytesPerRow() + 20 * thumbnail->bitsPerPixel() / 8;
        EXPECT_NEAR(middle[0], file.red, 3);
        if (thumbnail->samplesPerPixel() >= 3) {
            EXPECT_NEAR(middle[1], file.green, 3);
        }
    }
    expectServing();
}

TEST_F(Helper, CameraRAWAndOpenEXRFilesGiveImageReplies)
{
    // A 600 x 400 DNG with a 300 x 200 JPEG preview, one without a preview,
    // and a 300 x 200 OpenEXR with alpha; their red quadrant at the top left.
    testing::DNGOptions withPreview;
    withPreview.width = 600;
    withPreview.height = 400;
    withPreview.preview = testing::DNGOptions::Preview::JPEG;
    withPreview.previewWidth = 300;
    withPreview.previewHeight = 200;
    testing::DNGOptions bare = withPreview;
    bare.preview = testing::DNGOptions::Preview::None;
    testing::EXROptions exr;
    exr.width = 300;
    exr.height = 200;
    struct Case {
        const char* name;
        testing::Bytes bytes;
        const char16_t* size;
        bool alpha;
        int thumbWide, thumbHigh;
    };
    const Case cases[] = {
        { "IMG 0001.DNG", testing::makeDNG(withPreview), u"{600, 400}", false, 256, 171 },
        { "-bare.dng", testing::makeDNG(bare), u"{600, 400}", false, 256, 171 },
        { "render.exr", testing::makeEXR(exr), u"{300, 200}", true, 256, 171 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NSString path = m_directory.file(c.name, std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()));
        const id reply = image(path);
        const NSDictionary& d = dictionary(reply);
        ASSERT_EQ(keysOf(reply), (std::vector<NSString> { u"Size", u"PixelSize", u"Bitmap", u"Alpha", u"Thumb" }));
        EXPECT_EQ(d.objectForKey(u"Size").stringValue(), c.size);
        EXPECT_EQ(d.objectForKey(u"PixelSize").stringValue(), c.size);
        EXPECT_TRUE(d.objectForKey(u"Bitmap").as<NSNumber>()->boolValue());
        EXPECT_EQ(d.objectForKey(u"Alpha").as<NSNumber>()->boolValue(), c.alpha);
        const auto thumbnail = thumbnailOf(reply);
        ASSERT_NE(thumbnail, nullptr);
        EXPECT_NEAR(thumbnail->pixelsWide(), c.thumbWide, 1);
        EXPECT_NEAR(thumbnail->pixelsHigh(), c.thumbHigh, 1);
        const std::uint8_t* red = thumbnail->bitmapData() + (thumbnail->pixelsHigh() / 4) * thumbnail->bytesPerRow()
            + (thumbnail->pixelsWide() / 4) * thumbnail->bitsPerPixel() / 8;
        EXPECT_GT(red[0], 2 * red[1]);
        EXPECT_GT(red[0], 2 * red[2]);
    }
}

TEST_F(Helper, PDFDocumentsAnswerTheirDataBeside)
{
    const NSData document = testing::makePDF(300, 150);
    const NSString path = m_directory.file("page.pdf", document.chars());
    const id reply = image(path, true);
    const NSDictionary& d = dictionary(reply);
    EXPECT_EQ(keysOf(reply),
              (std::vector<NSString> { u"Size", u"PixelSize", u"Bitmap", u"Alpha", u"Thumb", u"PDF" }));
    EXPECT_EQ(d.objectForKey(u"Size").stringValue(), u"{300, 150}");
    EXPECT_EQ(d.objectForKey(u"PixelSize").stringValue(), u"{300, 150}");
    EXPECT_FALSE(d.objectForKey(u"Bitmap").as<NSNumber>()->boolValue());
    EXPECT_TRUE(d.objectForKey(u"Alpha").as<NSNumber>()->boolValue());
    const auto thumbnail = thumbnailOf(reply);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->pixelsWide(), 256);
    EXPECT_EQ(thumbnail->pixelsHigh(), 128);
    // Drawn on white: black on the left half, white on the right.
    const std::uint8_t* row = thumbnail->bitmapData() + 64 * thumbnail->bytesPerRow();
    const int bytesPerPixel = thumbnail->bitsPerPixel() / 8;
    EXPECT_LT(row[32 * bytesPerPixel], 10);
    EXPECT_GT(row[224 * bytesPerPixel], 245);
    EXPECT_EQ(d.objectForKey(u"PDF"), id(document));
    EXPECT_EQ(pdf(path), document);
    EXPECT_EQ(keysOf(image(path)).size(), 5u);
}

TEST_F(Helper, EPSDocumentsAnswerTheirPDFConversion)
{
    const NSString path = m_directory.file("figure.eps", testing::kHalfBlackEPS);
    const id reply = image(path, true);
    const NSDictionary& d = dictionary(reply);
    ASSERT_EQ(keysOf(reply).size(), 6u);
    EXPECT_EQ(d.objectForKey(u"Size").stringValue(), u"{100, 50}");
    EXPECT_FALSE(d.objectForKey(u"Bitmap").as<NSNumber>()->boolValue());
    const NSData* conversion = d.objectForKey(u"PDF").as<NSData>();
    ASSERT_NE(conversion, nullptr);
    EXPECT_EQ(conversion->chars().substr(0, 5), "%PDF-");
    const auto page = NSPDFImageRep::initWithData(*conversion);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->bounds().size, (NSSize { 100, 50 }));
    const NSData alone = pdf(path);
    ASSERT_FALSE(alone.isNil());
    EXPECT_EQ(alone.chars().substr(0, 5), "%PDF-");
}

TEST_F(Helper, SVGDrawingsAnswerASharpThumbnailAndNoPDF)
{
    // 40 × 20 points, black over its left half: no bitmap, no PDF data, and a
    // thumbnail of its own size (thumbnails are never enlarged).
    const NSString path = m_directory.file(
        "drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
                       "<rect width=\"20\" height=\"20\" fill=\"black\"/></svg>");
    const id reply = image(path, true);
    const NSDictionary& d = dictionary(reply);
    EXPECT_EQ(keysOf(reply), (std::vector<NSString> { u"Size", u"PixelSize", u"Bitmap", u"Alpha", u"Thumb" }));
    EXPECT_EQ(d.objectForKey(u"Size").stringValue(), u"{40, 20}");
    EXPECT_FALSE(d.objectForKey(u"Bitmap").as<NSNumber>()->boolValue());
    EXPECT_TRUE(d.objectForKey(u"Alpha").as<NSNumber>()->boolValue());
    const auto thumbnail = thumbnailOf(reply);
    ASSERT_NE(thumbnail, nullptr);
    ASSERT_EQ(thumbnail->pixelsWide(), 40);
    EXPECT_TRUE(pdf(path).isNil());
}

TEST_F(Helper, FilesThatHoldNoImageAnswerNilAndTheHelperGoesOn)
{
    std::filesystem::create_directory(m_directory.path() / "folder");
    const std::string png(testing::solidBitmap(4, 4, { 1, 2, 3, 255 })->representationUsingType(NSPNGFileType).chars());
    // A PNG header that promises 100000 × 100000 pixels.
    std::string huge = png.substr(0, 33);
    huge.replace(16, 8, std::string("\0\x01\x86\xa0\0\x01\x86\xa0", 8));
    const NSString paths[] = {
        m_directory.file("notes.txt", "just some text\n"),
        m_directory.file("empty.png", ""),
        m_directory.file("cut.png", png.substr(0, png.size() / 2)),
        m_directory.file("huge.png", huge),
        m_directory.file("broken.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >>\n"),
        NSString::fromUTF8((m_directory.path() / "missing.jpg").string()),
        NSString::fromUTF8((m_directory.path() / "folder").string()),
    };
    for (const NSString& path : paths) {
        SCOPED_TRACE(path.UTF8String());
        EXPECT_TRUE(image(path).isNil());
        EXPECT_TRUE(image(path, true).isNil());
        EXPECT_TRUE(pdf(path).isNil());
        expectServing();
    }
}

TEST_F(Helper, DamagedPicturesAnswerTheRowsTheyHoldOrNil)
{
    // Noise, so that the rows are spread over the file.
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 40, 64, 8, 3, false, false,
                                                             NSCalibratedRGBColorSpace, 0, 0);
    std::uint32_t state = 1;
    for (std::ptrdiff_t i = 0; i < bitmap->bytesPerPlane(); ++i) {
        state = state * 1103515245u + 12345u;
        bitmap->bitmapData()[i] = std::uint8_t(state >> 16);
    }
    const std::string png(bitmap->representationUsingType(NSPNGFileType).chars());
    std::string damaged = png;
    const std::size_t data = damaged.find("IDAT");
    ASSERT_NE(data, std::string::npos);
    damaged[data + 100] = char(damaged[data + 100] ^ 0x21);

    // Cut in half: the picture's size, the top of the thumbnail drawn, its
    // bottom clear.
    const id cut = image(m_directory.file("cut.png", png.substr(0, png.size() / 2)));
    ASSERT_FALSE(cut.isNil());
    EXPECT_EQ(dictionary(cut).objectForKey(u"PixelSize").stringValue(), u"{40, 64}");
    const auto thumbnail = thumbnailOf(cut);
    ASSERT_NE(thumbnail, nullptr);
    ASSERT_TRUE(thumbnail->hasAlpha());
    const int last = thumbnail->pixelsHigh() - 1, alpha = thumbnail->samplesPerPixel() - 1;
    EXPECT_EQ(thumbnail->bitmapData()[alpha], 255);
    EXPECT_EQ(thumbnail->bitmapData()[last * thumbnail->bytesPerRow() + alpha], 0);
    // The image data damaged from its start: nothing to show, nil.
    const NSString path = m_directory.file("damaged.png", damaged);
    EXPECT_TRUE(image(path).isNil());
    EXPECT_TRUE(image(path, true).isNil());
    expectServing();
}

TEST_F(Helper, TheLoaderIsNoRequest)
{
    const NSString picture = writeBitmap(m_directory, "loader.png", 10, 10, 72, false, NSPNGFileType);
    EXPECT_EQ(serverIntrospectionXML().find("copyOfImageWithContentsOfFile"), std::string::npos);
    const id reply = s_client->proxy().call("copyOfImageWithContentsOfFile", NSArray { picture }, "(s)");
    EXPECT_TRUE(reply.isNil());
    EXPECT_NE(s_client->lastError(), "") << "the bus let the loader be called";
    expectServing();
}

TEST_F(Helper, TheCommandLineShowsImageRepliesAndWritesTheirData)
{
    const std::string bus = s_client->privateBus()->address();
    const NSString picture = writeBitmap(m_directory, "wide.png", 600, 300, 72, false, NSPNGFileType);
    const CommandResult json = runCLI({ "image", "--json", picture.UTF8String() }, bus);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"Size\": \"{600, 300}\", \"PixelSize\": \"{600, 300}\", \"Bitmap\": true, "
                             "\"Alpha\": false, \"Thumb\": {\"Length\": ", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"SHA256\": \""), std::string::npos) << json.out;

    const std::string thumbnail = (m_directory.path() / "thumb.tiff").string();
    const CommandResult written = runCLI({ "image", "--thumb-out", thumbnail, picture.UTF8String() }, bus);
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_NE(written.out.find("Thumb: " + thumbnail), std::string::npos) << written.out;
    const NSImage read = NSImage::initWithContentsOfFile(NSString::fromUTF8(thumbnail));
    ASSERT_FALSE(read.isNil());
    EXPECT_EQ(read.size(), (NSSize { 256, 128 }));

    const NSData document = testing::makePDF(200, 100);
    const NSString page = m_directory.file("page.pdf", document.chars());
    const std::string copy = (m_directory.path() / "copy.pdf").string();
    const CommandResult pdf = runCLI({ "pdf", "--out", copy, page.UTF8String() }, bus);
    EXPECT_EQ(pdf.status, 0) << pdf.err;
    EXPECT_EQ(NSData::dataWithContentsOfFile(copy.c_str()), document);
    const CommandResult withPDF = runCLI({ "image", "--pdf", page.UTF8String() }, bus);
    EXPECT_NE(withPDF.out.find("PDF:\n  Length: " + std::to_string(document.length())), std::string::npos)
        << withPDF.out;

    const CommandResult noPDF = runCLI({ "pdf", picture.UTF8String() }, bus);
    EXPECT_EQ(noPDF.status, 1);
    EXPECT_NE(noPDF.err.find("nil"), std::string::npos) << noPDF.err;
    const CommandResult text = runCLI({ "image", "--json", m_directory.file("a.txt", "text").UTF8String() }, bus);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "null\n");
    EXPECT_EQ(runCLI({ "image" }, bus).status, 2);
}

TEST(HelperProcess, EndsWhenItsBusHasGone)
{
    std::string error;
    auto bus = PrivateBus::start(&error);
    ASSERT_NE(bus, nullptr) << error;
    const auto helper = bus->spawn({ WELMO_SERVER_PATH }, &error);
    ASSERT_TRUE(helper.has_value()) << error;
    const auto client = NSConnection::connectionWithAddress(bus->address());
    NSRemoteProxy proxy(client->bus(), kServerBusName, kServerObjectPath, kServerInterface);
    for (int i = 0; i < 200 && !proxy.nameHasOwner(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(proxy.nameHasOwner());

    bus->stop(0);
    // Nothing can reach the helper any more: it ends rather than run on.
    for (int i = 0; i < 600 && bus->isRunning(*helper); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bus->isRunning(*helper));
}

TEST_F(Helper, TheCommandLineSendsAbsolutePaths)
{
    // The helper runs elsewhere: a path relative to the client's folder must
    // reach it whole.
    m_directory.file("relative.txt", "from the client's folder");
    const CommandResult result = runCLI({ "rich", "--json", "relative.txt" }, s_client->privateBus()->address(),
                                        m_directory.path().string());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("from the client's folder"), std::string::npos) << result.out;
}

TEST_F(Helper, TheCommandLinePrintsNumbersInShortestForm)
{
    // 1134 twips are 56.7 points, not the float nearest to it widened.
    m_directory.file("margins.rtf", "{\\rtf1\\paperw11906\\paperh16838\\margl1134 x}");
    const CommandResult result = runCLI({ "rich", "--json", "margins.rtf" }, s_client->privateBus()->address(),
                                        m_directory.path().string());
    EXPECT_EQ(result.status, 0) << result.err;
    const std::size_t margin = result.out.find("\"LeftMargin\": 56.7");
    ASSERT_NE(margin, std::string::npos) << result.out;
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(result.out[margin + 18]))) << result.out;
    EXPECT_NE(result.out.find("\"PaperSize\": [595.3, 841.9]"), std::string::npos) << result.out;
}

TEST(CommandLine, BringsUpAPrivateHelperWhereThereIsNoSessionBus)
{
    TemporaryDirectory directory;
    const NSString file = directory.file("note.txt", "h\xC3\xA9llo");
    const CommandResult json = runCLI({ "rich", "--json", file.UTF8String() });
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"Data\": \"", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"Length\": 5, \"Rtfd\": false, \"String\": \"h\xC3\xA9llo\""), std::string::npos) << json.out;

    const CommandResult missing = runCLI({ "rich", "--json", (directory.path() / "missing").string() });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "null\n");
    EXPECT_NE(missing.err.find("nil"), std::string::npos) << missing.err;

    const CommandResult help = runCLI({ "rich", "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: welmo rich"), std::string::npos);
    EXPECT_EQ(runCLI({ "no-such-command" }).status, 2);
}

} // namespace
} // namespace welmo
