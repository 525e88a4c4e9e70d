#pragma once
// Pictures stored inside zip packages for their previews: an OpenDocument
// file's Thumbnails/thumbnail.png, an Office Open XML file's thumbnail part
// (docProps/thumbnail.*), an EPUB's cover image named by its package
// document, and a comic book's first picture. Members are read through the
// rich-text platform's zip reader, each one's size capped; a path that
// leaves the package is an error, never another member.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>
#include <span>

namespace welmo {

enum class PackageKind : std::uint8_t { None, OpenDocument, OfficeOpenXML, EPUB, ComicBook };

enum class StoredThumbnailFailure : std::uint8_t {
    None,
    NotAPackage,    // no zip, or none of the kinds above
    NoThumbnail,    // a package without a stored picture
    EscapesPackage, // the picture's path leaves the package
    Damaged,        // the member is missing, damaged or larger than allowed
};

struct StoredThumbnail {
    PackageKind kind = PackageKind::None;
    NSData picture; // the member's bytes, as stored (PNG, JPEG, ...); nil on failure
    StoredThumbnailFailure failure = StoredThumbnailFailure::NotAPackage;
    NSString memberName; // the member read, or the one that failed
};

// Sorts the names in place in the order a comic book's pages take.
using PageNameSorter = void (*)(std::span<NSString> names);

// A stored picture is this large at most.
inline constexpr std::uint64_t kMaxStoredThumbnailBytes = std::uint64_t(32) << 20;

// The kind of package in bytes: ODF and EPUB by their mimetype member,
// OOXML by its content types part; a zip whose file name ends in ".cbz" is
// a comic book.
//   ODT from a word processor => OpenDocument   a .cbz of JPEGs => ComicBook
PackageKind packageKind(std::span<const std::uint8_t> bytes, const NSString& fileName);

// The stored picture of the package. A comic book's pages are the members
// ending in .jpg, .jpeg, .png, .gif, .webp, .bmp, .tif, .tiff or .jxl (outside
// folders named __MACOSX), in the sorter's order; its first is the picture.
//   ODT with Thumbnails/thumbnail.png => that PNG
//   EPUB whose cover href is "../../x.jpg" => EscapesPackage
StoredThumbnail storedThumbnailOfPackage(std::span<const std::uint8_t> bytes, const NSString& fileName,
                                         PageNameSorter sortPages);

} // namespace welmo
