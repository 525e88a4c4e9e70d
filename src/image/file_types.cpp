/*
 * Decides from a file's extension and HFS type string whether it is an image or a PDF, and maps
 * HFS types to extensions. The path versions look up both strings and pass them to the extension
 * versions. Extensions are compared without regard to case, HFS types exactly. PostScript
 * extensions are added only when the platform version test holds.
 */
#include "welmo/image/file_types.hpp"

#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/platform/foundation/string_services.hpp"
#include "welmo/platform/graphics/documents.hpp"
#include "welmo/platform/graphics/image.hpp"

#include <cmath>
#include <iterator>
#include <string_view>
#include <vector>

namespace welmo {

namespace {

// Equal lengths, then the platform comparison over the whole receiver; nil
// equals nothing.
bool isEqual(const NSString& string, const NSString& other, CFStringCompareFlags flags)
{
    if (string.isNil() || other.isNil() || string.length() != other.length())
        return false;
    return string.length() == 0
        || CFStringCompareWithOptions(string, other, NSMakeRange(0, string.length()), flags) == kCFCompareEqualTo;
}

bool isEqualIgnoringCase(const NSString& string, std::u16string_view other)
{
    return isEqual(string, NSString(other), kCFCompareCaseInsensitive);
}

bool isEqualExactly(const NSString& string, std::u16string_view other) { return isEqual(string, NSString(other), 0); }

// The quotes belong to the string, and so does the space that fills the code to four characters.
constexpr std::u16string_view kPDFType = u"'PDF '";

// HFS type strings and the extensions they map to, row by row.
constexpr std::u16string_view kHFSTypes[] = {
    u"'PDF '", u"'TIFF'", u"'BMPf'", u"'BMP '", u"'GIFf'", u"'JPEG'", u"'PICT'",
    u"'PNGf'", u"'qtif'", u"'TPIC'", u"'.SGI'", u"'8BPS'", u"'PNTG'",
};
// Paired with kHFSTypes by index, so add or move rows in both.
constexpr std::u16string_view kHFSExtensions[] = {
    u"pdf", u"tiff", u"bmp", u"bmp", u"gif", u"jpeg", u"pict", u"png", u"qtif", u"tga", u"sgi", u"psd", u"pntg",
};
// Catches a missing row, but not two rows in the wrong order.
static_assert(std::size(kHFSTypes) == std::size(kHFSExtensions));

NSArray arrayOf(std::initializer_list<std::u16string_view> strings)
{
    std::vector<id> objects;
    objects.reserve(strings.size());
    for (std::u16string_view string : strings)
        objects.emplace_back(NSString(string));
    return NSArray(std::move(objects));
}

} // namespace

// The floor makes every 462.x fail: 462.7 becomes 462, which is not above 462, while 463.0 passes.
bool platformVersionTestHolds() { return std::floor(NSFoundationVersionNumber) > 462.0; }

NSArray ImageFileTypes()
{
    // Built on the first call and kept, so the version test and the platform's list are read once.
    static const NSArray types = [] {
        std::vector<id> list;
        for (const NSString& type : NSImage::imageFileTypes())
            list.emplace_back(type);
        list.emplace_back(u"jpe");
        list.emplace_back(u"JPE");
        if (platformVersionTestHolds()) {
            for (const char16_t* type : { u"ps", u"PS", u"eps", u"EPS" })
                list.emplace_back(type);
        }
        return NSArray(std::move(list));
    }();
    return types;
}

// The one list holds both extensions and HFS types, so each entry is tried against both arguments.
// A nil extension matches nothing, as isEqual refuses nil.
bool isImageExtension(const NSString& extension, const NSString& type)
{
    const NSArray types = ImageFileTypes();
    // Two empty strings compare equal, so an empty type must be kept from matching an empty entry.
    const bool typeGiven = !type.isNil() && !type.isEmpty();
    for (const id& entry : types) {
        const NSString string = entry.stringValue();
        if (isEqual(string, extension, kCFCompareCaseInsensitive))
            return true;
        if (typeGiven && isEqual(string, type, 0))
            return true;
    }
    return false;
}

bool isImageFile(const NSString& path) { return isImageExtension(pathExtension(path), NSHFSTypeOfFile(path)); }

NSArray PDFFileTypes()
{
    if (platformVersionTestHolds())
        return arrayOf({ kPDFType, u"pdf", u"PDF", u"ps", u"PS", u"eps", u"EPS" });
    return arrayOf({ kPDFType, u"pdf", u"PDF" });
}

// Counts PostScript as PDF when the version test holds: "eps" passes here then, but never in
// isRealPDFExtension.
bool isPDFExtension(const NSString& extension, const NSString& type)
{
    if (isEqualExactly(type, kPDFType) || isEqualIgnoringCase(extension, u"PDF"))
        return true;
    return platformVersionTestHolds()
        && (isEqualIgnoringCase(extension, u"PS") || isEqualIgnoringCase(extension, u"EPS"));
}

bool isPDFFile(const NSString& path) { return isPDFExtension(pathExtension(path), NSHFSTypeOfFile(path)); }

bool isRealPDFExtension(const NSString& extension, const NSString& type)
{
    return isEqualIgnoringCase(extension, u"PDF") || isEqualExactly(type, kPDFType);
}

bool isRealPDFFile(const NSString& path) { return isRealPDFExtension(pathExtension(path), NSHFSTypeOfFile(path)); }

// A string without a leading quote is taken to be no HFS type and comes back unchanged, as do nil
// and empty ones: "png" stays "png", while "'8BPS'" gives "psd". A quoted type that is not in the
// table gives a default-constructed string.
NSString fileExtensionForHFSType(const NSString& type)
{
    if (type.isNil() || type.isEmpty())
        return type;
    // Reading the first character is valid only because empty strings have returned above.
    if (type.characterAtIndex(0) != u'\'')
        return type;
    for (std::size_t row = 0; row < std::size(kHFSTypes); ++row) {
        if (isEqualExactly(type, kHFSTypes[row]))
            return NSString(kHFSExtensions[row]);
    }
    return {};
}

} // namespace welmo
