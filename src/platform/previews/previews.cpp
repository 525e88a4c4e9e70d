#include "welmo/platform/previews/previews.hpp"

#include "welmo/platform/foundation/file_access.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/platform/previews/font_specimens.hpp"
#include "welmo/platform/previews/page_layout.hpp"
#include "welmo/platform/richtext/office_documents.hpp"
#include "welmo/platform/richtext/text_storage.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace welmo {

namespace {

// Zip packages are read whole; this is the most one may be.
constexpr std::size_t kMaxPackageBytes = std::size_t(512) << 20;
constexpr std::size_t kSniffBytes = 4096;
// The XML of a Word or OpenDocument text read for its first page: room for
// far more than the characters a page holds, in the markup of any writer.
constexpr std::size_t kFirstPageXMLBytes = std::size_t(1) << 20;

struct FileStart {
    bool folder = false;
    std::vector<std::uint8_t> bytes;
};

std::optional<FileStart> readStart(const NSString& path)
{
    const std::string name = fileSystemRepresentation(path);
    const int fd = openForReading(name.c_str());
    if (fd < 0)
        return std::nullopt;
    FileStart start;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    start.folder = S_ISDIR(status.st_mode);
    if (!start.folder) {
        start.bytes.resize(kSniffBytes);
        std::size_t got = 0;
        while (got < start.bytes.size()) {
            const ssize_t now = ::read(fd, start.bytes.data() + got, start.bytes.size() - got);
            if (now <= 0)
                break;
            got += std::size_t(now);
        }
        start.bytes.resize(got);
    }
    ::close(fd);
    return start;
}

bool hasExtension(const NSString& path, std::initializer_list<std::string_view> extensions)
{
    std::string extension = pathExtension(path).UTF8String();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// Rich text by its first bytes: RTF, RTFD data, HTML.
bool startsAsDocument(std::span<const std::uint8_t> bytes)
{
    std::string start(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 256));
    std::transform(start.begin(), start.end(), start.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const std::size_t text = start.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    const std::string_view head = text == std::string::npos ? std::string_view() : std::string_view(start).substr(text);
    return head.starts_with("{\\rtf") || head.starts_with("rtfd") || head.starts_with("<!doctype html")
        || head.starts_with("<html");
}

Preview failed(std::string reason) { return { nullptr, std::move(reason) }; }

std::string reasonOf(StoredThumbnailFailure failure)
{
    switch (failure) {
    case StoredThumbnailFailure::NotAPackage:
        return "not a package this program shows";
    case StoredThumbnailFailure::NoThumbnail:
        return "no stored thumbnail";
    case StoredThumbnailFailure::EscapesPackage:
        return "damaged: the stored picture's path leaves the package";
    case StoredThumbnailFailure::Damaged:
        return "damaged: the stored picture cannot be read (missing, damaged or too large)";
    case StoredThumbnailFailure::None:
        break;
    }
    return {};
}

std::string reasonOf(FontSpecimenFailure failure)
{
    switch (failure) {
    case FontSpecimenFailure::NotAFont:
        return "not a font this program shows";
    case FontSpecimenFailure::Damaged:
        return "damaged: the font's tables cannot be read";
    case FontSpecimenFailure::NoGlyphs:
        return "damaged: the font has no glyph for 'A' or 'a' that loads";
    case FontSpecimenFailure::TooLarge:
        return "too large: a font file is " + std::to_string(kMaxFontFileBytes >> 20) + " MB at most";
    case FontSpecimenFailure::None:
        break;
    }
    return {};
}

// What a preview is made of, before it is drawn: a document to lay out, a
// stored picture, or a font's bytes; reason set when there is none.
struct PreviewMaterial {
    std::optional<RichTextDocument> document;
    NSString documentType;
    std::shared_ptr<NSBitmapImageRep> picture;
    NSString pictureName;
    NSData font;
    std::string reason;
};

PreviewMaterial documentMaterial(const NSString& path)
{
    PreviewMaterial material;
    NSDictionary attributes;
    std::optional<NSTextStorage> text = NSTextStorage::initWithPath(path, &attributes);
    if (!text) {
        material.reason = "damaged: the document cannot be read";
        return material;
    }
    material.documentType = attributes.objectForKey(u"DocumentType").stringValue();
    material.document = RichTextDocument { text->attributedText(), attributes };
    return material;
}

PreviewMaterial packageMaterial(const NSString& path, PageNameSorter sortPages)
{
    PreviewMaterial material;
    const NSData data = NSData::dataWithContentsOfFile(path, kMaxPackageBytes);
    if (data.isNil()) {
        material.reason = "too large or unreadable: a package is " + std::to_string(kMaxPackageBytes >> 20) + " MB at most";
        return material;
    }
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.bytes()), data.length());
    // Word and OpenDocument texts are laid out, from only the start of their
    // text: the most a first page shows. Their stored picture serves when
    // the text cannot be read.
    const PackageKind kind = packageKind(bytes, path);
    material.document = kind == PackageKind::OfficeOpenXML ? readOfficeOpenXMLStart(bytes, kFirstPageXMLBytes)
        : kind == PackageKind::OpenDocument                ? readOpenDocumentStart(bytes, kFirstPageXMLBytes)
                                                           : std::nullopt;
    if (material.document) {
        material.documentType = NSString(kind == PackageKind::OfficeOpenXML ? u"NSOfficeOpenXML" : u"NSOpenDocument");
        return material;
    }
    const StoredThumbnail stored = storedThumbnailOfPackage(bytes, path, sortPages);
    if (stored.failure != StoredThumbnailFailure::None) {
        material.reason = reasonOf(stored.failure);
        return material;
    }
    material.picture = NSBitmapImageRep::initWithData(stored.picture);
    material.pictureName = stored.memberName;
    if (!material.picture)
        material.reason = "damaged: the stored picture is no picture this program reads";
    return material;
}

PreviewMaterial materialOfFile(const NSString& path, PageNameSorter sortPages)
{
    PreviewMaterial material;
    switch (previewSourceOfFile(path)) {
    case PreviewSource::Font:
        material.font = NSData::dataWithContentsOfFile(path, kMaxFontFileBytes + 1);
        if (material.font.isNil() || material.font.length() > kMaxFontFileBytes)
            material.reason = reasonOf(FontSpecimenFailure::TooLarge);
        return material;
    case PreviewSource::Package:
        return packageMaterial(path, sortPages);
    case PreviewSource::Document:
        return documentMaterial(path);
    case PreviewSource::None:
        break;
    }
    material.reason = "not a kind of file this program shows";
    return material;
}

std::span<const std::uint8_t> bytesOf(const NSData& data)
{
    return { static_cast<const std::uint8_t*>(data.bytes()), data.length() };
}

// "an RTF document", "a Word document", ...
std::string documentKindName(const NSString& type)
{
    static constexpr std::pair<std::u16string_view, const char*> kNames[] = {
        { u"NSRTF", "an RTF document" },         { u"NSRTFD", "an RTFD document" },
        { u"NSOfficeOpenXML", "a Word document" }, { u"NSOpenDocument", "an OpenDocument text" },
        { u"NSHTML", "a web page" },             { u"NSPlainText", "plain text" },
    };
    for (const auto& [key, name] : kNames)
        if (!type.isNil() && type.view() == key)
            return name;
    return "a document";
}

} // namespace

PreviewSource previewSourceOfFile(const NSString& path)
{
    const std::optional<FileStart> start = readStart(path);
    if (!start)
        return PreviewSource::None;
    if (start->folder)
        return PreviewSource::Document;
    const std::span<const std::uint8_t> bytes = start->bytes;
    if (isFontFileData(bytes))
        return PreviewSource::Font;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "PK\x03\x04", 4) == 0)
        return PreviewSource::Package;
    // Plain text only by its name: many files hold text that is no document.
    if (hasExtension(path, { "rtf", "rtfd", "html", "htm", "xhtml", "txt", "text" }) || startsAsDocument(bytes))
        return PreviewSource::Document;
    return PreviewSource::None;
}

Preview previewOfFile(const NSString& path, NSSize box, PageNameSorter sortPages)
{
    PreviewMaterial material = materialOfFile(path, sortPages);
    if (!material.reason.empty())
        return failed(std::move(material.reason));
    if (material.document) {
        auto page = drawFirstPage(material.document->text, pageGeometryOfDocument(material.document->documentAttributes), box);
        return page ? Preview { std::move(page), {} } : failed("nothing could be drawn");
    }
    if (material.picture)
        return { std::move(material.picture), {} };
    FontSpecimenFailure failure = FontSpecimenFailure::None;
    auto specimen = drawFontSpecimen(bytesOf(material.font), box, &failure);
    return specimen ? Preview { std::move(specimen), {} } : failed(reasonOf(failure));
}

std::optional<PreviewDescription> describePreviewOfFile(const NSString& path, PageNameSorter sortPages, std::string* reason)
{
    PreviewMaterial material = materialOfFile(path, sortPages);
    const auto fail = [&](std::string why) -> std::optional<PreviewDescription> {
        if (reason)
            *reason = std::move(why);
        return std::nullopt;
    };
    if (!material.reason.empty())
        return fail(std::move(material.reason));
    if (material.document)
        return PreviewDescription { "page", pageGeometryOfDocument(material.document->documentAttributes).paperSize,
                                    "the first page of " + documentKindName(material.documentType) };
    if (material.picture)
        return PreviewDescription { "stored picture",
                                    { float(material.picture->pixelsWide()), float(material.picture->pixelsHigh()) },
                                    "the picture " + material.pictureName.UTF8String() + " it stores" };
    FontSpecimenFailure failure = FontSpecimenFailure::None;
    std::string family;
    if (!drawFontSpecimen(bytesOf(material.font), { 256, 256 }, &failure, &family))
        return fail(reasonOf(failure));
    return PreviewDescription { "font specimen", { 256, 256 }, "the font " + family };
}

} // namespace welmo
