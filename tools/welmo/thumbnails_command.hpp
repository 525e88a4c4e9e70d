#pragma once
// `welmo thumbnails`: thumbnails of many files in one process, on every core,
// made as the helper makes its own (the same loading, the same redraw with
// high interpolation), written as TIFF or PNG files or into a freedesktop
// thumbnail folder.

#include <string>
#include <vector>

namespace welmo::cli {

// The arguments follow the command's name. Answers 0 when every file gave a
// thumbnail, 1 when any could not be read or written, 2 for a usage error.
int runThumbnailsCommand(const std::vector<std::string>& arguments);

} // namespace welmo::cli
