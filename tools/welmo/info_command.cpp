#include "info_command.hpp"

#include "output.hpp"
#include "refusals.hpp"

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

int runInfoCommand(int argc, char** argv)
{
    std::string path;
    bool asJSON = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--json") {
            asJSON = true;
        } else if (argument == "-h" || argument == "--help") {
            std::fputs(kInfoUsage, stdout);
            return 0;
        } else if (path.empty() && (argument.empty() || argument[0] != '-' || argument == "-")) {
            path = argument;
        } else {
            std::fprintf(stderr, "welmo: unexpected argument '%s'\n\n%s", argument.c_str(), kInfoUsage);
            return 2;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "welmo: info needs a FILE\n\n%s", kInfoUsage);
        return 2;
    }

    const NSImage image = NSImage::initByReferencingFile(NSString::fromUTF8(path));
    if (image.isNil()) {
        std::fprintf(stderr, "welmo info: %s: %s\n", path.c_str(),
                     refusalText(refusalOfImageFile(NSString::fromUTF8(path))).c_str());
        return 1;
    }
    const std::vector<NSImage::Representation> representations = image.representations();
    if (asJSON) {
        std::vector<id> list;
        for (const NSImage::Representation& representation : representations)
            list.emplace_back(describe(*representation));
        NSMutableDictionary object;
        object.setObject(sizeArray(image.size()), NSString(u"size"));
        object.setObject(NSArray(std::move(list)), NSString(u"representations"));
        std::printf("%s\n", json(object.copy()).c_str());
        return 0;
    }
    std::printf("%s: %s points, %zu representation%s\n", path.c_str(), NSStringFromSize(image.size()).UTF8String().c_str(),
                representations.size(), representations.size() == 1 ? "" : "s");
    for (std::size_t i = 0; i < representations.size(); ++i)
        std::printf("  %zu: %s\n", i, describeAsText(*representations[i]).c_str());
    return 0;
}

} // namespace welmo::cli
