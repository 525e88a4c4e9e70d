#include "info_command.hpp"

#include "confined_jobs.hpp"
#include "options.hpp"
#include "output.hpp"
#include "refusals.hpp"

#include "welmo/platform/ipc/wire.hpp"

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/paths/path_extensions.hpp"
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/stored_previews.hpp"
#include "welmo/platform/previews/previews.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace welmo::cli {

namespace {

constexpr const char* kInfoUsage = R"(usage: welmo info FILE [--json]

Prints the size of an image in points and, for each representation (one per
page or frame), its class and layout. Only the file's headers are read. A
file that stores previews of its picture (a camera JPEG's MPF and EXIF
thumbnails) has them listed, and which one a 256-box thumbnail comes from.
For a document, an office file, an e-book, a comic book or a font: what its
thumbnail shows (a page and its paper, a stored picture, a specimen).
  --json    one JSON object: size [w, h] and representations [...], and
            previews [...] and thumbnailSource when the file stores any
)";

// The box of the helper's thumbnails.
constexpr int kThumbnailBox = 256;

const char* className(const NSImageRep& representation)
{
    if (representation.isKindOfClass<NSBitmapImageRep>())
        return "NSBitmapImageRep";
    if (representation.isKindOfClass<NSCachedImageRep>())
        return "NSCachedImageRep";
    if (representation.isKindOfClass<NSPDFImageRep>())
        return "NSPDFImageRep";
    if (representation.isKindOfClass<NSEPSImageRep>())
        return "NSEPSImageRep";
    if (representation.isKindOfClass<NSPICTImageRep>())
        return "NSPICTImageRep";
    if (representation.isKindOfClass<NSSVGImageRep>())
        return "NSSVGImageRep";
    return "NSImageRep";
}

NSArray sizeArray(NSSize size)
{
    return NSArray { NSNumber::numberWithFloat(size.width), NSNumber::numberWithFloat(size.height) };
}

NSDictionary describe(const NSImageRep& representation)
{
    NSMutableDictionary entry;
    const auto set = [&entry](const char16_t* key, id value) { entry.setObject(std::move(value), NSString(key)); };
    set(u"class", NSString::fromUTF8(className(representation)));
    set(u"pixelsWide", NSNumber::numberWithInt(representation.pixelsWide()));
    set(u"pixelsHigh", NSNumber::numberWithInt(representation.pixelsHigh()));
    set(u"bitsPerSample", NSNumber::numberWithInt(representation.bitsPerSample()));
    if (const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(&representation)) {
        set(u"samplesPerPixel", NSNumber::numberWithInt(bitmap->samplesPerPixel()));
        set(u"bitsPerPixel", NSNumber::numberWithInt(bitmap->bitsPerPixel()));
        set(u"bytesPerRow", NSNumber::numberWithInt(static_cast<int>(bitmap->bytesPerRow())));
        set(u"numberOfPlanes", NSNumber::numberWithInt(bitmap->numberOfPlanes()));
    }
    set(u"hasAlpha", NSNumber::numberWithBool(representation.hasAlpha()));
    if (const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(&representation))
        set(u"isPlanar", NSNumber::numberWithBool(bitmap->isPlanar()));
    set(u"colorSpaceName", representation.colorSpaceName().isNil() ? id(NSNull::null()) : id(representation.colorSpaceName()));
    set(u"size", sizeArray(representation.size()));
    return entry.copy();
}

std::string describeAsText(const NSImageRep& representation)
{
    char line[512];
    std::string text = std::string(className(representation)) + " "
        + std::to_string(representation.pixelsWide()) + " x " + std::to_string(representation.pixelsHigh()) + " pixels";
    if (const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(&representation)) {
        std::snprintf(line, sizeof line,
                      ", %d bits/sample, %d samples/pixel, %d bits/pixel, %td bytes/row, %d plane%s, %s, %s",
                      bitmap->bitsPerSample(), bitmap->samplesPerPixel(), bitmap->bitsPerPixel(), bitmap->bytesPerRow(),
                      bitmap->numberOfPlanes(), bitmap->numberOfPlanes() == 1 ? "" : "s",
                      bitmap->isPlanar() ? "planar" : "meshed", bitmap->hasAlpha() ? "alpha" : "no alpha");
        text += line;
    }
    text += ", " + representation.colorSpaceName().UTF8String();
    text += ", size " + NSStringFromSize(representation.size()).UTF8String();
    return text;
}

std::string previewName(const StoredPreview& preview)
{
    char name[96];
    std::snprintf(name, sizeof name, "%s %d x %d", preview.kind.c_str(), preview.pixelsWide, preview.pixelsHigh);
    return name;
}

// The box a thumbnail of the picture fills: the thumbnail box with the
// picture's proportions, each side rounded down (at least 1), or the
// picture's own size when it fits.
std::pair<int, int> thumbnailBoxOf(int wide, int high)
{
    const double scale = std::min(double(kThumbnailBox) / wide, double(kThumbnailBox) / high);
    if (scale >= 1)
        return { wide, high };
    return { std::max(1, int(std::floor(wide * scale))), std::max(1, int(std::floor(high * scale))) };
}

// The stored previews of the file and the source of its thumbnail, into
// the description; nothing when it stores none.
void describePreviews(const NSString& path, const NSImage& image, NSMutableDictionary& description)
{
    const NSData data = NSData::dataWithContentsOfFile(path);
    const std::vector<StoredPreview> previews = data ? storedPreviewsOfData(data.span()) : std::vector<StoredPreview> {};
    if (previews.empty() || image.representations().empty())
        return;
    std::vector<id> entries, lines;
    for (const StoredPreview& preview : previews) {
        NSMutableDictionary entry;
        entry.setObject(NSString::fromUTF8(preview.kind), NSString(u"kind"));
        entry.setObject(NSNumber::numberWithInt(int(preview.multiPictureType)), NSString(u"type"));
        entry.setObject(NSNumber::numberWithInt(preview.pixelsWide), NSString(u"pixelsWide"));
        entry.setObject(NSNumber::numberWithInt(preview.pixelsHigh), NSString(u"pixelsHigh"));
        entry.setObject(NSNumber::numberWithBool(preview.samePicture), NSString(u"samePicture"));
        entries.emplace_back(entry.copy());
        lines.emplace_back(NSString::fromUTF8("preview: " + previewName(preview)
                                              + (preview.samePicture ? ", the same picture" : ", not the picture")));
    }
    const NSImage::Representation first = image.representations().front();
    const auto [boxWide, boxHigh] = thumbnailBoxOf(first->pixelsWide(), first->pixelsHigh());
    const int chosen = storedPreviewForBox(data.span(), boxWide, boxHigh);
    const std::string source = chosen >= 0 ? "the " + previewName(previews[std::size_t(chosen)]) : "the picture";
    lines.emplace_back(NSString::fromUTF8("thumbnail (" + std::to_string(kThumbnailBox) + " box): from " + source));
    description.setObject(NSArray(std::move(entries)), NSString(u"previews"));
    description.setObject(NSString::fromUTF8(source), NSString(u"thumbnailSource"));
    description.setObject(NSArray(std::move(lines)), NSString(u"previewLines"));
}

} // namespace

// A document, package or font: what its preview shows; nil when the file
// is none of these, a reason alone when it cannot be shown.
id describePreview(const NSString& path)
{
    if (previewSourceOfFile(path) == PreviewSource::None)
        return {};
    std::string reason;
    const auto preview = describePreviewOfFile(
        path, [](std::span<NSString> names) { sortInFileNameOrder(names); }, &reason);
    NSMutableDictionary description;
    if (!preview) {
        description.setObject(NSString::fromUTF8(reason), NSString(u"reason"));
        return description.copy();
    }
    NSMutableDictionary entry;
    entry.setObject(NSString(u"preview"), NSString(u"class"));
    entry.setObject(NSString::fromUTF8(preview->kind), NSString(u"kind"));
    entry.setObject(NSString::fromUTF8(preview->line), NSString(u"shows"));
    entry.setObject(sizeArray(preview->size), NSString(u"size"));
    description.setObject(sizeArray(preview->size), NSString(u"size"));
    description.setObject(NSArray { entry.copy() }, NSString(u"representations"));
    description.setObject(NSArray { NSString::fromUTF8("preview: " + preview->kind + ", " + preview->line) },
                          NSString(u"lines"));
    return description.copy();
}

id describeImageFile(const NSString& path)
{
    const NSImage image = NSImage::initByReferencingFile(path);
    if (image.isNil())
        return describePreview(path);
    std::vector<id> representations, lines;
    for (const NSImage::Representation& representation : image.representations()) {
        representations.emplace_back(describe(*representation));
        lines.emplace_back(NSString::fromUTF8(describeAsText(*representation)));
    }
    NSMutableDictionary description;
    description.setObject(sizeArray(image.size()), NSString(u"size"));
    description.setObject(NSArray(std::move(representations)), NSString(u"representations"));
    description.setObject(NSArray(std::move(lines)), NSString(u"lines"));
    describePreviews(path, image, description);
    return description.copy();
}

int runInfoCommand(const std::vector<std::string>& arguments)
{
    const auto read = readArguments(arguments, { { "--json" } }, kInfoUsage, 1, 1, "info needs a FILE");
    if (!read || read->helpAsked)
        return read ? 0 : kUsageErrorStatus;
    const bool asJSON = read->has("--json");
    const std::string& path = read->operands.front();

    ConfinedReader reader(ConfinedReader::Kind::InPlace);
    const workers::VariantRef reply = reader.call("Describe", "a{sv}", g_variant_new("(^ay)", path.c_str()), path);
    const id object = reply ? objectWithVariant(reply.get()) : id();
    const NSDictionary* description = object.as<NSDictionary>();
    const NSArray* representations = description ? description->objectForKey(u"representations").as<NSArray>() : nullptr;
    const NSArray* lines = description ? description->objectForKey(u"lines").as<NSArray>() : nullptr;
    const NSArray* size = description ? description->objectForKey(u"size").as<NSArray>() : nullptr;
    if (const NSString* reason = description ? description->objectForKey(u"reason").as<NSString>() : nullptr) {
        std::fprintf(stderr, "welmo info: %s: %s\n", displayName(path).c_str(), reason->UTF8String().c_str());
        return 1;
    }
    if (!representations || !lines || !size || size->count() != 2) {
        std::fprintf(stderr, "welmo info: %s: %s\n", displayName(path).c_str(),
                     refusalTextOfFile(reader, path).c_str());
        return 1;
    }
    if (asJSON) {
        NSMutableDictionary json;
        json.setObject(*size, NSString(u"size"));
        json.setObject(*representations, NSString(u"representations"));
        for (const char16_t* key : { u"previews", u"thumbnailSource" })
            if (const id value = description->objectForKey(key))
                json.setObject(value, NSString(key));
        std::printf("%s\n", cli::json(json.copy()).c_str());
        return 0;
    }
    const NSSize points { (*size)[0].as<NSNumber>()->floatValue(), (*size)[1].as<NSNumber>()->floatValue() };
    std::printf("%s: %s points, %u representation%s\n", displayName(path).c_str(),
                NSStringFromSize(points).UTF8String().c_str(), lines->count(), lines->count() == 1 ? "" : "s");
    for (std::uint32_t i = 0; i < lines->count(); ++i)
        std::printf("  %u: %s\n", i, (*lines)[i].stringValue().UTF8String().c_str());
    if (const NSArray* previewLines = description->objectForKey(u"previewLines").as<NSArray>())
        for (std::uint32_t i = 0; i < previewLines->count(); ++i)
            std::printf("  %s\n", (*previewLines)[i].stringValue().UTF8String().c_str());
    return 0;
}

} // namespace welmo::cli
