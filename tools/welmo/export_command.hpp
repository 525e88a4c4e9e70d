#pragma once
// `welmo export`: an image file written in a bitmap file format, or as the
// data of its most faithful representation (PDF, EPS, PICT or TIFF).

#include <string>
#include <vector>

namespace welmo::cli {

// The arguments follow the command's name. Answers 0, 1 when the file cannot
// be read, has nothing to write in the format, or the output cannot be
// written, or 2 for a usage error.
int runExportCommand(const std::vector<std::string>& arguments);

} // namespace welmo::cli
