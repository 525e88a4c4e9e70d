#pragma once
// `welmo table FILE [--json]`: the rows of a sheet file (CSV, TSV, TAB,
// ID2XF), read as the library reads them.

#include <string>
#include <vector>

namespace welmo::cli {

// argv[0] is "table". Answers 0, 1 when the file is not a sheet file or
// cannot be read, or 2 for a usage error.
int runTableCommand(const std::vector<std::string>& arguments);

} // namespace welmo::cli
