#include "welmo/platform/previews/package_thumbnails.hpp"

#include "richtext/xml_documents.hpp"
#include "richtext/zip_archive.hpp"

#include "welmo/platform/foundation/path_utilities.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

using detail::ZipArchive;

namespace {

constexpr std::string_view kContainer = "urn:oasis:names:tc:opendocument:xmlns:container";
constexpr std::string_view kPackage = "http://www.idpf.org/2007/opf";
constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kThumbnailRelationship =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
// A package part the readers parse: small beside any picture.
constexpr std::uint64_t kMaxPartBytes = std::uint64_t(4) << 20;

std::string lowercase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool isPictureName(std::string_view name)
{
    const std::string lower = lowercase(name);
    static constexpr std::array<std::string_view, 9> kExtensions { ".jpg", ".jpeg", ".png", ".gif", ".webp",
                                                                   ".bmp", ".tif", ".tiff", ".jxl" };
    return !endsWith(lower, "/") && lower.find("__macosx/") == std::string::npos
        && std::any_of(kExtensions.begin(), kExtensions.end(), [&](std::string_view e) { return endsWith(lower, e); });
}

std::string mimetypeOf(ZipArchive& archive)
{
    const auto bytes = archive.read("mimetype", 256);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

StoredThumbnail failure(PackageKind kind, StoredThumbnailFailure why, std::string_view member = {})
{
    StoredThumbnail result;
    result.kind = kind;
    result.failure = why;
    result.memberName = NSString::fromUTF8(member);
    return result;
}

StoredThumbnail readMember(ZipArchive& archive, PackageKind kind, const std::string& name)
{
    if (!archive.contains(name))
        return failure(kind, StoredThumbnailFailure::Damaged, name);
    const auto bytes = archive.read(name, kMaxStoredThumbnailBytes);
    if (!bytes || bytes->empty())
        return failure(kind, StoredThumbnailFailure::Damaged, name);
    StoredThumbnail result;
    result.kind = kind;
    result.failure = StoredThumbnailFailure::None;
    result.picture = NSData(bytes->data(), bytes->size());
    result.memberName = NSString::fromUTF8(name);
    return result;
}

detail::XMLDocument readPart(ZipArchive& archive, std::string_view name)
{
    const auto bytes = archive.read(name, kMaxPartBytes);
    return bytes ? detail::parsePackageXML(*bytes) : detail::XMLDocument();
}

// The thumbnail part the package relationships name, else the usual names.
StoredThumbnail officeThumbnail(ZipArchive& archive)
{
    if (const detail::XMLDocument relationships = readPart(archive, "_rels/.rels")) {
        for (const xmlNode* node : detail::elementChildren(xmlDocGetRootElement(relationships.get()))) {
            if (!detail::isElement(node, kRelationships, "Relationship")
                || detail::attributeValue(node, "", "Type") != kThumbnailRelationship)
                continue;
            const auto target = detail::attributeValue(node, "", "Target");
            const auto name = target ? detail::resolvePackagePath("", *target) : std::nullopt;
            if (!name)
                return failure(PackageKind::OfficeOpenXML, StoredThumbnailFailure::EscapesPackage, target.value_or(""));
            return readMember(archive, PackageKind::OfficeOpenXML, *name);
        }
    }
    for (const std::string& name : archive.entryNames())
        if (lowercase(name).starts_with("docprops/thumbnail."))
            return readMember(archive, PackageKind::OfficeOpenXML, name);
    return failure(PackageKind::OfficeOpenXML, StoredThumbnailFailure::NoThumbnail);
}

// The cover image of the package document that the container names: the
// manifest item whose properties hold "cover-image", else the one the
// metadata's <meta name="cover"> names.
StoredThumbnail epubCover(ZipArchive& archive)
{
    const detail::XMLDocument container = readPart(archive, "META-INF/container.xml");
    const xmlNode* rootfiles = container
        ? detail::firstChildElement(xmlDocGetRootElement(container.get()), kContainer, "rootfiles")
        : nullptr;
    const xmlNode* rootfile = detail::firstChildElement(rootfiles, kContainer, "rootfile");
    const auto fullPath = rootfile ? detail::attributeValue(rootfile, "", "full-path") : std::nullopt;
    if (!fullPath)
        return failure(PackageKind::EPUB, StoredThumbnailFailure::NoThumbnail);
    const auto opfName = detail::resolvePackagePath("", *fullPath);
    if (!opfName)
        return failure(PackageKind::EPUB, StoredThumbnailFailure::EscapesPackage, *fullPath);
    const detail::XMLDocument opf = readPart(archive, *opfName);
    const xmlNode* root = opf ? xmlDocGetRootElement(opf.get()) : nullptr;
    const xmlNode* manifest = detail::firstChildElement(root, kPackage, "manifest");
    const xmlNode* metadata = detail::firstChildElement(root, kPackage, "metadata");
    std::optional<std::string> coverId;
    for (const xmlNode* node : detail::elementChildren(metadata))
        if (detail::isElement(node, kPackage, "meta") && detail::attributeValue(node, "", "name") == "cover")
            coverId = detail::attributeValue(node, "", "content");
    std::optional<std::string> href;
    for (const xmlNode* item : detail::elementChildren(manifest)) {
        if (!detail::isElement(item, kPackage, "item"))
            continue;
        const std::string properties = " " + detail::attributeValue(item, "", "properties").value_or("") + " ";
        if (properties.find(" cover-image ") != std::string::npos) {
            href = detail::attributeValue(item, "", "href");
            break;
        }
        if (coverId && detail::attributeValue(item, "", "id") == *coverId && !href)
            href = detail::attributeValue(item, "", "href");
    }
    if (!href)
        return failure(PackageKind::EPUB, StoredThumbnailFailure::NoThumbnail);
    const auto name = detail::resolvePackagePath(*opfName, *href);
    if (!name)
        return failure(PackageKind::EPUB, StoredThumbnailFailure::EscapesPackage, *href);
    return readMember(archive, PackageKind::EPUB, *name);
}

StoredThumbnail comicBookCover(ZipArchive& archive, PageNameSorter sortPages)
{
    std::vector<NSString> pages;
    for (const std::string& name : archive.entryNames()) {
        if (!isPictureName(name))
            continue;
        // A member named to leave the archive is no page of it.
        if (!detail::resolvePackagePath("", name))
            return failure(PackageKind::ComicBook, StoredThumbnailFailure::EscapesPackage, name);
        pages.push_back(NSString::fromUTF8(name));
    }
    if (pages.empty())
        return failure(PackageKind::ComicBook, StoredThumbnailFailure::NoThumbnail);
    if (sortPages)
        sortPages(pages);
    return readMember(archive, PackageKind::ComicBook, pages.front().UTF8String());
}

PackageKind kindOf(ZipArchive& archive, const NSString& fileName)
{
    const std::string type = mimetypeOf(archive);
    if (type.starts_with("application/vnd.oasis.opendocument."))
        return PackageKind::OpenDocument;
    if (type == "application/epub+zip")
        return PackageKind::EPUB;
    if (archive.contains("[Content_Types].xml"))
        return PackageKind::OfficeOpenXML;
    if (!fileName.isNil() && lowercase(pathExtension(fileName).UTF8String()) == "cbz")
        return PackageKind::ComicBook;
    return PackageKind::None;
}

} // namespace

PackageKind packageKind(std::span<const std::uint8_t> bytes, const NSString& fileName)
{
    constexpr std::string_view kZipSignature = "PK\x03\x04";
    if (bytes.size() < kZipSignature.size() || !std::equal(kZipSignature.begin(), kZipSignature.end(), bytes.begin()))
        return PackageKind::None;
    auto archive = ZipArchive::open(bytes);
    return archive ? kindOf(*archive, fileName) : PackageKind::None;
}

StoredThumbnail storedThumbnailOfPackage(std::span<const std::uint8_t> bytes, const NSString& fileName,
                                         PageNameSorter sortPages)
{
    constexpr std::string_view kZipSignature = "PK\x03\x04";
    if (bytes.size() < kZipSignature.size() || !std::equal(kZipSignature.begin(), kZipSignature.end(), bytes.begin()))
        return failure(PackageKind::None, StoredThumbnailFailure::NotAPackage);
    auto archive = ZipArchive::open(bytes);
    if (!archive)
        return failure(PackageKind::None, StoredThumbnailFailure::NotAPackage);
    switch (kindOf(*archive, fileName)) {
    case PackageKind::OpenDocument:
        return archive->contains("Thumbnails/thumbnail.png")
            ? readMember(*archive, PackageKind::OpenDocument, "Thumbnails/thumbnail.png")
            : failure(PackageKind::OpenDocument, StoredThumbnailFailure::NoThumbnail);
    case PackageKind::OfficeOpenXML:
        return officeThumbnail(*archive);
    case PackageKind::EPUB:
        return epubCover(*archive);
    case PackageKind::ComicBook:
        return comicBookCover(*archive, sortPages);
    case PackageKind::None:
        break;
    }
    return failure(PackageKind::None, StoredThumbnailFailure::NotAPackage);
}

} // namespace welmo
