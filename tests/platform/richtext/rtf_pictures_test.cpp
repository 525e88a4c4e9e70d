#include "welmo/platform/richtext/rtf_pictures.hpp"

#include "welmo/platform/richtext/attachment_formats.hpp"
#include "welmo/platform/richtext/rtf_reader.hpp"
#include "welmo/platform/richtext/rtf_writer.hpp"
#include "welmo/platform/richtext/text_storage.hpp"

#include <gtest/gtest.h>

#include <string>

namespace welmo {
namespace {

// The braces choose std::string's initializer-list constructor, so zero bytes are kept as
// characters. The casts keep 8 bits each and drop anything above bit 15.
std::string le16(std::uint32_t value) { return { static_cast<char>(value), static_cast<char>(value >> 8) }; }
// Low word first: 0x9AC6CDD7 becomes the bytes D7 CD C6 9A.
std::string le32(std::uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }
// QuickDraw data is big-endian, unlike the Windows formats here: 0x02FF becomes 02 FF.
std::string be16(std::uint32_t value) { return { static_cast<char>(value >> 8), static_cast<char>(value) }; }

std::string hexOf(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: as a negative char, 0xE9 shifted right would index before the
    // start of kHex.
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// The span points into the caller's text and copies nothing. A temporary string passed here lives
// to the end of the full expression, which is long enough for the call that takes the span.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

std::string textOf(const NSData& data) { return std::string(data.chars()); }

// A metafile header (memory, 9 words, version 3) and the records after it.
std::string metafile(const std::string& records)
{
    // The closing record is 3 words long and has function number 0.
    const std::string eof = le32(3) + le16(0);
    // The header counts 16-bit words, not bytes. With no records that is (18 + 0 + 6) / 2 = 12;
    // the two window records add 20 bytes and make it 22.
    const auto words = static_cast<std::uint32_t>((18 + records.size() + eof.size()) / 2);
    return le16(1) + le16(9) + le16(0x0300) + le32(words) + le16(0) + le32(5) + le16(0) + records + eof;
}

// SetWindowOrg (0, 0) and SetWindowExt 1000 x 500; parameters are y, x.
const std::string kWindowedMetafile
    = metafile(le32(5) + le16(0x020B) + le16(0) + le16(0) + le32(5) + le16(0x020C) + le16(500) + le16(1000));
// Without a window record, nothing in these 24 bytes tells how large the picture is.
const std::string kBareMetafile = metafile("");

// An EMF header record: type 1, bounds, the frame 25.4 x 12.7 mm in 0.01 mm, " EMF".
const std::string kEMF = le32(1) + le32(88) + le32(0) + le32(0) + le32(99) + le32(49) + le32(0) + le32(0) + le32(2540)
    + le32(1270) + le32(0x464D4520) + le32(0x10000) + le32(88) + le32(1) + le16(1) + le16(0) + std::string(36, '\0');

// A DIB: a 40-byte info header for 2 x 2 pixels of 24 bits, then 2 rows of 8 bytes.
const std::string kDIB24 = le32(40) + le32(2) + le32(2) + le16(1) + le16(24) + le32(0) + le32(16) + le32(2835)
    + le32(2835) + le32(0) + le32(0) + std::string("\x01\x02\x03\x04\x05\x06\0\0\x07\x08\x09\x0A\x0B\x0C\0\0", 16);
// 1 bit a pixel: a colour table of two entries before the bits.
const std::string kDIB1 = le32(40) + le32(3) + le32(1) + le16(1) + le16(1) + le32(0) + le32(4) + le32(0) + le32(0)
    + le32(0) + le32(0) + le32(0) + le32(0x00FFFFFF) + std::string("\xA0\0\0\0", 4);

// A QuickDraw picture, version 2: size, frame (top 0, left 0, bottom 20, right 30), 00 11 02 FF.
const std::string kPICT = be16(26) + be16(0) + be16(0) + be16(20) + be16(30) + be16(0x0011) + be16(0x02FF)
    + be16(0x0C00) + std::string(8, '\x01') + be16(0x00FF);

// One \pict group and what reading it must give. The group has no document around it, so that a
// test can place it between letters or join several in one document.
struct KeptPicture {
    std::string rtf;
    std::string file; // what the attachment holds
    std::u16string_view name;
    // In points, 20 twips each; zero in both directions when neither the RTF nor the data gives a
    // size.
    NSSize size;
};

// The order is part of the contract: WrittenBackAsTheirKind matches the rows with its list of
// control words, and KeptIntactThroughRTFD picks rows 0, 2, 5 and 7. A new row in the middle
// shifts both.
std::vector<KeptPicture> keptPictures()
{
    // The first 6 bytes of a 22-byte placeable header: the key and a zero handle. The rows add the
    // box, the units an inch, 4 reserved bytes and the checksum. For the windowed metafile the
    // units are 1000 * 1440 / 2000 = 720.
    const std::string placeableKey = le32(0x9AC6CDD7) + le16(0);
    // A bitmap file gains 14 bytes before its DIB, so the bits start at 14 + 40 = 54, or at 62
    // where two 4-byte colours follow the header. A QuickDraw file gains 512 zero bytes. The \bin
    // row states no size, so its 30 x 20 comes from the picture's own frame.
    return {
        { "{\\pict\\emfblip\\picw2540\\pich1270\\picwgoal1440\\pichgoal720 " + hexOf(kEMF) + "}", kEMF, u"image.emf",
          NSMakeSize(72, 36) },
        // Without goal sizes a metafile's picw and pich count 0.01 mm.
        { "{\\pict\\emfblip\\picw2540\\pich1270 " + hexOf(kEMF) + "}", kEMF, u"image.emf", NSMakeSize(72, 36) },
        // The window of 1000 units fills the goal width of 2000 twips: 720 units an inch.
        // The checksum is the XOR of CDD7 9AC6 0 0 0 03E8 01F4 02D0 0 0.
        { "{\\pict\\wmetafile8\\picw3528\\pich1764\\picwgoal2000\\pichgoal1000 " + hexOf(kWindowedMetafile) + "}",
          placeableKey + le16(0) + le16(0) + le16(1000) + le16(500) + le16(720) + le32(0) + le16(0x57DD)
              + kWindowedMetafile,
          u"image.wmf", NSMakeSize(100, 50) },
        // No window: the goal size in twips.
        { "{\\pict\\wmetafile8\\picwgoal1440\\pichgoal720 " + hexOf(kBareMetafile) + "}",
          placeableKey + le16(0) + le16(0) + le16(1440) + le16(720) + le16(1440) + le32(0)
              + le16(0xCDD7 ^ 0x9AC6 ^ 1440 ^ 720 ^ 1440) + kBareMetafile,
          u"image.wmf", NSMakeSize(72, 36) },
        // No size at all: the metafile as it came, still a file of its own.
        { "{\\pict\\wmetafile1 " + hexOf(kBareMetafile) + "}", kBareMetafile, u"image.wmf", NSMakeSize(0, 0) },
        { "{\\pict\\dibitmap0\\picw2\\pich2 " + hexOf(kDIB24) + "}",
          "BM" + le32(14 + static_cast<std::uint32_t>(kDIB24.size())) + le32(0) + le32(54) + kDIB24, u"image.bmp",
          NSMakeSize(2, 2) },
        { "{\\pict\\dibitmap0\\picwgoal60\\pichgoal20 " + hexOf(kDIB1) + "}",
          "BM" + le32(14 + static_cast<std::uint32_t>(kDIB1.size())) + le32(0) + le32(62) + kDIB1, u"image.bmp",
          NSMakeSize(3, 1) },
        { "{\\pict\\macpict\\picw30\\pich20 " + hexOf(kPICT) + "}", std::string(512, '\0') + kPICT, u"image.pict",
          NSMakeSize(30, 20) },
        { "{\\pict\\macpict\\bin" + std::to_string(kPICT.size()) + " " + kPICT + "}", std::string(512, '\0') + kPICT,
          u"image.pict", NSMakeSize(30, 20) },
    };
}

TEST(RTFPictures, OlderKindsAreKeptAsFiles)
{
    for (const KeptPicture& c : keptPictures()) {
        // The letters on both sides show that the picture takes exactly one place in the text and
        // that reading goes on properly after its group.
        const std::string rtf = "{\\rtf1 a" + c.rtf + "b}";
        const auto document = readRTF(bytesOf(rtf));
        ASSERT_TRUE(document) << rtf;
        EXPECT_EQ(document->text.characters(), u"a\uFFFCb") << rtf;
        // An assertion, since the next line takes element 0.
        ASSERT_EQ(document->text.attachments().size(), 1u) << rtf;
        const TextAttachment& attachment = document->text.attachments()[0];
        EXPECT_EQ(attachment.fileName, c.name) << rtf;
        // Compared as hex so that a failure prints readable bytes.
        EXPECT_EQ(hexOf(attachment.contents.chars()), hexOf(c.file)) << rtf;
        EXPECT_EQ(attachment.sizeInPoints, c.size) << rtf;
    }
}

// Bad or unsupported picture data must not fail the document: reading still succeeds, and the text
// on both sides closes up without a placeholder.
TEST(RTFPictures, DataNotOfItsKindIsDropped)
{
    // The data has to match its control word, so a DIB under \emfblip or an EMF under \pngblip is
    // dropped. The DIB cut to 39 bytes is one short of its info header.
    const std::string dropped[] = {
        "{\\pict\\emfblip 0102}",
        "{\\pict\\wmetafile8 0102}",
        "{\\pict\\dibitmap0 0102}",
        "{\\pict\\dibitmap0 " + hexOf(kDIB24.substr(0, 39)) + "}",
        "{\\pict\\macpict 0102}",
        "{\\pict\\emfblip " + hexOf(kDIB24) + "}",
        "{\\pict\\pngblip " + hexOf(kEMF) + "}",
        // Device-dependent bitmaps and OS/2 metafiles have no file to keep.
        "{\\pict\\wbitmap0\\picw2\\pich2\\wbmbitspixel1\\wbmplanes1\\wbmwidthbytes2 " + hexOf(kDIB24) + "}",
        "{\\pict\\pmmetafile0 " + hexOf(kWindowedMetafile) + "}",
        // A picture outside the text (here in a skipped duplicate) is no attachment.
        "{\\nonshppict{\\pict\\wmetafile8\\picwgoal20\\pichgoal20 " + hexOf(kWindowedMetafile) + "}}",
    };
    for (const std::string& picture : dropped) {
        const std::string rtf = "{\\rtf1 a" + picture + "b}";
        const auto document = readRTF(bytesOf(rtf));
        ASSERT_TRUE(document) << rtf;
        EXPECT_EQ(document->text.characters(), u"ab") << rtf;
    }
}

TEST(RTFPictures, WrittenBackAsTheirKind)
{
    // Runs parallel to keptPictures and needs one entry for each of its rows, as the loop below
    // runs to that table's size. The fifth row came in as \wmetafile1 but is written as
    // \wmetafile8.
    const std::string_view words[] = { "\\emfblip", "\\emfblip", "\\wmetafile8", "\\wmetafile8", "\\wmetafile8",
                                       "\\dibitmap0", "\\dibitmap0", "\\macpict", "\\macpict" };
    const std::vector<KeptPicture> pictures = keptPictures();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const KeptPicture& c = pictures[i];
        const auto document = readRTF(bytesOf("{\\rtf1 " + c.rtf + "}"));
        ASSERT_TRUE(document) << c.rtf;
        const std::string written = textOf(writeRTF(document->text, nullptr));
        EXPECT_NE(written.find("{\\pict" + std::string(words[i]) + "\\picw"), std::string::npos) << written;
        // The data RTF holds is the data that came, without the file's header.
        const std::size_t dataStart = c.rtf.rfind(' ') + 1;
        // The \bin row holds raw bytes, which can't be compared with the hex digits written. It is
        // still covered by the second reading below.
        if (c.rtf.find("\\bin") == std::string::npos) {
            // The digits start on the line after \pichgoal. Removing the line breaks makes the
            // comparison independent of how the writer wraps them.
            std::string hex = written.substr(written.find("\\pichgoal"));
            hex = hex.substr(hex.find('\n'));
            std::erase(hex, '\n');
            // The length leaves out the source group's closing brace; the two braces added here
            // close the picture and the document.
            EXPECT_EQ(hex, c.rtf.substr(dataStart, c.rtf.size() - dataStart - 1) + "}}") << written;
        }
        const auto again = readRTF(bytesOf(written));
        ASSERT_TRUE(again) << written;
        ASSERT_EQ(again->text.attachments().size(), 1u) << written;
        const TextAttachment& attachment = again->text.attachments()[0];
        EXPECT_EQ(hexOf(attachment.contents.chars()), hexOf(c.file)) << written;
        EXPECT_EQ(attachment.fileName, c.name) << written;
        // The metafile that came without any size has none to compare after writing.
        if (c.size.width > 0) {
            EXPECT_EQ(attachment.sizeInPoints, c.size) << written;
        }
    }
}

TEST(RTFPictures, KeptIntactThroughRTFD)
{
    std::string rtf = "{\\rtf1 ";
    const std::vector<KeptPicture> pictures = keptPictures();
    // An EMF, a WMF, a BMP and a PICT: four different names, which matters because the wrapper is
    // searched by file name.
    for (std::size_t i : { 0u, 2u, 5u, 7u })
        rtf += pictures[i].rtf;
    rtf += "}";
    const auto storage = NSTextStorage::initWithRTF(NSData(rtf.data(), rtf.size()), nullptr);
    ASSERT_TRUE(storage);
    const NSFileWrapper wrapper = storage->RTFDFileWrapperFromRange(NSMakeRange(0, storage->length()), nullptr);
    for (std::size_t i : { 0u, 2u, 5u, 7u })
        EXPECT_EQ(hexOf(wrapper.regularFileContents(pictures[i].name).chars()), hexOf(pictures[i].file))
            << toUTF8(pictures[i].name);
    const auto read = NSTextStorage::initWithRTFDFileWrapper(wrapper, nullptr);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->attributedText().attachments().size(), 4u);
    // Attachment 1 is the metafile with the placeable header, which must survive the package
    // unchanged.
    EXPECT_EQ(read->attributedText().attachments()[1].contents, storage->attributedText().attachments()[1].contents);
}

TEST(RTFPictures, FilesInTheirRTFForm)
{
    // A BMP whose bits start 4 bytes after its colour table: \dibitmap data has none between.
    const std::string gap = "BM" + le32(14 + 4 + static_cast<std::uint32_t>(kDIB24.size())) + le32(0) + le32(58)
        + kDIB24.substr(0, 40) + "gap!" + kDIB24.substr(40);
    // The offset 58 is 54 plus the 4 bytes of "gap!". The result must equal kDIB24, so both the
    // file header and the gap have to go.
    const auto dib = rtfDataOfPictureFile(bytesOf(gap));
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->kind, RTFPictureKind::DIB);
    EXPECT_EQ(hexOf(std::string_view(reinterpret_cast<const char*>(dib->data.data()), dib->data.size())),
              hexOf(kDIB24));
    EXPECT_EQ(dib->width, 2);

    const auto emf = rtfDataOfPictureFile(bytesOf(kEMF));
    ASSERT_TRUE(emf);
    EXPECT_EQ(emf->kind, RTFPictureKind::EMF);
    EXPECT_EQ(emf->width, 2540); // the frame, in 0.01 mm
    EXPECT_EQ(emf->height, 1270);

    const auto wmf = rtfDataOfPictureFile(bytesOf(kBareMetafile));
    ASSERT_TRUE(wmf);
    EXPECT_EQ(wmf->kind, RTFPictureKind::WMF);
    EXPECT_EQ(wmf->width, 0); // a metafile without placeable header does not say

    // The lengths are given where a literal holds zero bytes, which would otherwise end the view
    // early.
    for (std::string_view other : { std::string_view("GIF89a\x01\0\x01\0", 10), std::string_view("II*\0", 4),
                                    std::string_view("%PDF-1.4"), std::string_view("hello") })
        EXPECT_FALSE(rtfDataOfPictureFile(bytesOf(other))) << other;
}

TEST(AttachmentFormats, OlderPictureFiles)
{
    // The second WMF row has a zero checksum although its key words alone XOR to 0x5711, so
    // recognition doesn't depend on the checksum. The PICT row's 512 leading bytes are 'x', so
    // their content doesn't count either. An info header size of 41 is refused. The EMF cut to 40
    // bytes ends just before its " EMF" signature.
    const struct {
        std::string file;
        AttachmentFormat format;
        std::u16string_view extension;
    } cases[] = {
        { "BM" + le32(70) + le32(0) + le32(54) + kDIB24, AttachmentFormat::BMP, u"bmp" },
        { kWindowedMetafile, AttachmentFormat::WMF, u"wmf" },
        { le32(0x9AC6CDD7) + std::string(18, '\0') + kBareMetafile, AttachmentFormat::WMF, u"wmf" },
        { kEMF, AttachmentFormat::EMF, u"emf" },
        { std::string(512, 'x') + kPICT, AttachmentFormat::PICT, u"pict" },
        { "BM" + le32(70) + le32(0) + le32(54) + le32(41) + std::string(40, '\0'), AttachmentFormat::Unknown, u"" },
        { kPICT, AttachmentFormat::Unknown, u"" }, // no 512-byte header
        { kEMF.substr(0, 40), AttachmentFormat::Unknown, u"" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sniffAttachmentFormat(bytesOf(c.file)), c.format) << hexOf(c.file.substr(0, 16));
        EXPECT_EQ(fileExtensionOfFormat(c.format), c.extension);
    }
    // Replaces the first 12 bytes of the DIB, which are header size, width and height, and keeps
    // the rest. The height -2 is stored as FE FF FF FF and must come back as 2.
    const auto bmp = pixelSizeOfImage(bytesOf("BM" + le32(70) + le32(0) + le32(54) + le32(40) + le32(4)
                                              + le32(static_cast<std::uint32_t>(-2)) + kDIB24.substr(12)));
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width, 4u);
    EXPECT_EQ(bmp->height, 2u); // a top-down bitmap's height is negative
    // The frame lies after the 512-byte header: right 30 less left 0, bottom 20 less top 0.
    const auto pict = pixelSizeOfImage(bytesOf(std::string(512, '\0') + kPICT));
    ASSERT_TRUE(pict);
    EXPECT_EQ(pict->width, 30u);
    EXPECT_EQ(pict->height, 20u);
}

// A JPEG of a 3 x 2 frame, with an APP1 EXIF block whose IFD0 holds the
// orientation tag when given; the bytes after the frame header do not matter
// to the size.
std::string jpegWithOrientation(std::string exif)
{
    const auto be16 = [](unsigned value) { return std::string { char(value >> 8), char(value & 0xFF) }; };
    std::string bytes = "\xFF\xD8";
    if (!exif.empty())
        bytes += "\xFF\xE1" + be16(unsigned(exif.size()) + 2) + exif;
    // SOF0: length 11, 8 bits, height 2, width 3, one component.
    bytes += "\xFF\xC0" + be16(11) + std::string("\x08") + be16(2) + be16(3) + std::string("\x01\x01\x11\x00", 4);
    return bytes + "\xFF\xD9";
}

// "Exif\0\0", then a TIFF structure in either byte order whose IFD0 (at
// ifdOffset) holds one SHORT entry: the tag 274 with the value.
std::string exifBlock(bool little, unsigned value, std::uint32_t ifdOffset = 8, unsigned type = 3)
{
    const auto u16 = [little](unsigned v) {
        return little ? std::string { char(v & 0xFF), char(v >> 8) } : std::string { char(v >> 8), char(v & 0xFF) };
    };
    const auto u32 = [&](std::uint32_t v) { return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
    std::string tiff = (little ? "II" : "MM") + u16(42) + u32(ifdOffset);
    tiff += u16(1) + u16(274) + u16(type) + u32(1) + u16(value) + u16(0) + u32(0);
    return std::string("Exif\0\0", 6) + tiff;
}

TEST(AttachmentFormats, JPEGPixelSizeIsTheSizeAsSeen)
{
    const struct {
        const char* name;
        std::string exif;
        std::uint32_t width, height;
    } cases[] = {
        { "no EXIF block", "", 3, 2 },
        { "orientation 1", exifBlock(true, 1), 3, 2 },
        { "orientation 2 (mirrored)", exifBlock(true, 2), 3, 2 },
        { "orientation 3 (turned 180)", exifBlock(false, 3), 3, 2 },
        { "orientation 4 (flipped)", exifBlock(true, 4), 3, 2 },
        { "orientation 5 (transposed)", exifBlock(true, 5), 2, 3 },
        { "orientation 6, little-endian", exifBlock(true, 6), 2, 3 },
        { "orientation 6, big-endian", exifBlock(false, 6), 2, 3 },
        { "orientation 7 (transversed)", exifBlock(false, 7), 2, 3 },
        { "orientation 8", exifBlock(true, 8), 2, 3 },
        { "orientation 0 is none", exifBlock(true, 0), 3, 2 },
        { "orientation 9 is none", exifBlock(true, 9), 3, 2 },
        { "orientation of type LONG is damaged", exifBlock(true, 6, 8, 4), 3, 2 },
        { "IFD0 past the block's end", exifBlock(true, 6, 4000), 3, 2 },
        { "TIFF header cut short", std::string("Exif\0\0II*", 9), 3, 2 },
        { "APP1 that is not EXIF", "XMP\0" + exifBlock(true, 6).substr(6), 3, 2 },
    };
    for (const auto& c : cases) {
        const auto size = pixelSizeOfImage(bytesOf(jpegWithOrientation(c.exif)));
        ASSERT_TRUE(size) << c.name;
        EXPECT_EQ(size->width, c.width) << c.name;
        EXPECT_EQ(size->height, c.height) << c.name;
    }
    // A file cut inside the EXIF block gives no frame to measure.
    const std::string cut = jpegWithOrientation(exifBlock(true, 6)).substr(0, 20);
    EXPECT_FALSE(pixelSizeOfImage(bytesOf(cut)));
}

} // namespace
} // namespace welmo
