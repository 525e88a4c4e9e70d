// Best representation, export in bitmap formats, and handle data references.
#include "welmo/image/export.hpp"

#include "welmo/image/inspection.hpp"
#include "welmo/platform/graphics/export_components.hpp"
#include "welmo/platform/graphics/image.hpp"

#include "image/image_fixtures.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace welmo {
namespace {

using testing::bitmapOf;
using testing::epsOf;
using testing::imageHolding;
using testing::makePDF;
using testing::pictOf;
using testing::PlatformVersion;

// A picture with detail, so that lossy compression shows.
std::shared_ptr<NSBitmapImageRep> texturedBitmap(int wide, int high)
{
    // Eight bits in three samples without alpha make 3 bytes per pixel. The row length is passed
    // as 0, leaving it to the bitmap, so the loop asks for bytesPerRow() instead of assuming wide
    // * 3.
    auto bitmap
        = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, 3, false, false, NSDeviceRGBColorSpace, 0, 0);
    // A fixed seed gives the same pixels for the same dimensions on each call, so tests can
    // compare encoded bytes exactly.
    std::uint32_t noise = 12345;
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x) {
            std::uint8_t* p = bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * 3;
            // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on
            // each platform. The top byte is used below because the low bits of such a generator
            // repeat after short periods.
            noise = noise * 1103515245u + 12345u;
            // Dividing by the width keeps the ramp below 255: at width 16 the last column gives 15
            // * 255 / 16 = 239.
            p[0] = std::uint8_t(x * 255 / wide);
            p[1] = std::uint8_t(y * 255 / high);
            p[2] = std::uint8_t(noise >> 24);
        }
    return bitmap;
}

NSImage imageOf(std::shared_ptr<NSBitmapImageRep> bitmap)
{
    // The size is read before the pointer is moved from. Asking for it inside the call would leave
    // its order against the move unspecified.
    const NSSize size = bitmap->size();
    return imageHolding(size, { std::move(bitmap) });
}

TEST(BestRepresentation, OrderOfKinds)
{
    const auto bitmap = bitmapOf(8, 4);
    const auto pdf = NSPDFImageRep::initWithData(makePDF(40, 20));
    // The page size differs from the first PDF so that comparing the data tells which of the two
    // was chosen.
    const auto laterPDF = NSPDFImageRep::initWithData(makePDF(80, 30));
    const auto eps = epsOf();
    const auto laterEPS = epsOf("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EOF\n");
    const auto pict = pictOf();
    ASSERT_TRUE(pdf && laterPDF && eps && laterEPS && pict);
    struct Case {
        const char* name;
        NSImage image;
        const char16_t* extension;
        NSData data;
    };
    // The expected ranking is PDF, then EPS, then PICT, with bitmaps last, wherever each stands in
    // the list. Among several PDFs or several EPSs the last one wins: in "PDF, bitmap, later PDF"
    // the answer is the 80 by 30 page, not the 40 by 20 one.
    const Case cases[] = {
        { "bitmap, PDF", imageHolding({ 40, 20 }, { bitmap, pdf }), u"pdf", pdf->PDFRepresentation() },
        { "PDF, bitmap, later PDF", imageHolding({ 40, 20 }, { pdf, bitmap, laterPDF }), u"pdf",
          laterPDF->PDFRepresentation() },
        { "EPS, PDF, PICT", imageHolding({ 40, 20 }, { eps, pdf, pict }), u"pdf", pdf->PDFRepresentation() },
        { "EPS", imageHolding({ 100, 50 }, { eps }), u"eps", eps->EPSRepresentation() },
        { "EPS, bitmap, later EPS", imageHolding({ 100, 50 }, { eps, bitmap, laterEPS }), u"eps",
          laterEPS->EPSRepresentation() },
        { "PICT, EPS", imageHolding({ 30, 20 }, { pict, eps }), u"eps", eps->EPSRepresentation() },
        { "bitmap, PICT", imageHolding({ 30, 20 }, { bitmap, pict }), u"pict", pict->PICTRepresentation() },
    };
    for (const Case& c : cases) {
        // A starting value that no case expects shows that the function really stored an
        // extension.
        NSString extension(u"untouched");
        const NSData data = bestRepresentationAndFileExtension(c.image, &extension);
        EXPECT_EQ(extension, c.extension) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
        EXPECT_EQ(bestRepresentation(c.image), data) << c.name;
        EXPECT_EQ(fileExtensionForBestRepresentation(c.image), c.extension) << c.name;
    }
}

TEST(BestRepresentation, EPSWhereTheVersionTestHoldsOrFails)
{
    for (const double version : { testing::kVersionThatHolds, testing::kVersionThatFails }) {
        // Constructed first in the loop body, so the EPS and the image are made, and the data
        // asked for, after the version is set. Both versions must lead to the same answer.
        PlatformVersion scope(version);
        const auto eps = epsOf();
        const NSImage image = imageHolding({ 100, 50 }, { eps });
        NSString extension;
        EXPECT_EQ(bestRepresentationAndFileExtension(image, &extension), eps->EPSRepresentation()) << version;
        EXPECT_EQ(extension, u"eps") << version;
        EXPECT_EQ(fileExtensionForBestRepresentation(image), u"eps") << version;
    }
}

TEST(BestRepresentation, BitmapsGiveLZWTIFF)
{
    const auto bitmap = texturedBitmap(16, 8);
    const NSImage image = imageOf(bitmap);
    NSString extension;
    const NSData data = bestRepresentationAndFileExtension(image, &extension);
    EXPECT_EQ(extension, u"tiff");
    EXPECT_EQ(fileExtensionForBestRepresentation(image), u"tiff");
    EXPECT_EQ(data, image.TIFFRepresentationUsingCompression(NSTIFFCompressionLZW, 1.0f));
    // Guards the comparison above: if the plain TIFF were the same bytes, matching the LZW form
    // would not show that compression was asked for.
    EXPECT_NE(data, image.TIFFRepresentation());
    const auto read = NSBitmapImageRep::initWithData(data);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->pixelsWide(), 16);
    ASSERT_EQ(read->pixelsHigh(), 8);
    // LZW loses nothing, so the pixels must match exactly. One comparison of 16 * 8 * 3 = 384
    // bytes works only while both bitmaps pack their rows at 48 bytes; for a width that brings
    // padding, compare row by row as the BMP test does.
    EXPECT_EQ(std::memcmp(read->bitmapData(), bitmap->bitmapData(), 16 * 8 * 3), 0);
    EXPECT_EQ(bestRepresentation(image), data);

    // Nothing to write: nil, but the extension is still stored.
    const NSImage empty = NSImage::initWithSize({ 10, 10 });
    NSString emptyExtension(u"untouched");
    EXPECT_TRUE(bestRepresentationAndFileExtension(empty, &emptyExtension).isNil());
    EXPECT_EQ(emptyExtension, u"tiff");
}

TEST(RepresentationUsingType, EveryTypeReadsBack)
{
    const NSImage image = imageOf(texturedBitmap(24, 16));
    for (const NSBitmapImageFileType type :
         { NSTIFFFileType, NSBMPFileType, NSGIFFileType, NSJPEGFileType, NSPNGFileType, NSJPEG2000FileType }) {
        const NSData data = representationUsingType(image, type, 1.0f);
        ASSERT_FALSE(data.isNil()) << type;
        const auto read = NSBitmapImageRep::initWithData(data);
        ASSERT_TRUE(read) << type;
        // Only the dimensions are compared, since JPEG and GIF do not keep these pixels exactly.
        EXPECT_EQ(read->pixelsWide(), 24) << type;
        EXPECT_EQ(read->pixelsHigh(), 16) << type;
    }
    // The value 9 lies outside the six file types, and an unknown type must give nil instead of
    // some default format.
    EXPECT_TRUE(representationUsingType(image, NSBitmapImageFileType(9), 1.0f).isNil());
}

TEST(RepresentationUsingType, CompressionFactorReachesTheWriter)
{
    // The noise in the blue channel matters here: a flat picture could compress to nearly the same
    // length at both factors.
    const NSImage image = imageOf(texturedBitmap(64, 64));
    const NSData half = representationUsingType(image, NSJPEGFileType, 0.5f);
    const NSData best = representationUsingType(image, NSJPEGFileType, 1.0f);
    ASSERT_FALSE(half.isNil());
    ASSERT_FALSE(best.isNil());
    EXPECT_LT(half.length(), best.length());
    NSMutableDictionary properties;
    properties.setObject(NSNumber::numberWithFloat(0.5f), NSString(NSImageCompressionFactor));
    // Equal bytes show that the factor travels as NSImageCompressionFactor in the properties, with
    // nothing else changing the result. 0.5 is exact as a float, so rounding cannot blur the
    // comparison.
    EXPECT_EQ(half, bitmapImageRep(image)->representationUsingType(NSJPEGFileType, properties.copy()));
}

TEST(RepresentationUsingType, WithoutABitmap)
{
    // The image has something to draw but no bitmap. The expected answer is nil, so a PDF is not
    // rasterized on the way, and BMP has no conversion to fall back on either.
    const NSImage pdfOnly = imageHolding({ 40, 20 }, { NSPDFImageRep::initWithData(makePDF(40, 20)) });
    EXPECT_TRUE(representationUsingType(pdfOnly, NSPNGFileType, 1.0f).isNil());
    EXPECT_TRUE(representationUsingType(pdfOnly, NSBMPFileType, 1.0f).isNil());
    EXPECT_TRUE(representationUsingType(NSImage::initWithSize({ 4, 4 }), NSPNGFileType, 1.0f).isNil());
    EXPECT_TRUE(representationUsingType(NSImage(), NSPNGFileType, 1.0f).isNil());
}

TEST(RepresentationUsingType, BestRepresentationNotABitmapFallsBackToTheLastBitmap)
{
    // A drawing makes a cached representation, which draws best; the bitmap is written.
    const auto bitmap = texturedBitmap(6, 4);
    NSImage image = imageOf(bitmap);
    image.lockFocus();
    image.unlockFocus();
    // Checks the setup: if the bitmap were still the best representation, the next line would pass
    // without going through the fallback.
    ASSERT_FALSE(image.bestRepresentationForDevice()->isKindOfClass<NSBitmapImageRep>());
    // The expected side passes no properties, so equality also requires that the factor of 1.0
    // leaves the PNG bytes unchanged.
    EXPECT_EQ(representationUsingType(image, NSPNGFileType, 1.0f), bitmap->representationUsingType(NSPNGFileType));
}

// A bitmap writer for the scope of a test, which records what it was asked.
class WriterScope {
public:
    // Clears the record before installing the writer, so a test sees only calls made since its
    // newest scope began.
    explicit WriterScope(detail::BitmapWriter writer)
    {
        calls().clear();
        detail::setBitmapWriter(writer);
    }
    // Sets nullptr, not the writer that was there before. When a nested scope ends, the outer
    // scope's writer is no longer installed, so work that needs it has to come before the nested
    // one.
    ~WriterScope() { detail::setBitmapWriter(nullptr); }
    // A copy would reset the writer when destroyed, while the original scope was still open.
    WriterScope(const WriterScope&) = delete;
    WriterScope& operator=(const WriterScope&) = delete;

    // The writers below are free functions with no state of their own, so they record through this
    // one static list, shared by every scope.
    static std::vector<NSBitmapImageFileType>& calls()
    {
        static std::vector<NSBitmapImageFileType> list;
        return list;
    }
};

// Refuses only BMP and passes other types to the bitmap itself, so a PNG requested for the
// conversion is a real one.
NSData refusingBMP(const NSBitmapImageRep& bitmap, NSBitmapImageFileType type, const NSDictionary& properties)
{
    WriterScope::calls().push_back(type);
    return type == NSBMPFileType ? NSData() : bitmap.representationUsingType(type, properties);
}

// Answers nil whatever the type, which leaves the conversion without a PNG to start from.
NSData refusingBMPAndPNG(const NSBitmapImageRep&, NSBitmapImageFileType type, const NSDictionary&)
{
    WriterScope::calls().push_back(type);
    return {};
}

// These 18 bytes are no readable picture, so they can come out only if the writer's answer is
// handed on without being decoded or rebuilt.
const std::string kWriterBMP = "BM from the writer";

NSData answeringBMP(const NSBitmapImageRep& bitmap, NSBitmapImageFileType type, const NSDictionary& properties)
{
    WriterScope::calls().push_back(type);
    return type == NSBMPFileType ? NSData(kWriterBMP.data(), kWriterBMP.size())
                                 : bitmap.representationUsingType(type, properties);
}

TEST(RepresentationUsingType, BMPByConversionWhenTheWriterAnswersNil)
{
    const auto bitmap = texturedBitmap(7, 5);
    const NSImage image = imageOf(bitmap);
    WriterScope scope(refusingBMP);
    const NSData bmp = representationUsingType(image, NSBMPFileType, 1.0f);
    // The order is the point: BMP is asked for first, and only after nil is a PNG requested from
    // the same writer and converted. The extra parentheses keep the comma in the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(WriterScope::calls(), (std::vector { NSBMPFileType, NSPNGFileType }));
    ASSERT_FALSE(bmp.isNil());
    // A 14-byte file header and a 40-byte info header already take 54 bytes, so a longer result
    // must carry more than headers.
    ASSERT_GT(bmp.length(), 54u);
    EXPECT_EQ(bmp.chars().substr(0, 2), "BM");
    const auto read = NSBitmapImageRep::initWithData(bmp);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->pixelsWide(), 7);
    ASSERT_EQ(read->pixelsHigh(), 5);
    ASSERT_EQ(read->samplesPerPixel(), 3);
    // Seven pixels take 21 bytes, while BMP pads its rows to 24, so the two row lengths may
    // differ. Each row is found by its own bitmap's bytesPerRow() and only the 21 pixel bytes are
    // compared.
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(std::memcmp(read->bitmapData() + y * read->bytesPerRow(),
                              bitmap->bitmapData() + y * bitmap->bytesPerRow(), 7 * 3),
                  0)
            << "row " << y;

    // Other types are not converted: the writer's nil is the answer.
    WriterScope::calls().clear();
    {
        WriterScope refuseAll(refusingBMPAndPNG);
        EXPECT_TRUE(representationUsingType(image, NSBMPFileType, 1.0f).isNil());
        // The PNG is still requested after BMP is refused; with both nil, the result is nil.
        EXPECT_EQ(WriterScope::calls(), (std::vector { NSBMPFileType, NSPNGFileType }));
        WriterScope::calls().clear();
        EXPECT_TRUE(representationUsingType(image, NSPNGFileType, 1.0f).isNil());
        EXPECT_EQ(WriterScope::calls(), std::vector { NSPNGFileType });
    }
}

TEST(RepresentationUsingType, BMPFromTheWriterWhenItAnswers)
{
    const NSImage image = imageOf(texturedBitmap(7, 5));
    WriterScope scope(answeringBMP);
    EXPECT_EQ(representationUsingType(image, NSBMPFileType, 1.0f).chars(), kWriterBMP);
    EXPECT_EQ(WriterScope::calls(), std::vector { NSBMPFileType });
}

// Copies the block out, so the string stays valid after the handle is disposed of. An empty block,
// or a negative size, gives an empty string without dereferencing the handle.
std::string bytesOf(Handle handle)
{
    const Size size = GetHandleSize(handle);
    return size > 0 ? std::string(*handle, std::size_t(size)) : std::string();
}

// Takes the first 4 bytes of the handle value itself, in the machine's byte order, not of the
// block it refers to. That is how a reference is expected to begin.
std::string valueBytes(Handle handle) { return std::string(reinterpret_cast<const char*>(&handle), 4); }

// Pascal strings as the function takes them.
const unsigned char* pascal(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

TEST(HandleDataReference, NameAndFileType)
{
    const Handle data = NewHandle(3);
    ASSERT_TRUE(data);
    // The literal is split because a hex escape takes every hex digit that follows: the "d" of
    // "dummy" would otherwise join "\x09". The 9 is the length of "dummy.png".
    const Handle reference = myCreateHandleDataRef(data, pascal("\x09" "dummy.png"), kQTFileTypePNG, nullptr, nullptr, 0);
    ASSERT_TRUE(reference);
    const std::string bytes = bytesOf(reference);
    // 4 bytes of handle value, 10 of Pascal string and 12 of file type atom make 26.
    ASSERT_EQ(bytes.size(), 26u);
    // An atom starts with its size, high byte first and counting its own 8-byte header: 8 + 4 for
    // "PNGf" is 0x0C. The lengths are given explicitly because the zero bytes would otherwise end
    // the strings.
    const std::string expected = valueBytes(data) + std::string("\x09" "dummy.png", 10)
        + std::string("\x00\x00\x00\x0C" "ftyp" "PNGf", 12);
    for (std::size_t i = 0; i < 26; ++i)
        EXPECT_EQ(std::uint8_t(bytes[i]), std::uint8_t(expected[i])) << "byte " << i;
    DisposeHandle(reference);
    DisposeHandle(data);
}

TEST(HandleDataReference, Atoms)
{
    // The contents of this block do not matter; only the handle's value appears in the expected
    // bytes.
    const Handle data = NewHandle(1);
    ASSERT_TRUE(data);
    const std::string mime("\x09" "image/png", 10);
    struct Case {
        const char* name;
        Handle dataHandle;
        const unsigned char* fileName;
        OSType fileType;
        const unsigned char* mime;
        const char* initData;
        Size initCount;
        std::string expected;
    };
    // The name is written once a file type, MIME type or initial data is given, as a single zero
    // byte if it is null. Atoms follow in the order ftyp, mime, data. The data atom appears only
    // with a null handle; with a real one, just the name byte remains of it. For "everything": 4 +
    // 3 + 12 + 18 + 10 = 47 bytes.
    const Case cases[] = {
        { "handle alone", data, nullptr, 0, nullptr, nullptr, 0, valueBytes(data) },
        { "a name alone is not written", data, pascal("\x03" "a.b"), 0, nullptr, nullptr, 0, valueBytes(data) },
        { "file type, empty name", data, nullptr, kQTFileTypeBMP, nullptr, nullptr, 0,
          valueBytes(data) + std::string("\x00\x00\x00\x00\x0C" "ftyp" "BMPf", 13) },
        { "MIME", data, pascal("\x01" "x"), 0, pascal(mime.c_str()), nullptr, 0,
          valueBytes(data) + std::string("\x01x\x00\x00\x00\x12" "mime", 10) + mime },
        { "data with a null handle", Handle {}, nullptr, 0, nullptr, "abc", 3,
          std::string(4, '\0') + std::string("\x00\x00\x00\x00\x0B" "data" "abc", 12) },
        { "data with a handle: name only", data, nullptr, 0, nullptr, "abc", 3, valueBytes(data) + std::string(1, '\0') },
        { "everything", Handle {}, pascal("\x02" "ab"), kQTFileTypePNG, pascal(mime.c_str()), "xy", 2,
          std::string(4, '\0') + "\x02" "ab" + std::string("\x00\x00\x00\x0C" "ftyp" "PNGf", 12)
              + std::string("\x00\x00\x00\x12" "mime", 8) + mime + std::string("\x00\x00\x00\x0A" "data" "xy", 10) },
    };
    for (const Case& c : cases) {
        const Handle reference = myCreateHandleDataRef(c.dataHandle, c.fileName, c.fileType, c.mime, c.initData, c.initCount);
        // Has to stop the test on failure, since bytesOf would go on to use a null handle.
        ASSERT_TRUE(reference) << c.name;
        EXPECT_EQ(bytesOf(reference), c.expected) << c.name;
        DisposeHandle(reference);
    }
    // A negative count cannot be appended: no reference.
    EXPECT_FALSE(myCreateHandleDataRef(Handle {}, nullptr, 0, nullptr, "abc", -1));
    DisposeHandle(data);
}

TEST(HandleDataReference, TheImporterReadsThroughIt)
{
    const NSData png = texturedBitmap(5, 3)->representationUsingType(NSPNGFileType);
    Handle data;
    // Copies the PNG into a newly allocated handle, which the test then owns and disposes of at
    // the end.
    ASSERT_EQ(PtrToHand(png.bytes(), &data, Size(png.length())), noErr);
    const Handle reference = myCreateHandleDataRef(data, pascal("\x09" "dummy.png"), kQTFileTypePNG, nullptr, nullptr, 0);
    ASSERT_TRUE(reference);
    GraphicsImportComponent importer = nullptr;
    EXPECT_EQ(GetGraphicsImporterForDataRef(reference, HandleDataHandlerSubType, &importer), noErr);
    EXPECT_NE(importer, nullptr);
    // The importer is closed first because it reads through the reference, and the reference only
    // holds the value of the data handle. Disposing of either block earlier would leave an open
    // importer pointing at freed memory.
    CloseComponent(importer);
    DisposeHandle(reference);
    DisposeHandle(data);
}

} // namespace
} // namespace welmo
