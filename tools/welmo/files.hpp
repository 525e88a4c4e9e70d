#pragma once
// Writing the files the verbs make.

#include <filesystem>
#include <string>
#include <string_view>

namespace welmo::cli {

// Writes the bytes to a new file beside the path and renames it there, so
// that readers never see half a file; mode 0600 when ownerOnly, else 0644.
// The folder must exist. On failure sets failure to "cannot write 'PATH':
// REASON".
bool writeWhole(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly, std::string* failure);

} // namespace welmo::cli
