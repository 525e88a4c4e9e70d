#pragma once
// The thumbnailers the desktop has installed: the entries found in
// $XDG_DATA_DIRS/thumbnailers/*.thumbnailer (the helper's own welmo.thumbnailer
// left out), read as outside input (a size cap, bad lines ignored), and one
// thumbnail made by an entry's program, confined (confinement.hpp's
// thumbnailerPolicy): the Exec line is split into arguments here, never by a
// shell, each field code replaced within its argument and never split.
//
//   [Thumbnailer Entry]
//   TryExec=ffmpegthumbnailer
//   Exec=ffmpegthumbnailer -i %i -o %o -s %s -f
//   MimeType=video/mp4;video/webm;

#include "workers/workers.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

// Entry files larger than this are left out.
inline constexpr std::size_t kMaximumThumbnailerEntryBytes = 64 * 1024;
// The entry file of the helper's own, which names the helper itself.
inline constexpr const char* kOwnThumbnailerEntryName = "welmo.thumbnailer";

struct ThumbnailerEntry {
    // TryExec as written; empty when the entry has none.
    std::string tryExec;
    // The Exec line's arguments, field codes as written.
    std::vector<std::string> command;
    // Valid MIME types, in the entry's order, each once.
    std::vector<std::string> mimeTypes;
    // Filled by findThumbnailerEntries: the entry file, and command[0] found
    // on the search path.
    std::string file;
    std::string program;
};

// The [Thumbnailer Entry] group of an entry file; nullopt when it has no
// usable Exec (one that splits, names a program, uses only %i %u %o %s %%,
// and names %o and %i or %u) or no valid MIME type. Lines that are no group,
// comment or key=value, localized keys, keys of other groups and invalid
// MIME types are ignored; the last of a repeated key holds.
//   "[Thumbnailer Entry]\nExec=t %i %o\nMimeType=video/mp4;bad;\n"
//     => command { "t", "%i", "%o" }, mimeTypes { "video/mp4" }
//   "[Thumbnailer Entry]\nExec=t %i\nMimeType=video/mp4\n" => nullopt (no %o)
std::optional<ThumbnailerEntry> parseThumbnailerEntry(std::string_view text);

// An Exec value split into arguments as the desktop entry convention quotes
// them (after the key file's own escapes \s \n \t \r \\): blanks separate,
// "…" keeps blanks and takes \" \` \$ \\ as escapes, '…' keeps everything,
// a backslash outside quotes takes the next character as it is. Nothing else
// is special: $, `, ;, | and the like are characters of their argument.
// nullopt for an unterminated quote or an empty line.
//   "t -s %s \"a b\" 'c d'" => { "t", "-s", "%s", "a b", "c d" }
//   "t \"a"               => nullopt
std::optional<std::vector<std::string>> splitExecLine(std::string_view value);

struct ThumbnailerRequest {
    std::string inputPath;
    std::string inputURI;
    std::string outputPath;
    unsigned size = 0;
};

// The command's arguments with %i %u %o %s %% replaced, each inside its
// own argument; nullopt for any other field code.
//   { "t", "-i", "%i", "--size=%s" } => { "t", "-i", "/a b.mp4", "--size=128" }
std::optional<std::vector<std::string>> thumbnailerArguments(const std::vector<std::string>& command,
                                                             const ThumbnailerRequest& request);

// The installed entries, the first one found for a type winning: data
// folders in order, each folder's entries in the byte order of their names.
class InstalledThumbnailers {
public:
    InstalledThumbnailers() = default;
    explicit InstalledThumbnailers(std::vector<ThumbnailerEntry> entries);

    const ThumbnailerEntry* entryForType(std::string_view mimeType) const;
    // Every type an entry serves, in the order found.
    const std::vector<std::string>& mimeTypes() const { return m_types; }
    const std::vector<ThumbnailerEntry>& entries() const { return m_entries; }

private:
    std::vector<ThumbnailerEntry> m_entries;
    std::vector<std::string> m_types;
    std::map<std::string, std::size_t, std::less<>> m_entryOfType;
};

// The entries below each data folder's thumbnailers folder whose program
// (and TryExec) is found on the search path, as absolute paths only.
//   ({ "/usr/local/share", "/usr/share" }, { "/usr/bin", "/bin" })
InstalledThumbnailers findThumbnailerEntries(const std::vector<std::string>& dataFolders,
                                             const std::vector<std::string>& searchPath);

// As above, for $XDG_DATA_DIRS (else /usr/local/share:/usr/share) and $PATH.
InstalledThumbnailers installedThumbnailers();

struct ThumbnailerOutput {
    // What the program wrote, open for reading; none when it failed.
    workers::Descriptor picture;
    // The name it was written under (gone now): the name a worker reading
    // the picture is given.
    std::string path;
    // Why there is none.
    std::string reason;
};

// Runs the entry's program for one thumbnail of the input (open as input,
// at inputPath), confined: it may read the input and the system, write only
// an empty output file made for it in a private scratch folder, start
// processes of its own; all of them are killed at the end, or at seconds.
// Never run where the kernel has no Landlock, which alone keeps the program
// from the user's files.
// The scratch folder is removed before this returns. Blocks: run it on a
// thread of its own.
ThumbnailerOutput runThumbnailer(const ThumbnailerEntry& entry, const workers::Descriptor& input,
                                 const std::string& inputPath, const std::string& inputURI, unsigned size,
                                 double seconds);

} // namespace welmo
