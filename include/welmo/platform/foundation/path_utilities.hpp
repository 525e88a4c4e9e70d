#pragma once
// File-system paths held in strings: splitting and joining components, names
// and extensions, tilde expansion, and the conversion between POSIX
// ("/a/b") and HFS ("Volume:a:b") path styles. The separator is '/' (0x2F);
// every operation reads the UTF-16 units as they are and never touches the
// file system, except tilde expansion (the user database) and
// NSHFSTypeOfFile. A nil path gives nil.

#include "welmo/platform/foundation/string.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

// The components in order: a leading separator is a first component "/", a
// trailing one a last component "/", and empty components between doubled
// separators are dropped. A path of separators only is the root. Nil or empty
// gives no components.
//   u"tmp/scratch"  => (u"tmp", u"scratch")
//   u"/tmp/scratch" => (u"/", u"tmp", u"scratch")
//   u"/tmp/"        => (u"/", u"tmp", u"/")
//   u"a//b"         => (u"a", u"b")
//   u"//"           => (u"/")
//   u""             => ()
std::vector<NSString> pathComponents(const NSString& path);

// The components joined with a separator between each pair; a component "/"
// is itself the separator, so a first "/" makes the path absolute and a last
// "/" (or an empty last component) gives a trailing separator. Nothing else is
// cleaned up. A nil component gives nil.
//   (u"/", u"tmp", u"scratch") => u"/tmp/scratch"
//   (u"tmp", u"")              => u"tmp/"
//   (u"a", u"/")               => u"a/"
//   (u"a", u"", u"b")          => u"a//b"
//   ()                         => u""
NSString pathWithComponents(std::span<const NSString> components);

// The last component, trailing separators ignored; the receiver itself when it
// has no separator.
//   u"/tmp/scratch.tiff" => u"scratch.tiff"
//   u"/tmp/"             => u"tmp"
//   u"scratch///"        => u"scratch"
//   u"/"                 => u"/"
//   u""                  => u""
NSString lastPathComponent(const NSString& path);

// What follows the final period of the last component (trailing separators
// ignored), or the empty string when it has none. A name whose final period
// has only periods before it (".tiff", "..") has no extension.
//   u"/tmp/scratch.tiff"  => u"tiff"
//   u".scratch.tiff"      => u"tiff"
//   u"/tmp/scratch..tiff" => u"tiff"
//   u"/tmp/scratch"       => u""
//   u"/tmp/"              => u""
//   u".tiff"              => u""
NSString pathExtension(const NSString& path);

// The receiver without its last component and the separators around it; the
// root stays the root (a path of separators only gives "/"), and a single
// relative component gives the empty string.
//   u"/tmp/scratch.tiff" => u"/tmp"
//   u"/tmp/lock/"        => u"/tmp"
//   u"/tmp/"             => u"/"
//   u"/"                 => u"/"
//   u"a//b"              => u"a"
//   u"scratch.tiff"      => u""
NSString stringByDeletingLastPathComponent(const NSString& path);

// The receiver without trailing separators and without the extension of its
// last component (see pathExtension); the root stays the root. The receiver
// itself when there is nothing to remove.
//   u"/tmp/scratch.tiff" => u"/tmp/scratch"
//   u"scratch.bundle/"   => u"scratch"
//   u"scratch..tiff"     => u"scratch."
//   u".tiff"             => u".tiff"
//   u"/"                 => u"/"
NSString stringByDeletingPathExtension(const NSString& path);

// The receiver and the component joined by a separator (none after an empty
// receiver), with every run of separators in the result made one and a
// trailing separator removed (the root stays "/"). Nil when either is nil.
//   u"/tmp",  u"scratch.tiff" => u"/tmp/scratch.tiff"
//   u"/tmp/", u"scratch.tiff" => u"/tmp/scratch.tiff"
//   u"/",     u"scratch.tiff" => u"/scratch.tiff"
//   u"",      u"scratch.tiff" => u"scratch.tiff"
//   u"a//b",  u"c/"           => u"a/b/c"
NSString stringByAppendingPathComponent(const NSString& path, const NSString& component);

// The receiver without trailing separators, then a period and the extension.
// Nil when either is nil, when the extension holds a separator (it would make
// a new component), or when the receiver has no name to extend (empty, or
// only separators).
//   u"/tmp/scratch.old", u"tiff" => u"/tmp/scratch.old.tiff"
//   u"/tmp/scratch.",    u"tiff" => u"/tmp/scratch..tiff"
//   u"/tmp/",            u"tiff" => u"/tmp.tiff"
//   u"scratch",          u""     => u"scratch."
//   u"",                 u"tiff" => nil
//   u"/",                u"tiff" => nil
//   u"scratch",          u"a/b"  => nil
NSString stringByAppendingPathExtension(const NSString& path, const NSString& extension);

// The receiver with a first component "~" replaced by the current user's home
// directory ($HOME when set and not empty, else the user database) or "~user"
// by that user's home, without a trailing separator. The receiver itself when
// it does not start with '~' or the user is unknown.
//   u"~"               => u"/home/me"   (HOME=/home/me)
//   u"~/a/"            => u"/home/me/a"
//   u"~root/a"         => u"/root/a"    (root's home is /root)
//   u"~nobody-known/a" => u"~nobody-known/a"
//   u"/a/~"            => u"/a/~"
NSString stringByExpandingTildeInPath(const NSString& path);

// Path styles. POSIX: '/'-separated, a leading '/' makes the path absolute.
// HFS: ':'-separated; a leading ':' makes the path relative, otherwise the
// first component names a volume; an empty component ("::") steps to the
// parent folder; a trailing ':' marks a folder.
enum CFURLPathStyle : int { kCFURLPOSIXPathStyle = 0, kCFURLHFSPathStyle = 1 };

// Our mapping between the two styles, symmetric so that POSIX -> HFS -> POSIX
// gives the path back (normalised: no empty or "." components):
// - "/" is the volume kRootVolumeName; "/Volumes/NAME/..." is on volume NAME
//   (unless NAME is kRootVolumeName, which stays a folder of the root volume);
//   every other absolute path is on the root volume. A volume alone ends with
//   ':' ("/" <=> "Macintosh HD:").
// - A relative POSIX path is an HFS path with a leading ':'.
// - ':' in a POSIX name is '/' in the HFS name, and the other way round.
// - POSIX "." components and empty ones ("a//b") are dropped; ".." is the
//   parent step, HFS "::". HFS names "." and ".." have no POSIX form.
// - A folder (isDirectory) ends with '/' in POSIX and ':' in HFS; a file ends
//   with neither. The separator that ends the input is not significant:
//   isDirectory alone decides.
//   "/Users/me/a.txt" <=> "Macintosh HD:Users:me:a.txt"
//   "/Volumes/Disk/x" <=> "Disk:x"
//   "/a:b"            <=> "Macintosh HD:a/b"
//   "a/b"             <=> ":a:b"
//   "../a"            <=> "::a"
//   "/Users/" (folder) <=> "Macintosh HD:Users:"
inline constexpr std::u16string_view kRootVolumeName = u"Macintosh HD";

// A file URL: an absolute path from "/" or a relative one from an unnamed base
// folder. Components are POSIX names (they may hold ':', never '/'), ".." for
// the parent folder, never empty or ".".
struct CFURL {
    bool isAbsolute = false;
    std::vector<NSString> components;
    bool isDirectory = false;

    friend bool operator==(const CFURL&, const CFURL&) = default;
};

// The URL of a path in the given style; nullopt for nil or empty input, an
// unknown style, or an HFS name "." or "..".
//   u"/tmp//a/./b", POSIX, false => { absolute, (u"tmp", u"a", u"b"), file }
//   u"Disk:x:", HFS, true        => { absolute, (u"Volumes", u"Disk", u"x"), folder }
//   u"::a", HFS, false           => { relative, (u"..", u"a"), file }
std::optional<CFURL> CFURLCreateWithFileSystemPath(const NSString& path, CFURLPathStyle style, bool isDirectory);

// The URL's path in the given style; nil for an unknown style. A relative URL
// without components is "." in POSIX ("./" as a folder) and ":" in HFS.
//   { absolute, (u"Users", u"me"), folder }, POSIX => u"/Users/me/"
//   { absolute, (u"Users", u"me"), folder }, HFS   => u"Macintosh HD:Users:me:"
//   { absolute, (), file }, HFS                     => u"Macintosh HD:"
NSString CFURLCopyFileSystemPath(const CFURL& url, CFURLPathStyle style);

// A path's bytes, as Linux has them, held in a string that gives them back:
// what is UTF-8 reads as its characters, and each byte of what is not as the
// lone surrogate U+DC80 + (byte - 0x80) that stands for it. No UTF-8 text
// holds such a surrogate, so the bytes always come back as they were.
//   "/tmp/caf\xC3\xA9.png" => u"/tmp/café.png"
//   "/tmp/caf\xE9.png"      => u"/tmp/caf\xDCE9.png"
//   "\xFF\xFE a"           => u"\xDCFF\xDCFE a"
NSString stringWithFileSystemRepresentation(std::string_view bytes);

// The bytes a path string names on the system: its UTF-8, each lone
// surrogate U+DC80-U+DCFF as the byte it stands for (any other lone
// surrogate as U+FFFD); empty for nil.
//   u"/tmp/caf\xDCE9.png" => "/tmp/caf\xE9.png"
//   u"/tmp/café.png"      => "/tmp/caf\xC3\xA9.png"
std::string fileSystemRepresentation(const NSString& path);

// The HFS file type of the file at the path. Linux keeps no HFS types, so
// anything that exists (a dangling symbolic link too) has the empty type
// "''"; nil when nothing is there, or for a nil or empty path.
//   u"/"         => u"''"
//   u"/no/such"  => nil
NSString NSHFSTypeOfFile(const NSString& path);

} // namespace welmo
