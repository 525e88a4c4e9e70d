#pragma once
// `welmo info FILE [--json]`: the size of an image file and the class and
// layout of each of its representations, read from the headers alone.

#include "welmo/platform/foundation/objects.hpp"

#include <string>
#include <vector>

namespace welmo::cli {

// The description `welmo info` prints of the image file at path: "size"
// [w, h], "representations" (one dictionary each) and "lines", the text form
// of each representation; nil when the file holds no image. A file with a
// preview (previews.hpp) is described by it: one representation of class
// "preview" with its kind, size and what it "shows"; or only a "reason" when
// it cannot be shown. Reads the file: for a confined worker to call.
id describeImageFile(const NSString& path);

// The arguments after "info". Answers 0, 1 when the file cannot be read as an image,
// or 2 for a usage error.
int runInfoCommand(const std::vector<std::string>& arguments);

} // namespace welmo::cli
