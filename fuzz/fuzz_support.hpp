#pragma once
// Helpers the fuzz targets share: a scratch folder of the process's own, and
// writing files into it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace welmo::fuzz {

// A folder of this process's own under $TMPDIR (else /tmp), made once and
// removed when the process exits.
const std::string& scratchFolder();

// Removes path and everything below it, without following symbolic links.
void removeTree(const std::string& path);

// Writes the bytes as a new file at path; false when that fails.
bool writeFile(const std::string& path, const std::uint8_t* bytes, std::size_t size);

} // namespace welmo::fuzz
