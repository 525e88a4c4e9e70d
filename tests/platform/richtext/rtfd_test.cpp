/*
 * Checks RTFD in its two forms, the serialized byte stream and the package folder on disk. Small
 * helpers build streams by hand, so the parser is tested against bytes that do not come from the
 * writer. The stream tests cover name entries, entry order, padding and malformed input; the later
 * ones load text with attachments, write it out and load it again. The package tests write a file
 * wrapper into a temporary folder, and also try paths and file names that must be refused.
 */
#include "welmo/platform/richtext/file_wrapper.hpp"
#include "welmo/platform/richtext/rtfd_data.hpp"
#include "welmo/platform/richtext/text_storage.hpp"

#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace welmo {
namespace {

// Four bytes, lowest first, whatever the byte order of the machine: 0x0D becomes 0D 00 00 00. The
// casts are needed because a braced list does not allow narrowing.
std::string word(std::uint32_t value)
{
    return { static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
             static_cast<char>(value >> 24) };
}

// Passes the size explicitly, so zero bytes inside the data do not end it.
NSData dataOf(std::string_view bytes) { return NSData(bytes.data(), bytes.size()); }

// A small PNG header: enough for the format and the size.
const std::string kPNG = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x04\0\0\0\x02\x08\x06\0\0\0", 29);

// RTFD data of named files, in the plain form.
std::string rtfdOf(const std::vector<std::pair<std::string, std::string>>& files)
{
    // The stream holds all names first, then all entry sizes, then all contents, hence three
    // passes over the files in the same order. An entry's size includes the two words before its
    // bytes, so a 10-byte text is listed as 18.
    std::string out = "rtfd" + word(0) + word(3) + word(static_cast<std::uint32_t>(files.size()));
    for (const auto& file : files)
        out += word(static_cast<std::uint32_t>(file.first.size())) + file.first;
    for (const auto& file : files)
        out += word(static_cast<std::uint32_t>(file.second.size() + 8));
    for (const auto& file : files)
        out += word(1) + word(static_cast<std::uint32_t>(file.second.size())) + file.second;
    return out;
}

TEST(RTFDData, EmptyFolderWithPreferredName)
{
    // Both entries carry the folder's preferred name and neither is a file, so the wrapper ends up
    // empty. The lengths count the bytes: 0x13 is the 19 characters of the first key, and 0x0D is
    // two words plus the 5 bytes of "Test1".
    const std::string test1 = "rtfd" + word(0) + word(3) + word(2) + word(0x13) + "__@PreferredName@__" + word(0x17)
        + "__@UTF8PreferredName@__" + word(0x0D) + word(0x0D) + word(1) + word(5) + "Test1" + word(1) + word(5)
        + "Test1";
    const auto wrapper = NSFileWrapper::initWithSerializedRepresentation(dataOf(test1));
    ASSERT_TRUE(wrapper);
    EXPECT_TRUE(wrapper->fileWrappers().empty());
    EXPECT_EQ(wrapper->preferredFilename(), u"Test1");
    // Byte equality also pins the order of the two name entries and the unpadded form of the
    // output.
    EXPECT_EQ(wrapper->serializedRepresentation().chars(), test1);
    EXPECT_FALSE(NSTextStorage::initWithRTFD(dataOf(test1), nullptr)); // no TXT.rtf
}

TEST(RTFDData, EntriesInAnyOrderAndPaddedFiles)
{
    // In the padded form 0x80000000 stands where the length would be, followed by the real length
    // 3, the padding length 4, the padding and then the contents. The whole entry takes 16 + 4 + 3
    // = 23 bytes.
    const std::string padded = word(1) + word(0x80000000) + word(3) + word(4) + std::string(4, '\0') + "abc";
    // TXT.rtf comes last here, so it must be found by name and not by position. The "." entry is
    // not listed as a file, which leaves two of the three.
    std::string data = "rtfd" + word(0) + word(3) + word(3) + word(1) + "." + word(5) + "b.png" + word(7) + "TXT.rtf";
    const std::string table = word(1) + word(4) + "xxxx";
    const std::string txt = word(1) + word(10) + "{\\rtf1 hi}";
    data += word(static_cast<std::uint32_t>(table.size())) + word(static_cast<std::uint32_t>(padded.size()))
        + word(static_cast<std::uint32_t>(txt.size())) + table + padded + txt;
    const auto wrapper = NSFileWrapper::initWithSerializedRepresentation(dataOf(data));
    ASSERT_TRUE(wrapper);
    ASSERT_EQ(wrapper->fileWrappers().size(), 2u);
    EXPECT_EQ(wrapper->regularFileContents(u"b.png").chars(), "abc");
    EXPECT_EQ(wrapper->regularFileContents(u"TXT.rtf").chars(), "{\\rtf1 hi}");
    EXPECT_TRUE(wrapper->regularFileContents(u".").isNil());
}

TEST(RTFDData, HostileDataIsRefused)
{
    const std::string good = rtfdOf({ { "TXT.rtf", "{\\rtf1 hi}" } });
    // The intact stream must load first; otherwise the refusals below would prove nothing about
    // the changes made to it.
    ASSERT_TRUE(NSTextStorage::initWithRTFD(dataOf(good), nullptr));
    // Each entry damages one part of the layout: tag, node type, count, name length, entry size or
    // content length. In the last padded one the entry size of 16 is right, but length 2 plus
    // padding 0xFFFFFFFF wraps to 1 in 32 bits, so an unchecked sum would look small enough.
    std::vector<std::string> hostile = {
        "",
        "rtfd",
        "rtfd" + word(0),
        "rtfd" + word(1) + good.substr(8),
        "RTFD" + good.substr(4),
        "rtfd" + word(0) + word(1) + word(0),              // the top node is a file
        "rtfd" + word(0) + word(3) + word(0xFFFFFFFF),     // N huge
        "rtfd" + word(0) + word(3) + word(1) + word(0x7FFFFFF0) + "TXT.rtf",
        "rtfd" + word(0) + word(3) + word(1) + word(7) + "TXT.rtf" + word(0xFFFFFFF0),
        "rtfd" + word(0) + word(3) + word(1) + word(7) + "TXT.rtf" + word(16) + word(1) + word(100) + "short",
        "rtfd" + word(0) + word(3) + word(1) + word(7) + "TXT.rtf" + word(16) + word(1) + word(0x80000000)
            + word(2) + word(0xFFFFFFFF),
        "{\\rtf1 not rtfd}",
    };
    // Adds every proper prefix of the good stream except the empty one, which the list already
    // has, so data that ends inside any field is covered.
    for (std::size_t cut = 1; cut < good.size(); ++cut)
        hostile.push_back(good.substr(0, cut));
    // A failure prints the size because the bytes are mostly unreadable; for a truncated stream
    // the size is also the cut position.
    for (const std::string& data : hostile)
        EXPECT_FALSE(NSTextStorage::initWithRTFD(dataOf(data), nullptr)) << data.size();
    EXPECT_FALSE(NSTextStorage::initWithRTFD(NSData(), nullptr));
}

TEST(RTFD, DataRoundTripKeepsTextAndAttachments)
{
    // The byte 0xAC after the inner group holds the attachment's place in the RTF text. In the
    // loaded string that place is a single U+FFFC.
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 Before {\\b bold} "
                            "{{\\NeXTGraphic picture.png \\width80 \\height40 \\appleattachmentpadding0 "
                            "\\appleembedtype0 \\appleaqc\n}\xAC} after \\uc0\\u233 }";
    const std::string data = rtfdOf({ { "picture.png", kPNG }, { "TXT.rtf", rtf } });
    NSDictionary attributes;
    const auto storage = NSTextStorage::initWithRTFD(dataOf(data), &attributes);
    ASSERT_TRUE(storage);
    EXPECT_EQ(attributes.objectForKey(u"DocumentType").stringValue(), u"NSRTFD");
    EXPECT_EQ(storage->string(), u"Before bold \uFFFC after \u00E9");
    EXPECT_TRUE(storage->containsAttachments());
    // "Before " takes up 0 to 6, so 7 is the first letter of the bold word.
    EXPECT_TRUE(storage->attributedText().attributesAtIndex(7).bold);

    const NSData written = storage->RTFDFromRange(NSMakeRange(0, storage->length()), nullptr);
    const auto wrapper = NSFileWrapper::initWithSerializedRepresentation(written);
    ASSERT_TRUE(wrapper);
    ASSERT_EQ(wrapper->fileWrappers().size(), 2u);
    // The text is written first, although the input listed the picture before it.
    EXPECT_EQ(wrapper->fileWrappers()[0].name, u"TXT.rtf");
    EXPECT_EQ(wrapper->regularFileContents(u"picture.png").chars(), kPNG);
    EXPECT_NE(wrapper->regularFileContents(u"TXT.rtf").chars().find(
                  "{{\\NeXTGraphic picture.png \\width80 \\height40 \\appleattachmentpadding0 \\appleembedtype0 "
                  "\\appleaqc\n}\xAC}"),
              std::string_view::npos);

    // Loads the output by itself, so text, formatting and picture must all have been carried by
    // the written bytes.
    const auto again = NSTextStorage::initWithRTFD(written, nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->string(), storage->string());
    ASSERT_EQ(again->attributedText().attachments().size(), 1u);
    EXPECT_EQ(again->attributedText().attachments()[0].contents.chars(), kPNG);
    EXPECT_TRUE(again->attributedText().attributesAtIndex(7).bold);
}

TEST(RTFD, AttachmentNamesAreMadeSafeAndUnique)
{
    // The last picture group is left open here; its hex digits and closing brace are added below.
    const std::string rtf = "{\\rtf1 {{\\NeXTGraphic a.png \\width20 \\height20}\xAC}"
                            "{\\pict\\pngblip ";
    std::string hex;
    // Unsigned, because a negative char would shift to a negative index into the digits. The first
    // byte, 0x89, gives "89".
    for (unsigned char c : kPNG) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    // One attachment refers to a file and two are pictures embedded in the text, which have no
    // file name of their own.
    const std::string document = rtf + hex + "}{\\pict\\pngblip " + hex + "}}";
    auto storage = NSTextStorage::initWithRTFD(dataOf(rtfdOf({ { "TXT.rtf", document }, { "a.png", kPNG } })),
                                               nullptr);
    ASSERT_TRUE(storage);
    ASSERT_EQ(storage->attributedText().attachments().size(), 3u);
    const NSFileWrapper wrapper = storage->RTFDFileWrapperFromRange(NSMakeRange(0, storage->length()), nullptr);
    std::vector<std::u16string> names;
    for (const auto& entry : wrapper.fileWrappers())
        names.push_back(entry.name.u16string());
    // The embedded pictures get a made-up name, and the second gets a number because image.png is
    // taken. The comparison also fixes the order: the text, then the attachments as they occur.
    EXPECT_EQ(names, (std::vector<std::u16string> { u"TXT.rtf", u"a.png", u"image.png", u"image 1.png" }));
}

TEST(RTFDPackage, WriteAndReadBack)
{
    testing::TemporaryDirectory folder;
    const std::string rtf = "{\\rtf1 Text {{\\NeXTGraphic p.png \\width20 \\height20}\xAC} end}";
    const auto storage = NSTextStorage::initWithRTFD(dataOf(rtfdOf({ { "TXT.rtf", rtf }, { "p.png", kPNG } })),
                                                     nullptr);
    ASSERT_TRUE(storage);
    const NSFileWrapper wrapper = storage->RTFDFileWrapperFromRange(NSMakeRange(0, storage->length()), nullptr);
    // Each mode writes to its own package, so the second does not find files left by the first.
    for (bool atomically : { true, false }) {
        const NSString path = NSString::fromUTF8((folder.path() / (atomically ? "a.rtfd" : "b.rtfd")).string());
        ASSERT_TRUE(wrapper.writeToFile(path, atomically, true));
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(path.UTF8String()))
            files.push_back(entry.path().filename().string());
        // A directory is listed in no particular order. Sorting compares bytes, so the capital T
        // comes before the small p. Comparing the full list would also reveal any extra file left
        // in the package.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string> { "TXT.rtf", "p.png" }));
        NSDictionary attributes;
        const auto read = NSTextStorage::initWithPath(path, &attributes);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->string(), u"Text \uFFFC end");
        EXPECT_EQ(attributes.objectForKey(u"DocumentType").stringValue(), u"NSRTFD");
        ASSERT_EQ(read->attributedText().attachments().size(), 1u);
        EXPECT_EQ(read->attributedText().attachments()[0].contents.chars(), kPNG);
        // Writing again over the package replaces its files.
        EXPECT_TRUE(wrapper.writeToFile(path, atomically, false));
    }
}

TEST(RTFDPackage, RefusedWrites)
{
    testing::TemporaryDirectory folder;
    NSFileWrapper wrapper;
    // The wrapper holds a valid file, so the refusals below come from the path and not from the
    // contents.
    ASSERT_TRUE(wrapper.addRegularFileWithContents(dataOf("{\\rtf1 x}"), NSString(u"TXT.rtf")));
    const std::string root = folder.path().string();
    // A plain file serves two cases: as the target itself, and as a parent that is not a folder.
    folder.write("file", "x");
    // The link points back at the temporary folder, so a write that followed it would leave
    // TXT.rtf there, which is checked after the loop.
    std::filesystem::create_directory_symlink(folder.path(), folder.path() / "link.rtfd");
    const std::string refused[] = { root + "/missing/a.rtfd", root + "/file", root + "/file/a.rtfd",
                                    root + "/link.rtfd", "" };
    for (const std::string& path : refused)
        EXPECT_FALSE(wrapper.writeToFile(NSString::fromUTF8(path), true, true)) << path;
    // A default-constructed string is tried as well as the empty path in the list.
    EXPECT_FALSE(wrapper.writeToFile(NSString(), true, true));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "TXT.rtf")); // nothing went through the link

    // As names inside a package these would mean no file, the folder itself, its parent, or a
    // place in another folder. They are refused when added, before any path is built from them.
    const std::u16string_view badNames[] = { u"", u".", u"..", u"a/b", u"/etc/x" };
    for (std::u16string_view name : badNames)
        EXPECT_FALSE(wrapper.addRegularFileWithContents(dataOf("x"), NSString(name))) << toUTF8(name);
}

} // namespace
} // namespace welmo
