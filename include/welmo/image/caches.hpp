#pragma once
// Image caches, file icons, drag icon and pasteboard (NSImageWelmoExtensions):
// images loaded by name and kept for the life of the process, the workspace
// icon of a file type kept likewise, a drag icon made of an image and a
// title, and an image put on a pasteboard in every format its
// representations offer.
//
// All but the pasteboard operations belong to the type. NSImage is one final
// handle type without subclasses, so the operations that make images are free
// functions answering NSImage.
//
// The caches are process-wide, made on first need and never emptied; what
// they hold lives as long as the process. Names and file types are keys by
// exact, case-sensitive string equality. Failed name lookups are not kept
// (the next call asks again); a file type without an icon is kept as such,
// so the workspace is asked about each type once. The caches may be used
// from several threads: they are never locked while the platform is asked,
// and when two threads load the same name at once both get the one image
// that was kept.

#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/graphics/bundle.hpp"
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/pasteboard.hpp"
#include "welmo/platform/graphics/text.hpp"

#include <cstdint>
#include <set>
#include <string>

namespace welmo {

// The image the platform knows by the name (NSImage::imageNamed), kept under
// the name; nil when there is none, and then nothing is kept.
//   "logo" registered with setName => that image, and the same object ever after
//   "missing" => nil, asked again at the next call
NSImage cachedImageNamed(const NSString& name);

// The bundle's image resource of the name, kept under the bundle's identifier
// and the name; loaded as imageNamed(name, bundle) when not kept yet. nil
// when the bundle has no identifier (nothing is looked up) or the image
// cannot be found or read.
//   bundle "org.example.a" holding logo.png, "logo" => its image, the same object ever after
//   bundle without an "Identifier" file => nil
NSImage cachedImageNamed(const NSString& name, const NSBundle& bundle);
// cachedImageNamed with the bundle of the class (NSBundle::bundleForClass).
template <typename Class>
NSImage cachedImageNamedInBundleForClass(const NSString& name)
{
    return cachedImageNamed(name, NSBundle::bundleForClass<Class>());
}

// A new image read from the bundle's image resource of the name
// (pathForImageResource) and registered under the name (setName); nil when
// the resource is missing or unreadable. Nothing is kept.
NSImage imageNamed(const NSString& name, const NSBundle& bundle);
// imageNamed with the bundle of the class.
template <typename Class>
NSImage imageNamedInBundleForClass(const NSString& name)
{
    return imageNamed(name, NSBundle::bundleForClass<Class>());
}

// The workspace icon of a file type (an extension or an HFS type string),
// kept under the type; nil for nil and for a type without an icon, which is
// kept too, so the workspace is asked about a type once.
//   "png" => an image icon, the same object ever after   "no-such-type" => nil
NSImage cachedImageForFileType(const NSString& fileType);

// A new image that refers to the file (initByReferencingFile with the flag),
// registered under the full path as its name; nil when the file cannot be
// read.
//   "/photos/a.jpg" => an image named "/photos/a.jpg"
NSImage imageAtPath(const NSString& path, bool cachedSeparately);

// Where the parts of a drag icon go, in points with y growing downwards
// from the icon's top-left corner.
struct DraggingIconGeometry {
    NSSize labelSize;   // the title's size plus 4 across and 2 down
    NSSize iconSize;    // the image, a gap of 2, the label; the taller of the two high
    NSPoint imagePoint; // the image's lower-left corner, so that it is centred vertically
    NSRect labelRect;   // right of the gap, centred vertically (rounded down)
    NSPoint titlePoint; // 2 inside the label's left edge, 1 below its top edge
};

// The drag icon's geometry for an image and a title of these sizes, in
// single precision; the image's y is rounded to the nearest whole number,
// halves to even, whatever the floating-point rounding mode.
//   image (16, 16), title (50, 15) => label (54, 17), icon (72, 17), image at (0, 16),
//                                     label rect (18, 0, 54, 17), title at (20, 1)
//   image (32, 32), title (50, 15) => icon (88, 32), image at (0, 32),
//                                     label rect (34, 7, 54, 17), title at (36, 8)
DraggingIconGeometry draggingIconGeometry(NSSize imageSize, NSSize titleSize);

// The title attributes of drag icons, made on first use: the system font of
// size 12 and the text colour.
const TextAttributes& draggingIconTitleAttributes();

// A new flipped image: the image at the left, and the title in a label of
// the selected-text background colour at half opacity to its right, on a
// transparent ground (geometry above, the title measured with the title
// attributes). The image itself (not a copy) when the title is nil or
// empty; nil when the image is nil.
NSImage draggingIconWithTitle(const NSString& title, const NSImage& image);

// A set of pasteboard types; a null pointer stands for none given.
using PasteboardTypeSet = std::set<std::u16string>;

// Adds the image's data to the pasteboard and answers how many types it
// declared. Walking the representations forwards, the first that offers PDF
// data (a PDF representation, or an EPS one through its PDF conversion),
// PICT data or EPS data gives that type, unless the type is in exceptTypes;
// each type so written joins exceptTypes. Then TIFF is declared, unless it
// is in exceptTypes, with the image as its owner, to be provided when
// first asked (pasteboardProvideDataForType); TIFF does not join exceptTypes.
// An EPS representation whose PDF conversion does not exist yet is converted
// now; one that cannot be converted offers no PDF data, and no PDF type is
// declared for it.
//   PDF + bitmap, no set => 2 (PDF with its data, TIFF lazily)
//   PDF + bitmap, set {TIFF} => 1, the set now {TIFF, PDF}
//   EPS => 3 (PDF, PostScript, TIFF)
std::int32_t addDataToPasteboard(const NSImage& image, NSPasteboard& pasteboard, PasteboardTypeSet* exceptTypes);

// The image's answer as owner of a lazily declared type: sets its TIFF data
// for NSTIFFPboardType, and ignores every other type.
void pasteboardProvideDataForType(const NSImage& image, NSPasteboard& pasteboard, const NSString& type);

namespace detail {

// How many times cachedImageForFileType has asked the workspace, so that
// tests can tell a kept answer from a new lookup.
std::uint64_t fileTypeIconLookups();

} // namespace detail

} // namespace welmo
