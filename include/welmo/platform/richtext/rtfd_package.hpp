#pragma once
// RTFD packages on disk: reading the regular files of a folder and writing a
// folder of files, without following symbolic links inside it.

#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/richtext/file_wrapper.hpp"

#include <cstddef>
#include <optional>

namespace welmo {

// Folders with more files than this, or files larger than kMaxPackageFileSize,
// are refused.
inline constexpr std::size_t kMaxPackageFiles = 10000;
inline constexpr std::size_t kMaxPackageFileSize = std::size_t(1) << 30;

// The regular files directly inside the folder at path, by name in sorted
// order; entries that are symbolic links, subfolders or other kinds are left
// out. nullopt when path is no folder or cannot be read.
//   "/tmp/a.rtfd" holding TXT.rtf and x.png => { TXT.rtf, x.png }
std::optional<NSFileWrapper> readPackage(const NSString& path);

// Creates the folder at path (or uses the folder already there, not a
// symbolic link) and writes every file of the wrapper inside it with
// O_NOFOLLOW. false when the parent folder is missing, path is another kind
// of file, a name is invalid, or any write fails.
bool writePackage(const NSFileWrapper& wrapper, const NSString& path, bool atomically);

} // namespace welmo
