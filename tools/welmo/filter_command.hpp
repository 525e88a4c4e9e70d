#pragma once
// `welmo filter OPERATION [ARGUMENTS] IN OUT`: one bitmap filter on an image
// file, the result written as PNG or TIFF (by OUT's extension).

namespace welmo::cli {

// argv[0] is "filter". Answers 0, 1 when a file cannot be read or written or
// the bitmap's layout is not one the filters take, or 2 for a usage error.
int runFilterCommand(int argc, char** argv);

} // namespace welmo::cli
