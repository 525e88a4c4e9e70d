#pragma once
// The commands that send one request to the helper: `welmo image`, `welmo
// pdf`, `welmo rich` and `welmo write-rtfd`. Each answers 0, 1 when the
// helper answers nil or NO or cannot be reached, or 2 for a usage error.

#include <string>
#include <vector>

namespace welmo::cli {

// The arguments follow the command's name.
int runImageCommand(const std::vector<std::string>& arguments);
int runPDFCommand(const std::vector<std::string>& arguments);
int runRichCommand(const std::vector<std::string>& arguments);
int runWriteRTFDCommand(const std::vector<std::string>& arguments);

// Whether the arguments ask for help (--help or -h before any "--").
bool wantsHelp(const std::vector<std::string>& arguments);
// Prints the message and the usage to standard error and answers 2.
int usageError(const char* usage, const std::string& message);

} // namespace welmo::cli
