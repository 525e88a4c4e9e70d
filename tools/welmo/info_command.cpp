#include "info_command.hpp"

#include "confined_jobs.hpp"
#include "options.hpp"
#include "output.hpp"
#include "refusals.hpp"

#include "welmo/platform/ipc/wire.hpp"

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/graphics/image.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace welmo::cli {

namespace {

constexpr const char* kInfoUsage = R"(usage: welmo info FILE [--json]

Prints the size of an image in points and, for each representation (one per
page or frame), its class and layout. Only the file's headers are read.
  --json    one JSON object: size [w, h] and representations [...]
)";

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

} // namespace

id describeImageFile(const NSString& path)
{
    const NSImage image = NSImage::initByReferencingFile(path);
    if (image.isNil())
        return {};
    std::vector<id> representations, lines;
    for (const NSImage::Representation& representation : image.representations()) {
        representations.emplace_back(describe(*representation));
        lines.emplace_back(NSString::fromUTF8(describeAsText(*representation)));
    }
    NSMutableDictionary description;
    description.setObject(sizeArray(image.size()), NSString(u"size"));
    description.setObject(NSArray(std::move(representations)), NSString(u"representations"));
    description.setObject(NSArray(std::move(lines)), NSString(u"lines"));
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
    if (!representations || !lines || !size || size->count() != 2) {
        std::fprintf(stderr, "welmo info: %s: %s\n", displayName(path).c_str(),
                     refusalTextOfFile(reader, path).c_str());
        return 1;
    }
    if (asJSON) {
        NSMutableDictionary json;
        json.setObject(*size, NSString(u"size"));
        json.setObject(*representations, NSString(u"representations"));
        std::printf("%s\n", cli::json(json.copy()).c_str());
        return 0;
    }
    const NSSize points { (*size)[0].as<NSNumber>()->floatValue(), (*size)[1].as<NSNumber>()->floatValue() };
    std::printf("%s: %s points, %u representation%s\n", displayName(path).c_str(),
                NSStringFromSize(points).UTF8String().c_str(), lines->count(), lines->count() == 1 ? "" : "s");
    for (std::uint32_t i = 0; i < lines->count(); ++i)
        std::printf("  %u: %s\n", i, (*lines)[i].stringValue().UTF8String().c_str());
    return 0;
}

} // namespace welmo::cli
