#pragma once
// File icons from the freedesktop world: a file type becomes a MIME type
// (GIO content types over shared-mime-info), the MIME type the icon names
// GIO gives for it, and the names an icon file in the installed icon theme
// (the freedesktop icon theme specification: index.theme, directory sizes,
// inheritance, hicolor last, then /usr/share/pixmaps). PNG icons are read
// with our codecs, SVG icons rendered with librsvg.
//
// The theme is Adwaita where it is installed, else hicolor; the themes lie
// under /usr/share/icons and /usr/local/share/icons. No setting or
// environment variable changes them.

#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/graphics/image.hpp"

#include <string>
#include <vector>

namespace welmo {

class NSWorkspace {
public:
    static NSWorkspace& sharedWorkspace();

    // The 32 × 32 point icon of files of a type: a file extension ("png"),
    // an HFS type string ("'PNGf'") or a MIME type ("image/png"); nil when
    // the type is unknown or no icon file is found. Generic icons ("image-
    // x-generic") stand in for specific ones the theme lacks; symbolic
    // (monochrome) icons come last.
    //   "png" => an image icon;   "no-such-type" => nil
    NSImage iconForFileType(const NSString& fileType) const;
};

// Where an icon theme lookup searches: the base folders, in order, and the
// theme to start from.
struct IconThemeSearch {
    std::vector<std::string> baseDirectories;
    std::string theme;
};

// The path of the icon file that best fits size pixels for the first of names
// found, by the icon theme specification's lookup (each theme in the chain
// tried for all names, then its parents, then hicolor, then the pixmaps
// folders); PNG and SVG files only. Empty when none is found.
std::string lookupIconPath(const std::vector<std::string>& names, int size, const IconThemeSearch& search);

// An icon file (PNG, or SVG rendered square at size pixels) as an image of
// size × size points; nil when it cannot be read.
NSImage iconImageAtPath(const std::string& path, int size);

} // namespace welmo
