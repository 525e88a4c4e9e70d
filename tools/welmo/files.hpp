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

// Writes the bytes into the file at path itself: emptied, written, closed
// (made 0644 when missing), for a caller that may hold it open and read it
// through its own descriptor. On failure leaves it empty and sets failure as
// writeWhole does.
bool writeInto(const std::filesystem::path& path, std::string_view bytes, std::string* failure);

// Empties the file at path, when there is one.
void emptyFile(const std::filesystem::path& path);

} // namespace welmo::cli
