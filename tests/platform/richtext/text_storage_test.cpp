/*
 * Writes small documents into a temporary directory, loads each through
 * NSTextStorage::initWithPath and compares the text, attachments and document attributes that come
 * back. The cases cover the choice of encoding for plain text, RTF with an embedded picture, the
 * choice of format by content or extension, and paths that give no storage. Attributes come out
 * through an optional pointer, while failure shows as an empty result. The tests share no state:
 * each makes its own directory and fills it before the load that reads it.
 */
#include "welmo/platform/richtext/text_storage.hpp"

#include "welmo/platform/foundation/encodings.hpp"

#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace welmo {
namespace {

TEST(TextStorage, PlainTextFiles)
{
    testing::TemporaryDirectory folder;
    const struct {
        std::string name;
        std::string bytes;
        std::u16string_view expected;
        NSStringEncoding encoding;
    } cases[] = {
        { "utf8.txt", "caf\xC3\xA9 \xF0\x9F\x98\x80\r\nline", u"café \U0001F600\r\nline", NSUTF8StringEncoding },
        { "bom8.txt", "\xEF\xBB\xBFhi", u"hi", NSUTF8StringEncoding },
        { "bom16.txt", std::string("\xFF\xFEh\0i\0", 6), u"hi", NSUnicodeStringEncoding },
        { "latin.txt", "caf\xE9 \x80", u"café €", NSWindowsCP1252StringEncoding },
        { "empty.txt", "", u"", NSUTF8StringEncoding },
        { "almost.txt", "{\\rt", u"{\\rt", NSUTF8StringEncoding },
    };
    // In latin.txt the byte E9 before a space is not valid UTF-8, so the text is read as
    // Windows-1252, where 80 is the euro sign. The byte order marks pick an encoding and are left
    // out of the text. almost.txt stops one letter short of {\rtf and so stays plain text.
    for (const auto& c : cases) {
        NSDictionary attributes;
        const auto storage = NSTextStorage::initWithPath(folder.file(c.name, c.bytes), &attributes);
        ASSERT_TRUE(storage) << c.name;
        EXPECT_EQ(storage->string(), c.expected) << c.name;
        // Lengths count UTF-16 units: utf8.txt gives 13, with 2 for the emoji and 2 for the CR LF,
        // which is kept as it is.
        EXPECT_EQ(storage->length(), c.expected.size()) << c.name;
        EXPECT_FALSE(storage->containsAttachments()) << c.name;
        EXPECT_EQ(attributes.objectForKey(u"DocumentType").stringValue(), u"NSPlainText") << c.name;
        const id encoding = attributes.objectForKey(u"CharacterEncoding");
        ASSERT_TRUE(encoding.as<NSNumber>()) << c.name;
        EXPECT_EQ(encoding.as<NSNumber>()->unsignedLongValue(), c.encoding) << c.name;
        EXPECT_EQ(attributes.count(), 2u) << c.name;
    }
}

TEST(TextStorage, RTFFilesAndAttachments)
{
    testing::TemporaryDirectory folder;
    NSDictionary attributes;
    const auto storage = NSTextStorage::initWithPath(
        folder.file("a.rtf", "{\\rtf1 a{\\pict\\pngblip 89504e470d0a1a0a0000000d49484452}b}"), &attributes);
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->string(), u"a\uFFFCb");
    EXPECT_TRUE(storage->containsAttachments());
    // Unlike plain text, RTF reports no CharacterEncoding.
    EXPECT_EQ(attributes.count(), 1u);
    EXPECT_EQ(attributes.objectForKey(u"DocumentType").stringValue(), u"NSRTF");

    // The PNG travels as a \pict in RTF.
    const auto again = NSTextStorage::initWithRTF(storage->RTFFromRange(NSMakeRange(0, 3), nullptr), nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->string(), u"a\uFFFCb");
    // The picture's bytes must survive the round trip, not just its placeholder character.
    EXPECT_EQ(again->attributedText().attachments()[0].contents, storage->attributedText().attachments()[0].contents);

    // The attributes pointer may be null when the caller wants only the text.
    const auto attributesOnly = NSTextStorage::initWithPath(folder.file("b.rtf", "{\\rtf1 x}"), nullptr);
    ASSERT_TRUE(attributesOnly);
    EXPECT_FALSE(attributesOnly->containsAttachments());
}

// HTML is known by its start or by the file's extension; Word and
// OpenDocument packages by their entries, whatever the name.
TEST(TextStorage, FormatsByContentAndExtension)
{
    testing::TemporaryDirectory folder;
    // The length is passed because the header holds NUL bytes, at which a C string would end: 8 of
    // signature, 4 of chunk length, 4 of name, 8 of dimensions, 2 of depth and colour type make
    // 26.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 26);
    // The HTML names this file by a relative path, so it must lie in the same folder before the
    // page is loaded.
    folder.file("pic.png", png);
    const struct {
        std::string name;
        std::string bytes;
        std::u16string_view text;
        std::u16string_view documentType;
    } cases[] = {
        { "page.html", "<p>Hi</p><p>there</p>", u"Hi\nthere", u"NSHTML" },
        { "page.HTM", "<b>Hi</b>", u"Hi", u"NSHTML" },
        { "page.txt", "<!DOCTYPE html><title>T</title><p>Hi</p>", u"Hi", u"NSHTML" },
        { "notes.txt", "<p>Hi</p>", u"<p>Hi</p>", u"NSPlainText" },
        { "picture.html", "<p>a<img src=\"pic.png\">b</p>", u"a\uFFFCb", u"NSHTML" },
        { "fake.docx", "just text", u"just text", u"NSPlainText" },
        { "fake.odt", "PK\x03\x04 not a zip", u"PK\x03\x04 not a zip", u"NSPlainText" },
    };
    // A doctype makes page.txt HTML, but a bare <p> in notes.txt does not. fake.odt has the zip
    // signature without a readable archive and falls back to plain text.
    for (const auto& c : cases) {
        NSDictionary attributes;
        const auto storage = NSTextStorage::initWithPath(folder.file(c.name, c.bytes), &attributes);
        ASSERT_TRUE(storage) << c.name;
        EXPECT_EQ(storage->string(), c.text) << c.name;
        EXPECT_EQ(attributes.objectForKey(u"DocumentType").stringValue(), c.documentType) << c.name;
    }
    NSDictionary attributes;
    const auto picture = NSTextStorage::initWithPath(folder.file("picture.html", "<p>a<img src=\"pic.png\">b</p>"), &attributes);
    ASSERT_TRUE(picture && picture->containsAttachments());
    EXPECT_EQ(picture->attributedText().attachments()[0].contents.chars(), png);
}

TEST(TextStorage, MissingAndUnreadable)
{
    testing::TemporaryDirectory folder;
    std::filesystem::create_directory(folder.path() / "plain");
    std::filesystem::create_directory(folder.path() / "empty.rtfd");
    std::filesystem::create_directory(folder.path() / "bad.rtfd");
    // \bin99 announces 99 raw bytes where only two follow, so the load is refused rather than
    // giving part of the text.
    folder.write("bad.rtfd/TXT.rtf", "{\\rtf1 \\bin99 x}");
    folder.write("badbin.rtf", "{\\rtf1 \\bin99 x}");
    // The empty name joined to the root gives the temporary folder itself, which holds no TXT.rtf
    // at its top.
    const std::string refused[] = { "missing.txt", "plain", "empty.rtfd", "bad.rtfd", "badbin.rtf", "" };
    for (const std::string& name : refused) {
        NSDictionary attributes;
        EXPECT_FALSE(NSTextStorage::initWithPath(NSString::fromUTF8((folder.path() / name).string()), &attributes))
            << name;
    }
    EXPECT_FALSE(NSTextStorage::initWithPath(NSString(), nullptr));
    EXPECT_FALSE(NSTextStorage::initWithPath(NSString(u""), nullptr));
}

TEST(TextStorage, FolderHoldingTextIsPackage)
{
    testing::TemporaryDirectory folder;
    std::filesystem::create_directory(folder.path() / "doc");
    // TXT.rtf alone makes the folder a package; its name has no .rtfd extension.
    folder.write("doc/TXT.rtf", "{\\rtf1 in a folder}");
    const auto storage = NSTextStorage::initWithPath(NSString::fromUTF8((folder.path() / "doc").string()), nullptr);
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->string(), u"in a folder");
}

} // namespace
} // namespace welmo
