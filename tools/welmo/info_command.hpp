#pragma once
// `welmo info FILE [--json]`: the size of an image file and the class and
// layout of each of its representations, read from the headers alone.

namespace welmo::cli {

// argv[0] is "info". Answers 0, 1 when the file cannot be read as an image,
// or 2 for a usage error.
int runInfoCommand(int argc, char** argv);

} // namespace welmo::cli
