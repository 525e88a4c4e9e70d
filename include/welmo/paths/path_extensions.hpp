#pragma once
// Path operations beyond the platform's (platform/foundation/path_utilities.hpp):
// the file-name order, in which runs of digits compare by value; a
// standardiser that works on the text alone; deleting the first or the file
// component; appending an extension only where it is missing; POSIX and HFS
// conversion; matching extensions and file types against lists; unpadded
// base64; the temporary directory. Nothing here touches the file system
// except pathMatchingExtensionsOrTypes, which reads the file's HFS type.
// A nil receiver counts as the empty string in the comparisons and gives nil
// or NO elsewhere.

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace welmo {

// The file-name order: negative when the receiver sorts first, 0 when equal,
// positive after; only the sign counts. Units compare one by one, except that
// where both strings have a digit ('0' to '9') the two runs of digits compare
// by value (unsigned 32-bit, wrapping past 2^32 - 1), so leading zeros do not
// count. When either string runs out, the longer string sorts after. A nil
// argument gives -1.
//   "img2", "img10"           => negative
//   "abc", "ABD"              => 0x61 - 0x41 (positive)
//   "x007", "x7"              => positive (the runs tie, then 4 - 2)
//   "file1.txt", "file01.txt" => -1;   "a", "a1" => -1;   "", "abc" => -3
//   "n4294967296", "n1"       => -1 (2^32 wraps to 0)
std::int32_t compareWithLastPathComponent(const NSString& receiver, const NSString& other);
// The same with letters folded through _upperCharsTable.
//   "abc", "ABD" => -1
std::int32_t caseInsensitiveCompareWithLastPathComponent(const NSString& receiver, const NSString& other);
// The same with letters folded through _upperUmlautsCharsTable.
//   "école2", "Ecole10" => -1
std::int32_t nonUmlautedCaseInsensitiveCompareWithLastPathComponent(const NSString& receiver, const NSString& other);

// The three file-name orders, for sorting many names.
enum class FileNameOrder { Exact, CaseInsensitive, NonUmlautedCaseInsensitive };
// The positions of the strings in the file-name order: exactly the order in
// which std::stable_sort with sortPredicate of the matching comparison
// (collections/sorting.hpp) leaves them, for any input; strings that compare
// 0 keep their order. Each string first gets a key of its leading units and
// digit-run values, which settles most comparisons without reading the string
// again.
//   ("img10", "img9", "a", "IMG9"), Exact => (3, 2, 1, 0) ("IMG9", "a", "img9", "img10")
std::vector<std::size_t> fileNameSortOrder(std::span<const NSString> strings, FileNameOrder order);
// The strings sorted in place in that order.
//   ("img10", "img9", "a") => ("a", "img9", "img10")
void sortInFileNameOrder(std::span<NSString> strings, FileNameOrder order = FileNameOrder::Exact);

// The three orders applied to the last components of two paths.
//   "/b/z2", "/a/z02" => -1 ("z2" against "z02")
std::int32_t compareLastPathComponent(const NSString& receiver, const NSString& path);
std::int32_t caseInsensitiveCompareLastPathComponent(const NSString& receiver, const NSString& path);
std::int32_t nonUmlautedCaseInsensitiveCompareLastPathComponent(const NSString& receiver, const NSString& path);

// The path's components (pathComponents) with empty and "." components and
// separators after the first removed, and each ".." removed together with the
// component before it (which may be the leading "/"). A leading "/" stays as
// the first component of an absolute path.
//   "/a/./b/../c/" => ("/", "a", "c");   "a//b" => ("a", "b");   "../x" => ("x")
//   "/.."          => ();                "/"    => ("/")
std::vector<NSString> standardizedPathComponents(const NSString& path);

// The standardised components joined with '/'; an absolute path keeps its
// leading '/', and no result ends in '/'.
//   "/a/./b/../c/" => "/a/c";   "a//b" => "a/b";   "../x" => "x";   "/.." => "";   "/" => ""
NSString standardizedPath(const NSString& receiver);

// The standardised path without its root and its first component; always
// relative.
//   "/a/b/c" => "b/c";   "a/b" => "b";   "/" => "";   "" => ""
NSString stringByDeletingFirstPathComponent(const NSString& receiver);

// Without the last unit when that is '/', else without the last component
// (stringByDeletingLastPathComponent); the empty receiver itself when empty.
//   "/a/b" => "/a";   "/a/b/" => "/a/b";   "/" => ""
NSString stringByDeletingFileComponent(const NSString& receiver);

// The receiver itself when its extension already equals the given one
// ignoring case, else the receiver with the extension appended
// (stringByAppendingPathExtension, nil where that is nil).
//   "a.TXT", "txt" => "a.TXT" (the receiver);   "a", "txt" => "a.txt";   "a.md", "txt" => "a.md.txt"
NSString stringByAppendingPathExtensionIfNecessary(const NSString& receiver, const NSString& extension);

// The bytes of the receiver's C-string form (UTF-8) in base64 without '='
// padding or line breaks: ceil(4n / 3) characters for n bytes.
//   "M" => "TQ";   "Ma" => "TWE";   "Man" => "TWFu";   "" => ""
NSString encodebase64(const NSString& receiver);

// The POSIX path as an HFS path (path_utilities.hpp gives the mapping); the
// receiver itself when it holds no '/' or cannot be converted.
//   "/Users/me/a.txt" => "Macintosh HD:Users:me:a.txt";   "Documents" => "Documents"
NSString HFSPath(const NSString& receiver);
// The HFS path as a POSIX path: a path starting with '~' or '/' is only
// tilde-expanded; one without ':' (or that cannot be converted) gets a
// leading '/'.
//   "Macintosh HD:Users:me:a.txt" => "/Users/me/a.txt";   "Disk:x" => "/Volumes/Disk/x"
//   "~/x" => "/home/me/x";   "Documents" => "/Documents";   "" => ""
NSString POSIXPath(const NSString& receiver);

// The path's extension is not empty and the list holds it, ignoring case.
//   "a.JPG", ("jpg", "png") => YES;   "a", ("jpg") => NO
bool pathMatchingExtensions(const NSString& receiver, const NSArray& extensions);
// The same with the extension cut at its first '?', the query of a URL.
//   "http://x/a.JPG?w=2", ("jpg") => YES
bool stringURLMatchingExtensions(const NSString& receiver, const NSArray& extensions);
// The extension is in the list ignoring case, or else the file's HFS type
// (NSHFSTypeOfFile, looked up first) is not empty and in the list exactly. NO
// for an empty list or an empty receiver, without looking at the file.
bool pathMatchingExtensionsOrTypes(const NSString& receiver, const NSArray& extensionsAndTypes);

// The extension cut at its first '?', when it has 1 to 15 units, all ASCII
// letters or digits; else the empty string.
//   "photo.JPG" => "JPG";   "page.php?id=3" => "php";   "a.b-c" => "";   "README" => ""
NSString validPathExtension(const NSString& receiver);

// "/tmp", on every call.
NSString temporaryDirectory();

} // namespace welmo
