#pragma once
// `welmo thumbnail [-s SIZE] INPUT OUTPUT`: one file's thumbnail as a PNG,
// as desktops run a thumbnailer entry's program.

#include <string>
#include <vector>

namespace welmo::cli {

// Answers 0 when OUTPUT was written, 1 (with a message) when INPUT cannot be
// read or OUTPUT written, 2 for a usage error.
int runThumbnailCommand(const std::vector<std::string>& arguments);

} // namespace welmo::cli
