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

// Zip packages and fonts are read whole; this is the most either may be.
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

Preview documentPreview(const NSString& path, NSSize box)
{
    NSDictionary attributes;
    const std::optional<NSTextStorage> text = NSTextStorage::initWithPath(path, &attributes);
    if (!text)
        return failed("damaged: the document cannot be read");
    auto page = drawFirstPage(text->attributedText(), pageGeometryOfDocument(attributes), box);
    return page ? Preview { std::move(page), {} } : failed("nothing could be drawn");
}

Preview packagePreview(const NSString& path, NSSize box, PageNameSorter sortPages)
{
    const NSData data = NSData::dataWithContentsOfFile(path, kMaxPackageBytes);
    if (data.isNil())
        return failed("too large or unreadable: a package is " + std::to_string(kMaxPackageBytes >> 20) + " MB at most");
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.bytes()), data.length());
    // Word and OpenDocument texts are laid out; their stored picture serves
    // when the text cannot be read.
    // Only the start of the text is read: the most a first page shows.
    const PackageKind kind = packageKind(bytes, path);
    const auto document = kind == PackageKind::OfficeOpenXML ? readOfficeOpenXMLStart(bytes, kFirstPageXMLBytes)
        : kind == PackageKind::OpenDocument                  ? readOpenDocumentStart(bytes, kFirstPageXMLBytes)
                                                             : std::nullopt;
    if (document)
        if (auto page = drawFirstPage(document->text, pageGeometryOfDocument(document->documentAttributes), box))
            return { std::move(page), {} };
    const StoredThumbnail stored = storedThumbnailOfPackage(bytes, path, sortPages);
    if (stored.failure != StoredThumbnailFailure::None)
        return failed(reasonOf(stored.failure));
    auto picture = NSBitmapImageRep::initWithData(stored.picture);
    if (!picture)
        return failed("damaged: the stored picture is no picture this program reads");
    return { std::move(picture), {} };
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
    switch (previewSourceOfFile(path)) {
    case PreviewSource::Font: {
        const NSData data = NSData::dataWithContentsOfFile(path, kMaxFontFileBytes + 1);
        if (data.isNil())
            return failed(reasonOf(FontSpecimenFailure::TooLarge));
        FontSpecimenFailure failure = FontSpecimenFailure::None;
        auto specimen = drawFontSpecimen({ static_cast<const std::uint8_t*>(data.bytes()), data.length() }, box, &failure);
        return specimen ? Preview { std::move(specimen), {} } : failed(reasonOf(failure));
    }
    case PreviewSource::Package:
        return packagePreview(path, box, sortPages);
    case PreviewSource::Document:
        return documentPreview(path, box);
    case PreviewSource::None:
        break;
    }
    return failed("not a kind of file this program shows");
}

} // namespace welmo
