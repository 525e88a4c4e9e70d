#pragma once
// `welmo sort [--ignore-case | --ignore-accents] [--paths] [--json]`: the
// lines of standard input in the file-name order, or by path depth.

namespace welmo::cli {

// argv[0] is "sort". Answers 0, 1 when standard input cannot be read or
// standard output written, or 2 for a usage error.
int runSortCommand(int argc, char** argv);

} // namespace welmo::cli
